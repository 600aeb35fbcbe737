// Rewriting the panel's css_path, and applying a panel CSS theme by id to
// the shell INI and config.json (the CSS load probe runs on the headless
// display).

#include "settings/appearance/panel_theme_apply.hpp"

#include "settings/appearance/tests/appearance_test_support.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/json_settings_store.hpp"
#include "shell/storage/process_lock.hpp"
#include "tests/support/edit_lock_holder.hpp"
#include "tests/support/headless_display.hpp"
#include "tests/support/wf_config_read.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace zd_settings;
using appearance_test::read_text;
using appearance_test::ScopedEnv;
using appearance_test::TempDir;
using appearance_test::ThemeTree;
using appearance_test::write_text;
namespace fs = std::filesystem;

namespace
{

// Computed once, before any test runs. ApplyThemePack's SetUp asserts it, so each of those tests
// stops at once when no headless display with widgets could be set up.
const bool display_ready = zd_test::use_headless_display({.check_widgets = true});

// The INI editor's rules, as wf-config reads the file: the key by its whole
// name, continued lines with the line they continue.
TEST(WritePanelCssPath, Cases)
{
    // One row: the file's whole text before write_panel_css_path and the exact text expected after
    // it. The name labels each failure.
    struct Case
    {
        std::string name;
        std::string before;
        std::string after;
    };
    // Example: in "appended to the section", [panel] has no css_path. The new line goes after the
    // section's last line, "height = 4", and before "[x]". A later section's own css_path is never
    // taken for the panel's.
    const std::vector<Case> cases = {
        {"in place", "# top\n[panel]\ncss_path = old.css\nheight = 4\n",
            "# top\n[panel]\ncss_path = /new.css\nheight = 4\n"},
        {"carriage returns go", "[panel]\r\ncss_path = old\r\nx = 1\r\n",
            "[panel]\ncss_path = /new.css\nx = 1\n"},
        {"no panel section", "[dock]\nsize = 3\n",
            "[dock]\nsize = 3\n\n[panel]\ncss_path = /new.css\n"},
        {"empty file", "", "[panel]\ncss_path = /new.css\n"},
        {"appended to the section", "[dock]\n[panel]\nheight = 4\n[x]\n",
            "[dock]\n[panel]\nheight = 4\ncss_path = /new.css\n[x]\n"},
        {"other sections keep theirs",
            "[dock]\ncss_path = dock.css\n[panel]\ncss_path = a\ncss_path = b\n[x]\ncss_path = x\n",
            "[dock]\ncss_path = dock.css\n[panel]\ncss_path = /new.css\n[x]\ncss_path = x\n"},
        {"header with a comment", "[panel] # main\ncss_path = a\n",
            "[panel] # main\ncss_path = /new.css\n"},
        {"key without equals is no key", "[panel]\ncss_path\n",
            "[panel]\ncss_path\ncss_path = /new.css\n"},
        {"indented header", "  [panel]  \n  css_path = a\n", "  [panel]  \ncss_path = /new.css\n"},
        {"a longer key is another key", "[panel]\ncss_path_previous = /home/u/mine.css\n",
            "[panel]\ncss_path_previous = /home/u/mine.css\ncss_path = /new.css\n"},
        {"continued value goes with its key", "[panel]\ncss_path = /a\\\n  b.css\nheight = 4\n",
            "[panel]\ncss_path = /new.css\nheight = 4\n"},
        {"a line taken in by a continued value is no key",
            "[panel]\nheight = 4\\\ncss_path = /old.css\n",
            "[panel]\nheight = 4\\\ncss_path = /old.css\ncss_path = /new.css\n"},
    };
    TempDir dir;
    // HOME points into the temporary folder, so the writer runs with a private home.
    ScopedEnv home("HOME", dir.path().string());
    for (const auto& c : cases)
    {
        // Each row reuses one path. write_text replaces the previous row's file.
        const std::string path = dir / "zd-shell.ini";
        write_text(path, c.before);
        // Read by wf-config before the write, not written as literals. The checks after the write
        // then compare with what wf-config itself saw, continued lines included.
        const auto height = zd_test::wf_config_value(path, "panel", "height");
        const auto previous = zd_test::wf_config_value(path, "panel", "css_path_previous");
        // ASSERT stops the loop at the first refused write. Later rows would only repeat the
        // failure.
        ASSERT_TRUE(write_panel_css_path(path, "/new.css")) << c.name;
        EXPECT_EQ(read_text(path), c.after) << c.name;
        EXPECT_EQ(zd_test::wf_config_value(path, "panel", "css_path"), "/new.css") << c.name;
        EXPECT_EQ(zd_test::wf_config_value(path, "panel", "height"), height) << c.name;
        EXPECT_EQ(zd_test::wf_config_value(path, "panel", "css_path_previous"), previous)
            << c.name;
    }

    // Neither the file nor its folder "new" exists. The write makes both, and an empty path still
    // gives a "css_path = " line.
    const std::string missing = dir / "new/zd-shell.ini";
    ASSERT_TRUE(write_panel_css_path(missing, ""));
    EXPECT_EQ(read_text(missing), "[panel]\ncss_path = \n");
}

// Another thread editing the same file (the theme worker) loses no edit, nor
// does the panel theme.
TEST(WritePanelCssPath, KeepsTheEditsOfAnotherThread)
{
    constexpr int rounds = 120;
    TempDir dir;
    ScopedEnv home("HOME", dir.path().string());
    const std::string path = dir / "zd-shell.ini";
    write_text(path, "[panel]\nheight = 30\n");
    int css_lost = 0;
    // The worker thread edits another section of the same file 120 times while this thread
    // rewrites css_path 120 times.
    std::thread worker([&] {
        for (int i = 0; i < rounds; ++i)
            ini_set_value(path, "background", "image" + std::to_string(i), "/w.png");
    });
    for (int i = 0; i < rounds; ++i)
    {
        // Before each write except the first, the previous round's css_path must still be stored.
        // An edit by the worker made from an older copy of the file would have dropped it and
        // counted here.
        if (i > 0 && ini_get(path, "panel", "css_path") != "/t" + std::to_string(i - 1) + ".css")
            ++css_lost;
        write_panel_css_path(path, "/t" + std::to_string(i) + ".css");
    }
    worker.join();

    int images_lost = 0;
    // Each of the worker's 120 image keys must have survived the panel writes.
    for (int i = 0; i < rounds; ++i)
        images_lost += ini_get(path, "background", "image" + std::to_string(i)).empty() ? 1 : 0;
    EXPECT_EQ(images_lost, 0);
    EXPECT_EQ(css_lost, 0);
    EXPECT_EQ(ini_get(path, "panel", "css_path"), "/t" + std::to_string(rounds - 1) + ".css");
    // The height line written before both threads started is untouched by either.
    EXPECT_EQ(ini_get(path, "panel", "height"), "30");
}

TEST(WritePanelCssPath, RefusesWhatWouldLoseOrInjectLines)
{
    TempDir dir;
    ScopedEnv home("HOME", dir.path().string());
    const std::string path = dir / "zd-shell.ini";
    const std::string text = "[panel]\ncss_path = a.css\n[dock]\nsize = 3\n";
    write_text(path, text);
    // A newline in the value would add a second [dock] section with size = 99. The write is
    // refused and returns false.
    EXPECT_FALSE(write_panel_css_path(path, "/x.css\n[dock]\nsize = 99"));
    // A carriage return is refused too; the "carriage returns go" case shows they are dropped from
    // the file.
    EXPECT_FALSE(write_panel_css_path(path, "/x.css\r"));
    // Neither refused write changed a byte.
    EXPECT_EQ(read_text(path), text);

    // Unreadable to its (unprivileged) owner: never replaced by two lines.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file to another user and read it back";
    // The owner may write the file but not read it. Root ignores this mode, hence the skip above.
    fs::permissions(path, fs::perms::owner_write);
    dir.give_tree_to(storage_test::nobody_uid);
    // Run as the unprivileged owner. The lambda returns 1 if the write succeeded, so 0 means it
    // was refused.
    EXPECT_EQ(storage_test::run_as_nobody([&] {
        return write_panel_css_path(path, "/x.css") ? 1 : 0;
    }), 0);
    // Read back as root, the file still holds its two sections.
    EXPECT_EQ(read_text(path), text);
}

// A private home with .config and a theme tree holding "nord" and its menu icon. The INI starts
// with an old css_path and height 30.
class ApplyThemePack : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(display_ready);
        fs::create_directories(home + "/.config");
        nord_css = tree.add_theme("nord", "name=Nord; era=modern", "window { color: #88c0d0; }\n");
        // Without its menu icon a theme counts as unknown; win95 in Refusals shows this.
        tree.add_menu_icon("nord-circle");
        write_text(ini, "[panel]\ncss_path = /old.css\nheight = 30\n");
    }

    // Reads config.json from json_config_path(). "(absent)" tells a missing key from the empty
    // path a default theme stores.
    std::string json_css_path()
    {
        SettingsDocument document;
        load_json_config_file(json_config_path(), document);
        return json_setting_or_default(document, "panel", "css_path", "(absent)");
    }

    // Members are built in declaration order: tree and home use dir, and the environment scopes
    // use home, so this order must stay.
    TempDir dir;
    ThemeTree tree{dir};
    std::string home = dir / "home";
    ScopedEnv home_env{"HOME", home};
    ScopedEnv config_env{"XDG_CONFIG_HOME", home + "/.config"};
    // Unset so that every config path follows XDG_CONFIG_HOME into the private home.
    ScopedEnv shell_env{"ZD_SHELL_CONFIG_FILE", std::nullopt};
    ScopedEnv compositor_env{"ZANDRE_CONFIG_FILE", std::nullopt};
    ScopedEnv json_env{"ZD_SHELL_JSON_CONFIG", std::nullopt};
    std::string ini = home + "/.config/zd-shell.ini";
    std::string nord_css;
};

