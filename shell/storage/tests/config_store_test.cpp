/*
 * Tests the settings store against real files under a temporary HOME: path and value helpers,
 * loading of the compositor and shell configurations, pending compositor changes and their saves
 * with backups, and reloading. The Store fixture points HOME at the temporary folder, links the
 * fixture metadata into place and unsets every path override, so each path follows HOME. A typical
 * test writes user files, calls load(), changes options and saves, then checks the files, the
 * backups and the store's pending and previous_values maps. Tests that need another user, a file
 * size limit, a small disk or a second lock holder run their part in a child process and read the
 * result from its exit status or from a file.
 */
#include "shell/storage/config_store.hpp"

#include "shell/storage/ini_file.hpp"
#include "shell/storage/safe_write.hpp"
#include "shell/storage/process_lock.hpp"
#include "shell/storage/user_file_edit_lock.hpp"
#include "storage_test_support.hpp"
#include "tests/support/edit_lock_holder.hpp"
#include "tests/support/file_acl.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/socket_folder.hpp"
#include "tests/support/stderr_capture.hpp"

#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>

#include <cmath>

using namespace storage_test;
using zd_settings::ConfigDomain;

namespace
{

using Env = std::optional<std::string>;

// ZD_STORAGE_FIXTURES names the fixture folder; without it the path is taken relative to the
// working folder.
std::string fixtures()
{
    const char *dir = std::getenv("ZD_STORAGE_FIXTURES");
    return dir ? dir : "shell/storage/tests/fixtures";
}

// XDG_CONFIG_HOME is used when it is not empty, otherwise HOME/.config. When HOME is empty or
// unset too, the home from the password database is used, so the result is never a relative path.
TEST(ConfigPaths, XdgConfigFileNeverFallsBackToTheWorkingFolder)
{
    struct Case
    {
        Env config_home;
        Env home;
        std::string expected;
    };
    // The running user's home as the password database gives it, the last fallback in the cases
    // below.
    std::string db_home = getpwuid(getuid())->pw_dir;
    const std::vector<Case> cases = {
        {"/cfg", "/home/u", "/cfg/zandre.ini"},
        {"", "/home/u", "/home/u/.config/zandre.ini"},
        {std::nullopt, "", db_home + "/.config/zandre.ini"},
        {std::nullopt, std::nullopt, db_home + "/.config/zandre.ini"},
    };
    // With the override unset, the compositor's path must come from the same rules as
    // xdg_config_file.
    ScopedEnv override_file("ZANDRE_CONFIG_FILE", std::nullopt);
    for (const auto& c : cases)
    {
        ScopedEnv config_home("XDG_CONFIG_HOME", c.config_home);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(xdg_config_file("zandre.ini"), c.expected);
        EXPECT_EQ(settings_compositor_ini_path(), c.expected);
    }

    // An override is used exactly as given, even relative. env_or_default treats an empty value
    // like an unset one and falls back to its default.
    ScopedEnv override_file2("ZD_SHELL_CONFIG_FILE", "rel/shell.ini");
    EXPECT_EQ(settings_shell_ini_path(), "rel/shell.ini");
    EXPECT_EQ(env_or_default("ZD_SHELL_CONFIG_FILE", "x"), "rel/shell.ini");
    ScopedEnv empty("ZD_SHELL_CONFIG_FILE", "");
    EXPECT_EQ(env_or_default("ZD_SHELL_CONFIG_FILE", "x"), "x");
}

// Unset or empty gives the single default folder. Otherwise the ':' entries are kept in order
// without the empty ones, and the first entry is added again at the end: "/a::/b" gives /a, /b,
// /a, and ":/b" gives /b followed by an empty first entry. compositor_metadata_dir is always the
// last element.
TEST(ConfigPaths, MetadataFolders)
{
    struct Case
    {
        Env variable;
        std::vector<std::string> dirs;
    };
    const std::vector<Case> cases = {
        {std::nullopt, {"/usr/local/share/zandre/metadata"}},
        {"", {"/usr/local/share/zandre/metadata"}},
        {"/a::/b", {"/a", "/b", "/a"}},
        {":/b", {"/b", ""}},
        {"/only", {"/only", "/only"}},
    };
    for (const auto& c : cases)
    {
        ScopedEnv variable("ZANDRE_PLUGIN_XML_PATH", c.variable);
        EXPECT_EQ(compositor_metadata_dirs(), c.dirs) << c.variable.value_or("(unset)");
        EXPECT_EQ(compositor_metadata_dir(), c.dirs.back());
    }
}

// Whole numbers lose their ".0", large ones use an exponent, and 0.1 + 0.2 keeps all its digits,
// so the text reads back as the same double.
TEST(ConfigValues, FormatNumberC)
{
    struct Case
    {
        double value;
        std::string text;
    };
    for (const auto& c : std::vector<Case>{{0.1, "0.1"}, {3.0, "3"}, {1e21, "1e+21"},
             {0.1 + 0.2, "0.30000000000000004"}, {-2.5, "-2.5"}})
    {
        EXPECT_EQ(format_number_c(c.value), c.text);
    }
}

// Commas, tabs, newlines and runs of spaces all separate items and empty items are dropped;
// joining uses one space, and an empty list gives an empty string.
TEST(ConfigValues, ListValues)
{
    EXPECT_EQ(split_list_value("a,b\tc\nd  e"), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_TRUE(split_list_value(" ,\t, ").empty());
    EXPECT_EQ(join_list_value({}), "");
    EXPECT_EQ(join_list_value({"a", "b"}), "a b");
}

// Each test gets its own HOME holding the shell metadata link and an empty .config, with the
// compositor metadata taken from the fixtures.
class Store : public testing::Test
{
  protected:
    void SetUp() override
    {
        // Load messages go to stderr so that StderrCapture can collect them.
        route_config_log_to_stderr();
        fs::create_directories(home / ".local/share/zd-shell");
        fs::create_directory_symlink(fixtures() + "/metadata/shell",
            home / ".local/share/zd-shell/metadata");
        fs::create_directories(home / ".config");
    }

    // Loads both configurations and keeps whatever the load printed in load_log.
    void load()
    {
        zd_test::StderrCapture capture;
        store.load_configs();
        load_log = capture.text();
    }

    // "(none)" when the store has no such option in that domain.
    std::string option_value(ConfigDomain domain, const std::string& section,
        const std::string& option)
    {
        auto live = store.find_option(domain, section, option);
        return live ? live->get_value_str() : "(none)";
    }

    TempDir home;
    ScopedEnv home_env{"HOME", home.path().string()};
    ScopedEnv config_home{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnv compositor_file{"ZANDRE_CONFIG_FILE", std::nullopt};
    ScopedEnv shell_file{"ZD_SHELL_CONFIG_FILE", std::nullopt};
    ScopedEnv json_file{"ZD_SHELL_JSON_CONFIG", std::nullopt};
    ScopedEnv xml_path{"ZANDRE_PLUGIN_XML_PATH", fixtures() + "/metadata/compositor"};
    std::string compositor_ini = home / ".config/zandre.ini";
    std::string shell_ini = home / ".config/zd-shell.ini";
    std::string json = home / ".config/zd-shell/config.json";
    ConfigStore store;
    std::string load_log;
    std::string error;
};

// File values replace metadata defaults ("5" for vwidth), an unknown section from the file still
// loads, and an untouched float keeps its default printed with six decimals. Section names are
// sorted and include both metadata and file sections.
TEST_F(Store, LoadsBothConfigurations)
{
    write_text(compositor_ini, "[core]\nvwidth = 5\n[extra]\nkey = v\n");
    write_text(shell_ini, "[panel]\nheight = 40\n");
    load();

    EXPECT_TRUE(store.compositor_loaded);
    EXPECT_TRUE(store.shell_loaded);
    EXPECT_EQ(store.compositor_ini_path, compositor_ini);
    EXPECT_EQ(store.shell_ini_path, shell_ini);
    EXPECT_EQ(store.json_path, json);
    EXPECT_EQ(option_value(ConfigDomain::compositor, "core", "vwidth"), "5");
    EXPECT_EQ(option_value(ConfigDomain::compositor, "demo", "scale"), "1.500000");
    EXPECT_EQ(option_value(ConfigDomain::compositor, "extra", "key"), "v");
    EXPECT_EQ(option_value(ConfigDomain::shell, "panel", "height"), "40");
    // A domain value outside the enum is answered from the shell options.
    EXPECT_EQ(option_value(static_cast<ConfigDomain>(7), "panel", "height"), "40");
    EXPECT_EQ(option_value(ConfigDomain::compositor, "core", "nothing"), "(none)");
    // Shell sections are not visible through the compositor domain.
    EXPECT_EQ(option_value(ConfigDomain::compositor, "panel", "height"), "(none)");
    EXPECT_EQ(store.compositor_section_names(), (std::vector<std::string>{"core", "demo", "extra"}));
    EXPECT_EQ(store.shell_section_names(), std::vector<std::string>{"panel"});
}

// config.json's values win over zd-shell.ini's. A config.json that does not parse is skipped on
// load, and the INI value shows again.
TEST_F(Store, JsonOverridesTheShellAndABrokenOneIsSkipped)
{
    write_text(shell_ini, "[panel]\nposition = left\n");
    write_text(json, "{\"version\": 1, \"panel\": {\"position\": \"bottom\"}}");
    load();
    EXPECT_EQ(option_value(ConfigDomain::shell, "panel", "position"), "bottom");

    write_text(json, "{\"version\": 1, \"panel\": {");
    load();
    EXPECT_TRUE(store.shell_loaded);
    EXPECT_EQ(option_value(ConfigDomain::shell, "panel", "position"), "left");
    EXPECT_TRUE(fs::exists(json)) << "a plain load must not quarantine";

    // A FIFO there is not waited on, at the load nor at a reload.
    fs::remove(json);
    // The FIFO replaces config.json, and the watchdog reports whether anything blocked opening it.
    ASSERT_EQ(::mkfifo(json.c_str(), 0600), 0);
    FifoWatchdog watchdog({json});
    load();
    store.reload_user_values();
    EXPECT_FALSE(watchdog.stop()) << "waited on " << json;
    EXPECT_TRUE(store.shell_loaded);
    EXPECT_EQ(option_value(ConfigDomain::shell, "panel", "position"), "left");
    EXPECT_TRUE(fs::is_fifo(json));
}

// An unreachable shell metadata folder fails only the shell's load, with a logged message; the
// compositor still loads.
TEST_F(Store, UnreadableShellMetadataFailsOnlyTheShell)
{
    fs::remove(home / ".local/share/zd-shell/metadata");
    fs::create_directories(home / ".local/share/zd-shell/metadata");
    // No permissions on the share folder, so nobody cannot reach the metadata below it.
    fs::permissions(home / ".local/share/zd-shell", fs::perms::none);
    // The user's own home: zandre.ini is missing there, not out of reach.
    home.give_to_nobody();

    int status = run_as_nobody([&] {
        ConfigStore other;
        zd_test::StderrCapture capture;
        other.load_configs();
        std::string log = capture.text();
        bool logged = log.rfind("zd-settings: shell config load failed: ", 0) == 0;
        // The child exits 0 only when the compositor loaded, the shell did not and the failure
        // message starts the log.
        return other.compositor_loaded && !other.shell_loaded && logged ? 0 : 1;
    });
    // The mode goes back before the status is checked, whatever the child returned.
    fs::permissions(home / ".local/share/zd-shell", fs::perms::owner_all);
    EXPECT_EQ(status, 0);
}

// What else the shell's settings come from (its metadata folder, config.json)
// and could not be read at the start is named with why, for the window's
// status line; the user INI files are not blamed.
TEST_F(Store, WhatTheShellCouldNotReadIsNamedWithWhy)
{
    // Dropping to another user needs root, so the test is skipped for anyone else.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to drop privileges to another user";
    const fs::path share = home / ".local/share/zd-shell";
    const fs::path folder = home / ".config/zd-shell";
    // nobody reads the metadata from the home: the checkout may be out of its reach.
    fs::remove(share / "metadata");
    fs::copy(fixtures() + "/metadata/shell", share / "metadata", fs::copy_options::recursive);
    fs::copy(fixtures() + "/metadata/compositor", home / "compositor-metadata",
        fs::copy_options::recursive);
    ScopedEnv nobody_xml_path("ZANDRE_PLUGIN_XML_PATH", home / "compositor-metadata");
    // The same sentence is expected when config.json cannot be opened, whether because of its own
    // mode or its folder's.
    const std::string json_sentence = "Could not read " + json + ": Permission denied. Its "
        "settings are not shown and the file is left as it is.";
    // The last-good copy is read when config.json is broken, so its mode matters only in the last
    // case.
    const std::string copy = json + ".last-good";
    write_text(json, "{\"version\": 1}");
    write_text(copy, "{\"version\": 1}");
    struct Case
    {
        std::string name;
        fs::path closed;
        fs::perms perms;
        std::string said;
        std::string json_text = "{\"version\": 1}";
    };
    // Each case closes one path with the given mode and names the sentence read_problem must give
    // for the shell.
    const std::vector<Case> cases = {
        {"the metadata folder cannot be looked at", share, fs::perms::none,
            "Could not look at the folder " + (share / "metadata").string() +
            ": Permission denied. The shell's settings are not shown."},
        {"config.json cannot be read", json, fs::perms::none, json_sentence},
        {"its folder cannot be searched", folder, fs::perms::owner_read | fs::perms::owner_write,
            json_sentence},
        {"config.json is broken, its last-good copy cannot be read", copy, fs::perms::none,
            "Could not read " + copy + ": Permission denied. Its settings are not shown and the "
            "file is left as it is.", "{"},
    };
    // The whole tree belongs to nobody, so only the path a case closes is out of its reach.
    home.give_tree_to(nobody_uid);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        write_text(json, c.json_text);
        // The mode is restored after each case, so the next one starts with everything open.
        const auto before = fs::status(c.closed).permissions();
        fs::permissions(c.closed, c.perms);
        const std::string said = home / "said";
        // The child hands the sentence back through a file; its exit status only says whether the
        // compositor still loaded.
        const int status = run_as_nobody([&] {
            ConfigStore other;
            zd_test::StderrCapture capture;
            other.load_configs();
            // The load's messages are taken and dropped.
            capture.text();
            write_text(said, other.read_problem(ConfigDomain::shell));
            return other.compositor_loaded ? 0 : 1;
        });
        fs::permissions(c.closed, before);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(read_text(said), c.said);
        fs::remove(said);
    }
}

// Whatever is at a user file's path that is no regular file is left unread,
// as is a file the user cannot read: wf-config's own open would wait on a
// FIFO for good. Its configuration is then empty and the reason kept; the
// file stays as it is, also through a save. A missing file still gives the
// defaults.
TEST_F(Store, UserFilesThatCannotBeReadAreLeftUnreadAndNamed)
{
    const std::string folder = home / "folder.ini";
    fs::create_directory(folder);
    const std::string fifo = home / "fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socket_path = home / "socket.ini";
    ASSERT_TRUE(zd_test::make_socket_file(socket_path));

    const std::string not_regular = "it is not a regular file";
    // Each path goes with the read error the store must record; a missing file records none and
    // gives the defaults.
    const std::pair<std::string, std::string> cases[] = {
        {folder, not_regular},
        {fifo, not_regular},
        {socket_path, not_regular},
        {"/dev/null", not_regular},
        {home / "missing.ini", ""},
    };
    for (const auto& [path, reason] : cases)
    {
        ScopedEnv compositor_path("ZANDRE_CONFIG_FILE", path);
        ScopedEnv shell_path("ZD_SHELL_CONFIG_FILE", path);
        FifoWatchdog watchdog({fifo});
        load();
        // A save refuses it and leaves it as it is.
        if (!reason.empty())
        {
            // Setting a known option still works; it is the save that must refuse the unreadable
            // file.
            ASSERT_TRUE(store.set_compositor_option("core", "vwidth", "4", &error)) << error;
            EXPECT_FALSE(store.save_compositor_changes(&error)) << path;
            EXPECT_EQ(error, "Could not write section [core]: Cannot read \"" +
                path + "\" to update it: it is not a regular file.");
            // No numbered backup was made of what could not be read.
            EXPECT_TRUE(list_numbered_backups(path).empty()) << path;
        }

        EXPECT_FALSE(watchdog.stop()) << "waited on " << path;
        EXPECT_EQ(store.compositor_read_error, reason) << path;
        EXPECT_EQ(store.shell_read_error, reason) << path;
        EXPECT_EQ(store.compositor_loaded, reason.empty()) << path;
        EXPECT_EQ(store.shell_loaded, reason.empty()) << path;
        // "3" and "32" are the metadata defaults that a missing file leaves in place.
        EXPECT_EQ(option_value(ConfigDomain::compositor, "core", "vwidth"),
            reason.empty() ? "3" : "(none)") << path;
        EXPECT_EQ(option_value(ConfigDomain::shell, "panel", "height"),
            reason.empty() ? "32" : "(none)") << path;
        EXPECT_EQ(store.read_problem(ConfigDomain::shell), reason.empty() ? "" :
            "Could not read " + path + ": it is not a regular file. Its settings are not shown "
            "and the file is left as it is.") << path;
    }

    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_socket(socket_path));

    // Root reads any file: the mode counts for the user.
    write_text(compositor_ini, "[core]\nvwidth = 5\n");
    // The mode is checked as nobody, since root reads any file.
    fs::permissions(compositor_ini, fs::perms::none);
    // nobody reads the metadata from the home: the checkout may be out of its reach.
    fs::remove(home / ".local/share/zd-shell/metadata");
    fs::copy(fixtures() + "/metadata/shell", home / ".local/share/zd-shell/metadata",
        fs::copy_options::recursive);
    fs::copy(fixtures() + "/metadata/compositor", home / "compositor-metadata",
        fs::copy_options::recursive);
    ScopedEnv nobody_xml_path("ZANDRE_PLUGIN_XML_PATH", home / "compositor-metadata");
    home.give_tree_to(nobody_uid);
    EXPECT_EQ(run_as_nobody([&] {
        ConfigStore other;
        zd_test::StderrCapture capture;
        other.load_configs();
        capture.text();
        // The compositor records "Permission denied" and does not load, while the shell still
        // loads from its defaults.
        return other.compositor_read_error == "Permission denied" && !other.compositor_loaded &&
            other.shell_loaded ? 0 : 1;
    }), 0);
}

// A user file that turned into a FIFO after the load is not waited on when
// the values are read again: they stay as they were.
TEST_F(Store, ReloadLeavesValuesOfAFileThatCannotBeRead)
{
    // After a normal load, the compositor file is replaced by a FIFO before the reload.
    write_text(compositor_ini, "[core]\nvwidth = 5\n");
    load();
    fs::remove(compositor_ini);
    ASSERT_EQ(::mkfifo(compositor_ini.c_str(), 0600), 0);

    FifoWatchdog watchdog({compositor_ini});
    store.reload_user_values();
    EXPECT_FALSE(watchdog.stop());
    // The reload records why the file could not be read but keeps the value "5" from the first
    // load.
    EXPECT_EQ(store.compositor_read_error, "it is not a regular file");
    EXPECT_EQ(option_value(ConfigDomain::compositor, "core", "vwidth"), "5");
    EXPECT_TRUE(fs::is_fifo(compositor_ini));
}

// The last set of an option wins. previous_values keeps the stored value from before its first
// change: "3" from the metadata, or "" for an option no metadata knows. The count is two options,
// not three calls.
TEST_F(Store, CompositorChangesArePendingUntilSaved)
{
    load();
    ASSERT_TRUE(store.set_compositor_option("core", "vwidth", "4", &error)) << error;
    ASSERT_TRUE(store.set_compositor_option("core", "vwidth", "6", &error)) << error;
    ASSERT_TRUE(store.set_compositor_option("newplugin", "speed", "fast", &error)) << error;

    EXPECT_EQ(option_value(ConfigDomain::compositor, "core", "vwidth"), "6");
    EXPECT_EQ(store.pending["core"]["vwidth"], "6");
    EXPECT_EQ(store.previous_values["core"]["vwidth"], "3");
    EXPECT_EQ(store.previous_values["newplugin"]["speed"], "");
    EXPECT_EQ(store.pending_change_count(), 2u);
    // Nothing is written before the save.
    EXPECT_FALSE(fs::exists(compositor_ini));

    ASSERT_TRUE(store.save_compositor_changes(&error)) << error;
    EXPECT_EQ(ini_get(compositor_ini, "core", "vwidth"), "6");
    EXPECT_EQ(ini_get(compositor_ini, "newplugin", "speed"), "fast");
    EXPECT_EQ(store.pending_change_count(), 0u);
    EXPECT_TRUE(store.previous_values.empty());
    // The first save creates the file and still backs it up before writing.
    EXPECT_EQ(read_text(compositor_ini + ".bak-last"),
        "# User Zandre preferences (created by Settings)\n");
    EXPECT_EQ(list_numbered_backups(compositor_ini).size(), 1u);
}

// A value must read back unchanged and be in range. "99" is refused outright and "0" is below the
// range.
TEST_F(Store, RefusedValuesChangeNothing)
{
    load();
    struct Case
    {
        std::string section;
        std::string option;
        std::string value;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"core", "vwidth", "2\n3", "rejected value for core/vwidth: wf-config cannot read the "
            "value back unchanged."},
        {"core", "vwidth", " 4", "rejected value for core/vwidth: wf-config cannot read the "
            "value back unchanged."},
        {"core", "vwidth", "abc", "rejected value for core/vwidth"},
        // wf-config would store 20 and report success.
        {"core", "vwidth", "99", "rejected value for core/vwidth"},
        {"core", "vwidth", "0", "rejected value for core/vwidth"},
        {"demo", "scale", "9.5", "rejected value for demo/scale"},
        {"demo", "enabled", "maybe", "rejected value for demo/enabled"},
    };
    for (const auto& c : cases)
    {
        EXPECT_FALSE(store.set_compositor_option(c.section, c.option, c.value, &error));
        EXPECT_EQ(error, c.message);
    }

