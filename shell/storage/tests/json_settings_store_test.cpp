/*
 * Tests the JSON settings store: how the config path is chosen from the environment, how saves
 * write the primary file and its last-good copy with private modes, and how loads fall back from a
 * damaged primary to the last-good copy or a baseline, moving rejected files into a quarantine
 * folder with a reason file. The JsonStore fixture gives each test a fresh temporary folder with
 * the primary, last-good and quarantine paths derived from it. Most tests seed files with put,
 * make one store call, then compare file contents, modes and folder listings. Tests that act as
 * another user go through run_as and are skipped unless run as root. JsonOverrides checks that
 * document sections are applied to an option set built from metadata.
 */
#include "shell/storage/json_settings_store.hpp"
#include "shell/storage/file_transaction.hpp"
#include "shell/storage/metadata_configuration.hpp"
#include "shell/storage/settings_paths.hpp"
#include "shell/storage/tests/json_test_support.hpp"
#include "tests/support/forked_child.hpp"
#include "tests/support/stderr_capture.hpp"

#include <functional>
#include <grp.h>
#include <iostream>
#include <memory>
#include <set>
#include <sys/wait.h>
#include <wayfire/config/config-manager.hpp>
#include <wayfire/config/file.hpp>
#include <wayfire/util/log.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>


using namespace zd_shell::test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

namespace fs = std::filesystem;

namespace
{

// uid (and gid) that files are chowned to and that run_as becomes in the tests that drop
// privileges; those tests run only as root.
constexpr uid_t nobody = 65534;

// Names come out sorted through the set, so listings can be compared with ElementsAre in a stable
// order. The error_code overload is used, so a missing folder gives an empty list instead of
// throwing.
std::vector<std::string> folder_names(const std::string& dir)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        names.insert(entry.path().filename().string());
    return {names.begin(), names.end()};
}

// Text of the fixture that write_default_json_config and the baseline recovery must reproduce byte
// for byte.
std::string default_text()
{
    return slurp(fixture("default-document.json"));
}

// Minimal valid primary, used as the good file in most tests; a load from it shows up as version 3
// and panel position "left".
const std::string valid_panel = R"({"version": 3, "panel": {"position": "left"}})";

// Each test gets its own TempDir, so every file below starts absent. Member order matters: each
// path is built from the member declared before it.
class JsonStore : public ::testing::Test
{
  protected:
    TempDir tmp;
    std::string folder = tmp / "zd-shell";
    std::string primary = folder + "/config.json";
    std::string copy = primary + ".last-good";
    std::string quarantine = folder + "/quarantine";

    // Creates the parent folders first, so a test can seed a file even after remove_all of the
    // whole folder.
    void put(const std::string& path, const std::string& text)
    {
        fs::create_directories(fs::path(path).parent_path());
        spit(path, text);
    }

    // Sorted names in the quarantine folder, so each rejected file sits just before its
    // ".reason.txt".
    std::vector<std::string> quarantined() const
    {
        return folder_names(quarantine);
    }
};

// Precedence shown by the cases: a non-empty override wins outright; an empty override falls
// through to XDG_CONFIG_HOME; an empty XDG falls through to HOME/.config; an empty or unset HOME
// falls through to the password database's home.
TEST(JsonConfigPath, FromTheEnvironment)
{
    // Each optional is nullopt for an unset variable and "" for one that is set but empty.
    struct Case
    {
        std::optional<std::string> override_path, xdg, home;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"/x/cfg.json", "/xdg", "/home/u", "/x/cfg.json"},
        {"", "/xdg", "/home/u", "/xdg/zd-shell/config.json"},
        {std::nullopt, "", "/home/u", "/home/u/.config/zd-shell/config.json"},
        // No HOME, or an empty one: the password database, never a shared
        // folder such as /tmp, nor "/".
        {std::nullopt, std::nullopt, "", password_home_dir() + "/.config/zd-shell/config.json"},
        {std::nullopt, std::nullopt, std::nullopt,
            password_home_dir() + "/.config/zd-shell/config.json"},
    };
    // The three ScopedEnv objects are scoped to one loop pass, so each case starts from its own
    // environment and none leaks into the next.
    for (const auto& c : cases)
    {
        ScopedEnv a("ZD_SHELL_JSON_CONFIG", c.override_path);
        ScopedEnv b("XDG_CONFIG_HOME", c.xdg);
        ScopedEnv h("HOME", c.home);
        EXPECT_EQ(json_config_path(), c.expected);
    }
}