TEST_F(ApplyThemePack, StoresTheThemeInBothFiles)
{
    // Preset so the check below proves that a success writes no error.
    std::string error = "untouched";
    ASSERT_TRUE(apply_theme_pack("nord", ini, tree.data_dir, tree.user_dir, &error)) << error;
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(read_panel_css_path(ini), nord_css);
    EXPECT_EQ(ini_get(ini, "panel", "height"), "30");
    EXPECT_EQ(json_css_path(), nord_css);

    // "default" and "" both store an empty css_path in the INI and in config.json. The user theme
    // folder is "" here.
    for (const std::string id : {"default", ""})
    {
        ASSERT_TRUE(apply_theme_pack(id, ini, tree.data_dir, "", &error)) << error;
        EXPECT_EQ(read_panel_css_path(ini), "");
        EXPECT_EQ(json_css_path(), "");
    }
}

TEST_F(ApplyThemePack, Refusals)
{
    // Known by name, but its menu icon is not installed.
    tree.add_theme("win95", "name=Win");
    // Too large for the CSS check.
    tree.add_theme("huge", "name=Huge", std::string(3 * 1024 * 1024, ' '));
    // Every refusal below must leave this text and create no config.json.
    const std::string before = read_text(ini);

    std::string error;
    EXPECT_FALSE(apply_theme_pack("nope", ini, tree.data_dir, "", &error));
    EXPECT_EQ(error, "unknown theme: nope");
    EXPECT_FALSE(apply_theme_pack("win95", ini, tree.data_dir, "", &error));
    EXPECT_EQ(error, "unknown theme: win95");
    EXPECT_FALSE(apply_theme_pack("huge", ini, tree.data_dir, "", &error));
    // The 3 MiB theme is rejected by the CSS check. Its error starts with "BLOCKED | ".
    EXPECT_EQ(error.rfind("BLOCKED | ", 0), 0u) << error;
    EXPECT_FALSE(apply_theme_pack("nord", "", tree.data_dir, "", &error));
    EXPECT_EQ(error, "ini path empty");
    // A null error pointer is accepted; the call still only fails.
    EXPECT_FALSE(apply_theme_pack("nope", ini, tree.data_dir, "", nullptr));
    EXPECT_EQ(read_text(ini), before);
    EXPECT_FALSE(fs::exists(json_config_path()));
}

