// zd-settings started by a user whose locale writes decimals with a comma:
// the real start-up (settings_main, then GTK's own initialisation) runs
// in-process, and the pages still read and write numbers with a point, and
// read what the user types with either.

#include "settings/appearance/panel/dock_page.hpp"
#include "settings/appearance/panel/network_page.hpp"
#include "settings/appearance/panel/panel_page.hpp"
#include "settings/command_line.hpp"
#include "settings/curated/friendly_page.hpp"
#include "settings/desktop/page/desktop_page.hpp"
#include "settings/plugin/plugin_page.hpp"
#include "settings/sound/sound_page.hpp"
#include "shell/storage/config_store.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/json_settings_store.hpp"
#include "shell/storage/tests/storage_test_support.hpp"
#include "shell/storage/text.hpp"
#include "tests/support/headless_display.hpp"
#include "tests/support/settings_pages.hpp"
#include "tests/support/test_locale.hpp"
#include "tests/support/wf_config_read.hpp"
#include "tests/support/widget_tree.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/frame.h>
#include <gtkmm/init.h>
#include <gtkmm/label.h>
#include <gtkmm/spinbutton.h>
#include <gtkmm/text.h>
#include <gtkmm/window.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// glibc's newlocale (also reached through std::locale) leaks its copy of
// LOCPATH, which this test sets for its own locale.
extern "C" const char *__lsan_default_suppressions()
{
    // Tells LeakSanitizer to ignore leaks whose stack passes through __argz_add_sep.
    return "leak:__argz_add_sep\n";
}

namespace
{
using namespace std::chrono_literals;
using namespace zd_settings;
using storage_test::ScopedEnv;
using storage_test::TempDir;
using zd_test::find_all;

// GTK is started by the test, after settings_main, as the program does.
const bool display_ready = zd_test::use_headless_display({.init_gtk = false});

// The curated fixtures come from ZD_CURATED_FIXTURES when it is set, and from the relative source
// path otherwise.
std::string curated_fixtures()
{
    const char *dir = std::getenv("ZD_CURATED_FIXTURES");
    return dir ? dir : "settings/curated/tests/fixtures";
}

Gtk::SpinButton *friendly_spin(FriendlyPage& page, const std::string& label)
{
    // The last child of the row whose label matches. The result is nullptr when there is no such
    // row or the row ends in another kind of widget.
    Gtk::Box *row = zd_test::labelled_row(*page.rows_box, label);
    return row ? dynamic_cast<Gtk::SpinButton *>(row->get_last_child()) : nullptr;
}

Gtk::SpinButton *plugin_spin(PluginPage& page, const std::string& option)
{
    // The first spin inside the option's row frame, or nullptr if it has none.
    auto spins = find_all<Gtk::SpinButton>(zd_test::option_row(*page.rows_box, option));
    return spins.empty() ? nullptr : spins.front();
}

double stored_number(const std::string& text)
{
    // Starts at -1000, a value no case expects. The parse must consume the whole text, so "0,6" or
    // trailing characters fail the EXPECT.
    double number = -1000;
    EXPECT_EQ(read_double_c(text, number), text.size()) << text;
    return number;
}

// A session in the comma locale: its files in `dir`, the program started as
// it is for a user, then `body` with GTK up.
class CommaSession
{
  public:
    CommaSession()
    {
        // The comma locale is built under the session folder. Each test checks locale_built before
        // running.
        locale_built = zd_test::build_comma_locale(dir / "locales");
    }

    int run(const std::function<void()>& body)
    {
        // LOCPATH points glibc at the built locale. LC_ALL is unset so it cannot override
        // LC_NUMERIC, and LC_NUMERIC selects the comma locale.
        ScopedEnv locpath("LOCPATH", dir / "locales");
        ScopedEnv all("LC_ALL", std::nullopt);
        ScopedEnv numeric("LC_NUMERIC", zd_test::comma_locale);
        // The session's settings files live in dir, with metadata taken from the curated fixtures.
        zd_test::SettingsFiles files(dir.path().string(), curated_fixtures() + "/metadata",
            dir.path().string());
        std::string program = "zd-settings";
        char *argv[] = {program.data(), nullptr};
        // settings_main gets an argv of the program name alone. GTK is initialised only inside
        // this callback, after settings_main's own start-up, as in the real program. The 0
        // returned here becomes the status the test checks.
        return settings_main(1, argv, [&](const std::string&) {
            gtk_init();
            Gtk::init_gtkmm_internals();
            route_config_log_to_stderr();
            body();
            return 0;
        });
    }

