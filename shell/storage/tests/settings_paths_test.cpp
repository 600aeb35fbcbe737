/*
 * Checks how the settings code finds its paths and makes its folders and user INI files. Path
 * tests set or unset environment variables through ScopedEnv for one scope and compare each path
 * function's result with the expected string. Folder and INI tests build trees in a TempDir, call
 * make_private_folder, ensure_parent_folder or ensure_user_ini, and check modes, contents and
 * exact error sentences. Tests that must change user, mount a small file system or give files away
 * skip themselves unless run as root.
 */
#include "shell/storage/config_store.hpp"
#include "shell/storage/json_settings_store.hpp"
#include "shell/storage/settings_paths.hpp"

#include <pwd.h>

#include "storage_test_support.hpp"
#include "tests/support/small_disk.hpp"

using namespace storage_test;

namespace
{

using Env = std::optional<std::string>;

// One environment to test. std::nullopt leaves a variable unset and "" sets it empty; shell and
// compositor hold the two INI paths that must follow from it.
struct PathCase
{
    Env override_file;
    Env config_home;
    Env home;
    std::string shell;
    std::string compositor;
};

TEST(UserIniPath, FollowsTheEnvironment)
{
    // Each row takes away one rule. A non-empty override, absolute or relative, is used as given
    // for both files. An empty one falls to XDG_CONFIG_HOME, so "/cfg" gives "/cfg/zd-shell.ini".
    // An empty XDG_CONFIG_HOME falls to HOME plus "/.config". An empty or unset HOME falls to the
    // account's home from password_home_dir().
    const std::vector<PathCase> cases = {
        {"/x/s.ini", "/cfg", "/home/u", "/x/s.ini", "/x/s.ini"},
        {"rel.ini", std::nullopt, std::nullopt, "rel.ini", "rel.ini"},
        {"", "/cfg", "/home/u", "/cfg/zd-shell.ini", "/cfg/zandre.ini"},
        {std::nullopt, "", "/home/u", "/home/u/.config/zd-shell.ini", "/home/u/.config/zandre.ini"},
        {std::nullopt, std::nullopt, "", password_home_dir() + "/.config/zd-shell.ini",
            password_home_dir() + "/.config/zandre.ini"},
        {std::nullopt, std::nullopt, std::nullopt, password_home_dir() + "/.config/zd-shell.ini",
            password_home_dir() + "/.config/zandre.ini"},
    };
    for (const auto& c : cases)
    {
        // Both override variables get the same value, so one row checks the shell and compositor
        // rules side by side.
        ScopedEnv shell_file("ZD_SHELL_CONFIG_FILE", c.override_file);
        ScopedEnv compositor_file("ZANDRE_CONFIG_FILE", c.override_file);
        ScopedEnv config_home("XDG_CONFIG_HOME", c.config_home);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(user_shell_ini_path(), c.shell);
        EXPECT_EQ(user_compositor_ini_path(), c.compositor);
    }
}

// Every settings path starts from the same home: HOME when set and not
// empty, else the account's home folder; never "/" for want of one.
TEST(UserIniPath, OneHomeRuleForEveryPath)
{
    // Every override is unset so that HOME alone decides each path.
    ScopedEnv config_home("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv json_file("ZD_SHELL_JSON_CONFIG", std::nullopt);
    ScopedEnv shell_file("ZD_SHELL_CONFIG_FILE", std::nullopt);
    ScopedEnv compositor_file("ZANDRE_CONFIG_FILE", std::nullopt);
    // The fallback rows expect password_home_dir(). Were it empty they would expect paths under
    // "/.config", which this check rules out.
    ASSERT_FALSE(password_home_dir().empty());
    const std::vector<std::pair<Env, std::string>> cases = {
        {"/home/u", "/home/u"},
        {"", password_home_dir()},
        {std::nullopt, password_home_dir()},
    };
    for (const auto& [home_value, home] : cases)
    {
        ScopedEnv home_env("HOME", home_value);
        const std::string config = home + "/.config";
        EXPECT_EQ(settings_home_dir(), home);
        EXPECT_EQ(user_shell_ini_path(), config + "/zd-shell.ini");
        EXPECT_EQ(settings_shell_ini_path(), config + "/zd-shell.ini");
        EXPECT_EQ(user_compositor_ini_path(), config + "/zandre.ini");
        EXPECT_EQ(settings_compositor_ini_path(), config + "/zandre.ini");
        EXPECT_EQ(json_config_path(), config + "/zd-shell/config.json");
    }
}

TEST(UserIniPath, NoHomeAtAllGivesNoPath)
{
    // Only root can take on an arbitrary uid, so other users skip.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to become a user without a password entry";
    ScopedEnv config_home("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv json_file("ZD_SHELL_JSON_CONFIG", std::nullopt);
    ScopedEnv shell_file("ZD_SHELL_CONFIG_FILE", std::nullopt);
    ScopedEnv compositor_file("ZANDRE_CONFIG_FILE", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    // The uid must have no password entry, or the fallback would still find a home.
    ASSERT_EQ(::getpwuid(unlisted_uid), nullptr);
    // The checks run under that uid in another process, and its exit status is all that comes
    // back: 0 for pass, 1 for fail.
    int status = run_as_user(unlisted_uid, unlisted_uid, [] {
        // With neither HOME nor a password entry there is no home. Every path function then
        // returns an empty string instead of one built on "/".
        bool none = !settings_home_dir() && user_shell_ini_path().empty() &&
            user_compositor_ini_path().empty() && settings_shell_ini_path().empty() &&
            settings_compositor_ini_path().empty() && json_config_path().empty();
        return none ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST(MakePrivateFolder, CreatesAndNarrowsOnlyTheUsersOwnFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    TempDir dir;
    // Under umask 022 a plain mkdir gives 0755, so a 0700 result shows that make_private_folder
    // sets the mode itself. The old umask is put back right after.
    const mode_t old_umask = ::umask(022);
    ASSERT_TRUE(make_private_folder(dir / "new/levels/zd-shell", nullptr));
    ::umask(old_umask);
    // Every level the call made is narrowed, not only the last.
    for (const std::string level : {"new", "new/levels", "new/levels/zd-shell"})
        EXPECT_EQ(mode_of(dir / level), 0700u) << level;

    // A folder made with mode before and owned by owner, and the mode it must have after the call.
    struct Case
    {
        std::string name;
        mode_t before;
        uid_t owner;
        mode_t after;
    };
    // The user's own folders wider than 0700 are cut to 0700, the sticky 01777 one included. A
    // 0500 folder is already narrower and stays as it is. A folder of nobody_uid stays at 0755,
    // and since this test runs as root the call returns false for it.
    const std::vector<Case> cases = {
        {"open", 0755, ::geteuid(), 0700},
        {"group", 0750, ::geteuid(), 0700},
        {"sticky-open", 01777, ::geteuid(), 0700},
        {"narrow", 0500, ::geteuid(), 0500},
        {"private", 0700, ::geteuid(), 0700},
        {"someone-else", 0755, nobody_uid, 0755},
    };
    for (const auto& c : cases)
    {
        const std::string folder = dir / c.name;
        fs::create_directory(folder);
        ::chmod(folder.c_str(), c.before);
        // Owner and group both become c.owner, so only the "someone-else" row gives root a folder
        // it does not own.
        ASSERT_EQ(::chown(folder.c_str(), c.owner, c.owner), 0);
        // Root goes through no folder of another user's.
        EXPECT_EQ(make_private_folder(folder, nullptr), c.owner == ::geteuid() ||
            ::geteuid() != 0) << c.name;
        EXPECT_EQ(mode_of(folder), c.after) << c.name;
    }

    // A link to a folder is used, never narrowed through.
    fs::create_directory(dir / "target");
    ::chmod((dir / "target").c_str(), 0755);
    fs::create_directory_symlink(dir / "target", dir / "link");
    // The link counts as an existing folder, so the call succeeds.
    EXPECT_TRUE(make_private_folder(dir / "link", nullptr));
    EXPECT_EQ(mode_of(dir / "target"), 0755u);

    // A regular file stands where the folder should be, and it can be neither used nor replaced.
    write_text(dir / "file", "x");
    std::string error;
    EXPECT_FALSE(make_private_folder(dir / "file", &error));
    // The sentence quotes the path and ends with the text of ENOTDIR, without a full stop.
    EXPECT_EQ(error, "Cannot create config folder \"" + (dir / "file") + "\": Not a directory");
}

// A ".." means to the folder makers what it means to the kernel: after a
// link, the parent of the folder the link led to. One after a missing
// folder leads nowhere that can be made, and nothing is made.
TEST(EnsureParentFolder, DotDotIsTheParentOfTheFolderReached)
{
    TempDir dir;
    fs::create_directories(dir / "a/b");
    fs::create_directory_symlink(dir / "a/b", dir / "link");
    // The parent "link/../made" is read as the kernel reads it. The link leads to a/b, and its
    // ".." is a, so the folder made is a/made. Reading the string alone would have made dir/made,
    // which must not exist.
    EXPECT_TRUE(ensure_parent_folder(dir / "link/../made/file", nullptr));
    EXPECT_TRUE(fs::is_directory(dir / "a/made"));
    EXPECT_FALSE(fs::exists(dir / "made"));

    std::string error;
    // Here ".." follows "missing", which does not exist, so there is no folder to go up from. The
    // error names both the folder asked for and the missing one, and neither is created.
    EXPECT_FALSE(ensure_parent_folder(dir / "missing/../made/file", &error));
    EXPECT_EQ(error, "Cannot create config folder \"" + (dir / "missing/../made") + "\": \"" +
        (dir / "missing/../made") + "\" goes up out of \"" + (dir / "missing") +
        "\", which does not exist");
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_FALSE(fs::exists(dir / "made"));
}

TEST(EnsureParentFolder, CreatesMissingLevelsAndReportsWhy)
{
    TempDir dir;
    // All three missing levels, a, a/b and a/b/c, are made in one call.
    EXPECT_TRUE(ensure_parent_folder(dir / "a/b/c/file", nullptr));
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    // A bare name has no folder part, and the call still returns true.
    EXPECT_TRUE(ensure_parent_folder("bare-name", nullptr));

    write_text(dir / "plain", "x");
    std::string error;
    // Because plain is a file, plain/sub is the first level that cannot be made, and that is the
    // folder the error names.
    EXPECT_FALSE(ensure_parent_folder(dir / "plain/sub/file", &error));
    EXPECT_EQ(error, "Cannot create config folder \"" + (dir / "plain/sub") + "\": Not a directory");

    // The folder itself is a file.
    EXPECT_FALSE(ensure_parent_folder(dir / "plain/file", &error));
    EXPECT_EQ(error, "Cannot create config folder \"" + (dir / "plain") + "\": Not a directory");
    // ensure_user_ini stops at the same folder step and passes the same sentence on unchanged.
    IniEnsureResult result = ensure_user_ini(dir / "plain/user.ini", "", "# h\n");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, error);
}

TEST(EnsureUserIni, EmptyPathIsRefused)
{
    // An empty path is refused before any file or folder is looked at.
    IniEnsureResult result = ensure_user_ini("", "", "# h\n");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Config path is empty (HOME / XDG_CONFIG_HOME not set).");
}

TEST(EnsureUserIni, NewFileHoldsTheHeaderLine)
{
    TempDir dir;
    struct Case
    {
        std::string header;
        std::string content;
    };
    // A header with or without its newline gives exactly one line ending in "\n", and an empty
    // header gives an empty file.
    const std::vector<Case> cases = {
        {"# User prefs", "# User prefs\n"},
        {"# User prefs\n", "# User prefs\n"},
        {"", ""},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        // Each case writes into its own new folder, so created_folder must be true every time.
        std::string path = dir / ("new" + std::to_string(n++) + "/zd-shell.ini");
        // The system file does not exist, so the header is written and nothing counts as copied
        // defaults.
        IniEnsureResult result = ensure_user_ini(path, dir / "no-such-system.ini", c.header);
        EXPECT_TRUE(result.ok) << result.error;
        EXPECT_TRUE(result.created_folder);
        EXPECT_TRUE(result.created_file);
        EXPECT_FALSE(result.copied_defaults);
        EXPECT_EQ(read_text(path), c.content);
    }
}

TEST(EnsureUserIni, ExistingFileIsNeverRewritten)
{
    TempDir dir;
    write_text(dir / "system.ini", "[core]\nx = 1\n");
    // An existing file is kept byte for byte. This holds even for an empty one beside a system
    // file that could have been copied.
    for (const std::string content : {"", "[mine]\nkeep = me\n"})
    {
        write_text(dir / "user.ini", content);
        IniEnsureResult result = ensure_user_ini(dir / "user.ini", dir / "system.ini", "# h\n");
        EXPECT_TRUE(result.ok);
        EXPECT_FALSE(result.created_file);
        EXPECT_FALSE(result.created_folder);
        EXPECT_EQ(read_text(dir / "user.ini"), content);
    }
}

// A file that is there but cannot be reached is not taken for a missing one.
TEST(EnsureUserIni, AFileThatCannotBeReachedIsSaidAndLeft)
{
    TempDir dir;
    write_text(dir / "system.ini", "[core]\nx = 1\n");
    // The two links point at each other, so looking at user.ini fails with ELOOP. The error quotes
    // the path and ends with a full stop, and the link is left as it was.
    fs::create_symlink("loop-b.ini", dir / "user.ini");
    fs::create_symlink("user.ini", dir / "loop-b.ini");
    IniEnsureResult result = ensure_user_ini(dir / "user.ini", dir / "system.ini", "# h\n");
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.created_file);
    EXPECT_EQ(result.error, "Cannot look at \"" + (dir / "user.ini") + "\": " +
        std::strerror(ELOOP) + ".");
    EXPECT_EQ(fs::read_symlink(dir / "user.ini"), "loop-b.ini");
}

TEST(EnsureUserIni, CopiesTheSystemFile)
{
    TempDir dir;
    write_text(dir / "system.ini", "[core]\nplugins = a b\n");
    // The cfg folder does not exist yet and is made on the way.
    IniEnsureResult result = ensure_user_ini(dir / "cfg/user.ini", dir / "system.ini", "# h\n");
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.created_file);
    EXPECT_TRUE(result.copied_defaults);
    EXPECT_EQ(read_text(dir / "cfg/user.ini"), "[core]\nplugins = a b\n");
}

// A system file reached through a link gives the copy the mode of the file
// it ends on, not the link's own 0777.
TEST(EnsureUserIni, CopyOfALinkedSystemFileTakesTheModeOfItsFile)
{
    TempDir dir;
    write_text(dir / "defaults.ini", "[autostart]\npanel = zd-panel\n");
    // The file the link ends on gets mode 0644. The copy must take that mode, not the 0777 the
    // link itself reports.
    fs::permissions(dir / "defaults.ini", fs::perms::owner_read | fs::perms::owner_write |
        fs::perms::group_read | fs::perms::others_read, fs::perm_options::replace);
    fs::create_symlink(dir / "defaults.ini", dir / "system.ini");
    IniEnsureResult result = ensure_user_ini(dir / "cfg/user.ini", dir / "system.ini", "# h\n");
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(result.copied_defaults);
    EXPECT_EQ(read_text(dir / "cfg/user.ini"), "[autostart]\npanel = zd-panel\n");
    EXPECT_EQ(mode_of(dir / "cfg/user.ini"), 0644u);
}

// On a full disk the first-run copy of the system file, or the header line,
// leaves nothing behind and the start fails, saying why; once there is
// room the next start writes the file whole.
TEST(EnsureUserIni, AFullDiskLeavesNoPartOfTheFile)
{
    TempDir dir;
    // Builds a system file of at least 40 * 1024 bytes from numbered command lines, so its copy
    // needs more room than the pages left free.
    std::string defaults = "[autostart]\n";
    for (int i = 0; defaults.size() < 40 * 1024; ++i)
        defaults += "command_" + std::to_string(i) + " = /usr/local/bin/actions --all\n";
    write_text(dir / "system.ini", defaults);
    const std::string folder = dir / "cfg";
    fs::create_directories(folder);
    struct Case
    {
        std::string system;
        long pages;
        std::string content;
    };
    // Three amounts of free space for the copy, plus one row with no system file and no page free,
    // where even the header line cannot be written.
    const std::vector<Case> cases = {
        {dir / "system.ini", 1, defaults},
        {dir / "system.ini", 3, defaults},
        {dir / "system.ini", 5, defaults},
        {"", 0, "# h\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("with " + std::to_string(c.pages) + " pages free");
        const std::string user = folder + "/zandre.ini";
        // The body runs with folder on a small file system. It returns 1 when the disk could not
        // be filled, 2 when the full-disk call did not fail as required, 3 when the later call did
        // not write the file, and 0 when all went as it must.
        const int status = zd_test::run_on_small_disk(folder, [&]
        {
            if (!zd_test::fill_leaving_pages(folder + "/filler", c.pages))
                return 1;
            const IniEnsureResult full = ensure_user_ini(user, c.system, "# h\n");
            // The full-disk call must fail and report ENOSPC with a closing full stop. It must
            // leave only the filler in the folder: no part of the file and no temporary.
            if (full.ok || !full.error.ends_with(": No space left on device.") ||
                names_in(folder) != std::vector<std::string>{"filler"})
            {
                std::fprintf(stderr, "full: %d %s\n", full.ok, full.error.c_str());
                return 2;
            }
            // Freeing the filler gives room, and the same call must now create the file and write
            // it whole.
            fs::remove(folder + "/filler");
            const IniEnsureResult later = ensure_user_ini(user, c.system, "# h\n");
            if (!later.ok || !later.created_file || read_text(user) != c.content)
            {
                std::fprintf(stderr, "later: %s\n", later.error.c_str());
                return 3;
            }
            return 0;
        });
        // Without private mounts there is no small disk to fill, so the test skips.
        if (status == zd_test::no_private_mounts)
            GTEST_SKIP() << "needs root to mount a small file system";
        EXPECT_EQ(status, 0);
    }
    // Once every case is over, the folder on the test's own disk holds nothing.
    EXPECT_EQ(names_in(folder), std::vector<std::string>{});
}

// The copy of a read-only system file must still be writable by its user.
TEST(EnsureUserIni, CopyOfReadOnlySystemFileIsWritable)
{
    TempDir dir;
    write_text(dir / "system.ini", "[core]\n");
    // Replaces the mode with read-only for everyone, 0444.
    fs::permissions(dir / "system.ini", fs::perms::owner_read | fs::perms::group_read |
        fs::perms::others_read);
    dir.give_to_nobody();
    // The settings of its own home are locked for the edit.
    ScopedEnv config_home("XDG_CONFIG_HOME", dir.path().string());

    // The copy is made by nobody, who owns the folder but not the system file.
    int status = run_as_nobody([&] {
        IniEnsureResult result = ensure_user_ini(dir / "user.ini", dir / "system.ini", "# h\n");
        if (!result.ok)
            std::fprintf(stderr, "%s\n", result.error.c_str());
        return result.ok && result.copied_defaults ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    // Only the owner's write bit is checked.
    EXPECT_TRUE((mode_of(dir / "user.ini") & S_IWUSR) != 0);
}

TEST(EnsureUserIni, ReadOnlyUserFileIsReported)
{
    TempDir dir;
    write_text(dir / "user.ini", "[a]\nb = c\n");
    // The user file is readable only by its owner and, after the chown below, owned by nobody, so
    // nobody cannot open it for writing.
    fs::permissions(dir / "user.ini", fs::perms::owner_read);
    dir.give_to_nobody();
    // The settings of its own home are locked for the edit.
    ScopedEnv config_home("XDG_CONFIG_HOME", dir.path().string());
    ::chown((dir / "user.ini").c_str(), nobody_uid, nobody_gid);

    int status = run_as_nobody([&] {
        // An existing file its owner cannot write makes the call fail with this sentence, which
        // has no closing full stop. The file's content stays as it was.
        IniEnsureResult result = ensure_user_ini(dir / "user.ini", "", "# h\n");
        std::string expected = "Cannot write config file \"" + (dir / "user.ini") +
            "\": Permission denied";
        return !result.ok && result.error == expected ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_text(dir / "user.ini"), "[a]\nb = c\n");
}

} // namespace
