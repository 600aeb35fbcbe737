// The window's style sheets on the headless display: which sheets are added,
// at which priority, and that a reload replaces them.

#include "settings/app_css.hpp"

#include "settings/appearance/installed_share_dir.hpp"
#include "settings/appearance/tests/installed_share_dir_for_tests.hpp"
#include "tests/support/shared_display.hpp"
#include "tests/support/stderr_capture.hpp"
#include "shell/storage/config_store.hpp"
#include "shell/storage/tests/storage_test_support.hpp"

#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/stylecontext.h>

using namespace zd_settings;
using storage_test::ScopedEnv;
using storage_test::TempDir;
using storage_test::write_text;

namespace
{

using zd_test::shared_display_ready;

// A rule for the probe class only, so the colour under test comes from these sheets and not from
// the theme.
std::string sheet(const std::string& colour)
{
    return "label.zd-probe { color: " + colour + "; }\n";
}

class AppCss : public testing::Test
{
  protected:
    // Each test starts from a red default sheet and a blue custom sheet on the probe label.
    void SetUp() override
    {
        write_text(default_sheet, sheet("rgb(255,0,0)"));
        write_text(custom_sheet, sheet("rgb(0,0,255)"));
        label.add_css_class("zd-probe");
        route_config_log_to_stderr();
        // The config store forgets any shell file it loaded, so custom_app_css_path looks under
        // HOME again.
        config_store().shell_ini_path.clear();
        config_store().shell_loaded = false;
    }

    void TearDown() override
    {
        // Leave no sheet of ours on the display for the next test.
        write_text(default_sheet, "");
        // The default sheet was emptied above and none.css does not exist, so this reload clears
        // the earlier providers. Its error output is captured and dropped.
        zd_test::StderrCapture capture;
        reload_app_css_from(dir / "none.css");
        capture.text();
    }

    // Reloads and returns what it wrote to standard error.
    std::string reload()
    {
        zd_test::StderrCapture capture;
        reload_app_css_from(default_sheet);
        return capture.text();
    }

    std::string colour()
    {
        // The label's resolved colour as an rgb() string, in the same form the sheets set.
        return label.get_style_context()->get_color().to_string();
    }