    std::string ini() const
    {
        return dir / "zandre.ini";
    }

    std::string shell_ini() const
    {
        return dir / "zd-shell.ini";
    }

    std::string json() const
    {
        return dir / "config.json";
    }

    TempDir dir;
    bool locale_built = false;
};

TEST(CommaDecimalLocale, PagesReadAndWriteNumbersWithAPoint)
{
    ASSERT_TRUE(display_ready);
    CommaSession session;
    ASSERT_TRUE(session.locale_built) << "localedef built no comma locale";
    const std::string ini = session.ini();
    // Stored with a point: 0.5.
    storage_test::write_text(ini, "[input]\nmouse_cursor_speed = 0.5\n");

    const int status = session.run([&] {
        config_store().load_configs();

        // Mouse & Touchpad: the speed shows as stored, one "+" writes 0.6.
        auto mouse = std::make_unique<FriendlyPage>(*find_curated_page_spec("mouse"));
        // This row's step is 0.1: one step forward from 0.5 gives 0.6. The ini is read only after
        // the page is destroyed by reset().
        Gtk::SpinButton *speed = friendly_spin(*mouse, "Pointer speed");
        EXPECT_NE(speed, nullptr);
        if (speed)
        {
            EXPECT_DOUBLE_EQ(speed->get_value(), 0.5);
            speed->spin(Gtk::SpinType::STEP_FORWARD, 0);
        }
        mouse.reset();
        EXPECT_EQ(ini_get(ini, "input", "mouse_cursor_speed"), "0.6");

        // A plugin page shows the decimal option as a number; Reset writes
        // its default and the row shows it, so "+" steps from there.
        PluginPage page(ConfigDomain::compositor, "input", "Input", "", "General");
        Gtk::Frame& row = zd_test::option_row(*page.rows_box, "mouse_cursor_speed");
        Gtk::SpinButton *spin = plugin_spin(page, "mouse_cursor_speed");
        ASSERT_NE(spin, nullptr);
        EXPECT_DOUBLE_EQ(spin->get_value(), 0.6);
        // Reset is found by its label among the row's buttons and clicked through the signal, as a
        // user click would.
        for (auto *button : find_all<Gtk::Button>(row))
        {
            if (button->get_label().raw() == "Reset")
                g_signal_emit_by_name(button->gobj(), "clicked");
        }
        // Reset stored 0, and stored_number checks that the whole stored text parses with a point.
        EXPECT_EQ(stored_number(ini_get(ini, "input", "mouse_cursor_speed")), 0);
        EXPECT_EQ(spin->get_value(), 0);
        // Four decimals, written with a point even in the comma locale.
        EXPECT_EQ(spin->get_text().raw(), "0.0000");
        // The plugin spin's step is 0.05, so one step from 0 must store "0.05". Nothing is written
        // until the debouncer is flushed.
        spin->spin(Gtk::SpinType::STEP_FORWARD, 0);
        page.debouncer.flush();
        EXPECT_EQ(ini_get(ini, "input", "mouse_cursor_speed"), "0.05");
    });
    EXPECT_EQ(status, 0);
}

// Typed text ends either with Enter or with the focus leaving the spin.
enum class Finish
{
    enter,
    leave
};

// A page shown in a window, beside an entry the focus can leave to.
class PageOnScreen
{
  public:
    // The page sits beside an entry in a presented window, so it gets mapped and the focus has
    // somewhere to go.
    explicit PageOnScreen(std::unique_ptr<Gtk::Widget> shown) : page(std::move(shown))
    {
        box.append(*page);
        box.append(elsewhere);
        window.set_child(box);
        window.present();
    }

    ~PageOnScreen()
    {
        // The page is detached from the box in the destructor body. The unique_ptr member,
        // destroyed next, then deletes a page that no container still holds.
        box.remove(*page);
    }

