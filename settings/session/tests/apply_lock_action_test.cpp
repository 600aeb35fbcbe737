// The window-less lock apply and the theme's saver style, with real theme
// packs and settings files in a private home.

#include "settings/session/apply_lock_action.hpp"
#include "settings/session/theme_saver_style.hpp"

#include "shell/storage/ini_file.hpp"
#include "shell/storage/tests/storage_test_support.hpp"

#include <gtest/gtest.h>

#include <list>
#include <sstream>

using namespace zd_settings;
using storage_test::ScopedEnv;
using storage_test::TempDir;
using storage_test::read_text;
using storage_test::write_text;

namespace {

// Each test runs against a fresh temporary folder: HOME and the XDG config and state folders point
// inside it. A std::list never moves its elements as more are added, so each ScopedEnv stays where
// it was built.
class ApplyLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.emplace_back("HOME", dir / "home");
        env.emplace_back("XDG_CONFIG_HOME", dir / "cfg");
        env.emplace_back("XDG_STATE_HOME", dir / "state");
        // Unsetting both overrides makes the apply fall back to the default files under cfg; the
        // second test sets one of them again to redirect the shell file.
        env.emplace_back("ZANDRE_CONFIG_FILE", std::nullopt);
        env.emplace_back("ZD_SHELL_CONFIG_FILE", std::nullopt);
    }

    void set_current_theme(const std::string& id)
    {
        // The state file's bundle key holds the current theme id that theme_saver_style looks up.
        write_text(dir / "state/zd-shell/theme-current.ini", "[theme]\nbundle = " + id + "\n");
    }
    void install_pack(const std::string& file, const std::string& text)
    {
        write_text(dir / "home/.local/share/zd-shell/theme-bundles/" + file, text);
    }

    // Clears both streams so each call's output is checked on its own; the result is the exit
    // status, 0 on success and 1 on failure.
    int apply()
    {
        out.str("");
        err.str("");
        return apply_lock_settings_action(out, err);
    }

    std::string swayidle() const { return read_text(dir / "cfg/zd-shell/swayidle.conf"); }

    TempDir dir;
    std::list<ScopedEnv> env;
    std::ostringstream out, err;
};

TEST_F(ApplyLockTest, ThemeSaverStyle)
{
    EXPECT_EQ(theme_saver_style(), "starfield");  // no current theme

    // An id with no installed pack still maps to its own saver style.
    set_current_theme("crt-phosphor");  // not installed: matched by its id
    EXPECT_EQ(theme_saver_style(), "phosphor");

    // The pack is found through its alias, so its screensaver id is used.
    install_pack("night.theme", "[theme]\nid = night\naliases = dusk\n[screensaver]\nid = aurora\n");
    set_current_theme("dusk");
    EXPECT_EQ(theme_saver_style(), "aurora");

    // A style no saver draws falls back to the rule for the recorded id.
    install_pack("win95.theme", "[theme]\nid = win95\naliases = classic\n"
                                "[screensaver]\nid = flying-toasters\n");
    set_current_theme("win95");
    // The recorded id win95 has a rule of its own; the alias classic has none and ends at
    // starfield.
    EXPECT_EQ(theme_saver_style(), "bouncing-logo");
    set_current_theme("classic");
    EXPECT_EQ(theme_saver_style(), "starfield");
}

TEST_F(ApplyLockTest, AppliesDefaultsWithoutLockIni)
{
    // Without lock.ini the saver is "theme", so synthwave picks neon-grid.
    set_current_theme("synthwave");
    EXPECT_EQ(apply(), 0);
    EXPECT_EQ(out.str(), "applied lock settings\n");
    EXPECT_EQ(err.str(), "");
    // Inside the single-quoted command, each inner quote is written as '\''.
    EXPECT_NE(swayidle().find("timeout 600 'zd-saver --style '\\''neon-grid'\\'' --lock-after 0'"),
        std::string::npos);
    EXPECT_NE(read_text(dir / "cfg/zd-shell/lock.ini").find("saver = theme\n"), std::string::npos);
    EXPECT_EQ(ini_get(dir / "cfg/zandre.ini", "idle", "dpms_timeout"), "1800");
}

TEST_F(ApplyLockTest, RegeneratesFromLockIniIntoTheChosenShellFile)
{
    write_text(dir / "cfg/zd-shell/lock.ini",
        "[lock]\nsaver_after_min = 0\nlock_delay_min = 5\nuse_pin = yes\nsaver = cube\n");
    // With this override, pin_enable goes into that file, and the default zd-shell.ini is never
    // created.
    ScopedEnv shell("ZD_SHELL_CONFIG_FILE", dir / "elsewhere/shell.ini");
    EXPECT_EQ(apply(), 0);
    EXPECT_NE(swayidle().find("timeout 900 'pgrep"), std::string::npos);
    EXPECT_EQ(ini_get(dir / "elsewhere/shell.ini", "locker", "pin_enable"), "true");
    EXPECT_FALSE(std::filesystem::exists(dir / "cfg/zd-shell.ini"));
    // "yes" is read as true and written back as "true".
    EXPECT_NE(read_text(dir / "cfg/zd-shell/lock.ini").find("use_pin = true\n"),
        std::string::npos);
}

// The file swayidle reads by default stays the user's; the autostart entry
// runs ours.
TEST_F(ApplyLockTest, KeepsTheUsersSwayidleConfig)
{
    const std::string mine = "before-sleep 'swaylock -f'\ntimeout 300 'swaylock -f'\n";
    write_text(dir / "cfg/swayidle/config", mine);
    EXPECT_EQ(apply(), 0);
    // The user's default swayidle file is left byte for byte as it was.
    EXPECT_EQ(read_text(dir / "cfg/swayidle/config"), mine);
    EXPECT_EQ(ini_get(dir / "cfg/zandre.ini", "autostart", "lock_idle"),
        "swayidle -w -C '" + (dir / "cfg/zd-shell/swayidle.conf") + "'");
    EXPECT_NE(swayidle().find("timeout 600 'zd-saver"), std::string::npos);
}

TEST_F(ApplyLockTest, FailureNamesTheFileAndWhy)
{
    // A folder where the file belongs makes the final rename fail, so nothing is printed on out.
    std::filesystem::create_directories(dir / "cfg/zd-shell/swayidle.conf");
    EXPECT_EQ(apply(), 1);
    EXPECT_EQ(out.str(), "");
    const std::string file = dir / "cfg/zd-shell/swayidle.conf";
    EXPECT_EQ(err.str(), "zd-settings: Couldn't save " + file +
        ": Cannot rename the temporary file over \"" + file + "\": Is a directory.\n");
}

}  // namespace
