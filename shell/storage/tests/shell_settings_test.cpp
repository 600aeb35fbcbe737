/*
 * Tests the settings store that keeps config.json, its last-good copy, a quarantine folder for
 * rejected files and the two INI files in step. The fixture points HOME and the three path
 * overrides into a TempDir. Each test then calls ensure_settings_files, save_shell_settings,
 * save_json_sections or a loader on its own files and reads them back. Most tests first break the
 * home with hand-broken JSON, links, unreadable files, a full disk, failing system calls, a killed
 * save or two savers at once. They then check that nothing the user wrote is lost, that a failing
 * call changes nothing, and the exact sentence it gives. Tests that drop to another user, mount a
 * small disk or install seccomp filters skip where they cannot.
 */
#include "shell/storage/file_transaction.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/json_settings_store.hpp"
#include "shell/storage/shell_settings.hpp"
#include "shell/storage/safe_write.hpp"
#include "shell/storage/tests/json_test_support.hpp"
#include "tests/support/event_deadline.hpp"
#include "tests/support/failing_calls.hpp"
#include "tests/support/forked_child.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/stderr_capture.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <iostream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace zd_shell::test;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace fs = std::filesystem;

namespace
{

// The first line each new INI file must hold after a first run.
const std::string shell_header = "# User zd-shell preferences (created by Settings)\n";
const std::string compositor_header = "# User Zandre preferences (created by Settings)\n";

// Removes what a case left in `folder`, folders it closed included.
void empty_folder(const std::string& folder)
{
    // Owner rights are added first, so a folder a case left at 0500 or 0000 can be entered and
    // emptied.
    for (const auto& entry : fs::directory_iterator(folder))
    {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(entry.path());
    }
    // The test's own again: root writes only through folders of its own.
    ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), ::getegid()), 0);
}

// Gives root and everything beneath it to uid. lchown changes links themselves, so whatever a link
// leads to keeps its owner, and the iterator does not descend through linked folders.
void chown_tree(const std::string& root, uid_t uid)
{
    ASSERT_EQ(::chown(root.c_str(), uid, uid), 0);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        ASSERT_EQ(::lchown(entry.path().c_str(), uid, uid), 0);
}

