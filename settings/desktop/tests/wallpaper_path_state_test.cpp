// Wallpaper path checks: home shorthands, refused characters, resolving,
// the commit rules and the preview guard, on real files in private folders.
#include "settings/desktop/tests/https_test_server.hpp"
#include "settings/desktop/wallpaper_path_state.hpp"
#include "settings/desktop/tests/wallpaper_test_support.hpp"
#include "shell/storage/settings_paths.hpp"
#include "tests/support/run_as_user.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace zd_shell;

namespace
{
// Every refusal for a byte ends with this text; the cases below build the expected message as
// "that path contains " plus the listed bytes plus this tail.
const char *const refused_tail =
    ", which the wallpaper reader cannot handle. Use an absolute path without spaces or shell "
    "characters.";

using wallpaper_test::write_file;

// Runs `step` in a child process as a user id without a password entry (and
// without HOME); its exit code.
int run_as_unknown_user(const std::function<int()>& step)
{
    const uid_t uid = zd_test::unknown_uid();
    // The unknown id is passed for both ids run_as_user takes, and HOME is removed inside the
    // child, so home_dir() has neither the environment nor a password entry to fall back on.
    return zd_test::run_as_user(uid, uid, [&] {
        ::unsetenv("HOME");
        return step();
    });
}

// The checks refuse a path with a space by design: the cases that accept a
// picture keep it on a path without one, wherever the tests run.
struct PictureDir : zd_test::TempDir
{
    PictureDir() : TempDir(Plain{}) {}
};

struct Resolution
{
    bool ok;
    std::string resolved;
    std::string reason;
};

Resolution resolve(const std::string& path)
{
    // resolved starts as "unset" so a call that never writes it stays visible; reason starts
    // empty, which is what the accepted cases expect to find afterwards.
    Resolution r{false, "unset", ""};
    r.ok = resolve_wallpaper_path(path, &r.resolved, &r.reason);
    return r;
}
} // namespace