// The last-good path is the config path plus ".last-good", and the quarantine folder sits beside
// the config file; a bare file name gives the relative "quarantine". With no argument, both follow
// json_config_path, here taken from the override.
TEST(JsonConfigPath, DerivedPaths)
{
    EXPECT_EQ(last_good_path("cfg.json"), "cfg.json.last-good");
    EXPECT_EQ(quarantine_dir("cfg.json"), "quarantine");
    EXPECT_EQ(quarantine_dir("/a/b/config.json"), "/a/b/quarantine");

    ScopedEnv a("ZD_SHELL_JSON_CONFIG", "/p/config.json");
    EXPECT_EQ(last_good_path(), "/p/config.json.last-good");
    EXPECT_EQ(quarantine_dir(), "/p/quarantine");
}

TEST(JsonConfigPath, NoHomeFolderIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become a user without a password entry";
    ScopedEnv a("ZD_SHELL_JSON_CONFIG", std::nullopt);
    ScopedEnv b("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv h("HOME", std::nullopt);
    // A uid with no password entry.
    EXPECT_TRUE(run_as(54321, [] {
        // As a uid with no home, every path function returns empty. Save, recovering load and
        // strict load with an empty path all fail, and where an error is reported it is
        // json_config_no_home_error.
        std::string error;
        SettingsDocument doc;
        auto loaded = load_json_config_with_recovery(json_config_path());
        return json_config_path().empty() && last_good_path().empty() &&
            !save_json_config(json_config_path(), doc, &error) &&
            error == json_config_no_home_error && !loaded.ok &&
            loaded.message == json_config_no_home_error &&
            !load_json_config_file("", doc, &error);
    }));
}

// The primary holds exactly what write_json_config produces and the last-good copy matches it byte
// for byte. The folder is 0700, both files are 0600, and only those two names remain.
TEST_F(JsonStore, SaveCreatesPrivateFilesAndALastGoodCopy)
{
    SettingsDocument doc;
    doc.sections["panel"]["position"] = "bottom";
    std::string error;
    ASSERT_TRUE(save_json_config(primary, doc, &error)) << error;

    EXPECT_EQ(slurp(primary), write_json_config(doc));
    EXPECT_EQ(slurp(copy), slurp(primary));
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(primary), 0600u);
    EXPECT_EQ(mode_of(copy), 0600u);
    // No temporary file is left behind.
    EXPECT_THAT(folder_names(folder), ElementsAre("config.json", "config.json.last-good"));
}

// The save narrows the zd-shell folder itself to 0700 even when it already existed wider. A config
// placed in any other folder leaves that folder's 0755 alone.
TEST_F(JsonStore, SaveNarrowsOurOwnFolderButNoOther)
{
    SettingsDocument doc;
    std::string error;
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    ASSERT_TRUE(save_json_config(primary, doc, &error)) << error;
    EXPECT_EQ(mode_of(folder), 0700u) << "the shell base may have made it with the umask";

    const fs::path other = fs::path(folder).parent_path() / "elsewhere";
    fs::create_directories(other);
    ::chmod(other.c_str(), 0755);
    ASSERT_TRUE(save_json_config((other / "config.json").string(), doc, &error)) << error;
    EXPECT_EQ(mode_of(other), 0755u);
}

