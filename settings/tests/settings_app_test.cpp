// The settings window in-process on the headless display, over the sidebar
// metadata fixtures: rows and headers, search, page routing and the registry.
#include "settings/app_css.hpp"
#include "settings/locked_save.hpp"
#include "settings/curated/friendly_page.hpp"
#include "settings/appearance/panel/panel_page.hpp"
#include "settings/appearance/theme_page/theme_page.hpp"
#include "settings/plugin/plugin_page.hpp"
#include "settings/settings_app.hpp"
#include "settings/startup/startup_page.hpp"
#include "settings/tests/window_test_support.hpp"
#include "settings/window_rules.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/edit_lock_holder.hpp"
#include "tests/support/headless_display.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/widget_tree.hpp"
#include "shell/storage/ini_file.hpp"
#include "settings/appearance/panel/dock_page.hpp"
#include "settings/appearance/panel/network_page.hpp"
#include "settings/desktop/page/desktop_page.hpp"
#include "settings/display/page/display_page.hpp"
#include "settings/session/lock_page.hpp"
#include "settings/session/session_page.hpp"
#include "settings/sound/sound_page.hpp"

#include <unistd.h>

#include <gdkmm/display.h>
#include <gdkmm/frameclock.h>
#include <gdkmm/monitor.h>
#include <glibmm/main.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/entry.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/settings.h>
#include <gtkmm/spinbutton.h>
#include <gtkmm/text.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace zd_settings
{
namespace
{
using zd_test::collect;
using namespace std::chrono_literals;

// A first monitor smaller than the largest window, so its size shows.
const bool display_ready =
    zd_test::use_headless_display({.width = 1024, .height = 768, .check_widgets = true});

// The fixture configuration: a panel theme with a style sheet of its own, and
// the icon every theme needs.
std::unique_ptr<window_test::FixtureConfig> make_fixture_config()
{
    auto config = std::make_unique<window_test::FixtureConfig>();
    const std::string share = config->home() / ".local/share/zd-shell";
    std::filesystem::create_directories(share + "/themes");
    std::filesystem::create_directories(share + "/icons");
    window_test::write_text(share + "/themes/ocean.css",
        "/* zd-shell-theme: name=Ocean; era=modern */\nwindow { background-color: #102030; }\n");
    window_test::write_text(share + "/icons/zandre.svg", "<svg/>\n");
    return config;
}

// The fixture configuration, exported for the whole run and put back after.
class ConfigEnvironment : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        config = make_fixture_config();
        env = config->export_environment();
        route_config_log_to_stderr();
    }

    void TearDown() override
    {
        env.clear();
        config.reset();
    }

    std::unique_ptr<window_test::FixtureConfig> config;
    std::vector<std::unique_ptr<window_test::ScopedEnv>> env;
};

const bool config_ready = [] {
    ::testing::AddGlobalTestEnvironment(new ConfigEnvironment);
    return true;
}();

std::set<std::string> visible_rows(const SettingsApp& app)
{
    std::set<std::string> names;
    for (int i = 0; auto *row = app.sidebar->get_row_at_index(i); ++i)
        if (row->get_visible())
            names.insert(row->get_name());
    return names;
}

std::string selected_row(const SettingsApp& app)
{
    auto *row = app.sidebar->get_selected_row();
    return row ? std::string(row->get_name()) : std::string();
}

// The page a stack child's scroller holds (through its viewport, if any).
Gtk::Widget *page_in(const SettingsApp& app, const std::string& name)
{
    auto *scroller = dynamic_cast<Gtk::ScrolledWindow*>(app.stack->get_child_by_name(name));
    if (!scroller)
        return nullptr;
    Gtk::Widget *child = scroller->get_child();
    if (child && !dynamic_cast<Gtk::Box*>(child) && !dynamic_cast<Gtk::Label*>(child))
        child = child->get_first_child();
    return child;
}

// Each case opens a window of its own over files of its own, as a user
// starting the program does: nothing one case changes (window size, search,
// open page, saved values) reaches another.
class SettingsWindow : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        config_ = make_fixture_config();
        env_ = config_->export_environment();
        app = SettingsApp::create();
        app->register_application();
        app->activate();
        ASSERT_TRUE(zd_test::wait_until([] { return app->window && app->window->get_mapped(); }));
    }

    void TearDown() override
    {
        // Closed the way a user closes it, in the application's own run:
        // only its end lets go of what registering took (the exported
        // actions hold the application).
        Glib::signal_idle().connect_once([] {
            if (app->window)
                app->window->close();
        });
        char name[] = "zd-settings";
        char *argv[] = {name, nullptr};
        app->run(1, argv);
        app.reset();
        env_.clear();
        config_.reset();
    }

    void type_search(const std::string& text)
    {
        app->search_entry->set_text(text);
        // The entry reports a change after its short typing delay.
        ASSERT_TRUE(zd_test::wait_until([&] { return app->search_text == text; }));
    }

    static Glib::RefPtr<SettingsApp> app;

  private:
    std::unique_ptr<window_test::FixtureConfig> config_;
    std::vector<std::unique_ptr<window_test::ScopedEnv>> env_;
};

Glib::RefPtr<SettingsApp> SettingsWindow::app;

TEST_F(SettingsWindow, OpensOnThePanelPageWithEveryRow)
{
    ASSERT_NE(app->window, nullptr);
    EXPECT_EQ(app->exit_status, 0);
    EXPECT_EQ(std::string(app->window->get_title()), "Settings");
    EXPECT_TRUE(app->window->has_css_class("zd-settings"));
    // 9/10 of the 1024x768 monitor; the sidebar follows the default width.
    int width = 0, height = 0;
    app->window->get_default_size(width, height);
    EXPECT_EQ(width, 921);
    EXPECT_EQ(height, 691);
    Gtk::Widget *sidebar_box = app->search_entry->get_parent();
    const auto sidebar_width = [&] {
        int w = 0, h = 0;
        sidebar_box->get_size_request(w, h);
        return w;
    };
    EXPECT_EQ(sidebar_width(), 220);
    app->window->set_default_size(700, height);
    EXPECT_EQ(sidebar_width(), 180);
    app->window->set_default_size(1080, height);
    EXPECT_EQ(sidebar_width(), 260);
    app->window->set_default_size(width, height);

    EXPECT_EQ(selected_row(*app), "panel");
    EXPECT_EQ(std::string(app->stack->get_visible_child_name()), "panel");
    ASSERT_NE(app->panel_page, nullptr);
    EXPECT_EQ(page_in(*app, "panel"), app->panel_page.get());

    EXPECT_EQ(app->section_entries.size(), 10u);
    // The sidebar's count is written before the first page shows, and the
    // panel page's load wipes old messages.
    EXPECT_EQ(app->status_label->get_text(), "");
    app->populate_sidebar();
    EXPECT_EQ(app->status_label->get_text(),
        "10 plugins in sidebar · Everyday tasks on top · search filters the list");

    std::vector<std::string> headers;
    for (auto *row : app->header_rows)
    {
        headers.push_back(row->get_name());
        EXPECT_FALSE(row->get_selectable());
    }

    EXPECT_EQ(headers, (std::vector<std::string> {"grp:Connect", "grp:Alerts & Sound",
        "grp:Look & Feel", "grp:Windows & Workspaces", "grp:Input & Devices", "grp:System",
        "hdr:General", "hdr:Shell", "hdr:Effects", "hdr:Window Management", "hdr:Utility",
        "hdr:Other", "hdr:Arcade", "hdr:Games"}));
    EXPECT_EQ(app->rows_by_name.size(), 16u + 10u);
    EXPECT_EQ(app->rows_by_name.count("users"), 0u);
    EXPECT_EQ(app->rows_by_name.count("s:panel"), 0u);
    EXPECT_EQ(app->rows_by_name.count("w:output:HDMI-A-1"), 0u);
    // Every page of the catalogue waits in the stack; the sections do not yet.
    EXPECT_NE(app->stack->get_child_by_name("keyboard"), nullptr);
    EXPECT_EQ(app->stack->get_child_by_name("users"), nullptr);
    EXPECT_EQ(visible_rows(*app).size(), app->rows_by_name.size() + headers.size());
}