    // None of the refused values reached an option or the pending maps, and values inside the
    // range are still accepted.
    EXPECT_EQ(option_value(ConfigDomain::compositor, "core", "vwidth"), "3");
    EXPECT_TRUE(store.pending.empty());
    EXPECT_TRUE(store.previous_values.empty());
    EXPECT_TRUE(store.set_compositor_option("core", "vwidth", "20", &error));
    EXPECT_TRUE(store.set_compositor_option("demo", "scale", "0.5", &error));
}

// With nothing pending, the save returns true with a message and creates no file.
TEST_F(Store, NothingToSaveTouchesNoFile)
{
    load();
    EXPECT_TRUE(store.save_compositor_changes(&error));
    EXPECT_EQ(error, "nothing to save (no changes)");
    EXPECT_FALSE(fs::exists(compositor_ini));

    ASSERT_TRUE(store.set_compositor_option("core", "vwidth", "4", &error));
    // Loading again drops the pending change, so the next save again has nothing to do.
    load();
    error.clear();
    EXPECT_TRUE(store.save_compositor_changes(&error));
    EXPECT_EQ(error, "nothing to save (no changes)");
    EXPECT_FALSE(fs::exists(compositor_ini));
}

// A value changed and changed back before the save leaves the file's bytes
// as they are: no rewrite for the compositor to reload, and no backup.
TEST_F(Store, SavingTheStoredValuesTouchesNoFile)
{
    const std::string text = "# mine\n[core]\nvwidth = 4\n";
    write_text(compositor_ini, text);
    load();
    // The file is backdated so that any rewrite shows as a new stamp.
    const FileStamp before = backdate(compositor_ini);
    ASSERT_TRUE(store.set_compositor_option("core", "vwidth", "5", &error)) << error;
    ASSERT_TRUE(store.set_compositor_option("core", "vwidth", "4", &error)) << error;
    // The option changed and came back, so one pending entry remains; it equals the stored value.
    ASSERT_EQ(store.pending_change_count(), 1u);

    ASSERT_TRUE(store.save_compositor_changes(&error)) << error;
    EXPECT_EQ(stamp_of(compositor_ini), before);
    EXPECT_EQ(read_text(compositor_ini), text);
    // Nothing beside it but the edit lock's file.
    EXPECT_EQ(names_in(home / ".config"), (std::vector<std::string>{".zd-settings.lock",
        "zandre.ini"}));
    EXPECT_EQ(store.pending_change_count(), 0u);
    EXPECT_TRUE(store.previous_values.empty());

    // A real change does rewrite the file and leaves one numbered backup plus .bak-last with the
    // old text.
    ASSERT_TRUE(store.set_compositor_option("core", "vwidth", "5", &error)) << error;
    ASSERT_TRUE(store.save_compositor_changes(&error)) << error;
    EXPECT_NE(stamp_of(compositor_ini), before);
    EXPECT_EQ(list_numbered_backups(compositor_ini).size(), 1u);
    EXPECT_EQ(read_text(compositor_ini + ".bak-last"), text);
}