// A new file is private; the mode the user gave an existing one stays.
TEST_F(JsonStore, SaveKeepsTheModeOfAnExistingFileAndReplacesItsInode)
{
    // The existing file is given 0644 before the save. A changed inode afterwards shows the file
    // was replaced rather than rewritten in place, yet the mode is carried over, and both files
    // hold the default text.
    put(primary, valid_panel);
    chmod(primary.c_str(), 0644);
    struct stat before{};
    stat(primary.c_str(), &before);

    ASSERT_TRUE(write_default_json_config(primary));
    struct stat after{};
    stat(primary.c_str(), &after);
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(mode_of(primary), 0644u);
    EXPECT_EQ(slurp(primary), default_text());
    EXPECT_EQ(slurp(copy), default_text());
}

TEST_F(JsonStore, SaveRefusesATextThatWouldNotParse)
{
    put(primary, valid_panel);
    SettingsDocument doc;
    // The \xff byte is not valid UTF-8. The save parses its own output, refuses, keeps the old
    // primary and never creates the copy; its error begins with the validation summary.
    doc.sections["panel"]["name"] = "bad \xff utf-8";
    std::string error;
    EXPECT_FALSE(save_json_config(primary, doc, &error));
    EXPECT_THAT(error, StartsWith("refusing to write invalid JSON: INVALID | json parse error: "));
    EXPECT_EQ(slurp(primary), valid_panel);
    EXPECT_FALSE(fs::exists(copy));
}

TEST_F(JsonStore, SaveIntoAFolderTheUserCannotWriteFailsAndKeepsTheFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop privileges to another user";
    put(primary, valid_panel);
    // The root-owned 0755 folder lets nobody read the primary but not create files beside it, so
    // the save must fail with the temporary-file error and leave the primary unchanged.
    chmod(folder.c_str(), 0755);
    chmod(primary.c_str(), 0644);
    // Opens the temporary root for traversal, so the failure comes from the zd-shell folder and
    // not from an unreachable parent.
    chmod(tmp.path().c_str(), 0755);
    // A configuration home of the user's own, for the edit lock.
    const std::string own_config = tmp / "own-config";
    fs::create_directories(own_config);
    ASSERT_EQ(::chown(own_config.c_str(), nobody, nobody), 0);
    ScopedEnv config_home("XDG_CONFIG_HOME", own_config);
    // Copied to a local so the lambda captures a plain string and does not touch the fixture in
    // the child.
    const std::string target = primary;
    EXPECT_TRUE(run_as(nobody, [target] {
        std::string error;
        bool saved = save_json_config(target, SettingsDocument{}, &error);
        return !saved && error.find("Cannot create a temporary file next to") == 0;
    }));
    EXPECT_EQ(slurp(primary), valid_panel);
}

TEST_F(JsonStore, ConcurrentWritersNeverLeaveABrokenFile)
{
    // Four processes save 20 times each. The filler length differs per writer and per save, 4096 +
    // w*512 + i (writer 3, save 19: 5651 bytes), so a torn or interleaved write would not parse.
    constexpr int writers = 4;
    constexpr int saves = 20;
    std::vector<std::unique_ptr<zd_test::ForkedChild>> children;
    for (int w = 0; w < writers; ++w)
    {
        children.push_back(std::make_unique<zd_test::ForkedChild>([this, w]
        {
            SettingsDocument doc;
            for (int i = 0; i < saves; ++i)
            {
                doc.sections["panel"]["writer"] = std::to_string(w);
                doc.sections["panel"]["filler"] = std::string(4096 + w * 512 + i, 'x');
                if (!save_json_config(primary, doc))
                    return 1;
            }
            return 0;
        }));
        // A failed fork stops the test before any child is waited for.
        ASSERT_TRUE(children.back()->started());
    }
    for (const auto& child : children)
        EXPECT_EQ(child->wait(), 0);

    // Only parseability is checked, not which writer's text ended up in each file.
    for (const auto& file : {primary, copy})
    {
        SettingsDocument doc;
        std::string error;
        EXPECT_TRUE(parse_json_config_file(file, doc, &error)) << file << ": " << error;
    }
    EXPECT_THAT(folder_names(folder), ElementsAre("config.json", "config.json.last-good"));
}