TEST_F(SettingsWindow, SearchFiltersRowsAndHeaders)
{
    const std::set<std::string> wifi = {"grp:Connect", "network", "hdr:Utility", "w:netmon"};
    type_search("wifi");
    EXPECT_EQ(visible_rows(*app), wifi);
    type_search("WIFI");
    EXPECT_EQ(visible_rows(*app), wifi);
    type_search("displ");
    EXPECT_EQ(visible_rows(*app), (std::set<std::string> {"grp:Look & Feel", "display"}));
    type_search("results shown");
    EXPECT_EQ(visible_rows(*app), (std::set<std::string> {"hdr:Shell", "s:launcher"}));
    type_search("no such setting");
    EXPECT_EQ(visible_rows(*app), std::set<std::string> {});
    type_search("");
    EXPECT_EQ(visible_rows(*app).size(), app->rows_by_name.size() + app->header_rows.size());
}

TEST_F(SettingsWindow, SectionPagesAreMadeOnceAndReloadedOnEveryShow)
{
    app->show_page("w:core");
    EXPECT_EQ(std::string(app->stack->get_visible_child_name()), "w:core");
    ASSERT_EQ(app->section_pages.count("w:core"), 1u);
    PluginPage *page = app->section_pages["w:core"].get();
    EXPECT_EQ(page_in(*app, "w:core"), page);
    EXPECT_EQ(page->status_label(), app->status_label);

    // A value changed behind the page's back shows after the next show.
    std::string error;
    ASSERT_TRUE(config_store().set_compositor_option("core", "vwidth", "7", &error)) << error;
    app->show_page("w:core");
    EXPECT_EQ(app->section_pages["w:core"].get(), page);
    std::vector<Gtk::SpinButton*> spins;
    collect(*page, spins);
    ASSERT_EQ(spins.size(), 1u);
    EXPECT_EQ(spins[0]->get_value_as_int(), 7);
    config_store().revert_option("core", "vwidth");

    // Unknown sections and pages change nothing.
    const auto pages = app->section_pages.size();
    app->show_page("w:nothing");
    app->show_page("users");
    app->show_page("s:panel");
    EXPECT_EQ(app->section_pages.size(), pages);
    EXPECT_EQ(std::string(app->stack->get_visible_child_name()), "w:core");
}

// Whether any spin button of the page shows `value`.
bool shows_number(Gtk::Widget *page, int value)
{
    std::vector<Gtk::SpinButton*> spins;
    if (page)
        collect(*page, spins);
    return std::any_of(spins.begin(), spins.end(),
        [&](Gtk::SpinButton *spin) { return spin->get_value_as_int() == value; });
}