    Gtk::Window window;
    Gtk::Box box{Gtk::Orientation::VERTICAL};
    Gtk::Entry elsewhere;
    std::unique_ptr<Gtk::Widget> page;
};

// Types `text` into the spin as the user would and finishes it.
void type_into(Gtk::SpinButton& spin, Gtk::Widget& elsewhere, const std::string& text,
    Finish finish)
{
    // The spin takes the focus first, so moving it to `elsewhere` afterwards is a real focus-out.
    spin.grab_focus();
    spin.set_text(text);
    if (finish == Finish::enter)
    {
        // Enter is sent as the activate signal of the spin's inner Gtk::Text.
        for (auto *field : find_all<Gtk::Text>(spin))
            g_signal_emit_by_name(field->gobj(), "activate");
    } else
    {
        elsewhere.grab_focus();
    }
}

TEST(CommaDecimalLocale, TypedNumbersTakeTheCommaOrThePoint)
{
    ASSERT_TRUE(display_ready);
    CommaSession session;
    ASSERT_TRUE(session.locale_built) << "localedef built no comma locale";
    const std::string ini = session.ini();

    // What a spin that held 0.5 saves for the typed text; nullopt: the
    // stored value stays and shows again.
    struct Case
    {
        std::string typed;
        std::optional<double> saved;
    };
    // Either decimal mark is read. Letters, two separators or empty text save nothing. Worked
    // clamp: 7,5 is above the range's upper end of 1, so 1 is saved.
    const Case cases[] = {
        {"0,7", 0.7},
        {"0.7", 0.7},
        {"-0,25", -0.25},
        {"abc", std::nullopt},
        {"1,2,3", std::nullopt},
        {"", std::nullopt},
        // Beyond the range: the nearest end.
        {"7,5", 1},
    };

    // The two pages that save a decimal typed into a spin, with how close the
    // saved value is to what was typed (the spin's step decides).
    struct Page
    {
        const char *name;
        double tolerance;
        std::function<std::unique_ptr<Gtk::Widget>()> open;
        std::function<Gtk::SpinButton *(Gtk::Widget&)> spin;
        std::function<void(Gtk::Widget&)> flush;
    };
    // The plain-language spin moves in 0.1 steps, so the saved value may be up to half a step off.
    // For example, -0.25 can land on -0.2 or -0.3, each 0.05 away. The plugin spin must match
    // almost exactly.
    const Page pages[] = {
        {"plugin page", 1e-9,
            [] { return std::make_unique<PluginPage>(ConfigDomain::compositor, "input", "Input",
                "", "General"); },
            [](Gtk::Widget& page) {
                return plugin_spin(static_cast<PluginPage&>(page), "mouse_cursor_speed");
            },
            [](Gtk::Widget& page) { static_cast<PluginPage&>(page).debouncer.flush(); }},
        {"plain-language page", 0.05 + 1e-9,
            [] { return std::make_unique<FriendlyPage>(*find_curated_page_spec("mouse")); },
            [](Gtk::Widget& page) {
                return friendly_spin(static_cast<FriendlyPage&>(page), "Pointer speed");
            },
            [](Gtk::Widget& page) { static_cast<FriendlyPage&>(page).debouncer.flush(); }},
    };

    const int status = session.run([&] {
        for (const Page& kind : pages)
        {
            for (const Case& c : cases)
            {
                for (Finish finish : {Finish::enter, Finish::leave})
                {
                    SCOPED_TRACE(std::string(kind.name) + ": \"" + c.typed + "\"" +
                        (finish == Finish::enter ? " and Enter" : " and focus left"));
                    // Each combination starts from a stored 0.5, reloaded, on a freshly opened
                    // page.
                    storage_test::write_text(ini, "[input]\nmouse_cursor_speed = 0.5\n");
                    config_store().load_configs();
                    PageOnScreen screen(kind.open());
                    Gtk::Widget *page = screen.page.get();
                    // Typing needs a mapped page, so the test waits until it is.
                    ASSERT_TRUE(zd_test::wait_until([&] { return page->get_mapped(); }));
                    Gtk::SpinButton *spin = kind.spin(*page);
                    ASSERT_NE(spin, nullptr);
                    // The text before typing, to compare against when nothing is saved.
                    const std::string shown = spin->get_text();

                    type_into(*spin, screen.elsewhere, c.typed, finish);
                    // Text that is no number changes nothing, so nothing is
                    // set or waits to be saved.
                    EXPECT_EQ(config_store().pending_change_count() != 0, c.saved.has_value());
                    kind.flush(*page);
                    const std::string saved = ini_get(ini, "input", "mouse_cursor_speed");
                    if (c.saved)
                    {
                        EXPECT_NEAR(stored_number(saved), *c.saved, kind.tolerance);
                        EXPECT_NEAR(spin->get_value(), *c.saved, kind.tolerance);
                    } else
                    {
                        // The stored 0.5 is untouched and the spin shows its old text again.
                        EXPECT_EQ(saved, "0.5");
                        EXPECT_EQ(spin->get_value(), 0.5);
                        EXPECT_EQ(spin->get_text().raw(), shown);
                    }
                }
            }
        }
    });
    EXPECT_EQ(status, 0);
}

TEST(CommaDecimalLocale, AWholeNumberRowSavesTheNumberItShows)
{
    ASSERT_TRUE(display_ready);
    CommaSession session;
    ASSERT_TRUE(session.locale_built) << "localedef built no comma locale";
    // PULSE_SERVER names a socket path that does not exist inside the session folder.
    ScopedEnv pulse("PULSE_SERVER", "unix:" + session.dir / "no-sound-server");

    // Typed after a row's whole number `base`, and how much more it then shows.
    struct Case
    {
        std::string fraction;
        int more;
    };
    // With base 6: "6,6" and "6.6" show 7, "6,4" shows 6, and "6,5" also shows 6, so a half is not
    // rounded up. With base 36, "36,5" shows 36.
    const Case cases[] = {{",6", 1}, {".6", 1}, {",4", 0}, {",5", 0}};

    // One whole-number spin of each kind of page, and what the programs that
    // read its setting read from the files.
    using Reads = std::vector<std::optional<std::string>>;
    // Reads a shell setting both as the shell's INI reader sees it and from the JSON file. A file
    // that lacks it gives nullopt, which fails the comparison with the shown number.
    const auto shell_reads = [&session](const char *section, const char *key) {
        SettingsDocument doc;
        std::optional<std::string> json;
        if (parse_json_config_file(session.json(), doc) && doc.sections.count(section) &&
            doc.sections[section].count(key))
            json = doc.sections[section][key];
        return Reads{zd_test::wf_config_value(session.shell_ini(), section, key), json};
    };
    struct Row
    {
        const char *name;
        int base;
        std::function<std::unique_ptr<Gtk::Widget>()> open;
        std::function<Gtk::SpinButton *(Gtk::Widget&)> spin;
        std::function<void(Gtk::Widget&)> flush;
        std::function<Reads()> saved;
    };
    // For pages whose spin saves at once, with no debouncer to flush.
    const auto no_flush = [](Gtk::Widget&) {};
    const Row rows[] = {
        {"plugin page", 6,
            [] { return std::make_unique<PluginPage>(ConfigDomain::compositor, "input", "Input",
                "", "General"); },
            [](Gtk::Widget& page) {
                return plugin_spin(static_cast<PluginPage&>(page), "kb_repeat_rate");
            },
            [](Gtk::Widget& page) { static_cast<PluginPage&>(page).debouncer.flush(); },
            [&] { return Reads{zd_test::wf_config_value(session.ini(), "input",
                "kb_repeat_rate")}; }},
        {"plain-language page", 6,
            [] { return std::make_unique<FriendlyPage>(*find_curated_page_spec("keyboard")); },
            [](Gtk::Widget& page) {
                return friendly_spin(static_cast<FriendlyPage&>(page),
                    "Repeat speed (keys per second)");
            },
            [](Gtk::Widget& page) { static_cast<FriendlyPage&>(page).debouncer.flush(); },
            [&] { return Reads{zd_test::wf_config_value(session.ini(), "input",
                "kb_repeat_rate")}; }},
        {"Desktop page", 6, [] { return std::make_unique<DesktopPage>(); },
            [](Gtk::Widget& page) { return static_cast<DesktopPage&>(page).across_spin; },
            no_flush,
            [&] { return Reads{zd_test::wf_config_value(session.ini(), "core", "vwidth")}; }},
        {"Panel page", 36, [] { return std::make_unique<PanelPage>(); },
            [](Gtk::Widget& page) { return static_cast<PanelPage&>(page).thickness_spin; },
            [](Gtk::Widget& page) { static_cast<PanelPage&>(page).flush_pending_save(true); },
            [&] { return shell_reads("panel", "minimal_height"); }},
        {"Dock page", 36, [] { return std::make_unique<DockPage>(); },
            [](Gtk::Widget& page) { return static_cast<DockPage&>(page).icon_height_spin; },
            no_flush, [&] { return shell_reads("dock", "icon_height"); }},
        {"Network page", 36, [] { return std::make_unique<NetworkPage>(); },
            [](Gtk::Widget& page) { return static_cast<NetworkPage&>(page).icon_size_spin; },
            no_flush, [&] { return shell_reads("panel", "network_icon_size"); }},
        {"Sound page", 6, [] { return std::make_unique<SoundPage>(); },
            [](Gtk::Widget& page) { return static_cast<SoundPage&>(page).channels_spin; },
            no_flush, [&] { return shell_reads("panel", "volume_out_channels"); }},
    };

    // How the value gets into a row's spin, and the whole number it shows.
    struct Step
    {
        std::string what;
        std::function<void(Gtk::SpinButton&, Gtk::Widget& elsewhere)> enter;
        int shown;
        // Whether the spin then holds the number it shows.
        bool holds_shown;
    };
    // Each row gets eight typed steps (four fractions, each finished with Enter and by leaving)
    // plus one set_value step, nine in all.
    const auto steps_for = [&cases](const Row& row) {
        std::vector<Step> steps;
        for (const Case& c : cases)
        {
            for (Finish finish : {Finish::enter, Finish::leave})
            {
                // For example, base 36 with ",6" types "36,6" and expects 37 to be shown.
                const std::string typed = std::to_string(row.base) + c.fraction;
                steps.push_back({"\"" + typed + "\"" +
                        (finish == Finish::enter ? " and Enter" : " and focus left"),
                    [typed, finish](Gtk::SpinButton& spin, Gtk::Widget& elsewhere) {
                        type_into(spin, elsewhere, typed, finish);
                    },
                    row.base + c.more, true});
            }
        }
        // Whatever sets a fraction, the row saves what it shows.
        steps.push_back({"set to a fraction",
            [base = row.base](Gtk::SpinButton& spin, Gtk::Widget&) { spin.set_value(base + 0.7); },
            row.base + 1, false});
        // The last step sets base + 0.7, such as 36.7, and expects base + 1 to be shown and saved.
        return steps;
    };

    const int status = session.run([&] {
        for (const Row& row : rows)
        {
            for (const Step& step : steps_for(row))
            {
                SCOPED_TRACE(std::string(row.name) + ": " + step.what);
                // All three files are removed and the store reloaded, so any value read back was
                // saved by this step alone.
                for (const std::string& file : {session.ini(), session.shell_ini(),
                         session.json()})
                    std::filesystem::remove(file);
                config_store().load_configs();
                PageOnScreen screen(row.open());
                Gtk::Widget& page = *screen.page;
                ASSERT_TRUE(zd_test::wait_until([&] { return page.get_mapped(); }));
                Gtk::SpinButton *spin = row.spin(page);
                ASSERT_NE(spin, nullptr);

                step.enter(*spin, screen.elsewhere);
                row.flush(page);
                const std::string whole = std::to_string(step.shown);
                EXPECT_EQ(spin->get_text().raw(), whole);
                // After set_value the spin may still hold the fraction, so for that step only the
                // text and the files are checked.
                if (step.holds_shown)
                {
                    EXPECT_EQ(spin->get_value(), step.shown);
                }
                // Every reader must see the whole number the spin shows, such as "37", never a
                // fraction or a comma.
                for (const auto& saved : row.saved())
                    EXPECT_EQ(saved, whole);
            }
        }
    });
    EXPECT_EQ(status, 0);
}
} // namespace