// A strict parse of a missing file fails with "missing or empty: " and leaves the document
// untouched, so version stays 9.
TEST_F(JsonStore, StrictLoadReadsOnlyThePrimary)
{
    SettingsDocument doc;
    doc.version = 9;
    std::string error;
    EXPECT_FALSE(parse_json_config_file(primary, doc, &error));
    EXPECT_EQ(error, "missing or empty: " + primary);
    EXPECT_EQ(doc.version, 9);

    // Escaped control characters are accepted by every load.
    put(primary, R"({"panel": {"a": "\u0001"}})");
    ASSERT_TRUE(parse_json_config_file(primary, doc, &error)) << error;
    EXPECT_TRUE(doc.loaded);
    EXPECT_EQ(doc.source_path, primary);
    EXPECT_EQ(doc.sections["panel"]["a"], "\x01");
    auto recovered = load_json_config_with_recovery(primary);
    EXPECT_EQ(recovered.source, JsonSource::primary);
}

// load_json_config_file never creates, moves or writes files: the listing is compared before and
// after. A bad or empty primary with no copy still succeeds, from the baseline, and reports the
// parse error. A missing primary with a bad copy fails, as does an empty folder.
TEST_F(JsonStore, ReadOnlyLoadFallsBackWithoutWriting)
{
    struct Case
    {
        std::optional<std::string> primary_text, copy_text;
        bool ok;
        JsonSource source;
        std::string error_start;
    };
    const std::vector<Case> cases = {
        {valid_panel, std::nullopt, true, JsonSource::primary, "untouched"},
        {"{", valid_panel, true, JsonSource::last_good, "untouched"},
        {"{", std::nullopt, true, JsonSource::baseline, "json parse error: "},
        {"", std::nullopt, true, JsonSource::baseline, "empty json"},
        {std::nullopt, "[]", false, JsonSource::none, "root must be a JSON object"},
        {std::nullopt, std::nullopt, false, JsonSource::none, "missing: "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.primary_text.value_or("(none)") + " / " + c.copy_text.value_or("(none)"));
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (c.primary_text)
            spit(primary, *c.primary_text);
        if (c.copy_text)
            spit(copy, *c.copy_text);
        const auto names = folder_names(folder);

        SettingsDocument doc;
        std::string error = "untouched";
        // Starts at primary, so a case that expects another source proves the call set it.
        JsonSource source = JsonSource::primary;
        EXPECT_EQ(load_json_config_file(primary, doc, &error, &source), c.ok);
        EXPECT_EQ(source, c.source);
        EXPECT_THAT(error, StartsWith(c.error_start));
        EXPECT_EQ(folder_names(folder), names);
        // source_path is the primary's path even when the text came from the copy or the baseline;
        // it is empty only when nothing loaded.
        EXPECT_EQ(doc.source_path, c.source == JsonSource::none ? "" : primary);
        // A baseline document is not marked loaded; the fixture's baseline has two MCP servers.
        if (c.source == JsonSource::baseline)
        {
            EXPECT_FALSE(doc.loaded);
            EXPECT_EQ(doc.mcp_servers.size(), 2u);
        }
        if (c.source == JsonSource::last_good)
        {
            EXPECT_TRUE(doc.loaded);
            EXPECT_EQ(doc.version, 3);
        }
    }
}

// With no primary, the copy is used and marked loaded under the primary's path, but the primary is
// not written back. With neither file, ok is false and the message is "missing: " plus the path.
TEST_F(JsonStore, RecoveryWithoutPrimaryUsesLastGoodButDoesNotRecreate)
{
    put(copy, valid_panel);
    auto result = load_json_config_with_recovery(primary);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.source, JsonSource::last_good);
    EXPECT_EQ(result.document.sections["panel"]["position"], "left");
    EXPECT_TRUE(result.document.loaded);
    EXPECT_EQ(result.document.source_path, primary);
    EXPECT_FALSE(fs::exists(primary));

    fs::remove(copy);
    result = load_json_config_with_recovery(primary);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.source, JsonSource::none);
    EXPECT_EQ(result.message, "missing: " + primary);
}