// Every path the settings code uses points into tmp: HOME, the JSON file and both INI files.
// XDG_CONFIG_HOME is unset so it cannot take over. Members initialise in declaration order, so tmp
// and the path strings exist before the ScopedEnv members read them.
class ShellSettings : public ::testing::Test
{
  protected:
    TempDir tmp;
    std::string json = tmp / "zd-shell/config.json";
    std::string copy = json + ".last-good";
    std::string shell_ini = tmp / "zd-shell.ini";
    std::string compositor_ini = tmp / "zandre.ini";
    ScopedEnv home{"HOME", tmp.path()};
    ScopedEnv xdg{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnv json_env{"ZD_SHELL_JSON_CONFIG", json};
    ScopedEnv shell_env{"ZD_SHELL_CONFIG_FILE", shell_ini};
    ScopedEnv compositor_env{"ZANDRE_CONFIG_FILE", compositor_ini};

    // Parses config.json without any recovery. A parse failure is recorded as a failed
    // expectation, and whatever doc then holds is returned.
    SettingsDocument load()
    {
        SettingsDocument doc;
        std::string error;
        EXPECT_TRUE(parse_json_config_file(json, doc, &error)) << error;
        return doc;
    }
};

TEST_F(ShellSettings, FirstRunCreatesEveryFileOnce)
{
    std::string error;
    ASSERT_TRUE(ensure_settings_files(&error)) << error;
    // Both config.json and its last-good copy start as the same bytes as the default document
    // fixture.
    const std::string defaults = slurp(fixture("default-document.json"));
    EXPECT_EQ(slurp(json), defaults);
    EXPECT_EQ(slurp(copy), defaults);
    EXPECT_EQ(mode_of(json), 0600u);
    EXPECT_EQ(mode_of(tmp / "zd-shell"), 0700u);
    EXPECT_EQ(slurp(shell_ini), shell_header);
    EXPECT_EQ(slurp(compositor_ini), compositor_header);

    // A second run changes nothing that is already there.
    spit(shell_ini, "[panel]\nposition=left\n");
    // Changes config.json so the second run has something it must not undo.
    ASSERT_TRUE(save_json_sections(json, {{"dock", {{"size", "40"}}}}));
    const std::string saved = slurp(json);
    ASSERT_TRUE(ensure_settings_files(&error)) << error;
    EXPECT_EQ(slurp(json), saved);
    EXPECT_EQ(slurp(shell_ini), "[panel]\nposition=left\n");
}

// Whatever state config.json is in, the first run goes on to make both INI
// files; one that fails its checks and cannot be rewritten (a link that
// climbs out of its folder), with or without a last-good copy, one that
// cannot be read, or a missing one that cannot be made, fails it only once
// they are there.
TEST_F(ShellSettings, FirstRunMakesTheIniFilesWhateverStateConfigJsonIsIn)
{
    // Relative to the zd-shell folder this target leaves that folder, and the store refuses to
    // write through it.
    const std::string climbs = "../dotfiles/config.json";
    const std::string refused = "The target of the symlink \"" + json +
        "\" climbs out of its directory.";
    const std::string loops = std::strerror(ELOOP);
    const std::string folder = tmp / "zd-shell";
    struct Case
    {
        std::string name;
        std::string json;
        std::string copy;
        // config.json is this link to a file holding `json`.
        std::string link{};
        // What the first run says; "" when it succeeds.
        std::string error{};
        // Changes the home further.
        std::function<void()> change{};
    };
    // The first four rows succeed. The two climbing links fail with one sentence or the other,
    // depending on whether a last-good copy exists. The self-links fail at the read with ELOOP,
    // and a file in place of the folder fails at the folder step. Both INI files get their headers
    // in every row.
    const std::vector<Case> cases = {
        {"no config.json", "", ""},
        {"a valid config.json", R"({"panel": {"position": "left"}})", ""},
        {"only its last-good copy", "", R"({"panel": {"position": "left"}})"},
        {"a broken config.json", "{broken", ""},
        {"a broken config.json that cannot be rewritten", "{broken", "", climbs,
            "all configs invalid and baseline write failed: " + refused},
        {"the same with a last-good copy", "{broken", R"({"panel": {"position": "left"}})",
            climbs, "\"" + json + "\" fails its checks and could not be rewritten from its "
            "last-good copy: " + refused},
        {"config.json a link to itself", "", "", "", "Could not read \"" + json + "\": " + loops +
            ".", [&] { fs::create_symlink("config.json", json); }},
        {"no config.json, its last-good copy a link to itself", "", "", "",
            "Could not read \"" + copy + "\": " + loops + ".",
            [&] { fs::create_symlink("config.json.last-good", copy); }},
        {"its folder a file", "", "", "", "Cannot create config folder \"" + folder + "\": " +
            std::strerror(ENOTDIR), [&]
            {
                fs::remove(folder);
                spit(folder, "mine\n");
            }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each row starts from an empty home, since all rows share the fixture's tmp.
        empty_folder(tmp.path());
        fs::create_directories(tmp / "zd-shell");
        // change runs after the folder is made, so a row can replace the folder, as "its folder a
        // file" does.
        if (c.change)
            c.change();
        if (!c.link.empty())
        {
            fs::create_directories(tmp / "dotfiles");
            spit(tmp / "dotfiles/config.json", c.json);
            // config.json becomes a link, made once its target holds the row's text.
            fs::create_symlink(c.link, json);
        } else if (!c.json.empty())
        {
            spit(json, c.json);
        }
        if (!c.copy.empty())
            spit(copy, c.copy);
        zd_test::StderrCapture capture;
        std::string error;
        const bool ok = ensure_settings_files(&error);
        // Reading the capture ends it; the messages are not checked here.
        capture.text();
        EXPECT_EQ(ok, c.error.empty()) << error;
        // error is compared only when the call failed; on success it is not looked at.
        EXPECT_EQ(ok ? "" : error, c.error);
        EXPECT_EQ(slurp(shell_ini), shell_header);
        EXPECT_EQ(slurp(compositor_ini), compositor_header);
        if (!c.link.empty())
        {
            // The linked file keeps its content, since nothing was written through a link that
            // climbs out.
            EXPECT_EQ(slurp(tmp / "dotfiles/config.json"), c.json);
        }
    }
}

TEST_F(ShellSettings, FirstRunRestoresFromTheLastGoodCopy)
{
    fs::create_directories(tmp / "zd-shell");
    // Only the last-good copy exists, and the first run must rebuild config.json from it.
    spit(copy, R"({"panel": {"position": "bottom"}})");

    zd_test::StderrCapture capture;
    std::string error;
    ASSERT_TRUE(ensure_settings_files(&error)) << error;
    // This single line on standard error is the only notice of the restore.
    EXPECT_EQ(capture.text(),
        "zd-shell:json: restored from last-good backup\n");
    EXPECT_EQ(load().sections["panel"]["position"], "bottom");
    // After the restore the copy and the file match again.
    EXPECT_EQ(slurp(copy), slurp(json));
}

TEST_F(ShellSettings, FirstRunKeepsAnUnusableLastGoodCopyInQuarantine)
{
    fs::create_directories(tmp / "zd-shell");
    // A last-good copy that does not parse cannot be used to rebuild config.json.
    spit(copy, "{broken");

    zd_test::StderrCapture capture;
    std::string error;
    ASSERT_TRUE(ensure_settings_files(&error)) << error;
    // The message names where the copy went after the arrow; only its start is fixed.
    EXPECT_THAT(capture.text(),
        StartsWith("zd-shell:json: quarantined last-good → "));
    // With no usable copy the default document is written.
    EXPECT_EQ(slurp(json), slurp(fixture("default-document.json")));
    bool kept = false;
    // The quarantine entry's name is not fixed, so any file there holding the broken text counts.
    for (const auto& entry : fs::directory_iterator(tmp / "zd-shell/quarantine"))
        kept = kept || slurp(entry.path()) == "{broken";
    EXPECT_TRUE(kept);
}

// Where config.json is missing and its last-good copy fails its checks, a
// save keeps that copy in quarantine before it writes, and says so only once
// its change is kept: a rollback puts the copy back, silently.
TEST_F(ShellSettings, AnUnusableLastGoodCopyIsNamedOnlyOnceTheSaveIsKept)
{
    // Runs the same save twice: once rolled back, once committed.
    for (const bool keep : {false, true})
    {
        SCOPED_TRACE(keep ? "committed" : "rolled back");
        fs::remove_all(tmp / "zd-shell");
        fs::create_directories(tmp / "zd-shell");
        spit(copy, "{broken");
        zd_test::StderrCapture capture;
        std::string said;
        {
            // The save writes inside this transaction, whose end decides whether its change stays.
            FileTransaction files;
            std::string error;
            ASSERT_TRUE(save_json_sections(files, json, {{"panel", {{"position", "left"}}}},
                &error)) << error;
            // take() empties what was captured so far, so that text holds only what was said
            // before commit or rollback.
            said = capture.take();
            // Committing keeps the save. Rolling back must return nothing, and it leaves the copy
            // with its broken text and no config.json.
            if (keep)
                files.commit();
            else
                EXPECT_THAT(files.rollback(), IsEmpty());
        }
        EXPECT_EQ(said, "");
        said = capture.text();
        if (keep)
        {
            // The quarantine message appears only once the committed transaction has ended.
            EXPECT_THAT(said, StartsWith("zd-shell:json: quarantined last-good → "));
            EXPECT_EQ(load().sections["panel"]["position"], "left");
        } else
        {
            EXPECT_EQ(said, "");
            EXPECT_EQ(slurp(copy), "{broken");
            EXPECT_FALSE(fs::exists(json));
        }
    }
}

// Where config.json is missing and its last-good copy cannot be read (a link
// to a file its user can write but not read), neither the first run nor a
// save writes the defaults: their last-good copy would replace it.
TEST_F(ShellSettings, ALastGoodCopyThatCannotBeKeptAsideStopsTheDefaults)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop privileges to another user";
    // The last-good copy is a link to a dotfile that its user may write but, at mode 0200, not
    // read.
    const std::string dotfile = tmp / "dotfiles/last-good";
    fs::create_directories(tmp / "dotfiles");
    fs::create_directories(tmp / "zd-shell");
    fs::create_directories(tmp / ".config/zd-shell");
    spit(dotfile, "mine");
    fs::create_symlink(dotfile, copy);
    // The whole tree goes to 65534, the user both callers run as; only the dotfile's read right is
    // withheld.
    chown_tree(tmp.path(), 65534);
    ASSERT_EQ(::chmod(dotfile.c_str(), 0200), 0);
    const std::string path = json;
    const std::vector<std::pair<std::string, std::function<bool(std::string&)>>> callers = {
        {"the first run", [] (std::string& why) { return ensure_settings_files(&why); }},
        {"a save", [path] (std::string& why)
            { return save_json_sections(path, {{"panel", {{"position", "left"}}}}, &why); }},
    };
    for (const auto& [name, caller] : callers)
    {
        SCOPED_TRACE(name);
        const auto& call = caller;
        const std::string said = "Could not read \"" + copy + "\": Permission denied.";
        // Each caller runs as 65534. The call must fail with the copy's read error, EACCES, in
        // this sentence.
        EXPECT_TRUE(run_as(65534, [&call, &said] {
            std::string why;
            zd_test::StderrCapture capture;
            const bool done = call(why);
            capture.text();
            return !done && why == said;
        }));
        // The unreadable file, the link to it and the absence of config.json are all as before. No
        // defaults were written whose last-good copy would replace the link.
        EXPECT_EQ(slurp(dotfile), "mine");
        EXPECT_TRUE(fs::is_symlink(copy));
        EXPECT_FALSE(fs::exists(json));
    }
}

TEST_F(ShellSettings, JsonPathThatIsAFolderOrAFifoStopsBeforeTheIniFiles)
{
    // A folder or a FIFO at the JSON path is not a file that can be read or replaced.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"a folder", [&] { fs::create_directories(json); }},
        {"a FIFO", [&]
            {
                fs::create_directories(tmp / "zd-shell");
                ASSERT_EQ(::mkfifo(json.c_str(), 0600), 0);
            }},
    };
    for (const auto& [name, make] : cases)
    {
        SCOPED_TRACE(name);
        empty_folder(tmp.path());
        make();
        std::string error;
        // The JSON step comes first, and its failure stops the run, so neither INI file is made.
        EXPECT_FALSE(ensure_settings_files(&error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(fs::exists(shell_ini));
        EXPECT_FALSE(fs::exists(compositor_ini));

        // A page save fails the same way and leaves zd-shell.ini unmade.
        EXPECT_FALSE(save_shell_settings("panel", {{"a", "b"}}, &error));
        EXPECT_FALSE(fs::exists(shell_ini));
    }
}

TEST_F(ShellSettings, SaveWritesJsonThenIniAndKeepsOtherKeys)
{
    std::string error;
    // The first save starts from the defaults, since no config.json exists.
    ASSERT_TRUE(save_shell_settings("panel", {{"position", "bottom"}, {"minimal_height", "28"}},
        &error)) << error;
    // The second save names only position, so minimal_height must survive from the first.
    ASSERT_TRUE(save_shell_settings("panel", {{"position", "top"}}, &error)) << error;

    auto doc = load();
    EXPECT_EQ(doc.sections["panel"],
        (SettingsSection{{"minimal_height", "28"}, {"position", "top"}}));
    // A panel save leaves mcp_servers alone; its two entries are carried over.
    EXPECT_EQ(doc.mcp_servers.size(), 2u);
    // Every successful save leaves the last-good copy equal to config.json.
    EXPECT_EQ(slurp(copy), slurp(json));
    // The INI file made by the save starts with the header line.
    EXPECT_THAT(slurp(shell_ini), StartsWith(shell_header));
    EXPECT_EQ(ini_get(shell_ini, "panel", "minimal_height"), "28");
    EXPECT_EQ(ini_get(shell_ini, "panel", "position"), "top");
}

TEST_F(ShellSettings, SavingTheStoredValuesLeavesTheIniAlone)
{
    std::string error;
    ASSERT_TRUE(save_shell_settings("panel", {{"position", "top"}, {"autohide", "true"}}, &error))
        << error;
    const storage_test::FileStamp before = storage_test::backdate(shell_ini);
    // This save names only a value already stored, so zd-shell.ini must not be rewritten at all.
    ASSERT_TRUE(save_shell_settings("panel", {{"position", "top"}}, &error)) << error;
    EXPECT_EQ(storage_test::stamp_of(shell_ini), before);

    // A changed value does rewrite the file.
    ASSERT_TRUE(save_shell_settings("panel", {{"position", "left"}}, &error)) << error;
    EXPECT_NE(storage_test::stamp_of(shell_ini), before);
    EXPECT_EQ(ini_get(shell_ini, "panel", "position"), "left");
}

TEST_F(ShellSettings, SectionsOutsideTheJsonFileReachOnlyTheIni)
{
    std::string error;
    // config.json has no network section, so the value goes only to zd-shell.ini.
    ASSERT_TRUE(save_shell_settings("network", {{"icon", "wifi"}}, &error)) << error;
    EXPECT_THAT(slurp(json), Not(HasSubstr("network")));
    EXPECT_EQ(ini_get(shell_ini, "network", "icon"), "wifi");
}

TEST_F(ShellSettings, IniRefusalLeavesTheJsonFilesAsTheyWere)
{
    std::string error;
    ASSERT_TRUE(ensure_settings_files(&error)) << error;
    const std::string ini_before = slurp(shell_ini);
    const std::string json_before = slurp(json);
    const std::string copy_before = slurp(copy);

    // A value holding a newline cannot go into an INI line. The save fails at the INI step, which
    // comes after the JSON step.
    EXPECT_FALSE(save_shell_settings("dock", {{"label", "two\nlines"}}, &error));
    EXPECT_THAT(error, StartsWith("Could not update \"" + shell_ini + "\": "));
    // Both JSON files are back to their bytes from before the save, so the JSON change was not
    // kept.
    EXPECT_EQ(slurp(json), json_before);
    EXPECT_EQ(slurp(copy), copy_before);
    EXPECT_EQ(slurp(shell_ini), ini_before);
}

TEST_F(ShellSettings, ReadOnlyShellIniWritesNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop privileges to another user";
    std::string error;
    ASSERT_TRUE(save_shell_settings("panel", {{"position", "left"}}, &error)) << error;
    // The whole home goes to 65534, then zd-shell.ini is made read-only for it.
    chown_tree(tmp.path(), 65534);
    ASSERT_EQ(chmod(shell_ini.c_str(), 0444), 0);
    const std::string json_before = slurp(json);
    const std::string ini = shell_ini;

    // As 65534 the save must fail with the write error for zd-shell.ini.
    EXPECT_TRUE(run_as(65534, [ini] {
        std::string error;
        return !save_shell_settings("panel", {{"position", "right"}}, &error) &&
            error.rfind("Cannot write config file \"" + ini + "\": ", 0) == 0;
    }));
    // config.json stays as it was, even though its own step could have been written.
    EXPECT_EQ(slurp(json), json_before);
    EXPECT_EQ(ini_get(shell_ini, "panel", "position"), "left");
}

// A page saves while config.json fails its checks: the rejected file is kept
// whole, in quarantine or, when that folder cannot take it, beside itself;
// a link stays a link and takes the new content. Where the file can be kept
// nowhere, the save stops, names it and writes nothing over it.
TEST_F(ShellSettings, APageSaveNeverLosesARejectedConfig)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop privileges to another user";
    // The trailing comma makes this JSON fail its checks.
    const std::string typo = "{\"panel\": {\"position\": \"top\",}}\n";
    const std::string folder = tmp / "zd-shell";
    const std::string quarantine = folder + "/quarantine";
    const std::string dotfile = tmp / "dotfiles/config.json";
    // Moves the good config.json to file and puts a link to it at config.json. It then writes the
    // broken text into file, so the link leads to a broken config.
    const auto link_json = [&] (const std::string& link, const std::string& file)
    {
        fs::create_directories(fs::path(file).parent_path());
        fs::rename(json, file);
        fs::create_symlink(link, json);
        spit(file, typo);
    };
    struct Case
    {
        std::string name;
        std::function<void()> break_home;
        bool as_user = false;
        // Where the rejected file is kept; "" when the save stops.
        std::string kept_in;
        // The file config.json names, when it is a link.
        std::string linked_file{};
    };
    // A file named quarantine, or a quarantine folder root owns, sends the rejected file beside
    // itself in the zd-shell folder. The two links send their target's content to the quarantine
    // folder. In the last row quarantine is a file and the zd-shell folder is at 0500, which
    // leaves no place to keep it, so the save fails.
    const std::vector<Case> cases = {
        {"a file named quarantine", [&]
            {
                spit(json, typo);
                spit(quarantine, "mine\n");
            }, false, folder},
        {"root owns the quarantine folder", [&]
            {
                spit(json, typo);
                fs::create_directories(quarantine);
                chown_tree(tmp.path(), 65534);
                // The quarantine folder goes back to root after the rest of the tree went to
                // 65534.
                ASSERT_EQ(::chown(quarantine.c_str(), 0, 0), 0);
            }, true, folder},
        {"config.json links into the home", [&] { link_json(dotfile, dotfile); }, false,
            quarantine, dotfile},
        {"config.json links relatively into its folder", [&]
            {
                link_json("mine/config.json", folder + "/mine/config.json");
            }, false, quarantine, folder + "/mine/config.json"},
        {"a linked config.json that can be kept nowhere", [&]
            {
                link_json(dotfile, dotfile);
                spit(quarantine, "mine\n");
                chown_tree(tmp.path(), 65534);
                // Mode 0500 stops 65534 from making anything in the zd-shell folder.
                ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
            }, true, "", dotfile},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        empty_folder(tmp.path());
        std::string error;
        // Starts from a good config.json and last-good copy before the break.
        ASSERT_TRUE(save_shell_settings("panel", {{"position", "left"}}, &error)) << error;
        c.break_home();

        const auto save = [&]
        {
            std::string why;
            const bool saved = save_shell_settings("panel", {{"position", "right"}}, &why);
            // The reason goes through a file, since under run_as the save runs in another process.
            spit(tmp / "error", why);
            return saved;
        };
        const bool saved = c.as_user ? run_as(65534, save) : save();
        error = slurp(tmp / "error");
        // The folder is opened again so the checks below can read it.
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
        // config.json must still be a link in exactly the rows that made it one.
        EXPECT_EQ(fs::is_symlink(json), !c.linked_file.empty());
        if (c.kept_in.empty())
        {
            EXPECT_FALSE(saved);
            EXPECT_THAT(error, StartsWith("\"" + json + "\" fails its checks and could not be "
                "kept aside ("));
            // The file the link names still holds the broken text.
            EXPECT_EQ(slurp(c.linked_file), typo);
            continue;
        }
        EXPECT_TRUE(saved) << error;
        std::vector<std::string> kept;
        for (const auto& name : storage_test::names_in(c.kept_in))
        {
            // Kept copies are named config.json.bad-something; notes ending in .txt sit beside
            // them and are not counted.
            if (name.rfind("config.json.bad-", 0) == 0 && fs::path(name).extension() != ".txt")
                kept.push_back(c.kept_in + "/" + name);
        }
        EXPECT_EQ(kept.size(), 1u);
        if (kept.size() != 1)
            continue;
        EXPECT_EQ(slurp(kept[0]), typo);
        // The kept copy is a regular file, not a link to the broken one.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(kept[0])));
        // The new value reaches config.json, through its link where it is one.
        EXPECT_EQ(load().sections["panel"]["position"], "right");
    }
}

// A linked config.json that fails its checks and cannot be rewritten stays
// as it is: its content is kept aside once, however often the program starts
// or a page saves, and each start and save says that it could not repair it.
TEST_F(ShellSettings, ABrokenConfigThatCannotBeRewrittenIsKeptOnceAndSaid)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop privileges to another user";
    const std::string typo = "{\"panel\": {\"position\": \"top\",}}\n";
    const std::string folder = tmp / "zd-shell";
    const std::string dotfiles = tmp / "dotfiles/zd-shell";
    const std::string dotfile = dotfiles + "/config.json";
    // The sentence's start when a last-good copy exists but cannot be written through the link.
    const std::string not_rewritten = "\"" + json + "\" fails its checks and could not be "
        "rewritten from its last-good copy: ";
    // The start when there is no last-good copy and the default document cannot be written either.
    const std::string no_baseline = "all configs invalid and baseline write failed: ";
    struct Case
    {
        std::string name;
        std::string link;
        bool with_last_good;
        bool as_user;
        std::function<void()> lock_up;
        std::string error;
    };
    // The two climbing-link rows are refused before any write. The rest run as 65534 with the
    // linked folder or file locked. They fail where no temporary can be made beside the file or
    // where the file cannot be written.
    const std::vector<Case> cases = {
        {"a relative link that climbs out of its folder", "../dotfiles/zd-shell/config.json",
            true, false, [] {}, not_rewritten + "The target of the symlink \"" + json +
            "\" climbs out of its directory."},
        {"the same without a last-good copy", "../dotfiles/zd-shell/config.json", false, false,
            [] {}, no_baseline + "The target of the symlink \"" + json +
            "\" climbs out of its directory."},
        {"a link into a folder its user cannot write", dotfile, true, true,
            [&] { ASSERT_EQ(::chmod(dotfiles.c_str(), 0555), 0); },
            not_rewritten + "Cannot create a temporary file next to \"" + dotfile +
                "\": Permission denied."},
        {"a link to a file its user made read-only", dotfile, true, true,
            [&] { ASSERT_EQ(::chmod(dotfile.c_str(), 0444), 0); },
            not_rewritten + "Cannot write config file \"" + dotfile + "\": Permission denied."},
        {"the same without a last-good copy", dotfile, false, true,
            [&] { ASSERT_EQ(::chmod(dotfile.c_str(), 0444), 0); },
            no_baseline + "Cannot write config file \"" + dotfile + "\": Permission denied."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        empty_folder(tmp.path());
        std::string error;
        // A good save comes first, so config.json and its last-good copy exist to be moved and
        // removed.
        ASSERT_TRUE(save_shell_settings("panel", {{"position", "left"}}, &error)) << error;
        fs::create_directories(dotfiles);
        // The good file is moved out and linked back, then overwritten with the broken text under
        // its new name.
        fs::rename(json, dotfile);
        fs::create_symlink(c.link, json);
        spit(dotfile, typo);
        if (!c.with_last_good)
            fs::remove(copy);
        if (c.as_user)
            chown_tree(tmp.path(), 65534);
        c.lock_up();

        // Three starts and a page save.
        const std::string errors = tmp / "errors";
        // Makes three first runs and one page save; each adds "started", "saved" or its error,
        // then a newline. The lot goes to a file because run may be running as 65534 in another
        // process.
        const auto run = [&]
        {
            std::string said;
            for (int start = 0; start < 3; ++start)
            {
                std::string why;
                said += (ensure_settings_files(&why) ? "started" : why) + "\n";
            }
            std::string why;
            said += (save_shell_settings("panel", {{"position", "right"}}, &why) ? "saved" :
                why) + "\n";
            spit(errors, said);
            return true;
        };
        ASSERT_TRUE(c.as_user ? run_as(65534, run) : run());
        std::string expected;
        // Each of the four calls must fail with the same sentence.
        for (int i = 0; i < 4; ++i)
            expected += c.error + "\n";
        EXPECT_EQ(slurp(errors), expected);

        EXPECT_TRUE(fs::is_symlink(json));
        EXPECT_EQ(slurp(dotfile), typo);
        std::vector<std::string> kept;
        // Maps each quarantine name to what it holds: cut at ".bad-", then tagged " reason" for a
        // .txt note and " copy" otherwise. So "config.json.bad-X.txt" gives "config.json reason".
        // One copy and one note mean the four calls kept it aside once.
        for (const auto& name : storage_test::names_in(folder + "/quarantine"))
            kept.push_back(name.substr(0, name.find(".bad-")) +
                (fs::path(name).extension() == ".txt" ? " reason" : " copy"));
        EXPECT_EQ(kept, (std::vector<std::string>{"config.json copy", "config.json reason"}));
        for (const auto& name : storage_test::names_in(folder + "/quarantine"))
        {
            if (fs::path(name).extension() != ".txt")
            {
                // The kept copy holds the broken text as it was.
                EXPECT_EQ(slurp(folder + "/quarantine/" + name), typo);
            }
        }
    }
}

TEST_F(ShellSettings, JsonSectionSaves)
{
    std::string error;
    // An empty set of sections saves nothing and makes no file.
    EXPECT_TRUE(save_json_sections(json, {}, &error));
    EXPECT_FALSE(fs::exists(json));

    // One unknown section refuses the whole save, the valid panel included, so there is still no
    // file.
    EXPECT_FALSE(save_json_sections(json, {{"panel", {{"a", "1"}}}, {"theme", {{"b", "2"}}}},
        &error));
    EXPECT_EQ(error, "unknown config section: theme");
    EXPECT_FALSE(fs::exists(json));

    // Without a file the defaults are the starting point.
    ASSERT_TRUE(save_json_sections(json, {{"panel", {{"a", "1"}, {"b", "2"}}}}, &error)) << error;
    // The second save sets a, keeps b from the first and adds a locker section.
    ASSERT_TRUE(save_json_sections(json, {{"panel", {{"a", "3"}}}, {"locker", {{"pin", "on"}}}},
        &error)) << error;
    auto doc = load();
    EXPECT_EQ(doc.sections["panel"], (SettingsSection{{"a", "3"}, {"b", "2"}}));
    EXPECT_EQ(doc.sections["locker"]["pin"], "on");
    // The two mcp_servers entries come through both saves.
    EXPECT_EQ(doc.mcp_servers.size(), 2u);
    EXPECT_EQ(slurp(copy), slurp(json));
}

// A theme apply saves from a worker thread while a page may save on the main
// thread: every key either side wrote is there afterwards.
TEST_F(ShellSettings, SavesFromTwoThreadsKeepEachOthersKeys)
{
    constexpr int rounds = 40;
    std::string error;
    ASSERT_TRUE(save_shell_settings("panel", {{"position", "top"}}, &error)) << error;
    // The worker writes JSON and INI with two separate calls, while the main thread uses the
    // combined page save; errors are dropped.
    auto writer = [&](const std::string& prefix, bool worker) {
        for (int i = 0; i < rounds; ++i)
        {
            const std::string key = prefix + std::to_string(i);
            if (worker)
            {
                save_json_sections(json, {{"background", {{key, "w"}}}}, nullptr);
                ini_set_value(shell_ini, "background", key, "w");
            }
            else
            {
                save_shell_settings("background", {{key, "m"}}, nullptr);
            }
        }
    };
    // The worker gets prefix "w" and the main thread "m", so every key names its writer.
    std::thread worker(writer, "w", true);
    writer("m", false);
    worker.join();

    auto doc = load();
    int missing = 0;
    for (int i = 0; i < rounds; ++i)
    {
        for (const std::string& key : {"w" + std::to_string(i), "m" + std::to_string(i)})
        {
            // Each key is looked for in both files: 40 rounds, 2 keys and 2 files make 160 checks,
            // and none may fail.
            missing += doc.sections["background"].count(key) ? 0 : 1;
            missing += ini_get(shell_ini, "background", key).empty() ? 1 : 0;
        }
    }
    EXPECT_EQ(missing, 0);
}

// Page saves of two processes of ours take turns: every key either one
// saved is there afterwards, in config.json and in zd-shell.ini.
TEST_F(ShellSettings, SavesOfTwoProcessesKeepEachOthersKeys)
{
    using namespace std::chrono_literals;
    std::string error;
    ASSERT_TRUE(save_shell_settings("panel", {{"position", "top"}}, &error)) << error;

    // One save held just before it renames config.json: the other waits.
    const zd_test::ProcessGate held, go;
    // The first child stops inside its save, just before config.json's temporary is renamed over
    // it, and tells the parent through held.
    zd_test::ForkedChild first([&]
    {
        // fired makes the hook stop only the first matching rename, and the lambda is mutable so
        // it can set it. Temporaries of other files have other names and pass.
        set_safe_write_before_rename([&, fired = false] (const std::string& temp) mutable
        {
            if (!fired && temp.rfind(json + ".tmp-zd-write.", 0) == 0)
            {
                fired = true;
                held.open();
                go.wait(zd_test::event_deadline);
            }
        });
        return save_shell_settings("panel", {{"height", "41"}}, nullptr) ? 0 : 1;
    });
    // The first save is now under way and waiting for go.
    ASSERT_TRUE(held.wait(zd_test::event_deadline));
    zd_test::ForkedChild second([&]
    {
        return save_shell_settings("panel", {{"autohide", "true"}}, nullptr) ? 0 : 1;
    });
    // After 300ms the second save must still be running, so wait returns -1; it is held behind the
    // first.
    EXPECT_EQ(second.wait(300ms), -1) << "saved while the other save was under way";
    // Releasing the first lets both finish, and each must exit 0.
    go.open();
    EXPECT_EQ(first.wait(zd_test::event_deadline), 0);
    EXPECT_EQ(second.wait(zd_test::event_deadline), 0);
    auto doc = load();
    // Both keys are in both files, so the second save read config.json only after the first had
    // written it.
    EXPECT_EQ(doc.sections["panel"]["height"], "41");
    EXPECT_EQ(doc.sections["panel"]["autohide"], "true");
    EXPECT_EQ(ini_get(shell_ini, "panel", "height"), "41");
    EXPECT_EQ(ini_get(shell_ini, "panel", "autohide"), "true");

    // And at their own pace.
    constexpr int rounds = 25;
    // Each child makes 25 saves with keys of its own prefix. The call comes before "&& saved", so
    // a failed round does not skip the rest.
    const auto saves = [&] (const std::string& prefix)
    {
        bool saved = true;
        for (int i = 0; i < rounds; ++i)
            saved = save_shell_settings("background", {{prefix + std::to_string(i), prefix}},
                nullptr) && saved;
        return saved ? 0 : 1;
    };
    zd_test::ForkedChild a([&] { return saves("a"); });
    zd_test::ForkedChild b([&] { return saves("b"); });
    // Both children must exit 0 within 60 seconds.
    EXPECT_EQ(a.wait(60s), 0);
    EXPECT_EQ(b.wait(60s), 0);
    doc = load();
    std::vector<std::string> lost;
    for (int i = 0; i < rounds; ++i)
    {
        for (const std::string& key : {"a" + std::to_string(i), "b" + std::to_string(i)})
        {
            if (!doc.sections["background"].count(key) ||
                ini_get(shell_ini, "background", key).empty())
            {
                // A key lost from either file is listed, so a failure names it.
                lost.push_back(key);
            }
        }
    }
    EXPECT_THAT(lost, IsEmpty());
}

// A settings file that is there but cannot be read is never taken for an
// empty or broken one: every reader of config.json stops, names the file
// and says why, and nothing is moved or written.
TEST_F(ShellSettings, AFileThatCannotBeReadStopsEveryReaderAndIsNamed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop privileges to another user";
    const std::string typo = "{\"panel\": {\"position\": \"top\",}}\n";
    const std::string folder = tmp / "zd-shell";
    struct Case
    {
        std::string name;
        std::function<void()> lock_up;
        // The file said to be unreadable.
        std::string named;
    };
    // Gives five ways to make a file unreadable to 65534: config.json at 0000, config.json root's
    // at 0600, and the zd-shell folder without its search bit. The last two put the last-good copy
    // at 0000 beside a broken or a missing config.json. Those two name the copy, since recovery
    // needs it.
    const std::vector<Case> cases = {
        {"config.json at mode 000", [&] { fs::permissions(json, fs::perms::none); }, json},
        {"config.json root's own", [&]
            {
                ASSERT_EQ(::chown(json.c_str(), 0, 0), 0);
                fs::permissions(json, fs::perms::owner_read | fs::perms::owner_write);
            }, json},
        {"its folder not searchable", [&]
            {
                fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_write);
            }, json},
        {"a broken config.json and a last-good copy at mode 000", [&]
            {
                spit(json, typo);
                fs::permissions(copy, fs::perms::none);
            }, copy},
        {"no config.json and a last-good copy at mode 000", [&]
            {
                fs::remove(json);
                fs::permissions(copy, fs::perms::none);
            }, copy},
    };
    const std::map<std::string, ShellSectionValues> sections = {{"panel", {{"position", "left"}}}};
    // Five readers, each turned into one string: a fixed word on success, otherwise the reason it
    // gave.
    const std::vector<std::pair<std::string, std::function<std::string()>>> callers = {
        {"start", [] {
            std::string why;
            return ensure_settings_files(&why) ? "started" : why;
        }},
        {"page save", [] {
            std::string why;
            return save_shell_settings("panel", {{"position", "right"}}, &why) ? "saved" : why;
        }},
        {"section save", [&] {
            std::string why;
            return save_json_sections(json, sections, &why) ? "saved" : why;
        }},
        {"the shell's load", [&] {
            const JsonLoadResult loaded = load_json_config_with_recovery(json);
            return loaded.ok ? "loaded" : loaded.message;
        }},
        {"read-only load", [&] {
            SettingsDocument doc;
            std::string why;
            return load_json_config_file(json, doc, &why) ? "loaded" : why;
        }},
    };
    // Every case meets every caller, 25 runs in all, each from a fresh home.
    for (const auto& c : cases)
    {
        for (const auto& [caller, run] : callers)
        {
            SCOPED_TRACE(c.name + ", " + caller);
            empty_folder(tmp.path());
            std::string error;
            ASSERT_TRUE(save_shell_settings("panel", {{"position", "left"}}, &error)) << error;
            // The home goes to 65534 before the lock, so the lock is the only thing 65534 cannot
            // get past.
            chown_tree(tmp.path(), 65534);
            c.lock_up();
            // A snapshot of the whole home, to compare after the call.
            const auto before = storage_test::tree_of(tmp.path());

            const std::string said = tmp / "said";
            // The reader runs as 65534 in another process, and its string comes back through the
            // said file.
            ASSERT_TRUE(run_as(65534, [&] {
                spit(said, run());
                return true;
            }));
            EXPECT_EQ(slurp(said), "Could not read \"" + c.named + "\": Permission denied.");
            fs::remove(said);
            // Nothing was moved or written, the quarantine included.
            EXPECT_EQ(storage_test::tree_of(tmp.path()), before);
            // Puts owner rights back on the folder for the next round.
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
        }
    }
}