// HOME here ends in a slash and the expected results drop it, so "~" alone gives "/home/u".
// "$HOME" is replaced even mid-path, e.g. "/srv/$HOME-copy" becomes "/srv/" + "/home/u" + "-copy",
// while "$HOME_x", "$HOMEDIR", "~alice" and a "~" after the start are kept as typed.
TEST(ExpandHome, Shorthands)
{
    zd_test::ScopedEnv home("HOME", "/home/u/");
    struct Case
    {
        const char *path;
        const char *expanded;
    };
    const Case cases[] = {
        {"~/Pictures/a.jpg", "/home/u/Pictures/a.jpg"},
        {"$HOME/Pictures/a.jpg", "/home/u/Pictures/a.jpg"},
        {"${HOME}/Pictures/a.jpg", "/home/u/Pictures/a.jpg"},
        {"~", "/home/u"},
        {"$HOME", "/home/u"},
        {"~alice/a.jpg", "~alice/a.jpg"},
        {"$HOMEDIR/a.jpg", "$HOMEDIR/a.jpg"},
        {"$HOME_x", "$HOME_x"},
        {"/srv/$HOME-copy", "/srv//home/u-copy"},
        {"/srv/~/a.jpg", "/srv/~/a.jpg"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expand_home(c.path), c.expanded) << c.path;
}

TEST(ExpandHome, NoHomeLeavesTildeAlone)
{
    {
        // An empty HOME counts as no HOME: home_dir() then gives the password entry's home.
        zd_test::ScopedEnv home("HOME", "");
        EXPECT_EQ(home_dir(), password_home_dir());
    }
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to a user without a password entry";
    // Exit codes tell the steps apart: 1 when the home or the tilde expansion is wrong, 2 when the
    // reason is wrong; the unexpanded "~/a.jpg" is a relative path that does not exist.
    const int code = run_as_unknown_user([] {
        if (!home_dir().empty() || expand_home("~/a.jpg") != "~/a.jpg")
            return 1;
        std::string reason;
        resolve_wallpaper_path("~/a.jpg", nullptr, &reason);
        return reason == "that file does not exist." ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
}

// Each refused byte is named once, in order of first appearance: "/pics/a b && c.jpg" holds two
// spaces and two '&' yet lists only "' ' (a space), '&'". A '$' passes only as the leading $HOME
// or ${HOME}, so "/a/$HOME/b" is refused although expand_home would replace it; bytes above 0x7f
// and '~', '#', '%', '@', '!' pass.
TEST(WallpaperPathCharacters, RefusedBytesNamedOnce)
{
    struct Case
    {
        std::string path;
        std::string list;
    };
    const Case cases[] = {
        {"/pics/a.jpg", ""},
        {"$HOME/pics/a.jpg", ""},
        {"${HOME}/pics/a.jpg", ""},
        {"/pics/a b && c.jpg", "' ' (a space), '&'"},
        {"$HOMEDIR/a.jpg", "'$'"},
        {"/a/$HOME/b", "'$'"},
        {"/a\tb\nc\vd\fe\rf", "'\\t' (a tab), '\\n' (a newline), '\\v' (a vertical tab), "
            "'\\f' (a form feed), '\\r' (a carriage return)"},
        {"/a\"b'c\\d", "'\"' (a double quote), '\\'' (a single quote), '\\\\' (a backslash)"},
        {"/$&()*;<>?[]`{|}", "'$', '&', '(', ')', '*', ';', '<', '>', '?', '[', ']', '`', '{', "
            "'|', '}'"},
        {"/caf\xc3\xa9/~x/#%@!.jpg", ""},
    };
    for (const auto& c : cases)
    {
        std::string message = "untouched";
        // The call returns true exactly when the case lists no refused byte, and then leaves the
        // message untouched.
        EXPECT_EQ(wallpaper_path_character_problem(c.path, &message), c.list.empty()) << c.path;
        EXPECT_EQ(message, c.list.empty() ? "untouched" : "that path contains " + c.list + refused_tail)
            << c.path;
    }

    std::string message;
    // A '~' followed by a user name gets its own message and a false return, apart from the byte
    // list.
    EXPECT_FALSE(wallpaper_path_character_problem("~alice/a.jpg", &message));
    EXPECT_EQ(message, "that path uses '~' followed by a user name. Use '~/' or an absolute path.");
    EXPECT_TRUE(wallpaper_path_character_problem("~", nullptr));
}

// A link to a file and a folder are both accepted, while a pipe and a device are refused as not
// regular files; resolved keeps the link's own path, not its target.
TEST(ResolveWallpaperPath, KindsOfFiles)
{
    zd_test::TempDir dir;
    write_file(dir / "a.jpg", "picture");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink(dir / "a.jpg", dir / "link.jpg");

    struct Case
    {
        std::string path;
        bool ok;
        const char *reason;
    };
    const Case cases[] = {
        {dir / "a.jpg", true, ""},
        {dir / "link.jpg", true, ""},
        {dir / "folder", true, ""},
        {dir / "missing.jpg", false, "that file does not exist."},
        {dir / "pipe", false, "that is not a regular file."},
        {"/dev/null", false, "that is not a regular file."},
        {"", false, "no picture was chosen."},
    };
    for (const auto& c : cases)
    {
        const Resolution r = resolve(c.path);
        EXPECT_EQ(r.ok, c.ok) << c.path;
        EXPECT_EQ(r.reason, c.reason) << c.path;
        if (!c.path.empty())
        {
            EXPECT_EQ(r.resolved, c.path) << c.path;
        }
    }

    // Relative paths are made absolute against the working folder.
    const fs::path before = fs::current_path();
    // The working folder is process-wide, so it is put back right after the one call, before any
    // check runs.
    fs::current_path(dir.path());
    const Resolution relative = resolve("a.jpg");
    fs::current_path(before);
    EXPECT_TRUE(relative.ok) << relative.reason;
    EXPECT_EQ(relative.resolved, dir / "a.jpg");
}

TEST(ResolveWallpaperPath, HomeForms)
{
    // PictureDir keeps the home free of spaces, which would otherwise be refused after expansion;
    // with an empty committed path each form goes through full resolution, and "~" alone resolves
    // to the home folder itself.
    PictureDir dir;
    fs::create_directory(dir / "Pictures");
    write_file(dir / "Pictures/a.jpg", "picture");
    zd_test::ScopedEnv home("HOME", dir.path());
    for (const char *path : {"~/Pictures/a.jpg", "$HOME/Pictures/a.jpg", "${HOME}/Pictures/a.jpg"})
    {
        std::string resolved;
        EXPECT_TRUE(check_wallpaper_path("", path, &resolved, nullptr)) << path;
        EXPECT_EQ(resolved, dir / "Pictures/a.jpg") << path;
    }
    std::string resolved;
    EXPECT_TRUE(check_wallpaper_path("", "~", &resolved, nullptr));
    EXPECT_EQ(resolved, dir.path());
}

// The refusal itself: a space in the home's path.
TEST(ResolveWallpaperPath, HomeWithASpaceIsNamed)
{
    zd_test::TempDir dir;
    fs::create_directory(dir / "my home");
    write_file(dir / "my home/a.jpg", "picture");
    zd_test::ScopedEnv home("HOME", dir / "my home");
    std::string reason;
    // The typed "~/a.jpg" has no space; the refusal comes from the expanded path, so the character
    // check runs after expand_home.
    EXPECT_FALSE(check_wallpaper_path("", "~/a.jpg", nullptr, &reason));
    EXPECT_EQ(reason, std::string("that path contains ' ' (a space)") + refused_tail);
}

TEST(ResolveWallpaperPath, UnreadableForAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to another user";
    // The top folder gets 0755 so only each entry's own mode decides: 0600 on the file and 0700 on
    // a folder bar the unknown user, and 0744 gives read but no search permission, which is still
    // reported as unreadable.
    zd_test::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    write_file(dir / "secret.jpg", "picture");
    ::chmod((dir / "secret.jpg").c_str(), 0600);
    fs::create_directory(dir / "closed");
    ::chmod((dir / "closed").c_str(), 0700);
    // Its names can be listed, but nothing inside can be opened.
    fs::create_directory(dir / "listable");
    ::chmod((dir / "listable").c_str(), 0744);
    const std::string file = dir / "secret.jpg";
    const std::string folder = dir / "closed";
    const std::string listable = dir / "listable";
    const int code = run_as_unknown_user([&] {
        std::string file_reason;
        std::string folder_reason;
        std::string listable_reason;
        resolve_wallpaper_path(file, nullptr, &file_reason);
        resolve_wallpaper_path(folder, nullptr, &folder_reason);
        resolve_wallpaper_path(listable, nullptr, &listable_reason);
        // One bit per expected reason, so the exit code names the failures: 5 would mean the file
        // and the listable folder gave wrong reasons.
        return (file_reason == "that file cannot be read." ? 0 : 1) |
               (folder_reason == "that folder cannot be read." ? 0 : 2) |
               (listable_reason == "that folder cannot be read." ? 0 : 4);
    });
    EXPECT_EQ(code, 0);
}

TEST(CheckWallpaperPath, CommittedAndEmptyPaths)
{
    // Preset to "stale" so the empty-text case shows resolved being overwritten with "". A space
    // or a missing file do not matter when the text equals the committed path; any other text must
    // exist.
    std::string resolved = "stale";
    // The committed path itself is taken without touching the file system.
    EXPECT_TRUE(check_wallpaper_path("/gone/old pic.jpg", "/gone/old pic.jpg", &resolved, nullptr));
    EXPECT_EQ(resolved, "/gone/old pic.jpg");
    EXPECT_TRUE(check_wallpaper_path("/gone/old.jpg", "", &resolved, nullptr));
    EXPECT_EQ(resolved, "");
    std::string reason;
    EXPECT_FALSE(check_wallpaper_path("/gone/old.jpg", "/gone/new.jpg", &resolved, &reason));
    EXPECT_EQ(reason, "that file does not exist.");
}

// A failing save leaves the state as it was (old path, still dirty) and does not count in after; a
// missing file is refused with its own reason; only a successful save commits, clears dirty and
// runs after once.
TEST(CommitWallpaperChoice, SavesBeforeCommitting)
{
    PictureDir dir;
    write_file(dir / "a.jpg", "picture");
    WallpaperPathState state{"/old.jpg", true};
    std::string saved;
    int after = 0;
    std::string reason;

    EXPECT_FALSE(commit_wallpaper_choice(state, dir / "a.jpg",
        [](const std::string&) { return false; }, [&after] { ++after; }, &reason));
    EXPECT_EQ(reason, "the wallpaper could not be written down.");
    EXPECT_EQ(state.committed, "/old.jpg");
    EXPECT_TRUE(state.dirty);

    EXPECT_FALSE(commit_wallpaper_choice(state, dir / "missing.jpg", {}, {}, &reason));
    EXPECT_EQ(reason, "that file does not exist.");
    EXPECT_TRUE(state.dirty);

    EXPECT_TRUE(commit_wallpaper_choice(state, dir / "a.jpg",
        [&saved](const std::string& path) { saved = path; return true; }, [&after] { ++after; },
        &reason));
    EXPECT_EQ(saved, dir / "a.jpg");
    EXPECT_EQ(state.committed, dir / "a.jpg");
    EXPECT_FALSE(state.dirty);
    EXPECT_EQ(after, 1);

    // Committing an empty text clears the committed path even with empty callbacks, and the
    // default background folder then takes its place.
    EXPECT_TRUE(commit_wallpaper_choice(state, "", {}, {}, nullptr));
    EXPECT_EQ(state.committed, "");
    EXPECT_EQ(wallpaper_path_or_default(state.committed), "/usr/local/share/zd-shell/backgrounds");
    EXPECT_EQ(wallpaper_path_or_default("/a.jpg"), "/a.jpg");
}

// When the text is not dirty the plan keeps the committed path whatever the text says; a dirty,
// usable text becomes the plan's path and adopting it commits and clears dirty. A dirty text that
// fails keeps the old path, sets invalid with the reason, and adopting that plan leaves dirty set.
TEST(PlanWallpaperPath, DirtyTextDecides)
{
    PictureDir dir;
    write_file(dir / "a.jpg", "picture");
    WallpaperPathPlan plan = plan_wallpaper_path("/old.jpg", dir / "a.jpg", false);
    EXPECT_EQ(plan.path, "/old.jpg");
    EXPECT_FALSE(plan.invalid);

    plan = plan_wallpaper_path("/old.jpg", dir / "a.jpg", true);
    EXPECT_EQ(plan.path, dir / "a.jpg");
    WallpaperPathState state{"/old.jpg", true};
    adopt_wallpaper_plan(state, plan);
    EXPECT_EQ(state.committed, dir / "a.jpg");
    EXPECT_FALSE(state.dirty);

    plan = plan_wallpaper_path("/old.jpg", "/missing.jpg", true);
    EXPECT_TRUE(plan.invalid);
    EXPECT_EQ(plan.path, "/old.jpg");
    EXPECT_EQ(plan.reason, "that file does not exist.");
    state = {"/old.jpg", true};
    adopt_wallpaper_plan(state, plan);
    EXPECT_TRUE(state.dirty);

    // A non-empty second argument replaces the whole message; an empty one gives the fixed prefix
    // plus the reason.
    EXPECT_EQ(wallpaper_error_message("that file does not exist.", ""),
        "We couldn't use that picture: that file does not exist.");
    EXPECT_EQ(wallpaper_error_message("x", "Disk full."), "Disk full.");
    std::string reason;
    EXPECT_FALSE(wallpaper_path_usable("/missing.jpg", &reason));
    EXPECT_EQ(reason, "that file does not exist.");
}

// The size limit is inclusive: a file of exactly preview_file_size_limit bytes passes and one byte
// more fails. Links are followed, so a link to a regular file passes and one to /dev/zero fails.
TEST(PreviewablePicture, OnlyBoundedRegularFiles)
{
    zd_test::TempDir dir;
    write_file(dir / "a.jpg", "picture");
    fs::create_symlink(dir / "a.jpg", dir / "link.jpg");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.jpg");
    fs::create_directory(dir / "folder");
    write_file(dir / "huge.jpg", "");
    fs::resize_file(dir / "huge.jpg", preview_file_size_limit + 1);
    write_file(dir / "largest.jpg", "");
    fs::resize_file(dir / "largest.jpg", preview_file_size_limit);

    struct Case
    {
        std::string path;
        bool previewable;
    };
    const Case cases[] = {
        {dir / "a.jpg", true},
        {dir / "link.jpg", true},
        {dir / "largest.jpg", true},
        {dir / "huge.jpg", false},
        {dir / "pipe", false},
        {dir / "zero.jpg", false},
        {"/dev/zero", false},
        {dir / "folder", false},
        {dir / "missing.jpg", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(previewable_picture_file(c.path), c.previewable) << c.path;
}