TEST_F(JsonStore, DamagedPrimaryIsQuarantinedAndRestoredFromLastGood)
{
    // The damaged primary moves to quarantine/config.json.bad-<digits> with a reason file, all
    // private. The primary is rewritten from the copy's parsed document in the writer's layout,
    // while the copy keeps its own bytes. Stderr gets the quarantine line, then the restore line.
    put(primary, "{");
    put(copy, valid_panel);

    zd_test::StderrCapture capture;
    auto result = load_json_config_with_recovery(primary);
    const std::string err = capture.text();

    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.source, JsonSource::last_good);
    EXPECT_THAT(result.message, StartsWith("json parse error: "));
    EXPECT_THAT(result.quarantined_path, MatchesRegex(".*/quarantine/config\\.json\\.bad-[0-9]+"));
    EXPECT_EQ(slurp(result.quarantined_path), "{");
    EXPECT_THAT(slurp(result.quarantined_path + ".reason.txt"),
        StartsWith("primary config failed validation: json parse error: Failed to parse JSON"));
    EXPECT_EQ(mode_of(quarantine), 0700u);
    EXPECT_EQ(mode_of(result.quarantined_path), 0600u);
    EXPECT_EQ(mode_of(result.quarantined_path + ".reason.txt"), 0600u);

    // The primary is rewritten in the writer's layout.
    EXPECT_EQ(slurp(primary), write_json_config(result.document));
    EXPECT_EQ(slurp(copy), valid_panel);
    EXPECT_EQ(err,
        "zd-shell:json: quarantined invalid config → " + result.quarantined_path + " (" +
        result.message + ")\n"
        "zd-shell:json: restored from last-good backup\n");
}

// Within a larger change, the recovery says what it moved and wrote only
// once that change is kept: a rollback takes all of it back, silently.
TEST_F(JsonStore, RecoveryInAChangeSpeaksOnlyOnceItIsKept)
{
    // Each case runs once rolled back and once committed. With a bad copy the recovery also
    // quarantines the copy and writes the baseline, so it has three lines to print instead of two.
    struct Case
    {
        std::string last_good;
        std::vector<std::string> said;
    };
    const std::vector<Case> cases = {
        {valid_panel, {"zd-shell:json: quarantined invalid config → ",
            "zd-shell:json: restored from last-good backup\n"}},
        {"nope", {"zd-shell:json: quarantined invalid config → ",
            "zd-shell:json: quarantined last-good → ",
            "zd-shell:json: wrote baseline default config to " + primary + "\n"}},
    };
    for (const auto& c : cases)
    {
        for (const bool keep : {false, true})
        {
            SCOPED_TRACE(c.last_good + (keep ? ", committed" : ", rolled back"));
            fs::remove_all(folder);
            put(primary, "{");
            put(copy, c.last_good);
            zd_test::StderrCapture capture;
            std::string err;
            {
                // Nothing is printed while the transaction is open. A rollback returns no errors,
                // restores both files' bytes, leaves no quarantine folder and prints nothing.
                FileTransaction files;
                const JsonLoadResult result = load_json_config_with_recovery(files, primary);
                ASSERT_TRUE(result.ok);
                err = capture.take();
                if (keep)
                    files.commit();
                else
                    EXPECT_THAT(files.rollback(), IsEmpty());
            }
            EXPECT_EQ(err, "");
            err = capture.text();
            if (keep)
            {
                // Each line is searched from where the previous one was found, so both presence
                // and order are checked.
                std::size_t at = 0;
                for (const auto& line : c.said)
                {
                    at = err.find(line, at);
                    EXPECT_NE(at, std::string::npos) << line << " in order in " << err;
                }
            } else
            {
                EXPECT_EQ(err, "");
                EXPECT_EQ(slurp(primary), "{");
                EXPECT_EQ(slurp(copy), c.last_good);
                EXPECT_FALSE(fs::exists(quarantine));
            }
        }
    }
}

