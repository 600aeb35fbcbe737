// What a screen reader hears on the Panel, Dock and Network pages and on a
// theme card: the pages in this process on the headless display, read back
// through the real accessibility tree on a private session bus.

#include "settings/appearance/panel/dock_page.hpp"
#include "settings/appearance/panel/network_page.hpp"
#include "settings/appearance/panel/panel_page.hpp"
#include "settings/appearance/panel/tests/panel_pages_test_support.hpp"
#include "settings/appearance/theme_page/theme_page.hpp"
#include "tests/support/widget_tree.hpp"

#include <gio/gio.h>
#include <gtkmm/box.h>
#include <gtkmm/expander.h>
#include <gtkmm/listbox.h>
#include <gtkmm/window.h>

#include <atomic>
#include <thread>

using namespace zd_settings;
using namespace panel_test;
using namespace std::chrono_literals;

namespace
{

// The bus comes first: the toolkit joins the accessibility bus when it
// starts, and the display environment starts it.
class SessionBusEnvironment : public testing::Environment
{
  public:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(bus.start(&error)) << error;
        // The toolkit shares this connection (held here so that it stays the
        // shared one); the bus ends before the process does, which must not
        // end the process.
        connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(connection, nullptr);
        g_dbus_connection_set_exit_on_close(connection, false);
    }
    void TearDown() override
    {
        bus.stop();
        g_clear_object(&connection);
    }

    zd_test::SessionBus bus;
    GDBusConnection *connection = nullptr;
};

const bool bus_ready = (testing::AddGlobalTestEnvironment(new SessionBusEnvironment), true);
const bool display_ready = zd_test::use_headless_display();

class PagesAccessibleNames : public PageFixture
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus_ready && display_ready);
        ZD_SKIP_WITHOUT_A11Y_TREE();
    }

    // What the accessibility tool prints for `command` ("dump": the tree);
    // this process's main loop keeps answering its questions meanwhile.
    std::string tree(const std::string& command = "dump")
    {
        std::atomic<bool> done = false;
        std::string out;
        std::string error;
        std::thread reader([&]
        {
            zd_test::a11y_tree({command}, &out, &error);
            done = true;
        });
        const bool ended = zd_test::wait_until([&] { return done.load(); });
        reader.join();
        EXPECT_TRUE(ended);
        return out + error;
    }
};

TEST_F(PagesAccessibleNames, ControlsAreNamedAfterTheirRowsAndRemoveAfterItsItem)
{
    // A third party's item with a long id: shortened on screen, named whole.
    const std::string long_id = "separator.org.example.thirdparty.NetworkTrafficMeters";
    write_text(ini, "[panel]\nwidgets_left = clock volume " + long_id + "\n");
    write_text(dir / ".local/share/zd-shell/theme-bundles/aurora.theme",
        "[theme]\nid=aurora\nname=Aurora\nera=modern\n");

    auto *box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    PanelPage panel;
    auto dock = std::make_unique<DockPage>();
    auto network = new_network_page();
    ThemePage theme;
    for (Gtk::Widget *page : {static_cast<Gtk::Widget *>(&panel),
             static_cast<Gtk::Widget *>(dock.get()), static_cast<Gtk::Widget *>(network.get()),
             static_cast<Gtk::Widget *>(&theme)})
    {
        box->append(*page);
    }
    Gtk::Window window;
    window.set_title("accessible names");
    window.set_child(*box);
    window.present();
    zd_test::find_all<Gtk::Expander>(*network).at(0)->set_expanded(true);
    auto *left = panel.zone_lists.at("left");
    left->select_row(*left->get_row_at_index(1));
    ASSERT_TRUE(zd_test::wait_until([&] { return window.get_mapped(); }));

    // The toolkit joins the tree a moment after the window shows.
    std::string dump;
    for (const auto deadline = std::chrono::steady_clock::now() + zd_test::event_deadline;
         std::chrono::steady_clock::now() < deadline;)
    {
        dump = tree();
        if (dump.find("frame 'accessible names'") != std::string::npos)
            break;
        zd_test::wait_until([] { return false; }, 250ms);
    }
    EXPECT_NE(dump.find("list item '" + long_id + "'"), std::string::npos) << dump;
    for (const std::string line : {
             "combo box 'Theme'", "combo box 'Bar position'", "spin button 'Thickness'",
             "combo box 'App menu'", "list 'Left side'", "filler 'Look'",
             "table 'What\u2019s on the bar'",
             "push button 'Remove \U0001F50A Volume'", "push button 'Remove from Middle'",
             "push button 'Move earlier on Left side'", "combo box 'Item to add to Right side'",
             "push button 'Add to Right side'",
             "combo box 'Position'", "spin button 'Icon height'", "spin button 'Dock height'",
             "spin button 'Icon size'", "text 'Command when the icon is clicked'",
             "push button 'Advanced (optional)'", "push button 'Aurora'",
             "table 'Modern & cyberpunk'", "filler 'Colours of Aurora'"})
    {
        EXPECT_NE(dump.find(line), std::string::npos) << line << " not in\n" << dump;
    }
    // No control is left named after its widget type.
    EXPECT_EQ(dump.find("gtkmm__"), std::string::npos) << dump;
    // Nothing a screen reader reads, or the focus reaches, goes by a type
    // name or no name: the drop-downs' own buttons, the cards' wrappers.
    EXPECT_EQ(tree("unnamed"), "") << dump;

    window.unset_child();
}

} // namespace