// A pending value edited past the checks is checked again when saving.
TEST_F(Store, RecheckRevertsValuesThatCannotBeStored)
{
    load();
    ASSERT_TRUE(store.set_compositor_option("core", "vwidth", "7", &error));
    ASSERT_TRUE(store.set_compositor_option("demo", "scale", "2", &error));
    store.pending["core"]["vwidth"] = "bad\nvalue";

    // The save fails, core's change is reverted and dropped, and demo's stays pending. The file
    // was created with only its header, and no section was written.
    EXPECT_FALSE(store.save_compositor_changes(&error));
    EXPECT_EQ(error, "rejected value for core/vwidth: wf-config cannot read the value back unchanged.");
    EXPECT_EQ(option_value(ConfigDomain::compositor, "core", "vwidth"), "3");
    EXPECT_EQ(store.pending.count("core"), 0u);
    EXPECT_EQ(store.pending["demo"]["scale"], "2");
    EXPECT_EQ(read_text(compositor_ini), "# User Zandre preferences (created by Settings)\n");
}

// Only all-digit suffixes count as numbered backups, sorted as text so "007" comes first; "12a",
// an empty suffix and "last" are left out.
TEST_F(Store, BackupsRotateAndOddNamesAreLeftAlone)
{
    write_text(compositor_ini, "[core]\nvwidth = 2\n");
    for (const std::string suffix : {"100", "200", "007", "300", "400", "12a", "", "last"})
        write_text(compositor_ini + ".bak-" + suffix, "old " + suffix);
    EXPECT_EQ(list_numbered_backups(compositor_ini),
        (std::vector<std::string>{compositor_ini + ".bak-007", compositor_ini + ".bak-100",
            compositor_ini + ".bak-200", compositor_ini + ".bak-300", compositor_ini + ".bak-400"}));

    load();
    ASSERT_TRUE(store.set_compositor_option("core", "vwidth", "9", &error));
    ASSERT_TRUE(store.save_compositor_changes(&error)) << error;

    // With five backups already there, the save adds one and removes the oldest ("007"). The count
    // stays five, and the newest backup holds the text from before the save.
    std::vector<std::string> backups = list_numbered_backups(compositor_ini);
    ASSERT_EQ(backups.size(), 5u);
    EXPECT_EQ(backups.front(), compositor_ini + ".bak-100");
    EXPECT_EQ(read_text(backups.back()), "[core]\nvwidth = 2\n");
    EXPECT_EQ(read_text(compositor_ini + ".bak-last"), "[core]\nvwidth = 2\n");
    for (const std::string suffix : {"12a", "", "last"})
        EXPECT_TRUE(fs::exists(compositor_ini + ".bak-" + suffix)) << suffix;
    EXPECT_EQ(ini_get(compositor_ini, "core", "vwidth"), "9");
}