TEST_F(SettingsWindow, RegistryCreatesEachPageOnceAndHandsItTheStatusLine)
{
    const std::string shell_ini = std::getenv("ZD_SHELL_CONFIG_FILE");
    const auto shell_value = [shell_ini](const char *section, const char *key, const char *value) {
        return [=] {
            std::string error;
            EXPECT_TRUE(ini_set_value(shell_ini, section, key, value, &error)) << error;
        };
    };
    const auto mark_status = [] { app->status_label->set_text("left by another page"); };
    const auto status_cleared = [](Gtk::Widget*) { return app->status_label->get_text() == ""; };
    struct Case
    {
        std::string id;
        std::function<Gtk::Widget*()> page;
        // The status line the page was handed; null when it cannot be read
        // from outside (the page then shows it by clearing it on a reload).
        std::function<Gtk::Label*()> status;
        // Done behind the page's back before it is shown again, and what the
        // page shows when it was reloaded; empty for pages kept as they were.
        std::function<void()> change;
        std::function<bool(Gtk::Widget*)> reloaded;
    };
    std::vector<Gtk::Widget*> session_rows_before;
    const Case cases[] = {
        {"keyboard", [] { return app->curated_pages.count("keyboard") ?
                                 app->curated_pages["keyboard"].get() : nullptr; },
         [] { return app->curated_pages["keyboard"]->status_label(); }, {}, {}},
        {"theme", [] { return app->theme_page.get(); },
         [] { return app->theme_page->status_label(); }, {}, {}},
        {"startup", [] { return app->startup_page.get(); },
         [] { return app->startup_page->status_label(); }, {}, {}},
        {"display", [] { return app->display_page.get(); },
         [] { return app->display_page->status_label(); }, {}, {}},
        {"lock", [] { return app->lock_page.get(); },
         [] { return app->lock_page->status_label(); }, {}, {}},
        {"panel", [] { return app->panel_page.get(); },
         [] { return app->panel_page->status_label(); }, mark_status, status_cleared},
        {"network", [] { return app->network_page.get(); },
         [] { return app->network_page->status_label(); }, mark_status, status_cleared},
        {"desktop", [] { return app->desktop_page.get(); },
         [] { return app->desktop_page->status_label(); }, mark_status, status_cleared},
        {"dock", [] { return app->dock_page.get(); }, [] { return app->dock_page->status_label(); },
         shell_value("dock", "icon_height", "33"),
         [](Gtk::Widget *page) { return shows_number(page, 33); }},
        {"sound", [] { return app->sound_page.get(); },
         [] { return app->sound_page->status_label(); },
         shell_value("panel", "volume_out_channels", "5"),
         [](Gtk::Widget *page) { return shows_number(page, 5); }},
        {"session", [] { return app->session_page.get(); },
         [] { return app->session_page->status_label(); },
         [&] {
             session_rows_before.clear();
             collect(*app->session_page, session_rows_before);
         },
         // Its rows are built again from the saved actions.
         [&](Gtk::Widget *page) {
             std::vector<Gtk::Widget*> rows;
             collect(*page, rows);
             return rows != session_rows_before;
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        // The panel page is made with the window.
        if (c.id != "panel")
        {
            EXPECT_EQ(c.page(), nullptr);
        }
        app->show_page(c.id);
        Gtk::Widget *page = c.page();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page_in(*app, c.id), page);
        EXPECT_EQ(std::string(app->stack->get_visible_child_name()), c.id);
        if (c.status)
        {
            EXPECT_EQ(c.status(), app->status_label);
        }

        app->show_page("w:core");
        if (c.change)
            c.change();
        else
            mark_status();
        app->show_page(c.id);
        EXPECT_EQ(c.page(), page);
        EXPECT_EQ(page_in(*app, c.id), page);
        if (c.reloaded)
        {
            EXPECT_TRUE(c.reloaded(page));
        }
    }

    // The theme and panel pages make the window's CSS follow what they apply.
    EXPECT_TRUE(app->theme_page->on_theme_changed);
    EXPECT_TRUE(app->panel_page->on_panel_changed);
}

// Every spin button of every page: text that is no number leaves the value
// as it was and shows it again, where GTK alone would take a 0 (clamped to
// the lower end) or the number in front of the rest.
TEST_F(SettingsWindow, EverySpinButtonKeepsItsValueForTextThatIsNoNumber)
{
    std::vector<std::string> ids = {"panel", "dock", "network", "desktop", "sound", "display",
        "lock", "session", "startup", "theme", "w:core"};
    for (const auto& spec : curated_page_specs())
        ids.push_back(spec.id);
    // Pages known to hold spin buttons with the fixtures.
    const std::set<std::string> with_spins = {"panel", "dock", "network", "desktop", "sound",
        "w:core"};

    for (const auto& id : ids)
    {
        SCOPED_TRACE(id);
        app->show_page(id);
        Gtk::Widget *page = page_in(*app, id);
        ASSERT_NE(page, nullptr);
        std::vector<Gtk::SpinButton*> spins;
        collect(*page, spins);
        if (with_spins.count(id))
        {
            EXPECT_FALSE(spins.empty());
        }
        for (auto *spin : spins)
        {
            const double value = spin->get_value();
            const std::string shown = spin->get_text();
            const double upper = spin->get_adjustment()->get_upper();
            int changes = 0;
            auto counted = spin->signal_value_changed().connect([&changes] { ++changes; });
            const std::string far_end = std::to_string(upper == value ?
                spin->get_adjustment()->get_lower() : upper) + "x";
            for (const std::string& typed : {std::string("abc"), far_end, std::string("1,2,3")})
            {
                spin->set_text(typed);
                std::vector<Gtk::Text*> fields;
                collect(*spin, fields);
                for (auto *field : fields)
                    g_signal_emit_by_name(field->gobj(), "activate");
                EXPECT_EQ(spin->get_value(), value) << typed;
                EXPECT_EQ(spin->get_text().raw(), shown) << typed;
            }
            counted.disconnect();
            EXPECT_EQ(changes, 0);
        }
    }
}

TEST_F(SettingsWindow, APanelThemeSaveRestylesTheWindow)
{
    app->show_page("panel");
    PanelPage& panel = *app->panel_page;
    const auto saved = [&] {
        return zd_test::wait_until([&] { return !panel.save_timer.connected(); });
    };
    const auto before = app_css_providers();
    guint ocean = GTK_INVALID_LIST_POSITION;
    for (std::size_t i = 0; i < panel.themes.size(); ++i)
        if (panel.themes[i].id == "ocean")
            ocean = static_cast<guint>(i);
    ASSERT_NE(ocean, GTK_INVALID_LIST_POSITION);
    panel.theme_dropdown->set_selected(ocean);
    ASSERT_TRUE(saved());

    const auto after = app_css_providers();
    EXPECT_NE(after, before);
    ASSERT_FALSE(after.empty());
    EXPECT_NE(after.back()->to_string().find("rgb(16,32,48)"), std::string::npos)
        << after.back()->to_string();

    // A save that changes no theme leaves the window's sheets alone.
    panel.schedule_live_save();
    ASSERT_TRUE(saved());
    EXPECT_EQ(app_css_providers(), after);
}

TEST_F(SettingsWindow, RequestedPagesOpenWhereTheyLead)
{
    struct Case
    {
        std::string name, search_before, visible, selected;
    };
    const Case cases[] = {
        {"keyboard", "", "keyboard", "keyboard"},
        // A section by name: the search is cleared so its row can be seen.
        {"core", "no such setting", "w:core", "w:core"},
        {"s:launcher", "", "s:launcher", "s:launcher"},
        // An alias shows its page with no row selected.
        {"background", "", "desktop", ""},
        {"output:DP-1", "", "display", "display"},
        {"nonsense", "", "display", "display"},
        {"w:missing", "", "display", "display"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (!c.search_before.empty())
            type_search(c.search_before);
        app->open_requested_page(c.name);
        EXPECT_EQ(std::string(app->stack->get_visible_child_name()), c.visible);
        EXPECT_EQ(selected_row(*app), c.selected);
        EXPECT_EQ(app->search_text, "");
        EXPECT_EQ(std::string(app->search_entry->get_text()), "");
    }

    EXPECT_TRUE(app->rows_by_name.at("w:core")->get_visible());
}

TEST_F(SettingsWindow, HeaderRowsOpenNothing)
{
    app->show_page("sound");
    for (auto *row : app->header_rows)
        app->sidebar->select_row(*row);
    EXPECT_EQ(std::string(app->stack->get_visible_child_name()), "sound");
}

// Real key presses: wtype's virtual keyboard through the compositor and
// GTK's own key handling. A press the compositor sent before this client
// took the new keyboard is lost without effect, and sent again.
//
// GTK hides the focus ring by a timer of its own a few seconds after it was
// last shown, which a loaded machine can take between a press and its
// release, or between a release and the test's next look. The ring is read
// once every handler of the release has run (GTK hides it there for a key
// that left the focus where it was), and whatever hides it afterwards but
// that timer counts as not drawn.
class KeyPresses : public sigc::trackable
{
  public:
    explicit KeyPresses(Gtk::Window& window) : window_(window)
    {
        counter_ = Gtk::EventControllerKey::create();
        counter_->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
        counter_->signal_key_pressed().connect(
            [this](guint, guint, Gdk::ModifierType) {
                ++pressed_;
                return false;
            }, false);
        // Read while the window has the keyboard (once wtype has gone it
        // has none, and GTK draws no focus at all), ahead of any timer.
        counter_->signal_key_released().connect([this](guint, guint, Gdk::ModifierType) {
            Glib::signal_idle().connect_once(sigc::track_obj([this] {
                Gtk::Widget *focus = window_.get_focus();
                ring_drawn_ = focus && (focus->get_state_flags() & Gtk::StateFlags::FOCUS_VISIBLE) ==
                    Gtk::StateFlags::FOCUS_VISIBLE;
                hidden_since_ = false;
                ++released_;
            }, *this), Glib::PRIORITY_HIGH);
        });
        window_.add_controller(counter_);
        visible_changed_ = window_.property_focus_visible().signal_changed().connect([this] {
            GSource *source = g_main_current_source();
            const char *by = source ? g_source_get_name(source) : nullptr;
            if (!window_.get_focus_visible() && !(by && std::string(by) == "[gtk] unset_focus_visible"))
                hidden_since_ = true;
        });
    }

    // Whether the focused widget showed its focus ring once the last key
    // had been let go, and nothing but GTK's timer has hidden it since.
    bool ring_drawn() const
    {
        return ring_drawn_ && !hidden_since_;
    }

    ~KeyPresses()
    {
        visible_changed_.disconnect();
        window_.remove_controller(counter_);
    }

    // Presses and releases one key (an XKB name such as "Down", or
    // "Shift+" and a name) once, and returns once the window has had the
    // release: GTK draws the focus ring as the key is let go.
    bool press(const std::string& key)
    {
        std::vector<std::string> args = {"/usr/bin/wtype", "-s", "200"};
        // wtype's own key map has one level: the shifted name is sent as is.
        if (key.rfind("Shift+", 0) == 0)
            args.insert(args.end(), {"-M", "shift", "-k", key.substr(6), "-m", "shift"});
        else
            args.insert(args.end(), {"-k", key});
        std::vector<std::string> env;
        for (char **var = environ; *var; ++var)
            env.emplace_back(*var);
        const auto deadline = std::chrono::steady_clock::now() + zd_test::event_deadline;
        while (std::chrono::steady_clock::now() < deadline)
        {
            const int before = pressed_, released_before = released_;
            zd_test::ChildProgram wtype("/dev/null", "/dev/null");
            if (!wtype.start(args, env))
                return false;
            int status = -2;
            if (!zd_test::wait_until([&] { return (status = wtype.wait_exit(0ms)) != -2; },
                    zd_test::event_deadline) || status != 0)
                return false;
            // Whatever the compositor sent is here after a round trip.
            window_.get_display()->sync();
            while (g_main_context_iteration(nullptr, FALSE))
            {
            }
            if (pressed_ > before)
                return zd_test::wait_until([&] { return released_ > released_before; },
                    zd_test::event_deadline);
        }

        return false;
    }

  private:
    Gtk::Window& window_;
    Glib::RefPtr<Gtk::EventControllerKey> counter_;
    sigc::connection visible_changed_;
    int pressed_ = 0;
    int released_ = 0;
    bool ring_drawn_ = false;
    bool hidden_since_ = false;
};

// The name of the sidebar row that has the keyboard focus; "search" for the
// search field, "" for anything else.
std::string focused_row(const SettingsApp& app)
{
    Gtk::Widget *focus = app.window->get_focus();
    if (!focus)
        return {};
    if (focus == app.search_entry || focus->is_ancestor(*app.search_entry))
        return "search";
    auto *row = dynamic_cast<Gtk::ListBoxRow*>(focus);
    return row && row->get_parent() == app.sidebar ? std::string(row->get_name()) : std::string();
}

// The shown rows that open a page, in list order.
std::vector<std::string> shown_page_rows(const SettingsApp& app)
{
    std::vector<std::string> shown;
    for (int i = 0; auto *row = app.sidebar->get_row_at_index(i); ++i)
        if (row->get_visible() && row->get_selectable())
            shown.push_back(row->get_name());
    return shown;
}

TEST_F(SettingsWindow, DownAndUpMoveOneShownRowAndReturnOpensIt)
{
    app->open_requested_page("panel");
    type_search("work");
    // Both halves of the list, headers left out.
    const std::vector<std::string> matches = {"network", "workspaces", "w:core", "w:netmon"};
    ASSERT_EQ(shown_page_rows(*app), matches);

    app->search_entry->grab_focus();
    app->window->set_focus_visible(false);
    KeyPresses keys(*app->window);
    struct Step
    {
        std::string key, focused;
    };
    std::vector<Step> steps;
    for (const auto& name : matches)
        steps.push_back({"Down", name});
    // Down stays on the last row; Up walks back to the search field.
    steps.push_back({"Down", matches.back()});
    for (auto it = matches.rbegin() + 1; it != matches.rend(); ++it)
        steps.push_back({"Up", *it});
    steps.push_back({"Up", "search"});
    steps.push_back({"Down", matches[0]});
    steps.push_back({"Down", matches[1]});
    for (std::size_t i = 0; i < steps.size(); ++i)
    {
        SCOPED_TRACE("press " + std::to_string(i + 1) + ": " + steps[i].key);
        ASSERT_TRUE(keys.press(steps[i].key));
        EXPECT_EQ(focused_row(*app), steps[i].focused);
        EXPECT_TRUE(keys.ring_drawn());
        if (steps[i].focused == "search")
        {
            // Back where typing goes on: the text kept, none of it selected.
            int start = 0, end = 0;
            EXPECT_FALSE(app->search_entry->get_selection_bounds(start, end));
            EXPECT_EQ(std::string(app->search_entry->get_text()), "work");
        }
        // Moving opens nothing.
        EXPECT_EQ(selected_row(*app), "panel");
        EXPECT_EQ(std::string(app->stack->get_visible_child_name()), "panel");
    }

    ASSERT_TRUE(keys.press("Return"));
    EXPECT_EQ(selected_row(*app), matches[1]);
    EXPECT_EQ(std::string(app->stack->get_visible_child_name()), matches[1]);
    EXPECT_EQ(focused_row(*app), matches[1]);
    type_search("");
}

// The stack children whose page has been made (pages probe when first made).
std::set<std::string> made_pages(const SettingsApp& app)
{
    std::set<std::string> made;
    for (auto *child = app.stack->get_first_child(); child; child = child->get_next_sibling())
    {
        const std::string name = app.stack->get_page(*child)->get_name();
        if (!dynamic_cast<Gtk::Label*>(page_in(app, name)))
            made.insert(name);
    }
    return made;
}

// The farthest shown page row from `from` (step 1 down, -1 up) that fits in
// the list's view together with it, or `from` at the end; "" when `from` is
// no shown page row.
std::string a_page_away(const SettingsApp& app, const std::string& from, int step)
{
    std::vector<std::string> rows = shown_page_rows(app);
    if (step < 0)
        std::reverse(rows.begin(), rows.end());
    auto it = std::find(rows.begin(), rows.end(), from);
    if (it == rows.end())
        return {};
    const double page = app.sidebar->get_adjustment()->get_page_size();
    const Gtk::Allocation start = app.rows_by_name.at(from)->get_allocation();
    std::string to = std::next(it) == rows.end() ? from : *std::next(it);
    for (++it; it != rows.end(); ++it)
    {
        const Gtk::Allocation end = app.rows_by_name.at(*it)->get_allocation();
        const int top = std::min(start.get_y(), end.get_y());
        const int bottom = std::max(start.get_y() + start.get_height(),
            end.get_y() + end.get_height());
        if (bottom - top > page)
            break;
        to = *it;
    }
    return to;
}

// Every key in the list moves the focus as Down and Up do: over shown page
// rows only, opening nothing, ring drawn even after a click had hidden it.
TEST_F(SettingsWindow, ListKeysMoveOverShownPageRowsAndOnlyReturnOpens)
{
    app->open_requested_page("panel");
    type_search("");
    const std::vector<std::string> rows = shown_page_rows(*app);
    // Laid out again after the search: one row below the other.
    ASSERT_TRUE(zd_test::wait_until([&] {
        const auto y = [&](const std::string& name) {
            return app->rows_by_name.at(name)->get_allocation().get_y();
        };
        return std::adjacent_find(rows.begin(), rows.end(), [&](const auto& above,
            const auto& below) { return y(below) <= y(above); }) == rows.end();
    }));
    const std::string first = rows.front(), last = rows.back();
    // Found against the layout and focus as they are when the key comes.
    const std::string page_down = "a page down", page_up = "a page up", stays = "stays";
    // Rows either side of a group header.
    ASSERT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 3),
        (std::vector<std::string>{"network", "sound", "theme"}));
    // More than a row, less than the list.
    const auto page_down_from_sound = a_page_away(*app, "sound", 1);
    ASSERT_GT(std::find(rows.begin(), rows.end(), page_down_from_sound) - rows.begin(), 2);
    ASSERT_NE(page_down_from_sound, last);

    app->search_entry->grab_focus();
    KeyPresses keys(*app->window);
    const auto made = made_pages(*app);
    struct Step
    {
        std::string key, focused;
    };
    const Step steps[] = {
        {"Tab", "panel"},
        {"Home", first},
        {"Down", "sound"},
        {"Tab", "theme"},
        {"Shift+ISO_Left_Tab", "sound"},
        {"Page_Down", page_down},
        {"KP_Page_Down", page_down},
        {"End", last},
        {"Page_Down", last},
        {"KP_Page_Up", page_up},
        {"Escape", stays},
        {"KP_Home", first},
        {"Page_Up", first},
        {"KP_End", last},
    };
    std::string focused;
    for (const auto& step : steps)
    {
        std::string expected = step.focused;
        if (expected == page_down || expected == page_up)
            expected = a_page_away(*app, focused, expected == page_down ? 1 : -1);
        else if (expected == stays)
            expected = focused;
        SCOPED_TRACE(step.key + " to " + expected);
        app->window->set_focus_visible(false);
        ASSERT_TRUE(keys.press(step.key));
        focused = focused_row(*app);
        EXPECT_EQ(focused, expected);
        EXPECT_TRUE(keys.ring_drawn());
        EXPECT_EQ(selected_row(*app), "panel");
        EXPECT_EQ(std::string(app->stack->get_visible_child_name()), "panel");
        EXPECT_EQ(made_pages(*app), made);
    }

    app->window->set_focus_visible(false);
    ASSERT_TRUE(keys.press("Return"));
    EXPECT_EQ(selected_row(*app), last);
    EXPECT_EQ(std::string(app->stack->get_visible_child_name()), last);
    EXPECT_EQ(focused_row(*app), last);
    EXPECT_TRUE(keys.ring_drawn());

    // A header focused, as a click leaves it: Return opens nothing.
    app->rows_by_name.at("theme")->get_prev_sibling()->grab_focus();
    app->window->set_focus_visible(false);
    ASSERT_TRUE(keys.press("Return"));
    EXPECT_EQ(focused_row(*app), "grp:Look & Feel");
    EXPECT_EQ(selected_row(*app), last);
    EXPECT_EQ(std::string(app->stack->get_visible_child_name()), last);
    EXPECT_TRUE(keys.ring_drawn());
    ASSERT_TRUE(keys.press("Down"));
    EXPECT_EQ(focused_row(*app), "theme");

    // Escape in the search field clears the search.
    type_search("work");
    app->search_entry->grab_focus();
    app->window->set_focus_visible(false);
    ASSERT_TRUE(keys.press("Escape"));
    EXPECT_EQ(std::string(app->search_entry->get_text()), "");
    EXPECT_EQ(app->search_text, "");
    EXPECT_EQ(shown_page_rows(*app), rows);
    EXPECT_EQ(focused_row(*app), "search");
    EXPECT_TRUE(keys.ring_drawn());

    // The list entered and left with Tab while a search hides the selected
    // row: Shift+Tab in the field goes back past it (round to the page's
    // last control), Tab on the last shown row goes on into the page, and
    // Shift+Tab from there comes back at the first shown row, where Down and
    // Return work. Shift+Tab as a keyboard sends it: Shift held, and the key
    // Shift turns Tab into.
    app->open_requested_page("panel");
    // The page on screen and the stack's cross-fade over: until then Tab
    // finds the page's controls where the fade leaves them.
    ASSERT_TRUE(zd_test::wait_until([] {
        return app->panel_page && app->panel_page->get_mapped() &&
            !app->stack->get_transition_running();
    }));
    type_search("work");
    const std::vector<std::string> matches = shown_page_rows(*app);
    ASSERT_EQ(matches, (std::vector<std::string>{"network", "workspaces", "w:core", "w:netmon"}));
    // The list's scroller, or anything in it.
    const auto in_list = [] {
        Gtk::Widget *focus = app->window->get_focus();
        Gtk::Widget *scroller = app->search_entry->get_next_sibling();
        return focus && (focus == scroller || focus->is_ancestor(*scroller));
    };
    const auto in_panel_page = [] {
        Gtk::Widget *focus = app->window->get_focus();
        return focus && focus->is_ancestor(*app->panel_page);
    };
    app->search_entry->grab_focus();
    app->window->set_focus_visible(false);
    ASSERT_TRUE(keys.press("Shift+ISO_Left_Tab"));
    EXPECT_FALSE(in_list());
    EXPECT_TRUE(in_panel_page());
    // GTK's own move: it draws the ring as the key is let go.
    EXPECT_TRUE(keys.ring_drawn());

    app->search_entry->grab_focus();
    ASSERT_TRUE(keys.press("Down"));
    ASSERT_EQ(focused_row(*app), matches.front());
    ASSERT_TRUE(keys.press("End"));
    ASSERT_EQ(focused_row(*app), matches.back());
    ASSERT_TRUE(keys.press("Tab"));
    EXPECT_FALSE(in_list());
    EXPECT_TRUE(in_panel_page());
    app->window->set_focus_visible(false);
    ASSERT_TRUE(keys.press("Shift+ISO_Left_Tab"));
    EXPECT_EQ(focused_row(*app), matches.front());
    EXPECT_TRUE(keys.ring_drawn());
    ASSERT_TRUE(keys.press("Down"));
    EXPECT_EQ(focused_row(*app), matches[1]);
    EXPECT_TRUE(keys.ring_drawn());
    EXPECT_EQ(selected_row(*app), "panel");
    ASSERT_TRUE(keys.press("Return"));
    EXPECT_EQ(selected_row(*app), matches[1]);
    EXPECT_EQ(std::string(app->stack->get_visible_child_name()), matches[1]);
    EXPECT_EQ(focused_row(*app), matches[1]);
    type_search("");
}