// What a page save over a hand-broken config.json left, in one line for
// the case: "" when it is as it must be. A save that fails gives the reason
// it was asked for and leaves the JSON files, the quarantine included, as
// they were, says nothing of a quarantine and names no repair; one that
// succeeds holds the new value.
std::string broken_config_save_outcome(const std::string& json, const std::string& reason,
    std::string *said = nullptr)
{
    // Only the folder of config.json is snapshot; zd-shell.ini lies outside it.
    const std::string folder = fs::path(json).parent_path().string();
    const auto before = storage_test::tree_of(folder);
    // A file without a name: the children that call this may not remove one.
    zd_test::StderrCapture capture;
    std::string error;
    const bool saved = save_shell_settings("panel", {{"position", "right"}}, &error);
    const std::string log = capture.text();
    // The caller may want the raw reason, for instance to see whether the INI step failed.
    if (said)
        *said = error;
    if (saved)
    {
        SettingsDocument doc;
        std::string why;
        // A success is judged by a plain parse of config.json and the new value in it.
        if (!parse_json_config_file(json, doc, &why))
            return "saved, but config.json does not load: " + why;
        return doc.sections["panel"]["position"] == "right" ? "" :
            "saved, but config.json does not hold the new value";
    }
    // Only the reason's text is looked for, since the sentence around it depends on which step
    // failed.
    if (error.find(reason) == std::string::npos)
        return "not saved, but said: " + error;
    if (log.find("quarantined") != std::string::npos || log.find("restored") != std::string::npos ||
        log.find("wrote baseline") != std::string::npos)
    {
        return "not saved, but said on standard error: " + log;
    }
    // Lists changed or new entries by name and removed ones with a leading "-".
    const auto after = storage_test::tree_of(folder);
    if (after != before)
    {
        std::string changed;
        for (const auto& [name, entry] : after)
            if (before.count(name) == 0 || before.at(name) != entry)
                changed += " " + name;
        for (const auto& [name, entry] : before)
            if (after.count(name) == 0)
                changed += " -" + name;
        return "not saved (" + error + "), but its files changed:" + changed;
    }
    return "";
}