// A backup that cannot be written whole (a full disk, a file size limit)
// leaves no part of itself nor a temporary file, the last copy from before
// stays, and the save writes nothing; the error says why.
TEST_F(Store, AFailedBackupLeavesNothing)
{
    const std::string config = home / ".config";
    const std::string last = compositor_ini + ".bak-last";
    // Over 64 KiB of text, so that neither a 16 KiB size limit nor a few free pages can hold the
    // backup.
    const std::string text = "[core]\nvwidth = 4\n# " + std::string(64 * 1024, '#') + "\n";
    // zandre.ini, its backups and their temporary files.
    const auto copies = [&]
    {
        std::vector<std::string> names = names_in(config);
        // rfind(..., 0) is non-zero when the name does not start with "zandre.ini"; those names
        // are dropped.
        std::erase_if(names, [] (const std::string& name) { return name.rfind("zandre.ini", 0); });
        return names;
    };
    // Run in a child; 0 when everything holds, else the check that failed.
    const auto save_under = [&] (const std::function<bool()>& limit, const std::string& cause)
    {
        write_text(compositor_ini, text);
        write_text(last, "earlier");
        store.load_configs();
        if (!store.set_compositor_option("core", "vwidth", "5", &error) || !limit())
            return 1;
        // The save must fail and its error must start with "backup failed: " and end with the
        // system's reason.
        if (store.save_compositor_changes(&error) || error.rfind("backup failed: ", 0) != 0 ||
            !error.ends_with(": " + cause + "."))
        {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 2;
        }
        // Only the file and the earlier .bak-last may remain: no partial backup and no temporary
        // file.
        if (copies() != std::vector<std::string>{"zandre.ini", "zandre.ini.bak-last"})
            return 3;
        return read_text(compositor_ini) == text && read_text(last) == "earlier" ? 0 : 4;
    };

    const int limited = zd_test::run_in_child([] { return true; }, 1, [&]
    {
        return save_under([]
        {
            const rlimit size{16 * 1024, 16 * 1024};
            // SIGXFSZ is ignored so that a write past the limit fails with "File too large"
            // instead of killing the child.
            return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &size) == 0;
        }, "File too large");
    });
    EXPECT_EQ(limited, 0) << "under a file size limit";

    // The disk is filled to leave 0, 4 or 8 pages free. Once run_on_small_disk reports
    // no_private_mounts, the remaining sizes are skipped.
    for (const long pages : {0L, 4L, 8L})
    {
        const int full = zd_test::run_on_small_disk(config, [&]
        {
            return save_under([&]
            {
                return zd_test::fill_leaving_pages(config + "/filler", pages);
            }, "No space left on device");
        });
        if (full == zd_test::no_private_mounts)
            break;
        EXPECT_EQ(full, 0) << "on a full disk with " << pages << " pages free";
    }
}