// A search that matches no page: the list says so, and Tab and Shift+Tab
// pass it by, to controls that show their focus, instead of resting on the
// empty list.
TEST_F(SettingsWindow, AListWithNothingFoundSaysSoAndTheFocusPassesItBy)
{
    app->open_requested_page("panel");
    const auto nothing_found_shown = [] {
        for (auto *label : zd_test::find_all<Gtk::Label>(*app->sidebar))
            if (label->get_text() == "Nothing matches your search.")
                return label->get_mapped();
        return false;
    };
    const auto in_panel_page = [] {
        Gtk::Widget *focus = app->window->get_focus();
        return focus && focus->is_ancestor(*app->panel_page);
    };
    EXPECT_FALSE(nothing_found_shown());
    type_search("qqzx");
    ASSERT_EQ(shown_page_rows(*app), std::vector<std::string>{});
    EXPECT_TRUE(zd_test::wait_until(nothing_found_shown));

    // GTK moves the focus itself, and draws the ring as the key is let go.
    KeyPresses keys(*app->window);
    app->search_entry->grab_focus();
    app->window->set_focus_visible(false);
    ASSERT_TRUE(keys.press("Tab"));
    EXPECT_TRUE(in_panel_page());
    EXPECT_TRUE(keys.ring_drawn());
    // Back from the page's first control.
    app->search_entry->grab_focus();
    ASSERT_TRUE(app->panel_page->child_focus(Gtk::DirectionType::TAB_FORWARD));
    Gtk::Widget *first_control = app->window->get_focus();
    app->window->set_focus_visible(false);
    ASSERT_TRUE(keys.press("Shift+ISO_Left_Tab"));
    EXPECT_EQ(focused_row(*app), "search");
    EXPECT_TRUE(keys.ring_drawn());
    ASSERT_TRUE(keys.press("Tab"));
    EXPECT_EQ(app->window->get_focus(), first_control);
    EXPECT_EQ(selected_row(*app), "panel");
    EXPECT_EQ(std::string(app->stack->get_visible_child_name()), "panel");

    type_search("work");
    EXPECT_TRUE(zd_test::wait_until([&] { return !nothing_found_shown(); }));
    type_search("");
}

