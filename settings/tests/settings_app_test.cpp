// The settings window in-process on the headless display, over the sidebar
// metadata fixtures: rows and headers, search, page routing and the registry.
#include "settings/curated/friendly_page.hpp"
#include "settings/appearance/panel/panel_page.hpp"
#include "settings/appearance/theme_page/theme_page.hpp"
#include "settings/plugin/plugin_page.hpp"
#include "settings/settings_app.hpp"
#include "settings/startup/startup_page.hpp"
#include "settings/tests/window_test_support.hpp"
#include "tests/support/headless_display.hpp"
#include "tests/support/widget_tree.hpp"

#include <glibmm/main.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinbutton.h>

#include <gtest/gtest.h>

#include <set>

namespace zd_settings
{
namespace
{
using zd_test::collect;
using namespace std::chrono_literals;

// A first monitor smaller than the largest window, so its size shows.
const bool display_ready = zd_test::use_headless_display({.width = 1024, .height = 768});

// The fixture configuration, exported for the whole run and put back after.
class ConfigEnvironment : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        config = std::make_unique<window_test::FixtureConfig>();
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

class SettingsWindow : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        app = SettingsApp::create();
        app->register_application();
        app->activate();
        zd_test::wait_until([] { return app->window && app->window->get_mapped(); }, 5s);
    }

    static void TearDownTestSuite()
    {
        app->window->close();
        zd_test::wait_until([] { return false; }, 100ms);
        app.reset();
    }

    void type_search(const std::string& text)
    {
        app->search_entry->set_text(text);
        // The entry reports a change after its short typing delay.
        ASSERT_TRUE(zd_test::wait_until([&] { return app->search_text == text; }, 3s));
    }

    static Glib::RefPtr<SettingsApp> app;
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
    EXPECT_EQ(page->status_label, app->status_label);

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

TEST_F(SettingsWindow, RegistryCreatesEachPageOnceAndHandsItTheStatusLine)
{
    EXPECT_EQ(app->curated_pages.count("keyboard"), 0u);
    app->show_page("keyboard");
    ASSERT_EQ(app->curated_pages.count("keyboard"), 1u);
    FriendlyPage *keyboard = app->curated_pages["keyboard"].get();
    EXPECT_EQ(keyboard->status_label, app->status_label);
    EXPECT_EQ(page_in(*app, "keyboard"), keyboard);
    app->show_page("panel");
    app->show_page("keyboard");
    EXPECT_EQ(app->curated_pages["keyboard"].get(), keyboard);
    EXPECT_EQ(std::string(app->stack->get_visible_child_name()), "keyboard");

    // Dedicated pages are made once too; the theme and panel pages make the
    // window's CSS follow what they apply.
    EXPECT_EQ(app->theme_page, nullptr);
    app->show_page("theme");
    ASSERT_NE(app->theme_page, nullptr);
    ThemePage *theme = app->theme_page.get();
    EXPECT_EQ(page_in(*app, "theme"), theme);
    app->show_page("theme");
    EXPECT_EQ(app->theme_page.get(), theme);
    EXPECT_TRUE(theme->on_theme_changed);
    ASSERT_NE(app->panel_page, nullptr);
    EXPECT_EQ(page_in(*app, "panel"), app->panel_page.get());
    EXPECT_TRUE(app->panel_page->on_panel_changed);

    app->show_page("startup");
    ASSERT_NE(app->startup_page, nullptr);
    StartupPage *startup = app->startup_page.get();
    EXPECT_EQ(startup->status_label, app->status_label);
    EXPECT_EQ(page_in(*app, "startup"), startup);
    app->show_page("startup");
    EXPECT_EQ(app->startup_page.get(), startup);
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

// The pages live until the application object goes, and go with it: a
// change still waiting to be merged is written when the window is closed.
TEST(SettingsLifetime, ClosingTheWindowWritesPendingChanges)
{
    auto app = SettingsApp::create();
    bool page_gone = false;
    Glib::signal_idle().connect_once([&] {
        app->show_page("w:core");
        std::vector<Gtk::SpinButton*> spins;
        collect(*app->section_pages.at("w:core"), spins);
        EXPECT_EQ(spins.size(), 1u);
        if (!spins.empty())
            spins[0]->set_value(9);
        app->section_pages.at("w:core")->signal_destroy().connect([&] { page_gone = true; });
        app->window->close();
    });
    char name[] = "zd-settings";
    char *argv[] = {name, nullptr};
    EXPECT_EQ(app->run(1, argv), 0);
    EXPECT_FALSE(page_gone);
    app.reset();
    EXPECT_TRUE(page_gone);
    const std::string ini = window_test::read_text(std::getenv("ZANDRE_CONFIG_FILE"));
    EXPECT_NE(ini.find("vwidth = 9\n"), std::string::npos) << ini;
}

TEST(SettingsActivation, DesktopGoneAtActivationExitsTwo)
{
    // The display is open already; only the socket the check looks for is gone.
    window_test::ScopedEnv display("WAYLAND_DISPLAY", "wayland-gone");
    char name[] = "zd-settings";
    char *argv[] = {name, nullptr};
    EXPECT_EQ(SettingsApp::run_window("core", argv), 2);
}

// "-c" naming a folder: the window says so, and the folder stays as it was.
TEST(SettingsActivation, AConfigurationThatCannotBeReadIsNamedInTheStatusLine)
{
    window_test::TempDir folder;
    window_test::ScopedEnv compositor("ZANDRE_CONFIG_FILE", folder.path().string());
    auto app = SettingsApp::create();
    std::string status;
    Glib::signal_idle().connect_once([&] {
        status = app->status_label->get_text();
        app->window->close();
    });
    char name[] = "zd-settings";
    char *argv[] = {name, nullptr};
    EXPECT_EQ(app->run(1, argv), 0);
    app.reset();
    EXPECT_EQ(status, "Could not read " + folder.path().string() + ": Is a directory. Its "
        "settings are not shown and the file is left as it is.");
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}
} // namespace
} // namespace zd_settings
