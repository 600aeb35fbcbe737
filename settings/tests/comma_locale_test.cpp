// zd-settings started by a user whose locale writes decimals with a comma:
// the real start-up (settings_main, then GTK's own initialisation) runs
// in-process, and the pages still read and write numbers with a point.

#include "settings/command_line.hpp"
#include "settings/curated/friendly_page.hpp"
#include "settings/plugin/plugin_page.hpp"
#include "shell/storage/config_store.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/tests/storage_test_support.hpp"
#include "shell/storage/text.hpp"
#include "tests/support/headless_display.hpp"
#include "tests/support/widget_tree.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/button.h>
#include <gtkmm/frame.h>
#include <gtkmm/init.h>
#include <gtkmm/label.h>
#include <gtkmm/spinbutton.h>

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <memory>

// glibc's newlocale (also reached through std::locale) leaks its copy of
// LOCPATH, which this test sets for its own locale.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:__argz_add_sep\n";
}

namespace
{
using namespace zd_settings;
using storage_test::ScopedEnv;
using storage_test::TempDir;
using zd_test::find_all;

// GTK is started by the test, after settings_main, as the program does.
const bool display_ready = zd_test::use_headless_display({.init_gtk = false});

std::string curated_fixtures()
{
    const char *dir = std::getenv("ZD_CURATED_FIXTURES");
    return dir ? dir : "settings/curated/tests/fixtures";
}

// Compiles a locale "zd-comma" whose numbers use "," as the decimal point
// and "." between thousands into `folder`; whether it reads so.
bool build_comma_locale(const std::string& folder)
{
    storage_test::write_text(folder + "/comma.src",
        "LC_NUMERIC\n"
        "decimal_point \"<U002C>\"\n"
        "thousands_sep \"<U002E>\"\n"
        "grouping 3;3\n"
        "END LC_NUMERIC\n");
    // localedef warns about the categories left out and exits 1 for it.
    const std::string command = "localedef -c -f UTF-8 -i '" + folder + "/comma.src' '" +
        folder + "/zd-comma' >/dev/null 2>&1";
    (void)std::system(command.c_str());
    ScopedEnv locpath("LOCPATH", folder);
    locale_t comma = newlocale(LC_NUMERIC_MASK, "zd-comma", static_cast<locale_t>(0));
    if (comma == static_cast<locale_t>(0))
        return false;
    const bool reads_comma = std::string(nl_langinfo_l(RADIXCHAR, comma)) == ",";
    freelocale(comma);
    return reads_comma;
}

Gtk::Frame& option_row(PluginPage& page, const std::string& option)
{
    for (auto *frame : find_all<Gtk::Frame>(*page.rows_box))
    {
        for (auto *label : find_all<Gtk::Label>(*frame))
        {
            if (label->get_tooltip_text().raw() == option)
                return *frame;
        }
    }

    throw std::runtime_error("no row for " + option);
}

Gtk::SpinButton *friendly_spin(FriendlyPage& page, const std::string& label)
{
    for (auto *row : find_all<Gtk::Box>(*page.rows_box))
    {
        auto *text = dynamic_cast<Gtk::Label *>(row->get_first_child());
        if (row->has_css_class("friendly-row") && text && text->get_text().raw() == label)
            return dynamic_cast<Gtk::SpinButton *>(row->get_last_child());
    }

    return nullptr;
}

TEST(CommaDecimalLocale, PagesReadAndWriteNumbersWithAPoint)
{
    ASSERT_TRUE(display_ready);
    TempDir dir;
    ASSERT_TRUE(build_comma_locale(dir / "locales")) << "localedef built no comma locale";

    const std::string ini = dir / "zandre.ini";
    storage_test::write_text(ini, "[input]\nmouse_cursor_speed = 0.5\n");
    ScopedEnv locpath("LOCPATH", dir / "locales");
    ScopedEnv all("LC_ALL", std::nullopt);
    ScopedEnv numeric("LC_NUMERIC", "zd-comma");
    ScopedEnv metadata("ZANDRE_PLUGIN_XML_PATH", curated_fixtures() + "/metadata");
    ScopedEnv compositor_ini("ZANDRE_CONFIG_FILE", ini);
    ScopedEnv shell_ini("ZD_SHELL_CONFIG_FILE", dir / "zd-shell.ini");
    ScopedEnv config_home("XDG_CONFIG_HOME", dir / "config");
    ScopedEnv json("ZD_SHELL_JSON_CONFIG", dir / "config.json");
    ScopedEnv home("HOME", dir.path().string());

    std::string program = "zd-settings";
    char *argv[] = {program.data(), nullptr};
    const int status = settings_main(1, argv, [&](const std::string&) {
        gtk_init();
        Gtk::init_gtkmm_internals();
        route_config_log_to_stderr();
        config_store().load_configs();

        // Mouse & Touchpad: the speed shows as stored, one "+" writes 0.6.
        auto mouse = std::make_unique<FriendlyPage>(*find_curated_page_spec("mouse"));
        Gtk::SpinButton *speed = friendly_spin(*mouse, "Pointer speed");
        EXPECT_NE(speed, nullptr);
        if (speed)
        {
            EXPECT_DOUBLE_EQ(speed->get_value(), 0.5);
            speed->spin(Gtk::SpinType::STEP_FORWARD, 0);
        }
        mouse.reset();
        EXPECT_EQ(ini_get(ini, "input", "mouse_cursor_speed"), "0.6");

        // A plugin page shows the decimal option as a number, and Reset
        // writes its default.
        PluginPage page(ConfigDomain::compositor, "input", "Input", "", "General");
        Gtk::Frame& row = option_row(page, "mouse_cursor_speed");
        auto spins = find_all<Gtk::SpinButton>(row);
        EXPECT_EQ(spins.size(), 1u);
        if (!spins.empty())
        {
            EXPECT_DOUBLE_EQ(spins.front()->get_value(), 0.6);
        }
        for (auto *button : find_all<Gtk::Button>(row))
        {
            if (button->get_label().raw() == "Reset")
                g_signal_emit_by_name(button->gobj(), "clicked");
        }
        const std::string reset = ini_get(ini, "input", "mouse_cursor_speed");
        double number = -1;
        EXPECT_EQ(read_double_c(reset, number), reset.size()) << reset;
        EXPECT_EQ(number, 0) << reset;
        return 0;
    });
    EXPECT_EQ(status, 0);
}
} // namespace