// The pages live until the application object goes, and go with it: a
// change still waiting to be merged is written after the window has closed,
// and its report reaches a status line that still exists (the sanitizer
// build sees any use of a freed one); one still waiting when the
// application goes is written then.
TEST(SettingsLifetime, ClosingTheWindowWritesPendingChanges)
{
    const char *config_file = std::getenv("ZANDRE_CONFIG_FILE");
    ASSERT_NE(config_file, nullptr);
    const std::string ini_path = config_file;
    auto app = SettingsApp::create();
    bool page_gone = false;
    Gtk::SpinButton *spin = nullptr;
    Glib::signal_idle().connect_once([&] {
        app->show_page("w:core");
        std::vector<Gtk::SpinButton*> spins;
        collect(*app->section_pages.at("w:core"), spins);
        EXPECT_EQ(spins.size(), 1u);
        if (!spins.empty())
        {
            spin = spins[0];
            spin->set_value(9);
        }
        // Typed, neither set nor left: written as the window closes.
        for (auto *entry : zd_test::find_all<Gtk::Entry>(*app->section_pages.at("w:core")))
        {
            if (entry->get_text() == "<super> KEY_Q")
                entry->set_text("<super> KEY_W");
        }
        app->section_pages.at("w:core")->signal_destroy().connect([&] { page_gone = true; });
        app->window->close();
    });
    char name[] = "zd-settings";
    char *argv[] = {name, nullptr};
    EXPECT_EQ(app->run(1, argv), 0);
    EXPECT_FALSE(page_gone);
    EXPECT_TRUE(zd_test::wait_until([&] {
        return app->section_pages.at("w:core")->debouncer.key.empty();
    }));
    EXPECT_NE(window_test::read_text(ini_path).find("vwidth = 9\n"), std::string::npos)
        << window_test::read_text(ini_path);
    EXPECT_EQ(std::string(app->status_label->get_text()), "Saved. Changes apply right away.");
    EXPECT_NE(window_test::read_text(ini_path).find("close_top_view = <super> KEY_W\n"),
        std::string::npos) << window_test::read_text(ini_path);

    ASSERT_NE(spin, nullptr);
    spin->set_value(7);
    app.reset();
    EXPECT_TRUE(page_gone);
    const std::string ini = window_test::read_text(ini_path);
    EXPECT_NE(ini.find("vwidth = 7\n"), std::string::npos) << ini;
}

// Runs the application to its end and returns what it said on standard
// error. A window that stays, or a program that never ends, fails the case:
// it is quit at the event deadline.
std::string run_until_it_ends(const Glib::RefPtr<SettingsApp>& app)
{
    auto stop = Glib::signal_timeout().connect_seconds([&] {
        app->quit();
        ADD_FAILURE() << "the program did not end by itself";
        return false;
    }, static_cast<unsigned>(zd_test::event_deadline.count() / 1000));
    char name[] = "zd-settings";
    char *argv[] = {name, nullptr};
    zd_test::StderrCapture capture;
    EXPECT_EQ(app->run(1, argv), 0);
    const std::string said = capture.text();
    stop.disconnect();
    return said;
}