// A rejected primary that cannot be rewritten (a link that climbs out of its
// folder) is quarantined first and then found unwritable: said in that order.
TEST_F(JsonStore, APrimaryThatCannotBeRewrittenIsSaidAfterItsQuarantine)
{
    ScopedEnv home("HOME", tmp.path());
    put(tmp / "dotfiles/config.json", "{");
    fs::create_directories(folder);
    // The relative link resolves outside the zd-shell folder, so the rewrite is refused. The same
    // reason appears in result.not_repaired and on stderr, after the quarantine line, and the
    // link's target keeps its "{".
    fs::create_symlink("../dotfiles/config.json", primary);
    put(copy, valid_panel);

    zd_test::StderrCapture capture;
    const JsonLoadResult result = load_json_config_with_recovery(primary);
    const std::string err = capture.text();

    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.source, JsonSource::last_good);
    const std::string why = "The target of the symlink \"" + primary +
        "\" climbs out of its directory.";
    EXPECT_EQ(result.not_repaired, "\"" + primary + "\" fails its checks and could not be "
        "rewritten from its last-good copy: " + why);
    EXPECT_EQ(err,
        "zd-shell:json: quarantined invalid config → " + result.quarantined_path + " (" +
        result.message + ")\n"
        "zd-shell:json: could not rewrite primary from last-good: " + why + "\n");
    EXPECT_EQ(slurp(tmp / "dotfiles/config.json"), "{");
}

// A last-good copy that cannot be read (a link to a file its user can write
// but not read) stops the recovery, named with why: the baseline would
// replace it.
TEST_F(JsonStore, ALastGoodCopyThatCannotBeKeptAsideIsNeverWrittenOver)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop privileges to another user";
    ScopedEnv home("HOME", tmp.path());
    // With XDG unset, the config home falls back to HOME/.config, created below so that it belongs
    // to nobody too.
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    const std::string dotfile = tmp / "dotfiles/last-good";
    put(dotfile, "mine");
    put(primary, "{");
    fs::create_symlink(dotfile, copy);
    fs::create_directories(tmp / ".config/zd-shell");
    // lchown changes the links themselves, so after this nobody owns everything. The only obstacle
    // left is the dotfile's 0200 mode: writable but unreadable. The recovery must stop with
    // left_in_place and the read error, leaving the primary, the dotfile and the link as they
    // were.
    for (const auto& entry : fs::recursive_directory_iterator(tmp.path()))
        ASSERT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chown(tmp.path().c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chmod(dotfile.c_str(), 0200), 0);

    const std::string path = primary;
    const std::string said = "Could not read \"" + copy + "\": Permission denied.";
    EXPECT_TRUE(run_as(nobody, [path, said] {
        zd_test::StderrCapture capture;
        const JsonLoadResult result = load_json_config_with_recovery(path);
        capture.text();
        return !result.ok && result.left_in_place && result.message == said;
    }));
    EXPECT_EQ(slurp(primary), "{");
    EXPECT_EQ(slurp(dotfile), "mine");
    EXPECT_TRUE(fs::is_symlink(copy));
}

TEST_F(JsonStore, EmptyPrimaryIsQuarantinedLikeAnyInvalidFile)
{
    // An empty primary takes the same path as a parse failure; its reason file is the fixed
    // prefix, "empty json" and a newline.
    put(primary, "");
    put(copy, valid_panel);
    zd_test::StderrCapture capture;
    auto result = load_json_config_with_recovery(primary);
    capture.text();
    EXPECT_EQ(result.message, "empty json");
    EXPECT_EQ(slurp(result.quarantined_path + ".reason.txt"),
        "primary config failed validation: empty json\n");
}