// A save killed while it writes a backup leaves a temporary file at most
// until the next save, which removes it.
TEST_F(Store, ABackupKilledBeforeItsRenameLeavesNothingAfterTheNextSave)
{
    const std::string config = home / ".config";
    const auto temporaries = [&]
    {
        std::vector<std::string> names = names_in(config);
        std::erase_if(names, [] (const std::string& name)
        {
            return name.find(".tmp-") == std::string::npos;
        });
        return names;
    };
    write_text(compositor_ini, "[core]\nvwidth = 4\n");
    load();
    const int killed = zd_test::run_in_child([] { return true; }, 1, [&]
    {
        // The hook runs before each temporary file is renamed into place, and kills the child when
        // that file is a backup.
        set_safe_write_before_rename([] (const std::string& temp)
        {
            if (temp.find(".bak-") != std::string::npos)
                ::raise(SIGKILL);
        });
        std::string ignored;
        store.set_compositor_option("core", "vwidth", "5", &ignored);
        store.save_compositor_changes(&ignored);
        return 0;
    });
    // run_in_child reports a death by signal as 128 plus the signal.
    EXPECT_EQ(killed, 128 + SIGKILL);
    // The kill leaves exactly one temporary file, and the file itself unchanged.
    EXPECT_EQ(temporaries().size(), 1u);
    EXPECT_EQ(read_text(compositor_ini), "[core]\nvwidth = 4\n");

    ASSERT_TRUE(store.set_compositor_option("core", "vwidth", "6", &error));
    ASSERT_TRUE(store.save_compositor_changes(&error)) << error;
    EXPECT_EQ(ini_get(compositor_ini, "core", "vwidth"), "6");
    // The next save removes that leftover temporary file.
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// A backup is a copy by the one writer: it has the file's mode, access list,
// owner and group, none of the folder's default list, even when root saves
// a user's file.
// Each row runs alone, or skips alone and says what it lacks.
class StoreBackups : public Store, public testing::WithParamInterface<int>
{
  public:
    // One way of preparing the file; prepare returns an empty string when it is ready, or what is
    // missing.
    struct Row
    {
        const char* name;
        // Prepares the file; what is missing when it cannot.
        std::string (*prepare)(StoreBackups&);
    };
    static const Row rows[3];
};

// A file access list, a default list on the folder, and a user's file saved by root.
const StoreBackups::Row StoreBackups::rows[3] = {
    {"FileAccessList", [] (StoreBackups& t) -> std::string
        {
            return zd_test::set_facl({"-m", "u:nobody:rw"}, t.compositor_ini) ? ""
                                                                              : zd_test::why_no_acl();
        }},
    {"FolderDefaultAccessList", [] (StoreBackups& t) -> std::string
        {
            return zd_test::set_facl({"-d", "-m", "u:nobody:rw"}, t.home / ".config")
                       ? ""
                       : zd_test::why_no_acl();
        }},
    {"UsersFileSavedByRoot", [] (StoreBackups& t) -> std::string
        {
            if (::getuid() != 0)
                return "needs root to save a file another user owns";
            ::chmod(t.compositor_ini.c_str(), 0640);
            // The file's mode is 0640 and its owner is another uid, so a copy made the ordinary
            // way would differ.
            t.home.give_files_to(unlisted_uid);
            return "";
        }},
};

TEST_P(StoreBackups, KeepWhatTheFileHas)
{
    const std::string config = home / ".config";
    // The access list, mode bits and owner in one string, so that one comparison covers them all.
    const auto looks = [] (const std::string& path)
    {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return zd_test::get_facl(path) + "mode " + std::to_string(st.st_mode & 07777) +
            " owner " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
    };
    // A fresh .config, so no default list from an earlier row remains.
    fs::remove_all(config);
    fs::create_directories(config);
    write_text(compositor_ini, "[core]\nvwidth = 4\n");
    // The mode is set explicitly so that the umask does not decide it.
    fs::permissions(compositor_ini, static_cast<fs::perms>(0644));
    const std::string missing = rows[GetParam()].prepare(*this);
    if (!missing.empty())
        GTEST_SKIP() << missing;
    const std::string before = looks(compositor_ini);
    load();
    ASSERT_TRUE(store.set_compositor_option("core", "vwidth", "5", &error));
    ASSERT_TRUE(store.save_compositor_changes(&error)) << error;
    const std::vector<std::string> backups = list_numbered_backups(compositor_ini);
    ASSERT_EQ(backups.size(), 1u);
    // Both the numbered backup and .bak-last must look like the file did, and hold its old text.
    for (const std::string& backup : {backups.at(0), compositor_ini + ".bak-last"})
    {
        EXPECT_EQ(looks(backup), before) << backup;
        EXPECT_EQ(read_text(backup), "[core]\nvwidth = 4\n");
    }
    EXPECT_EQ(looks(compositor_ini), before);
    EXPECT_EQ(ini_get(compositor_ini, "core", "vwidth"), "5");
}

INSTANTIATE_TEST_SUITE_P(Rows, StoreBackups, testing::Range(0, 3),
    [] (const testing::TestParamInfo<int>& row) { return StoreBackups::rows[row.param].name; });

// The user file is a symlink to a file outside HOME, which the save refuses to write.
TEST_F(Store, FailedSectionWriteKeepsEverythingPending)
{
    TempDir outside;
    write_text(outside / "zandre.ini", "[core]\n");
    fs::create_symlink(outside / "zandre.ini", compositor_ini);
    for (const std::string n : {"1", "2", "3", "4", "5", "6"})
        write_text(compositor_ini + ".bak-" + n, "");
    load();
    ASSERT_TRUE(store.set_compositor_option("core", "vwidth", "9", &error));

    EXPECT_FALSE(store.save_compositor_changes(&error));
    EXPECT_EQ(error, "Could not write section [core]: Could not write \"" + compositor_ini +
        "\": \"" + (outside / "zandre.ini") + "\" is outside $HOME.");
    EXPECT_EQ(store.pending["core"]["vwidth"], "9");
    EXPECT_EQ(read_text(outside / "zandre.ini"), "[core]\n");
    // Seven numbered backups: the six put there and one more that appeared during this save. The
    // failed save pruned none of them.
    EXPECT_EQ(list_numbered_backups(compositor_ini).size(), 7u) << "a failed save prunes nothing";

    // Discarding the failed change puts the stored value back and leaves
    // nothing for a later save to write.
    ASSERT_TRUE(store.set_compositor_option("core", "vheight", "2", &error));
    // Discarding puts the stored "3" back; core stays in pending while vheight is still pending,
    // and is removed with its last change.
    store.discard_change("core", "vwidth");
    EXPECT_EQ(option_value(ConfigDomain::compositor, "core", "vwidth"), "3");
    EXPECT_EQ(store.pending.count("core"), 1u);
    EXPECT_EQ(store.pending["core"].count("vwidth"), 0u);
    store.discard_change("core", "vheight");
    EXPECT_EQ(store.pending_change_count(), 0u);
    EXPECT_TRUE(store.pending.empty());
}

// Runs once, when a hold of the lock first lets it go.
std::function<void()> store_test_after_first_unlock;

// Wraps flock. After the first unlock, it runs the callback once. The callback is moved out and
// cleared before it runs, so an unlock inside it does not run it again.
int store_test_flock_calling_back(int fd, int operation)
{
    const int result = ::flock(fd, operation);
    if (operation == LOCK_UN && store_test_after_first_unlock)
    {
        const auto after = std::move(store_test_after_first_unlock);
        store_test_after_first_unlock = nullptr;
        after();
    }
    return result;
}

// Another process that takes the lock between the save's first look at the
// file and its writes fails the save with the lock's sentence; nothing is
// written, not even a backup, and the change stays pending.
TEST_F(Store, ACompositorSaveUnderAnotherProcesssLockWritesNothing)
{
    write_text(compositor_ini, "[core]\nvwidth = 4\n");
    load();
    ASSERT_TRUE(store.set_compositor_option("core", "vwidth", "5", &error));
    // The lock file is there, as after any save before.
    lock_user_file_edits().unlock();
    // take tells the child to lock, held says it holds the lock, and go lets it let go.
    const zd_test::ProcessGate take, held, go;
    zd_test::ForkedChild other([&]
    {
        if (!take.wait(zd_test::event_deadline))
            return 1;
        const auto lock = lock_user_file_edits();
        if (!lock.failure().empty())
            return 2;
        held.open();
        return go.wait(zd_test::event_deadline) ? 0 : 3;
    });
    // Runs when the save first lets its lock go, which is between its look at the file and its
    // writes. The save then waits until the other process holds the lock.
    store_test_after_first_unlock = [&]
    {
        take.open();
        held.wait(zd_test::event_deadline);
    };
    const auto before = tree_of(home.path());
    // The save's lock calls go through the wrapper until the old call is restored below.
    const WholeFileLockCall lock_call = set_whole_file_lock_call(store_test_flock_calling_back);
    bool saved = true;
    {
        // The save gives up after 50 ms instead of waiting its usual time for the lock.
        const zd_test::ShortLockWait short_wait(std::chrono::milliseconds(50));
        saved = store.save_compositor_changes(&error);
    }
    set_whole_file_lock_call(lock_call);
    // An emptied callback shows that the save did let its lock go once.
    EXPECT_FALSE(store_test_after_first_unlock) << "no hold let the lock go";
    EXPECT_FALSE(saved);
    EXPECT_EQ(error, "Another zd-settings is changing the settings; try again once it is done.");
    // The whole home is byte for byte as before: no backup and no write.
    EXPECT_EQ(tree_of(home.path()), before);
    EXPECT_EQ(store.pending["core"]["vwidth"], "5");

    // Once the other process lets the lock go, the same pending change saves.
    go.open();
    EXPECT_EQ(other.wait(zd_test::event_deadline), 0);
    ASSERT_TRUE(store.save_compositor_changes(&error)) << error;
    EXPECT_EQ(ini_get(compositor_ini, "core", "vwidth"), "5");
}

// Plugin lists are rewritten in their space-separated form. Enabling a plugin that is already
// listed changes nothing, so only the first save made a backup; a new plugin is added at the end.
TEST_F(Store, PluginListIsNormalisedAndSaved)
{
    write_text(compositor_ini, "[core]\nplugins = a,b  c\n");
    load();
    ASSERT_TRUE(store.set_plugin_enabled("b", false, &error)) << error;
    EXPECT_EQ(ini_get(compositor_ini, "core", "plugins"), "a c");

    ASSERT_TRUE(store.set_plugin_enabled("a", true, &error)) << error;
    EXPECT_EQ(ini_get(compositor_ini, "core", "plugins"), "a c");
    EXPECT_EQ(list_numbered_backups(compositor_ini).size(), 1u) << "the second save changed nothing";

    ASSERT_TRUE(store.set_plugin_enabled("d", true, &error)) << error;
    EXPECT_EQ(option_value(ConfigDomain::compositor, "core", "plugins"), "a c d");
}

TEST_F(Store, ShellOptions)
{
    load();
    // A shell option that does not exist, and a value out of range, are both refused with these
    // messages. A valid set_option on the shell puts nothing into pending.
    EXPECT_FALSE(store.set_option(ConfigDomain::shell, "panel", "gone", "x", &error));
    EXPECT_EQ(error, "the option panel/gone is gone");
    EXPECT_FALSE(store.set_option(ConfigDomain::shell, "panel", "height", "500", &error));
    EXPECT_EQ(error, "rejected value for panel/height");
    EXPECT_TRUE(store.set_option(ConfigDomain::shell, "panel", "height", "48", &error));
    EXPECT_TRUE(store.pending.empty());

    // A refused value saves nothing, so no zd-shell.ini appears.
    EXPECT_FALSE(store.set_and_save_shell_option("panel", "height", "500", &error));
    EXPECT_EQ(error, "rejected value for panel/height");
    EXPECT_FALSE(fs::exists(shell_ini));

    // A successful save writes the value into both zd-shell.ini and config.json and updates the
    // live option.
    ASSERT_TRUE(store.set_and_save_shell_option("panel", "position", "bottom", &error)) << error;
    EXPECT_EQ(ini_get(shell_ini, "panel", "position"), "bottom");
    EXPECT_NE(read_text(json).find("\"position\": \"bottom\""), std::string::npos) << read_text(json);
    EXPECT_EQ(option_value(ConfigDomain::shell, "panel", "position"), "bottom");
}


// The reload keeps the same option objects and their types from the first load, and does not read
// the metadata again.
TEST_F(Store, ReloadUserValuesRereadsTheFilesButNotTheMetadata)
{
    // A private copy of the metadata, gone before the reload: the reload must
    // not need it.
    TempDir metadata;
    fs::copy(fixtures() + "/metadata/compositor", metadata.path());
    ScopedEnv xml_copy("ZANDRE_PLUGIN_XML_PATH", metadata.path().string());
    write_text(compositor_ini, "[core]\nvwidth = 5\n[autostart]\nterm = xterm\nbar = zd-bar\n");
    write_text(shell_ini, "[panel]\nheight = 40\n");
    load();
    auto vwidth = store.find_option(ConfigDomain::compositor, "core", "vwidth");
    ASSERT_TRUE(vwidth);
    ASSERT_TRUE(store.set_compositor_option("demo", "scale", "2", &error)) << error;
    // The compositor metadata files are deleted after the first load, so a reload that read the
    // metadata would lose these sections.
    fs::remove_all(metadata.path() / "core.xml");
    fs::remove_all(metadata.path() / "demo.xml");

    // The files now drop vwidth and term, change bar, add mail and a new section, and config.json
    // sets the panel height.
    write_text(compositor_ini, "[autostart]\nbar = zd-bar --top\nmail = mutt\n[new]\nk = v\n");
    write_text(shell_ini, "[panel]\nposition = left\n");
    write_text(json, "{\"version\": 1, \"panel\": {\"height\": 64}}");
    zd_test::StderrCapture capture;
    store.reload_user_values();
    // The reload prints nothing.
    EXPECT_EQ(capture.text(), "");

    // Same option objects, typed as the metadata said, values from the files.
    EXPECT_EQ(store.find_option(ConfigDomain::compositor, "core", "vwidth"), vwidth);
    // vwidth is no longer in the file, so it falls back to "3" from the first load's metadata, and
    // its pending scale change is dropped.
    EXPECT_EQ(option_value(ConfigDomain::compositor, "core", "vwidth"), "3");
    // Still an integer option: "abc" is refused.
    EXPECT_FALSE(vwidth->set_value_str("abc"));
    EXPECT_EQ(option_value(ConfigDomain::compositor, "demo", "scale"), "1.500000");
    EXPECT_TRUE(store.pending.empty());
    // term is gone from the file, so the option is gone. The height comes from config.json, which
    // wins over the INI.
    EXPECT_EQ(option_value(ConfigDomain::compositor, "autostart", "term"), "(none)");
    EXPECT_EQ(option_value(ConfigDomain::compositor, "autostart", "bar"), "zd-bar --top");
    EXPECT_EQ(option_value(ConfigDomain::compositor, "autostart", "mail"), "mutt");
    EXPECT_EQ(option_value(ConfigDomain::compositor, "new", "k"), "v");
    EXPECT_EQ(option_value(ConfigDomain::shell, "panel", "position"), "left");
    EXPECT_EQ(option_value(ConfigDomain::shell, "panel", "height"), "64");
    EXPECT_EQ(store.compositor_ini_path, compositor_ini);

    // A user file that went away leaves the defaults.
    fs::remove(compositor_ini);
    store.reload_user_values();
    EXPECT_EQ(option_value(ConfigDomain::compositor, "autostart", "bar"), "(none)");
    // With the file removed, only metadata defaults remain: bar disappears and plugins is "alpha
    // beta".
    EXPECT_EQ(option_value(ConfigDomain::compositor, "core", "plugins"), "alpha beta");
}

} // namespace