// Closing the window while a Panel & Menu save waits for another process's
// lock: the window goes at once, and the program stays without it while the
// save has what is left of its wait; then the save is written, or, the lock
// held past the wait, standard error says it could not be.
TEST(SettingsLifetime, ClosingTheWindowWhileAPanelSaveWaitsGoesAtOnce)
{
    const char *shell_file = std::getenv("ZD_SHELL_CONFIG_FILE");
    ASSERT_NE(shell_file, nullptr);
    const std::string shell_ini = shell_file;
    for (const bool let_go : {true, false})
    {
        SCOPED_TRACE(let_go ? "let go once the window went" : "held past the wait");
        const std::string height = let_go ? "51" : "52";
        zd_test::EditLockHolder holder;
        ASSERT_TRUE(holder.holding());
        // Let go: far longer than any step of the test, even under load.
        const std::chrono::milliseconds limit = let_go ? 60s : 1500ms;
        const zd_test::ShortLockWait wait(limit);
        auto app = SettingsApp::create();
        std::chrono::steady_clock::duration close_took{};
        bool gone_at_once = false;
        const auto deadline = std::chrono::steady_clock::now() + zd_test::event_deadline;
        Glib::signal_timeout().connect([&] {
            if (!app->panel_page)
                return std::chrono::steady_clock::now() < deadline;
            if (app->panel_page->thickness_spin->get_value() != std::stoi(height))
                app->panel_page->thickness_spin->set_value(std::stoi(height));
            if (!app->panel_page->save_waiting())
                return std::chrono::steady_clock::now() < deadline;
            const auto start = std::chrono::steady_clock::now();
            app->window->close();
            close_took = std::chrono::steady_clock::now() - start;
            gone_at_once = !app->window->get_visible();
            if (let_go)
            {
                EXPECT_EQ(holder.let_go(), 0);
            }
            return false;
        }, 20);
        const std::string said = run_until_it_ends(app);

        EXPECT_TRUE(gone_at_once);
        EXPECT_LT(close_took, 1000ms);
        // The program ended once the save was settled, not before.
        EXPECT_FALSE(app->panel_page && app->panel_page->save_waiting());
        const std::string written = ini_get(shell_ini, "panel", "minimal_height");
        if (let_go)
        {
            EXPECT_EQ(written, height);
        } else
        {
            EXPECT_NE(written, height);
            EXPECT_NE(said.find(lock_busy_sentence()), std::string::npos) << said;
            EXPECT_EQ(holder.let_go(), 0);
        }
        app.reset();
    }
}

// A save that waited for the lock and ends after the window went says how
// it ended on standard error: here the Sound page's save finds a folder where
// its file was.
TEST(SettingsLifetime, ASaveThatEndsAfterTheWindowWentIsSaid)
{
    const char *shell_file = std::getenv("ZD_SHELL_CONFIG_FILE");
    ASSERT_NE(shell_file, nullptr);
    const std::string shell_ini = shell_file;
    const std::string aside = shell_ini + ".aside";
    zd_test::EditLockHolder holder;
    ASSERT_TRUE(holder.holding());
    const zd_test::ShortLockWait wait(60s);
    auto app = SettingsApp::create();
    bool closed = false;
    const auto deadline = std::chrono::steady_clock::now() + zd_test::event_deadline;
    Glib::signal_timeout().connect([&] {
        const bool in_time = std::chrono::steady_clock::now() < deadline;
        if (!app->sound_page)
        {
            app->show_page("sound");
            return in_time;
        }
        Gtk::SpinButton& channels = *app->sound_page->channels_spin;
        if (!app->sound_page->save_waiting())
        {
            channels.set_value(channels.get_value() == 3 ? 4 : 3);
            return in_time;
        }
        std::filesystem::rename(shell_ini, aside);
        std::filesystem::create_directory(shell_ini);
        app->window->close();
        closed = true;
        EXPECT_EQ(holder.let_go(), 0);
        return false;
    }, 20);
    const std::string said = run_until_it_ends(app);
    if (closed)
    {
        std::filesystem::remove(shell_ini);
        std::filesystem::rename(aside, shell_ini);
    }

    ASSERT_TRUE(closed);
    EXPECT_FALSE(app->sound_page->save_waiting());
    EXPECT_NE(said.find("zd-settings: We couldn't update the sound settings: "),
        std::string::npos) << said;
    app.reset();
}

TEST(SettingsActivation, DesktopGoneAtActivationExitsTwo)
{
    // The display is open already; only the socket the check looks for is gone.
    window_test::ScopedEnv display("WAYLAND_DISPLAY", "wayland-gone");
    char name[] = "zd-settings";
    char *argv[] = {name, nullptr};
    EXPECT_EQ(SettingsApp::run_window("core", argv), 2);
}

// Sets the first output's mode for as long as it lives, and waits until GTK
// sees the new size.
class OutputMode
{
  public:
    OutputMode(int width, int height)
    {
        set(width, height);
    }

    ~OutputMode()
    {
        set(1024, 768);
    }

    void set(int width, int height)
    {
        std::string error;
        EXPECT_TRUE(zd_test::current_headless_display()->command({"output", "HEADLESS-1", "mode",
            std::to_string(width) + "x" + std::to_string(height)}, nullptr, &error)) << error;
        EXPECT_TRUE(zd_test::wait_until([&] {
            auto monitors = Gdk::Display::get_default()->get_monitors();
            auto monitor = std::dynamic_pointer_cast<Gdk::Monitor>(monitors->get_object(0));
            Gdk::Rectangle geometry;
            if (monitor)
                monitor->get_geometry(geometry);
            return geometry.get_width() == width && geometry.get_height() == height;
        }));
    }
};

// Whether the window drew two more frames: laid out for what changed before.
bool drawn_again(Gtk::Window& window)
{
    auto clock = window.get_frame_clock();
    if (!clock)
        return false;
    const gint64 frame = clock->get_frame_counter();
    return zd_test::wait_until([&] {
        // An idle clock draws no frame of its own.
        window.queue_draw();
        return clock->get_frame_counter() >= frame + 2;
    });
}

// A folder or a FIFO at a user settings file: the window opens without
// waiting on the FIFO, the status line and the pages that need the file name
// it, and it stays as it was. The sentence wraps within the window's width on
// a small screen; the plain-language pages do not send anyone to Advanced
// for what is not there; a section asked for that may be in the file is not
// opened in silence.
TEST(SettingsActivation, AConfigurationThatCannotBeReadIsNamed)
{
    window_test::TempDir dir;
    const std::string folder = dir / "folder.ini";
    std::filesystem::create_directory(folder);
    const std::string fifo = dir / "fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A path of 180 characters with no place to break.
    std::string unbroken = dir / "";
    unbroken += std::string(180 - unbroken.size(), 'x');
    ASSERT_EQ(unbroken.size(), 180u);
    std::filesystem::create_directory(unbroken);
    struct Case
    {
        const char *variable;
        std::string path;
        std::string reason;
        std::string page;
        // What the status line says before the reason.
        std::string lead;
    };
    const Case cases[] = {
        // The pointer page reads only the compositor's file.
        {"ZANDRE_CONFIG_FILE", folder, "it is not a regular file", "mouse", ""},
        // A compositor section.
        {"ZANDRE_CONFIG_FILE", fifo, "it is not a regular file", "input",
         "Could not open “input”. "},
        {"ZD_SHELL_CONFIG_FILE", fifo, "it is not a regular file", "panel", ""},
        {"ZD_SHELL_CONFIG_FILE", unbroken, "it is not a regular file", "panel", ""},
    };
    const OutputMode small_screen(1024, 600);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path + " --page " + c.page);
        window_test::ScopedEnv file(c.variable, c.path);
        window_test::FifoWatchdog watchdog({fifo});
        auto app = SettingsApp::create();
        const bool compositor = c.variable == std::string("ZANDRE_CONFIG_FILE");
        app->requested_page = c.page;
        const std::string problem = "Could not read " + c.path + ": " + c.reason + ". Its "
            "settings are not shown and the file is left as it is.";
        std::string status, shown_page;
        int window_width = 0, status_lines = 0, status_right = 0;
        // Polled: pages may run the main loop while the window is being built.
        const auto deadline = std::chrono::steady_clock::now() + zd_test::event_deadline;
        Glib::signal_timeout().connect([&] {
            if (app->status_label)
                status = app->status_label->get_text();
            if (status.find(problem) == std::string::npos &&
                std::chrono::steady_clock::now() < deadline)
                return true;
            shown_page = app->stack->get_visible_child_name();
            EXPECT_TRUE(drawn_again(*app->window));
            window_width = app->window->get_width();
            status_lines = app->status_label->get_layout()->get_line_count();
            double x = 0, y = 0;
            if (app->status_label->translate_coordinates(*app->window, 0, 0, x, y))
                status_right = static_cast<int>(x) + app->status_label->get_width();
            if (compositor)
            {
                for (const auto& spec : curated_page_specs())
                    app->show_page(spec.id);
            }
            app->window->close();
            return false;
        }, 20);
        char name[] = "zd-settings";
        char *argv[] = {name, nullptr};
        EXPECT_EQ(app->run(1, argv), 0);
        EXPECT_FALSE(watchdog.stop()) << "waited on " << c.path;
        EXPECT_EQ(status, c.lead + problem);
        // Nothing else was opened in its place.
        EXPECT_EQ(shown_page, c.page == "input" ? "panel" : c.page);
        // Wrapped: the window fits the screen and the sentence the window.
        EXPECT_LE(window_width, 1024);
        EXPECT_GE(status_lines, 2);
        EXPECT_GT(status_right, 0);
        EXPECT_LE(status_right, window_width);

        // The plain-language pages say why they have no rows, and that
        // Advanced lacks the other options too.
        for (const auto& spec : compositor ? curated_page_specs() : std::vector<CuratedPageSpec>{})
        {
            SCOPED_TRACE(spec.id);
            ASSERT_TRUE(app->curated_pages.count(spec.id));
            std::vector<std::string> texts;
            for (auto *label : zd_test::find_all<Gtk::Label>(*app->curated_pages[spec.id]))
                texts.push_back(label->get_text());
            EXPECT_EQ(std::count(texts.begin(), texts.end(), problem), 1);
            EXPECT_EQ(std::count(texts.begin(), texts.end(), "The other options are not under "
                "Advanced either: " + c.path + " could not be read."), 1);
            EXPECT_EQ(std::count(texts.begin(), texts.end(),
                "Every other option is under Advanced at the bottom of the sidebar."), 0);
        }

        app.reset();
    }

    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_TRUE(std::filesystem::is_empty(unbroken));
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// The widest of `root` and its shown descendants reach to the right of
// `frame`'s left edge, with the widget that reaches farthest.
std::pair<int, std::string> right_edge(Gtk::Widget& root, Gtk::Widget& frame)
{
    std::pair<int, std::string> edge {0, ""};
    double x = 0, y = 0;
    if (root.get_mapped() && root.translate_coordinates(frame, 0, 0, x, y))
    {
        const int right = static_cast<int>(x) + root.get_width();
        std::string name = G_OBJECT_TYPE_NAME(root.gobj());
        if (auto *label = dynamic_cast<Gtk::Label*>(&root))
            name += " '" + std::string(label->get_text()) + "'";
        edge = {right, name};
    }
    for (auto *child = root.get_first_child(); child; child = child->get_next_sibling())
        edge = std::max(edge, right_edge(*child, frame));
    return edge;
}