// Under another process's hold of the settings lock, the pick says the
// lock's sentence and writes nothing.
TEST_F(ApplyThemePack, UnderAnotherProcessLockSaysTheLocksSentence)
{
    const std::string before = read_text(ini);
    // Holds the settings edit lock from another process for the whole test.
    zd_test::EditLockHolder holder;
    ASSERT_TRUE(holder.holding());
    std::string error;
    {
        // The lock wait is cut to 50 ms for this scope only, so the apply gives up quickly.
        const zd_test::ShortLockWait short_wait(std::chrono::milliseconds(50));
        EXPECT_FALSE(apply_theme_pack("nord", ini, tree.data_dir, "", &error));
    }
    // 0 is the holder's status when it lets go.
    EXPECT_EQ(holder.let_go(), 0);
    EXPECT_EQ(error, lock_busy_sentence());
    EXPECT_EQ(read_text(ini), before);
    EXPECT_FALSE(fs::exists(json_config_path()));
}

TEST_F(ApplyThemePack, JsonFailureLeavesTheIniChanged)
{
    // A file named zd-shell stands where config.json's folder must go. The INI write succeeds,
    // then the JSON write fails.
    write_text(home + "/.config/zd-shell", "not a folder");
    std::string error;
    EXPECT_FALSE(apply_theme_pack("nord", ini, tree.data_dir, "", &error));
    EXPECT_EQ(error.rfind("saved ini but not config.json: ", 0), 0u) << error;
    EXPECT_EQ(read_panel_css_path(ini), nord_css);
}

} // namespace