// A page save over a hand-broken config.json on a nearly full disk, with
// or without a last-good copy to rebuild it from: with from none to a few
// pages free, a save that fails leaves config.json, its last-good copy, the
// quarantine and zd-shell.ini as they were; only one that succeeds moves the
// hand edit into quarantine. Where zd-shell.ini is too big for what the disk
// has left once the JSON files are written, some fail at its step.
TEST_F(ShellSettings, ASaveThatCannotBeWrittenLeavesTheBrokenConfigInPlace)
{
    const std::string typo = "{\"panel\": {\"position\": \"top\",}}\n";
    std::string notes = "[panel]\nposition = top\n";
    // notes grows to at least 16 pages of comment lines, so a big zd-shell.ini needs more room
    // than the low rows leave.
    while (notes.size() < 16 * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)))
        notes += "# a note of mine, kept as it is\n";
    const int status = zd_test::run_on_small_disk(tmp.path().string(), [&]
    {
        int failed = 0;
        int refused = 0;
        int at_ini = 0;
        for (const bool big_ini : {false, true})
        {
            for (const bool with_last_good : {true, false})
            {
                // Pages run from 0 to 6, or to 20 with the big INI. That is 7 and 21 rows for each
                // of with and without a last-good copy, 56 in all.
                for (long pages = 0; pages <= (big_ini ? 20 : 6); ++pages)
                {
                    const std::string row = std::to_string(pages) + " pages free, " +
                        (with_last_good ? "with" : "without") + " a last-good copy" +
                        (big_ini ? ", a big zd-shell.ini" : "");
                    empty_folder(tmp.path());
                    std::string error;
                    // Each row starts from a good save; a failure there returns 100, since no row
                    // could then be judged.
                    if (!save_shell_settings("panel", {{"position", "left"}}, &error))
                        return 100;
                    if (big_ini)
                        spit(shell_ini, notes);
                    const std::string ini = slurp(shell_ini);
                    spit(json, typo);
                    if (!with_last_good)
                        fs::remove(copy);
                    // Returns 101 when the disk cannot be filled to leave this many pages.
                    if (!zd_test::fill_leaving_pages(tmp / "filler", pages))
                        return 101;
                    std::string said = broken_config_save_outcome(json,
                        "No space left on device", &error);
                    // The save took effect when config.json no longer holds the typo.
                    const bool saved = slurp(json) != typo;
                    // A save must reach zd-shell.ini exactly when it reaches config.json.
                    if (said.empty() && saved != (slurp(shell_ini) != ini))
                    {
                        said = saved ? "saved, but not to zd-shell.ini" :
                                       "not saved, but zd-shell.ini changed";
                    }
                    if (!said.empty())
                    {
                        std::fprintf(stderr, "%s: %s\n", row.c_str(), said.c_str());
                        ++failed;
                    }
                    // refused counts saves that failed, and at_ini counts those whose reason names
                    // zd-shell.ini.
                    refused += !saved;
                    at_ini += !saved && error.find(shell_ini) != std::string::npos;
                }
            }
        }
        // The disk must have been too full for some of them, and some at
        // the INI step.
        return failed != 0 ? 1 : refused == 0 ? 2 : at_ini == 0 ? 3 : 0;
    });
    if (status == zd_test::no_private_mounts)
        GTEST_SKIP() << "needs root to mount a small file system";
    EXPECT_EQ(status, 0) << "the rows that failed are on standard error";
}