// The desktop's larger text for as long as it lives: its text scaling
// factor reaches the toolkit as the font resolution, 96 dots per inch times
// the factor (in 1024ths), and every font of the window grows with it.
class TextScale
{
  public:
    explicit TextScale(double factor) : settings_(Gtk::Settings::get_default())
    {
        settings_->property_gtk_xft_dpi() = static_cast<int>(96 * 1024 * factor);
    }

    ~TextScale()
    {
        gtk_settings_reset_property(settings_->gobj(), "gtk-xft-dpi");
    }

  private:
    Glib::RefPtr<Gtk::Settings> settings_;
};

// Every page fits the view the window gives it at its default width on a
// small and a middling screen, at the desktop's usual and larger text sizes,
// so none is cut or scrolled sideways there:
// each page is shown and laid out for real, as a compositor that does not
// tile shows the window, and checked to the last shown widget, and its
// narrowest width (GTK gives each widget at least that) against the same
// view. The bar holds items of a third party's with long ids on every side.
TEST(SettingsActivation, EveryPageFitsTheWindowsDefaultWidth)
{
    const char *build_dir = std::getenv("ZD_BUILD_DIR");
    const std::string artefacts = std::string(build_dir ? build_dir : ".") + "/artefacts";
    std::filesystem::create_directories(artefacts);
    const std::string long_id = "separator.org.example.thirdparty.NetworkTrafficMeters";
    const std::string longer_id = "spacing.org.example.thirdparty.BatteryAndPowerDrawHistoryPanel";
    ASSERT_EQ(long_id.size(), 53u);
    ASSERT_EQ(longer_id.size(), 62u);
    window_test::TempDir dir;
    const std::string shell_ini = dir / "zd-shell.ini";
    window_test::write_text(shell_ini, "[panel]\nwidgets_left = " + longer_id + " clock\n"
        "widgets_center = " + long_id + "\nwidgets_right = volume " + longer_id + " " + long_id +
        "\n");
    window_test::ScopedEnv shell_file("ZD_SHELL_CONFIG_FILE", shell_ini);
    // Not the one the other tests saved the bar into (it wins over the INI).
    window_test::ScopedEnv json_file("ZD_SHELL_JSON_CONFIG", dir / "config.json");
    // Both larger text sizes on the small screen, where room is scarcest;
    // the largest on the middling one.
    const struct
    {
        int width, height;
        double text_factor;
    } screens[] = {{1024, 600, 1.0}, {1024, 600, 1.25}, {1024, 600, 1.5}, {1280, 800, 1.0},
        {1280, 800, 1.5}};
    for (const auto& [width, height, text_factor] : screens)
    {
        const std::string screen_name = std::to_string(width) + "x" + std::to_string(height) +
            "-text-" + std::to_string(static_cast<int>(text_factor * 100));
        SCOPED_TRACE(screen_name);
        const OutputMode screen(width, height);
        const TextScale text_scale(text_factor);
        const WindowSize size = default_window_size(width, height);
        auto app = SettingsApp::create();
        struct Fit
        {
            int view = 0;
            int narrowest = 0;
            std::pair<int, std::string> edge;
        };
        std::map<std::string, Fit> fits;
        int window_width = 0;
        std::size_t panel_rows = 0;
        Glib::signal_timeout().connect_once([&] {
            // Once the compositor shows the window.
            ASSERT_TRUE(zd_test::wait_until([&] { return app->window->get_mapped(); }));
            EXPECT_TRUE(drawn_again(*app->window));
            std::string error;
            EXPECT_TRUE(zd_test::wait_until([&] {
                return zd_test::current_headless_display()->command({"[title=\"^Settings$\"]",
                    "floating", "enable,", "resize", "set", std::to_string(size.width),
                    std::to_string(size.height), ",", "move", "position", "0", "0"}, nullptr,
                    &error);
            })) << error;
            // The compositor's border comes off the width it sets (the
            // window starts at the default width itself).
            EXPECT_TRUE(zd_test::wait_until([&] {
                return app->window->get_width() < size.width &&
                    app->window->get_width() > size.width - 10;
            })) << app->window->get_width();
            EXPECT_TRUE(drawn_again(*app->window));
            window_width = app->window->get_width();
            for (const auto& [name, row] : app->rows_by_name)
            {
                if (is_section_row_id(name))
                    continue;
                app->show_page(name);
                EXPECT_TRUE(drawn_again(*app->window)) << name;
                Gtk::Widget *view = app->stack->get_child_by_name(name);
                Gtk::Widget *page = page_in(*app, name);
                if (!view || !page)
                {
                    ADD_FAILURE() << "no page " << name;
                    continue;
                }
                Fit& fit = fits[name];
                fit.view = view->get_width();
                fit.edge = right_edge(*page, *view);
                int natural = 0, baseline = 0;
                page->measure(Gtk::Orientation::HORIZONTAL, -1, fit.narrowest, natural,
                    baseline, baseline);
            }
            // The sides of the bar, with the long names.
            app->show_page("panel");
            for (const auto& [zone, list] : app->panel_page->zone_lists)
                panel_rows += zd_test::find_all<Gtk::ListBoxRow>(*list).size();
            auto *view = dynamic_cast<Gtk::ScrolledWindow*>(app->stack->get_child_by_name("panel"));
            auto scroller = view->get_vadjustment();
            scroller->set_value(scroller->get_upper());
            EXPECT_TRUE(zd_test::wait_until([&] { return !app->stack->get_transition_running(); }));
            EXPECT_TRUE(drawn_again(*app->window));
            const std::string shot = artefacts + "/panel-page-" + screen_name + ".png";
            EXPECT_EQ(std::system(("timeout 30 grim -o HEADLESS-1 '" + shot + "'").c_str()), 0);
            std::cout << "screenshot: " << shot << "\n";
            app->window->close();
        }, 100);
        char name[] = "zd-settings";
        char *argv[] = {name, nullptr};
        EXPECT_EQ(app->run(1, argv), 0);
        EXPECT_LE(window_width, size.width);
        EXPECT_EQ(panel_rows, 6u);
        EXPECT_EQ(fits.size(), 16u);
        for (const auto& [page, fit] : fits)
        {
            SCOPED_TRACE(page);
            EXPECT_GT(fit.view, 0);
            EXPECT_LE(fit.narrowest, fit.view);
            EXPECT_LE(fit.edge.first, fit.view) << fit.edge.second;
        }
        app.reset();
    }
}