    TempDir dir;
    // HOME is the temporary folder and the XDG and override variables are unset, so the config
    // files resolve to the paths below, inside it.
    ScopedEnv home{"HOME", dir.path().string()};
    ScopedEnv config_home{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnv shell_file{"ZD_SHELL_CONFIG_FILE", std::nullopt};
    ScopedEnv json_file{"ZD_SHELL_JSON_CONFIG", std::nullopt};
    std::string default_sheet = dir / "default.css";
    std::string custom_sheet = dir / "custom.css";
    std::string shell_ini = dir / ".config/zd-shell.ini";
    std::string json = dir / ".config/zd-shell/config.json";
    Gtk::Label label;
};

TEST_F(AppCss, DefaultSheetAloneWithoutACustomPath)
{
    ASSERT_TRUE(shared_display_ready);
    // With no custom path, the single provider is the default sheet and the label is red.
    EXPECT_EQ(reload(), "");
    ASSERT_EQ(app_css_providers().size(), 1u);
    EXPECT_EQ(colour(), "rgb(255,0,0)");
}

TEST_F(AppCss, CustomPathFromTheIniFileWinsOverTheDefault)
{
    // The INI's css_path adds a second provider above the default, so blue wins.
    write_text(shell_ini, "[panel]\ncss_path = " + custom_sheet + "\n");
    EXPECT_EQ(reload(), "");
    EXPECT_EQ(app_css_providers().size(), 2u);
    EXPECT_EQ(colour(), "rgb(0,0,255)");
    EXPECT_EQ(custom_app_css_path(), custom_sheet);

    // A longer key after it is another key.
    const std::string other_sheet = dir / "other.css";
    write_text(other_sheet, sheet("rgb(0,128,0)"));
    // Keys are matched whole: css_path_previous neither replaces css_path nor is read as it.
    write_text(shell_ini, "[panel]\ncss_path = " + custom_sheet + "\ncss_path_previous = " +
        other_sheet + "\n");
    EXPECT_EQ(reload(), "");
    EXPECT_EQ(colour(), "rgb(0,0,255)");
    EXPECT_EQ(custom_app_css_path(), custom_sheet);

    // The store's own path comes first once it has loaded.
    const std::string other_ini = dir / "other.ini";
    write_text(other_ini, "[panel]\ncss_path = /elsewhere.css\n");
    // Once shell_ini_path is set, custom_app_css_path reads that file before the one under HOME.
    config_store().shell_ini_path = other_ini;
    EXPECT_EQ(custom_app_css_path(), "/elsewhere.css");
}

TEST_F(AppCss, JsonPathFirstUnlessTheLiveShellRefusesIt)
{
    const std::string json_sheet = dir / "json.css";
    write_text(json_sheet, sheet("rgb(0,128,0)"));
    write_text(shell_ini, "[panel]\ncss_path = " + custom_sheet + "\n");
    // With both an INI path and a JSON path, the JSON one is used and the label turns green.
    write_text(json, "{\"version\": 1, \"panel\": {\"css_path\": \"" + json_sheet + "\"}}");
    EXPECT_EQ(reload(), "");
    EXPECT_EQ(colour(), "rgb(0,128,0)");

    // A live shell configuration without a panel/css_path option refuses it;
    // the INI value (none here) is used instead.
    write_text(dir / ".local/share/zd-shell/metadata/panel.xml",
        "<?xml version=\"1.0\"?>\n<config><plugin name=\"panel\"><_short>Panel</_short>"
        "<option name=\"height\" type=\"int\"><_short>Height</_short><default>32</default>"
        "</option></plugin></config>\n");
    // The panel metadata written above has a height option and no css_path option.
    ScopedEnv xml("ZANDRE_PLUGIN_XML_PATH", dir / "no-metadata");
    write_text(shell_ini, "[panel]\nheight = 30\n");
    zd_test::StderrCapture capture;
    config_store().load_configs();
    capture.text();
    ASSERT_TRUE(config_store().shell_loaded);
    // With the shell loaded, neither the JSON path nor the INI path counts, so only the default
    // sheet is added.
    EXPECT_EQ(custom_app_css_path(), "");
    EXPECT_EQ(reload(), "");
    EXPECT_EQ(app_css_providers().size(), 1u);
    EXPECT_EQ(colour(), "rgb(255,0,0)");
}

TEST_F(AppCss, RefusedCustomSheetLeavesTheDefault)
{
    write_text(shell_ini, "[panel]\ncss_path = " + dir / "missing.css" + "\n");
    const std::string err = reload();
    // A custom path to a missing file gives exactly one BLOCKED message, and the default sheet
    // still applies.
    EXPECT_NE(err.find("zd-settings: custom theme validation failed: BLOCKED"), std::string::npos)
        << err;
    EXPECT_EQ(zd_test::count_of(err, "custom theme validation failed"), 1) << err;
    EXPECT_EQ(app_css_providers().size(), 1u);
    EXPECT_EQ(colour(), "rgb(255,0,0)");
}

TEST_F(AppCss, MissingDefaultSheetIsReported)
{
    write_text(shell_ini, "[panel]\ncss_path = " + custom_sheet + "\n");
    zd_test::StderrCapture capture;
    // A missing default sheet is reported by path, and the custom sheet is still added as the only
    // provider.
    reload_app_css_from(dir / "gone.css");
    const std::string err = capture.text();
    EXPECT_NE(err.find("zd-settings: failed to load CSS " + dir / "gone.css" + "\n"),
        std::string::npos) << err;
    ASSERT_EQ(app_css_providers().size(), 1u);
    EXPECT_EQ(colour(), "rgb(0,0,255)");
}

// The default sheet is css/default.css of the installed data folder, which
// the program lets ZD_SHELL_DATA_DIR name (a run from the source tree).
TEST_F(AppCss, DefaultSheetOfTheInstalledDataFolder)
{
    {
        ScopedEnv no_test_share("ZD_SHELL_TEST_SHARE_DIR", std::nullopt);
        // Without the test share override, the path is the fixed installed location.
        EXPECT_EQ(app_default_css_path(), "/usr/local/share/zd-shell/css/default.css");
    }
    // The share-dir source is switched to the environment and restored before any check. An early
    // ASSERT return therefore cannot leave it changed for later tests.
    zd_shell::set_installed_share_dir_source(&zd_shell::data_dir_from_environment);
    ScopedEnv data_dir("ZD_SHELL_DATA_DIR", dir / "share");
    write_text(dir / "share/css/default.css", sheet("rgb(4,5,6)"));
    EXPECT_EQ(app_default_css_path(), dir / "share/css/default.css");
    zd_test::StderrCapture capture;
    reload_app_css();
    zd_shell::set_installed_share_dir_source(&zd_test::share_dir_from_test_environment);
    EXPECT_EQ(capture.text(), "");
    ASSERT_EQ(app_css_providers().size(), 1u);
    EXPECT_EQ(colour(), "rgb(4,5,6)");
}

TEST_F(AppCss, ReloadReplacesTheEarlierSheets)
{
    write_text(shell_ini, "[panel]\ncss_path = " + custom_sheet + "\n");
    reload();
    const auto first = app_css_providers();
    ASSERT_EQ(first.size(), 2u);

    // The custom path goes away and the default sheet changes: nothing of
    // the first reload may stay in force.
    write_text(shell_ini, "[panel]\nheight = 30\n");
    write_text(default_sheet, sheet("rgb(1,2,3)"));
    EXPECT_EQ(reload(), "");
    ASSERT_EQ(app_css_providers().size(), 1u);
    // A different provider object shows that the first reload's sheet was removed, not reused.
    EXPECT_NE(app_css_providers()[0], first[0]);
    EXPECT_EQ(colour(), "rgb(1,2,3)");
}

} // namespace