TEST_F(JsonStore, BothInvalidQuarantinesBothAndWritesTheBaseline)
{
    // "[]" parses but is not an object, and "nope" does not parse. Both are quarantined, and the
    // baseline is written to both the primary and the copy.
    put(primary, "[]");
    put(copy, "nope");

    zd_test::StderrCapture capture;
    auto result = load_json_config_with_recovery(primary);
    const std::string err = capture.text();

    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.source, JsonSource::baseline);
    EXPECT_EQ(result.message, "primary and last-good invalid; wrote baseline default");
    EXPECT_EQ(result.document.mcp_servers.size(), 2u);
    EXPECT_EQ(slurp(primary), default_text());
    EXPECT_EQ(slurp(copy), default_text());

    // The four names sort as config.json.bad-N, its reason file, config.json.last-good.bad-N, its
    // reason file, so index 2 is the moved copy.
    const auto names = quarantined();
    ASSERT_EQ(names.size(), 4u);
    const std::string moved_copy = quarantine + "/" + names[2];
    EXPECT_THAT(names[2], StartsWith("config.json.last-good.bad-"));
    EXPECT_EQ(slurp(moved_copy), "nope");
    EXPECT_EQ(slurp(moved_copy + ".reason.txt"), "last-good also failed validation\n");
    EXPECT_THAT(err, HasSubstr("(root must be a JSON object)\n"));
    EXPECT_THAT(err, HasSubstr("zd-shell:json: quarantined last-good → " + moved_copy + "\n"));
    EXPECT_THAT(err, HasSubstr("zd-shell:json: wrote baseline default config to " + primary + "\n"));
}

TEST_F(JsonStore, WarningsOnlyPrimaryLoadsAndIsCleanedOnTheNextSave)
{
    // An unknown top-level key is a warning, not a failure: the primary loads and lists "theme" as
    // ignored. Saving the loaded document drops the key and writes the number 48 back as the
    // string "48", with nothing quarantined.
    put(primary, R"({"theme": "x", "dock": {"size": 48}})");
    auto result = load_json_config_with_recovery(primary);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.source, JsonSource::primary);
    EXPECT_THAT(result.report.ignored_keys, ElementsAre("theme"));
    ASSERT_TRUE(save_json_config(primary, result.document));
    EXPECT_THAT(slurp(primary), Not(HasSubstr("theme")));
    EXPECT_THAT(slurp(primary), HasSubstr("\"size\": \"48\""));
    EXPECT_THAT(quarantined(), IsEmpty());
}

// Files the reader refuses (numbers beyond a double, lone surrogates, a
// byte-order mark, a NUL byte) are quarantined at load like any invalid
// file, never a crash, and the last-good copy takes over.
TEST_F(JsonStore, RefusedTextIsQuarantinedNotFatal)
{
    using namespace std::string_literals;
    struct Case
    {
        std::string text;
        std::string error;
    };
    // Each case pairs refused text with the error code its message must carry after "Failed to
    // parse JSON, "; the copy is valid every time.
    const std::vector<Case> cases = {
        {R"({"version": 1, "theme": 581e308})", "error 406: "},
        {R"({"version": 1, "panel": {"a": [2e308]}})", "error 406: "},
        {R"({"panel": {"position": "x\udc00"}})", "error 101: "},
        {"\xEF\xBB\xBF" + valid_panel, "error 2: "},
        {valid_panel + "\0"s, "error 3: "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        fs::remove_all(folder);
        put(primary, c.text);
        put(copy, valid_panel);

        zd_test::StderrCapture capture;
        auto result = load_json_config_with_recovery(primary);
        capture.text();

        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.source, JsonSource::last_good);
        EXPECT_EQ(result.document.sections["panel"]["position"], "left");
        EXPECT_THAT(result.message, StartsWith("json parse error: Failed to parse JSON, " + c.error));
        ASSERT_FALSE(result.quarantined_path.empty());
        EXPECT_EQ(slurp(result.quarantined_path), c.text);
        // The primary is rewritten from the copy's document, so the refused bytes survive only in
        // the quarantine.
        EXPECT_EQ(slurp(primary), write_json_config(result.document));
    }
}