// A FIFO at a file the window reads when it opens a page: the page shows
// without waiting for a writer, and the FIFO stays.
TEST(SettingsActivation, PagesOpenWithAFifoAtAFileTheyRead)
{
    namespace fs = std::filesystem;
    window_test::TempDir dir;
    const std::string home = std::getenv("HOME");
    const std::string state = home + "/.local/state/zd-shell";
    const std::string packs = home + "/.local/share/zd-shell/theme-bundles";
    struct Case
    {
        const char *page;
        std::string fifo;
        std::vector<std::pair<std::string, std::string>> env;
        // Other files the case needs, with their text.
        std::vector<std::pair<std::string, std::string>> files;
    };
    const std::vector<Case> cases = {
        {"session", dir / "choices/alice.conf",
            {{"ZD_SESSION_CHOICE_DIR", dir / "choices"}, {"USER", "alice"}}, {}},
        {"session", dir / "request", {{"ZD_SESSION_REQUEST_FILE", dir / "request"}}, {}},
        {"session", dir / "sddm/wayland-sessions/piped.desktop",
            {{"ZD_SDDM_SESSION_DIR", dir / "sddm"}}, {}},
        {"lock", home + "/.config/zd-shell/lock.ini", {}, {}},
        {"lock", state + "/theme-current.ini", {}, {}},
        {"theme", state + "/theme-current.ini", {}, {}},
        {"theme", packs + "/piped.theme", {}, {}},
        {"theme", packs + "/piped.css", {},
            {{packs + "/blue.theme", "[theme]\nid=blue\n[panel]\ncss=piped.css\n"}}},
        {"panel", home + "/.config/zd-shell/themes/piped.css", {}, {}},
        {"panel", dir / "data/css/default.css", {{"ZD_SHELL_DATA_DIR", dir / "data"}}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.page) + ": " + c.fifo);
        fs::create_directories(fs::path(c.fifo).parent_path());
        ASSERT_EQ(::mkfifo(c.fifo.c_str(), 0600), 0);
        for (const auto& [path, text] : c.files)
            window_test::write_text(path, text);
        std::vector<std::unique_ptr<window_test::ScopedEnv>> env;
        for (const auto& [name, value] : c.env)
            env.push_back(std::make_unique<window_test::ScopedEnv>(name.c_str(), value));

        window_test::FifoWatchdog watchdog({c.fifo});
        auto app = SettingsApp::create();
        app->requested_page = c.page;
        std::string shown;
        const auto deadline = std::chrono::steady_clock::now() + zd_test::event_deadline;
        Glib::signal_timeout().connect([&] {
            if (app->stack)
                shown = app->stack->get_visible_child_name();
            if (shown != c.page && std::chrono::steady_clock::now() < deadline)
                return true;
            app->window->close();
            return false;
        }, 20);
        char name[] = "zd-settings";
        char *argv[] = {name, nullptr};
        EXPECT_EQ(app->run(1, argv), 0);
        EXPECT_FALSE(watchdog.stop()) << "waited on the FIFO";
        EXPECT_EQ(shown, c.page);
        app.reset();

        EXPECT_TRUE(fs::is_fifo(c.fifo));
        fs::remove(c.fifo);
        for (const auto& [path, text] : c.files)
            fs::remove(path);
    }
}
// Another process holding the settings lock at the start: the window opens
// at once and says it waits; the set-up of the settings files follows once
// the lock is let go, or, held past the wait, the window says why, naming
// the files it could not make, or, when all are there, the config.json it
// could not check (its path shown as text, whatever its bytes).
TEST(SettingsActivation, AHeldLockAtTheStartIsSaidInTheOpenWindow)
{
    window_test::TempDir dir;
    const std::string busy = ": " + lock_busy_sentence();
    // U+FFFD, which a byte that is not UTF-8 shows as.
    const std::string unknown = "\xEF\xBF\xBD";
    struct Case
    {
        std::string name;
        bool let_go;
        // The folder of the files, below the case's folder, and its name
        // as the status line shows it.
        std::string folder;
        std::string shown;
        // Which files are there before the start: none, or all three.
        bool there;
        // The status line at the end, where `$` stands for the folder as
        // shown.
        std::string said;
    };
    const std::vector<Case> cases = {
        {"let go", true, "files", "files", false, ""},
        {"held past the wait, no file there", false, "files", "files", false,
            "Couldn't set up $/config.json, $/zd-shell.ini, $/zandre.ini" + busy},
        {"held past the wait, every file there", false, "files", "files", true,
            "Couldn't check $/config.json" + busy},
        {"held past the wait, in a folder whose name is not UTF-8", false, "caf\xe9",
            "caf" + unknown, true, "Couldn't check $/config.json" + busy},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string folder = dir / c.folder;
        std::filesystem::create_directories(folder);
        const std::string json = folder + "/config.json";
        const std::string shell_ini = folder + "/zd-shell.ini";
        const std::string compositor_ini = folder + "/zandre.ini";
        window_test::ScopedEnv json_file("ZD_SHELL_JSON_CONFIG", json);
        window_test::ScopedEnv shell_file("ZD_SHELL_CONFIG_FILE", shell_ini);
        window_test::ScopedEnv compositor_file("ZANDRE_CONFIG_FILE", compositor_ini);
        for (const std::string& path : {json, shell_ini, compositor_ini})
        {
            std::filesystem::remove(path);
            if (c.there)
                window_test::write_text(path, path == json ? "{}\n" : "");
        }
        std::string said = c.said;
        const std::string shown_folder = dir / c.shown;
        for (std::size_t at = said.find('$'); at != std::string::npos; at = said.find('$', at))
        {
            said.replace(at, 1, shown_folder);
            at += shown_folder.size();
        }
        const bool let_go = c.let_go;
        zd_test::EditLockHolder holder;
        ASSERT_TRUE(holder.holding());
        // Let go: far longer than the window takes to open, even under load.
        const zd_test::ShortLockWait wait(let_go ? 60s : 300ms);
        auto app = SettingsApp::create();
        const auto started = std::chrono::steady_clock::now();
        std::string first_status, last_status;
        bool shown = false;
        const auto deadline = started + zd_test::event_deadline;
        Glib::signal_timeout().connect([&] {
            const auto now = std::chrono::steady_clock::now();
            if (!app->stack || app->stack->get_visible_child_name().empty())
                return now < deadline;
            last_status = app->status_label->get_text();
            if (!shown)
            {
                shown = true;
                first_status = last_status;
                if (let_go)
                {
                    EXPECT_EQ(holder.let_go(), 0);
                }
            }
            if (last_status == lock_waiting_sentence() && now < deadline)
                return true;
            app->window->close();
            return false;
        }, 20);
        char name[] = "zd-settings";
        char *argv[] = {name, nullptr};
        EXPECT_EQ(app->run(1, argv), 0);
        app.reset();
        if (!let_go)
        {
            EXPECT_EQ(holder.let_go(), 0);
        }

        EXPECT_TRUE(shown);
        // Shown while the lock was still held, and said so.
        if (let_go)
        {
            EXPECT_EQ(first_status, lock_waiting_sentence());
            EXPECT_TRUE(std::filesystem::exists(compositor_ini));
        }
        EXPECT_EQ(last_status, said);
    }
}

} // namespace
} // namespace zd_settings