// The same with the calls of a save failing as a failing disk makes them
// fail, each in a child of its own from the point the file was broken on.
TEST_F(ShellSettings, ASaveThatFailsLeavesTheBrokenConfigInPlace)
{
    const std::string typo = "{\"panel\": {\"position\": \"top\",}}\n";
    struct Row
    {
        std::string name;
        std::vector<long> calls;
        int error;
    };
    // Each row fails a set of system calls with one errno; the write row instead fails writes as a
    // full disk would.
    const std::vector<Row> rows = {
        {"link EIO", {SYS_link, SYS_linkat}, EIO},
        {"link ENOSPC", {SYS_link, SYS_linkat}, ENOSPC},
        {"rename EIO", {SYS_rename, SYS_renameat, SYS_renameat2}, EIO},
        {"fsync EIO", {SYS_fsync, SYS_fdatasync}, EIO},
        {"mkdir ENOSPC", {SYS_mkdir, SYS_mkdirat}, ENOSPC},
        {"unlink EIO", {SYS_unlink, SYS_unlinkat}, EIO},
        {"fchmod EIO", {SYS_fchmod}, EIO},
        {"write ENOSPC", {}, ENOSPC},
    };
    int refused = 0;
    for (const bool with_last_good : {true, false})
    {
        for (const Row& row : rows)
        {
            SCOPED_TRACE(row.name + (with_last_good ? ", with" : ", without") +
                " a last-good copy");
            empty_folder(tmp.path());
            std::string error;
            ASSERT_TRUE(save_shell_settings("panel", {{"position", "left"}}, &error)) << error;
            spit(json, typo);
            if (!with_last_good)
                fs::remove(copy);
            const std::string said = tmp / "said";
            // Each row runs in a child whose status is 3 when no filter could be set, 4 when the
            // outcome could not be reported, and 0 otherwise.
            const int status = zd_test::run_in_child([] { return true; }, 1, [&]
            {
                // The report file is opened before filters go on, and the full-disk filter spares
                // its descriptor, so the outcome can still be written.
                const int report = ::open(said.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                const bool failing = row.calls.empty() ?
                    zd_test::fail_writes_as_on_a_full_disk({report}) :
                    zd_test::fail_system_calls(row.calls, row.error);
                if (!failing)
                    return 3;
                // The reason asked for is the text of the row's errno.
                const std::string outcome =
                    broken_config_save_outcome(json, std::strerror(row.error));
                const bool written = ::write(report, outcome.data(), outcome.size()) ==
                    static_cast<ssize_t>(outcome.size());
                return written ? 0 : 4;
            });
            if (status == 3)
                GTEST_SKIP() << "no seccomp filters here";
            ASSERT_EQ(status, 0);
            // "" means the save either holds the new value or failed, said why and changed
            // nothing.
            EXPECT_EQ(slurp(said), "");
            // A row counts as refused when config.json still holds the broken text.
            refused += slurp(json) == typo;
        }
    }
    EXPECT_GT(refused, 0) << "no row made the save fail";
}

// A disk that fills up once config.json is replaced fails the zd-shell.ini
// step: the sentence names that file once and ends with one full stop, and
// config.json is put back.
TEST_F(ShellSettings, AFailedIniStepNamesTheFileOnce)
{
    std::string error;
    ASSERT_TRUE(save_shell_settings("panel", {{"position", "left"}}, &error)) << error;
    const std::string json_before = slurp(json);
    const std::string said = tmp / "said";
    const int status = zd_test::run_in_child([] { return true; }, 1, [&]
    {
        const int report = ::open(said.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        bool failing = false;
        // Writes start failing just after config.json is renamed into place. Its step succeeds and
        // the INI step meets a full disk.
        set_safe_write_after_rename([&] (const std::string& target)
        {
            if (target == json)
                failing = zd_test::fail_writes_as_on_a_full_disk({report});
        });
        std::string why;
        const bool saved = save_shell_settings("panel", {{"position", "top"}}, &why);
        const bool written = ::write(report, why.data(), why.size()) ==
            static_cast<ssize_t>(why.size());
        // Returns 3 when no filter went on, 2 when the save succeeded anyway, and 4 when the
        // reason could not be reported.
        return !failing ? 3 : saved ? 2 : written ? 0 : 4;
    });
    if (status == 3)
        GTEST_SKIP() << "no seccomp filters here";
    ASSERT_EQ(status, 0);
    // zd-shell.ini is named once, with one full stop at the end.
    EXPECT_EQ(slurp(said), "Cannot write \"" + shell_ini + "\": No space left on device.");
    // config.json is back to its bytes from before the save.
    EXPECT_EQ(slurp(json), json_before);
}

// A last-good copy whose read fails (a link to a file that gives EIO) is
// not an empty one: a page save, beside a valid config.json or where none
// is left, fails with the reason and keeps the copy as it is.
TEST_F(ShellSettings, ALastGoodCopyThatFailsToReadIsKept)
{
    // Reading address 0 of a process's own memory fails with EIO.
    const std::string failing = "/proc/self/mem";
    {
        // A probe: without an EIO from this file the test has nothing to build on and skips.
        const int fd = ::open(failing.c_str(), O_RDONLY | O_CLOEXEC);
        char byte = 0;
        const bool eio = fd >= 0 && ::read(fd, &byte, 1) < 0 && errno == EIO;
        if (fd >= 0)
            ::close(fd);
        if (!eio)
            GTEST_SKIP() << "no " << failing << " that fails with EIO here";
    }
    for (const bool with_config : {true, false})
    {
        SCOPED_TRACE(with_config ? "beside a valid config.json" : "without config.json");
        empty_folder(tmp.path());
        std::string error;
        ASSERT_TRUE(save_shell_settings("panel", {{"position", "left"}}, &error)) << error;
        const std::string saved = slurp(json);
        fs::remove(copy);
        // The copy becomes a link to that file, so reading it fails with EIO rather than coming
        // back empty.
        fs::create_symlink(failing, copy);
        if (!with_config)
            fs::remove(json);

        zd_test::StderrCapture capture;
        EXPECT_FALSE(save_shell_settings("panel", {{"position", "right"}}, &error));
        capture.text();
        // The save stops at the copy's read error rather than treating the copy as empty.
        EXPECT_EQ(error, "Could not read \"" + copy + "\": " + std::strerror(EIO) + ".");
        EXPECT_TRUE(fs::is_symlink(copy));
        EXPECT_EQ(fs::read_symlink(copy), failing);
        if (with_config)
        {
            EXPECT_EQ(slurp(json), saved);
        } else
        {
            // symlink_status is used so that a link left at config.json would also count as
            // existing.
            EXPECT_FALSE(fs::exists(fs::symlink_status(json)));
        }
    }
}

// A save killed while it kept a broken config.json in quarantine, right
// before the note beside it was renamed into place, leaves that note's
// temporary in the quarantine folder, which nothing writes again: the next
// save beside it takes it away.
TEST_F(ShellSettings, AKilledQuarantineLeavesNoTemporaryAfterTheNextSave)
{
    struct HookGuard
    {
        // Clears the before-rename hook however the test ends.
        ~HookGuard() { set_safe_write_before_rename(nullptr); }
    } guard;
    const std::string quarantine = tmp / "zd-shell/quarantine";
    // Lists every file under the home whose name holds ".tmp-zd-write.".
    const auto temporaries = [&]
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(tmp.path()))
            if (entry.path().filename().string().find(".tmp-zd-write.") != std::string::npos)
                found.push_back(entry.path().string());
        return found;
    };
    std::string error;
    ASSERT_TRUE(save_shell_settings("panel", {{"position", "left"}}, &error)) << error;
    // A broken config.json makes the next save keep it in quarantine, with a note beside it.
    spit(json, "{broken");

    const zd_test::ProcessGate reached;
    zd_test::ForkedChild saver([&] {
        // Ends the child at the rename of the note's temporary in the quarantine folder, with
        // reached to tell the parent.
        set_safe_write_before_rename([&] (const std::string& temp) {
            if (temp.rfind(quarantine + "/", 0) == 0 && temp.find(".reason.txt.") != std::string::npos)
                zd_test::ForkedChild::stop_here(reached);
        });
        // It ends at the stop without unwinding: a named capture would stay.
        zd_test::StderrCapture quiet;
        save_shell_settings("panel", {{"position", "right"}}, nullptr);
        return 0;
    });
    ASSERT_TRUE(reached.wait(zd_test::event_deadline)) << "the save never came to the point";
    // The child must have ended at that stop, not by finishing its save.
    EXPECT_EQ(saver.end(zd_test::event_deadline), zd_test::child_ended_at_stop);
    const std::vector<std::string> left = temporaries();
    // The note's temporary is left behind, and it is the only one, in the quarantine folder.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(fs::path(left[0]).parent_path(), quarantine);

    zd_test::StderrCapture capture;
    // The next save succeeds and takes the stale temporary away.
    EXPECT_TRUE(save_shell_settings("panel", {{"position", "right"}}, &error)) << error;
    capture.text();
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    EXPECT_EQ(load().sections["panel"]["position"], "right");
}

TEST_F(ShellSettings, NoHomeFolderIsAClearError)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become a user without a password entry";
    // With HOME and the JSON override unset, uid 54321 has only its password entry to give
    // config.json a home.
    ScopedEnv a("ZD_SHELL_JSON_CONFIG", std::nullopt);
    ScopedEnv h("HOME", std::nullopt);
    // Both calls must fail with the one sentence held in json_config_no_home_error.
    EXPECT_TRUE(run_as(54321, [] {
        std::string ensure_error, save_error;
        return !ensure_settings_files(&ensure_error) &&
            ensure_error == json_config_no_home_error &&
            !save_shell_settings("panel", {{"a", "b"}}, &save_error) &&
            save_error == json_config_no_home_error;
    }));
}

} // namespace