// A key given twice: the later value counts, each wrong-typed one is
// reported, and the next save writes each key once.
TEST_F(JsonStore, DuplicateKeysLoadWithTheLaterValue)
{
    // The final version is 4 although the string "3" between them is reported, and dock's later
    // object replaces the earlier string. The summary joins the status and the warnings with " |
    // ". The saved text has each key once and validates as plain "ok".
    put(primary, R"({"version": 2, "panel": {"position": "left", "position": "right"},
        "dock": "x", "dock": {"size": "40"}, "version": "3", "version": 4})");
    auto result = load_json_config_with_recovery(primary);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.source, JsonSource::primary);
    EXPECT_EQ(result.document.version, 4);
    EXPECT_EQ(result.document.sections["panel"]["position"], "right");
    EXPECT_EQ(result.document.sections["dock"]["size"], "40");
    EXPECT_EQ(validation_summary(result.report),
        "ok-with-warnings | warn: section \"dock\" is not an object — ignored"
        " | warn: version is not a number — treating as 1");

    ASSERT_TRUE(save_json_config(primary, result.document));
    const std::string saved = slurp(primary);
    EXPECT_THAT(saved, HasSubstr("\"version\": 4,"));
    EXPECT_THAT(saved, HasSubstr("\"position\": \"right\""));
    EXPECT_THAT(saved, Not(HasSubstr("left")));
    EXPECT_EQ(validation_summary(validate_json_config(saved)), "ok");
}

TEST_F(JsonStore, QuarantineKeepsEveryRejectedFile)
{
    // An empty return means nothing was moved, whether the path is missing or is a folder.
    EXPECT_EQ(quarantine_file(primary, "missing"), "");
    fs::create_directories(primary);
    EXPECT_EQ(quarantine_file(primary, "a folder"), "");
    fs::remove(primary);

    std::set<std::string> targets;
    // Five quarantines of the same name in quick succession must give five distinct targets, each
    // with the matching content, and the primary is gone afterwards.
    for (int i = 0; i < 5; ++i)
    {
        put(primary, std::to_string(i));
        std::string target = quarantine_file(primary, "r");
        ASSERT_FALSE(target.empty());
        EXPECT_EQ(slurp(target), std::to_string(i));
        targets.insert(target);
    }
    EXPECT_EQ(targets.size(), 5u);
    EXPECT_FALSE(fs::exists(primary));
}

class JsonOverrides : public ::testing::Test
{
  protected:
    // Runs once for the suite: library logging goes to stderr, only at error level and without
    // colour.
    static void SetUpTestSuite()
    {
        wf::log::initialize_logging(std::cerr, wf::log::LOG_LEVEL_ERROR, wf::log::LOG_COLOR_MODE_OFF);
    }
    // Built fresh for each test from the shell-metadata fixture, so options set by one test do not
    // carry over.
    wf::config::config_manager_t shell =
        build_metadata_configuration({fixture("shell-metadata")}, "");
};

TEST_F(JsonOverrides, SetsValidValuesAndReportsTheRest)
{
    SettingsDocument doc;
    doc.sections["panel"] = {{"position", "bottom"}, {"minimal_height", "99"},
        {"autohide", "maybe"}, {"undeclared", "1"}, {"opacity", "0.25"}};
    std::vector<std::string> warnings;
    // Valid values are set. A rejected value leaves its option where it was: minimal_height stays
    // 28 and autohide stays false. An undeclared key is reported as unknown, and the expected
    // warnings follow sorted key order, not the order written.
    apply_json_overrides(doc, shell, &warnings);

    EXPECT_EQ(shell.get_option("panel/position")->get_value_str(), "bottom");
    EXPECT_EQ(shell.get_option("panel/minimal_height")->get_value_str(), "28");
    EXPECT_EQ(shell.get_option("panel/autohide")->get_value_str(), "false");
    // The value reads back in the option's own format: 0.25 becomes "0.250000".
    EXPECT_EQ(shell.get_option("panel/opacity")->get_value_str(), "0.250000");
    EXPECT_THAT(warnings, ElementsAre("json override rejected: panel/autohide=maybe",
        "json override rejected: panel/minimal_height=99",
        "json override unknown option: panel/undeclared"));

    // Without a list the values are still applied.
    doc.sections["panel"] = {{"minimal_height", "40"}};
    apply_json_overrides(doc, shell);
    EXPECT_EQ(shell.get_option("panel/minimal_height")->get_value_str(), "40");
}

} // namespace
