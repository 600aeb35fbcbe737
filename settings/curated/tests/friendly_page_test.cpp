// The plain-language page as real widgets on the headless display, over the
// real configuration store loaded from metadata fixtures of our own and a
// user zandre.ini in a temporary folder. Writes are checked by reading the
// user file back.

#include "settings/curated/friendly_page.hpp"

#include "settings/curated/key_binding.hpp"
#include "shell/storage/config_store.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/tests/storage_test_support.hpp"
#include "tests/support/headless_display.hpp"
#include "tests/support/shared_display.hpp"
#include "tests/support/settings_pages.hpp"
#include "tests/support/stderr_capture.hpp"

#include <gdkmm/display.h>
#include <glibmm/miscutils.h>
#include <gtest/gtest.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/spinbutton.h>
#include <gtkmm/stack.h>
#include <gtkmm/switch.h>
#include <gtkmm/window.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

namespace
{
using namespace std::chrono_literals;
using storage_test::TempDir;
using zd_test::click;
using zd_settings::CuratedPageSpec;
using zd_settings::CuratedRow;
using zd_settings::CuratedRowKind;
using zd_settings::FriendlyPage;
using zd_settings::find_curated_page_spec;

const std::string saved = "Saved. Changes apply right away.";

std::string fixtures_dir()
{
    const char *dir = std::getenv("ZD_CURATED_FIXTURES");
    return dir ? dir : "settings/curated/tests/fixtures";
}

std::string live_value(const std::string& section, const std::string& option)
{
    auto live = config_store().find_option(zd_settings::ConfigDomain::compositor, section,
        option);
    return live ? live->get_value_str() : "(absent)";
}

// The row box whose label reads `label`; null when the page has no such row.
Gtk::Box *row_of(FriendlyPage& page, const std::string& label)
{
    return zd_test::labelled_row(*page.rows_box, label);
}

template <typename T>
T& control(FriendlyPage& page, const std::string& label)
{
    Gtk::Box *row = row_of(page, label);
    if (!row)
        throw std::runtime_error("no row " + label);
    auto *widget = dynamic_cast<T *>(row->get_last_child());
    if (!widget)
        throw std::runtime_error("row " + label + " has another control");
    return *widget;
}

// Visibility of each heading, by its text, in page order.
std::vector<std::pair<std::string, bool>> headings(FriendlyPage& page)
{
    std::vector<std::pair<std::string, bool>> found;
    for (auto *child = page.rows_box->get_first_child(); child;
         child = child->get_next_sibling())
    {
        auto *box = dynamic_cast<Gtk::Box *>(child);
        if (!box || box->has_css_class("friendly-row"))
            continue;
        auto *text = dynamic_cast<Gtk::Label *>(box->get_first_child());
        found.emplace_back(text->get_text().raw(), box->get_visible());
    }
    return found;
}

bool page_has_label(Gtk::Widget& root, const std::string& text)
{
    if (auto *label = dynamic_cast<Gtk::Label *>(&root); label && label->get_text().raw() == text)
        return true;
    for (auto *child = root.get_first_child(); child; child = child->get_next_sibling())
    {
        if (page_has_label(*child, text))
            return true;
    }
    return false;
}

// A window on a connection of its own to the compositor, never shown: what
// it holds maps key codes through that connection's keymap, the toolkit's
// own full layout, not the one-level keymap a virtual keyboard (wtype) last
// left on the program's default connection. The connection stays open until
// the program ends: GTK 4.8 leaves objects of a closed one behind.
class OwnKeymapWindow
{
  public:
    OwnKeymapWindow() : display_(Gdk::Display::open(Glib::getenv("WAYLAND_DISPLAY")))
    {
        if (display_)
            window_.set_display(display_);
    }

    ~OwnKeymapWindow()
    {
        window_.unset_child();
    }

    const Glib::RefPtr<Gdk::Display>& display() const
    {
        return display_;
    }

    Gtk::Window& window()
    {
        return window_;
    }

  private:
    Glib::RefPtr<Gdk::Display> display_;
    Gtk::Window window_;
};

guint keycode_of(guint keyval, GdkDisplay *display = gdk_display_get_default())
{
    GdkKeymapKey *keys = nullptr;
    int count = 0;
    guint keycode = 0;
    if (gdk_display_map_keyval(display, keyval, &keys, &count) && count > 0)
        keycode = keys[0].keycode;
    g_free(keys);
    return keycode;
}

// Emits key-pressed on the button's key controllers in turn, as GTK does for
// a press, until one consumes it; whether one did.
bool press(Gtk::Button& button, guint keyval, GdkModifierType state = GdkModifierType(0),
    std::optional<guint> keycode = std::nullopt)
{
    bool handled = false;
    GListModel *controllers = gtk_widget_observe_controllers(GTK_WIDGET(button.gobj()));
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !handled; ++i)
    {
        GObject *controller = G_OBJECT(g_list_model_get_item(controllers, i));
        if (GTK_IS_EVENT_CONTROLLER_KEY(controller))
        {
            gboolean consumed = FALSE;
            g_signal_emit_by_name(controller, "key-pressed", keyval,
                keycode.value_or(keycode_of(keyval, button.get_display()->gobj())), state,
                &consumed);
            handled = consumed;
        }
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    return handled;
}

CuratedRow make_row(CuratedRowKind kind, const std::string& section, const std::string& option,
    const std::string& label)
{
    CuratedRow row;
    row.kind = kind;
    row.section = section;
    row.option = option;
    row.label = label;
    return row;
}

class FriendlyPageTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(zd_test::shared_display_ready);
        status.set_text("untouched");
    }

    void TearDown() override
    {
        config_store().load_configs();
    }

    // A fresh store over the fixtures and this user file.
    void load(const std::string& user_ini)
    {
        storage_test::write_text(ini_path, user_ini);
        config_store().load_configs();
        ASSERT_TRUE(config_store().compositor_loaded);
        ASSERT_EQ(config_store().compositor_ini_path, ini_path);
    }

    std::unique_ptr<FriendlyPage> open(const std::string& id)
    {
        return open(*find_curated_page_spec(id));
    }

    std::unique_ptr<FriendlyPage> open(const CuratedPageSpec& spec)
    {
        auto page = std::make_unique<FriendlyPage>(spec);
        page->set_status_label(&status);
        return page;
    }

    std::string file_value(const std::string& section, const std::string& key) const
    {
        return ini_get(ini_path, section, key);
    }

    std::string file_text() const
    {
        return storage_test::read_text(ini_path);
    }

    // Points saves at a path that cannot be created, even by root.
    void break_saves()
    {
        storage_test::write_text(dir / "blocker", "");
        config_store().compositor_ini_path = dir / "blocker/zandre.ini";
    }

    void mend_saves()
    {
        config_store().compositor_ini_path = ini_path;
    }

    TempDir dir;
    zd_test::SettingsFiles files{dir.path().string(), fixtures_dir() + "/metadata",
        dir.path().string()};
    std::string ini_path = files.compositor_ini();
    Gtk::Label status;
};

TEST_F(FriendlyPageTest, ShowsOnlyInstalledRowsAndTheirHeadings)
{
    load("[core]\nplugins = alpha\n");

    auto keyboard = open("keyboard");
    EXPECT_TRUE(row_of(*keyboard, "Keyboard layouts"));
    EXPECT_FALSE(row_of(*keyboard, "Layout variants"));
    EXPECT_TRUE(row_of(*keyboard, "Close the current window"));
    EXPECT_TRUE(row_of(*keyboard, "Go to the workspace on the left"));
    EXPECT_FALSE(row_of(*keyboard, "Show all workspaces"));
    EXPECT_FALSE(row_of(*keyboard, "Go to the workspace above"));
    EXPECT_EQ(headings(*keyboard),
        (std::vector<std::pair<std::string, bool>>{{"Typing", true}, {"Shortcuts", true}}));

    auto mouse = open("mouse");
    EXPECT_TRUE(row_of(*mouse, "Pointer speed"));
    EXPECT_EQ(headings(*mouse),
        (std::vector<std::pair<std::string, bool>>{{"Mouse", true}, {"Touchpad", false}}));

    // Plugin rows need the plugin's section; option rows show whether or not
    // the plugin is enabled (wobbly is not).
    auto effects = open("effects");
    EXPECT_TRUE(row_of(*effects, "Animate windows opening and closing"));
    EXPECT_TRUE(row_of(*effects, "Wobbly windows"));
    EXPECT_TRUE(row_of(*effects, "Wobbliness"));
    EXPECT_FALSE(row_of(*effects, "3D desktop cube"));
    EXPECT_FALSE(row_of(*effects, "Light the cube"));
    EXPECT_EQ(headings(*effects), (std::vector<std::pair<std::string, bool>>{
        {"Open and close", true}, {"Motion", true}, {"Glass and light", false},
        {"Just for fun", false}}));
    EXPECT_FALSE(page_has_label(*effects, "None of these features are installed on this computer."));

    // A heading followed by nothing shown or directly by another heading
    // stays hidden.
    CuratedPageSpec custom{"custom", "Custom", "Made up.", {}};
    auto heading = [] (const char *text) {
        CuratedRow row;
        row.label = text;
        return row;
    };
    CuratedRow absent = make_row(CuratedRowKind::toggle, "input", "no_such_option", "Absent");
    CuratedRow present = make_row(CuratedRowKind::toggle, "input", "kb_numlock_default_state",
        "Present");
    custom.rows = {heading("A"), absent, heading("B"), heading("C"), present, heading("D"),
        absent};
    auto page = open(custom);
    EXPECT_EQ(headings(*page), (std::vector<std::pair<std::string, bool>>{
        {"A", false}, {"B", false}, {"C", true}, {"D", false}}));
}

TEST_F(FriendlyPageTest, PageWithNothingInstalledSaysSo)
{
    load("");
    auto page = open("accessibility");
    EXPECT_TRUE(page_has_label(*page, "Accessibility"));
    EXPECT_TRUE(page_has_label(*page, "Make the screen easier to see."));
    EXPECT_TRUE(page_has_label(*page, "None of these features are installed on this computer."));
    EXPECT_TRUE(page_has_label(*page,
        "Every other option is under Advanced at the bottom of the sidebar."));
    EXPECT_TRUE(headings(*page).empty());
    EXPECT_TRUE(page->refreshers.empty());
}

TEST_F(FriendlyPageTest, ControlsShowStoredValuesWithoutWriting)
{
    const std::string user_ini =
        "[core]\nplugins = alpha,  wobbly\nclose_top_view = <ctrl> <alt> KEY_W\n"
        "[input]\nxkb_layout = us,de\nkb_repeat_delay = 350\nkb_numlock_default_state = 1\n"
        "mouse_cursor_speed = -0.3\nlegacy_flag = True\n"
        "[vswitch]\nwraparound = vertical\nbinding_left = none\n"
        "[animate]\nopen_animation = fire\nclose_animation = spin\n";
    load(user_ini);

    auto keyboard = open("keyboard");
    EXPECT_EQ(control<Gtk::Entry>(*keyboard, "Keyboard layouts").get_text().raw(), "us,de");
    EXPECT_EQ(control<Gtk::SpinButton>(*keyboard, "Delay before a held key repeats (ms)")
        .get_value(), 350);
    // wf-config reads a typed boolean leniently and gives back "true".
    EXPECT_TRUE(control<Gtk::Switch>(*keyboard, "Num Lock on at start").get_active());
    EXPECT_EQ(control<Gtk::Button>(*keyboard, "Close the current window").get_label().raw(),
        "Alt + Ctrl + W") << "shown in the order wf-config gives back";
    EXPECT_EQ(control<Gtk::Button>(*keyboard, "Go to the workspace on the left").get_label().raw(),
        "Not set");
    EXPECT_EQ(control<Gtk::Button>(*keyboard, "Go to the workspace on the right").get_label().raw(),
        "Super + RIGHT");

    auto mouse = open("mouse");
    auto& speed = control<Gtk::SpinButton>(*mouse, "Pointer speed");
    EXPECT_DOUBLE_EQ(speed.get_value(), -0.3);
    EXPECT_EQ(speed.get_digits(), 1u);

    auto workspaces = open("workspaces");
    EXPECT_EQ(control<Gtk::DropDown>(*workspaces, "Going past the last workspace")
        .get_selected(), 2u);

    auto effects = open("effects");
    EXPECT_EQ(control<Gtk::DropDown>(*effects, "When a window opens").get_selected(), 2u);
    // No choice matches: the selection stays where it was.
    EXPECT_EQ(control<Gtk::DropDown>(*effects, "When a window closes").get_selected(), 0u);
    EXPECT_TRUE(control<Gtk::Switch>(*effects, "Animate windows opening and closing")
        .get_active() == false);
    EXPECT_TRUE(control<Gtk::Switch>(*effects, "Wobbly windows").get_active());

    EXPECT_EQ(file_text(), user_ini);
    EXPECT_EQ(config_store().pending_change_count(), 0u);
    EXPECT_EQ(status.get_text().raw(), "untouched");

    // An option known only from the user file keeps its text: True (capital
    // T) shows off; switching on writes "true".
    auto legacy = open(CuratedPageSpec{"legacy", "Legacy", "", {make_row(CuratedRowKind::toggle,
        "input", "legacy_flag", "Legacy flag")}});
    auto& flag = control<Gtk::Switch>(*legacy, "Legacy flag");
    EXPECT_FALSE(flag.get_active());
    EXPECT_EQ(file_text(), user_ini);
    flag.set_active(true);
    EXPECT_EQ(file_value("input", "legacy_flag"), "true");
    EXPECT_EQ(status.get_text().raw(), saved);
}

// Values that do not read as numbers leave the spin button alone.
TEST_F(FriendlyPageTest, UnreadableNumbersLeaveTheSpinButtonAlone)
{
    for (const char *text : {".", "12abc", "", "1e999999", "-", "0x10", "nan(", " 7 "})
    {
        SCOPED_TRACE(text);
        load(std::string("[input]\nxkb_layout = ") + text + "\n");
        CuratedRow row = make_row(CuratedRowKind::number, "input", "xkb_layout", "Odd number");
        row.min = 2;
        row.max = 9;
        auto page = open(CuratedPageSpec{"odd", "Odd", "", {row}});
        double expected = std::string(text) == " 7 " ? 7 : 2;
        EXPECT_EQ(control<Gtk::SpinButton>(*page, "Odd number").get_value(), expected);
        EXPECT_EQ(config_store().pending_change_count(), 0u);
    }
}

TEST_F(FriendlyPageTest, PluginSwitchesEditThePluginList)
{
    load("[core]\nplugins = alpha,  animate\n");
    auto effects = open("effects");

    // Already listed: nothing is written and nothing is said.
    const std::string before = file_text();
    EXPECT_TRUE(FriendlyPage::is_plugin_enabled("alpha"));
    EXPECT_FALSE(FriendlyPage::is_plugin_enabled("alph"));
    EXPECT_TRUE(effects->toggle_plugin("animate", true));
    EXPECT_TRUE(effects->toggle_plugin("wobbly", false));
    EXPECT_EQ(file_text(), before);
    EXPECT_EQ(status.get_text().raw(), "untouched");

    control<Gtk::Switch>(*effects, "Wobbly windows").set_active(true);
    EXPECT_EQ(file_value("core", "plugins"), "alpha animate wobbly");
    EXPECT_EQ(status.get_text().raw(), saved);

    load("[core]\nplugins = animate alpha\tanimate,animate\n");
    effects = open("effects");
    auto& animate = control<Gtk::Switch>(*effects, "Animate windows opening and closing");
    EXPECT_TRUE(animate.get_active());
    animate.set_active(false);
    EXPECT_EQ(file_value("core", "plugins"), "alpha");
    EXPECT_FALSE(FriendlyPage::is_plugin_enabled("animate"));
}

TEST_F(FriendlyPageTest, ChoicesAndEntriesWriteTheirValues)
{
    load("");
    auto workspaces = open("workspaces");
    control<Gtk::DropDown>(*workspaces, "Going past the last workspace").set_selected(3);
    EXPECT_EQ(file_value("vswitch", "wraparound"), "both");

    auto keyboard = open("keyboard");
    auto& layouts = control<Gtk::Entry>(*keyboard, "Keyboard layouts");
    layouts.set_text("us,fr");
    EXPECT_EQ(file_value("input", "xkb_layout"), "");
    g_signal_emit_by_name(layouts.gobj(), "activate");
    EXPECT_EQ(file_value("input", "xkb_layout"), "us,fr");
    EXPECT_EQ(status.get_text().raw(), saved);
}

// A stored value that is not valid UTF-8 shows with U+FFFD; Enter without
// an edit writes the stored bytes unchanged, and leaving writes nothing.
TEST_F(FriendlyPageTest, AnUneditedEntryWritesTheStoredBytes)
{
    const std::string bytes = "us\xff\xfe";
    load("[input]\nxkb_layout = " + bytes + "\n");
    const std::string before = file_text();
    auto keyboard = open("keyboard");
    auto& layouts = control<Gtk::Entry>(*keyboard, "Keyboard layouts");
    EXPECT_EQ(layouts.get_text().raw(), "us\ufffd\ufffd");

    keyboard->commit_texts();
    EXPECT_EQ(file_text(), before);
    for (int enter = 0; enter < 2; ++enter)
    {
        g_signal_emit_by_name(layouts.gobj(), "activate");
        EXPECT_EQ(file_value("input", "xkb_layout"), bytes);
        EXPECT_EQ(live_value("input", "xkb_layout"), bytes);
        EXPECT_EQ(status.get_text().raw(), saved);
    }

    layouts.set_text("us,de");
    g_signal_emit_by_name(layouts.gobj(), "activate");
    EXPECT_EQ(file_value("input", "xkb_layout"), "us,de");
}

// Text typed and left without Enter is written when the entry loses the
// focus, when the page is left and when it goes; an untouched entry writes
// nothing.
TEST_F(FriendlyPageTest, ChangedTextIsWrittenWhenLeft)
{
    load("[input]\nxkb_layout = us\n");
    auto keyboard = open("keyboard");
    Gtk::Window window;
    Gtk::Stack stack;
    stack.add(*keyboard, "keyboard");
    stack.add(*Gtk::make_managed<Gtk::Label>("elsewhere"), "other");
    window.set_child(stack);
    window.present();
    ASSERT_TRUE(zd_test::wait_until([&] { return keyboard->get_mapped(); }));

    auto& layouts = control<Gtk::Entry>(*keyboard, "Keyboard layouts");
    layouts.grab_focus();
    layouts.set_text("us,de");
    EXPECT_EQ(file_value("input", "xkb_layout"), "us");
    control<Gtk::SpinButton>(*keyboard, "Delay before a held key repeats (ms)").grab_focus();
    EXPECT_EQ(file_value("input", "xkb_layout"), "us,de");
    EXPECT_EQ(status.get_text().raw(), saved);

    layouts.set_text("us,fr");
    stack.set_visible_child("other");
    ASSERT_TRUE(zd_test::wait_until([&] { return !keyboard->get_mapped(); }));
    EXPECT_EQ(file_value("input", "xkb_layout"), "us,fr");

    stack.set_visible_child("keyboard");
    ASSERT_TRUE(zd_test::wait_until([&] { return keyboard->get_mapped(); }));
    const std::string before = file_text();
    stack.set_visible_child("other");
    ASSERT_TRUE(zd_test::wait_until([&] { return !keyboard->get_mapped(); }));
    EXPECT_EQ(file_text(), before);

    // The page going writes silently.
    layouts.set_text("de");
    status.set_text("untouched");
    keyboard.reset();
    EXPECT_EQ(file_value("input", "xkb_layout"), "de");
    EXPECT_EQ(status.get_text().raw(), "untouched");
}

TEST_F(FriendlyPageTest, SpinButtonsMergeTheirWrites)
{
    load("[input]\nkb_repeat_delay = 400\nkb_repeat_rate = 40\n");
    auto keyboard = open("keyboard");
    auto& delay = control<Gtk::SpinButton>(*keyboard, "Delay before a held key repeats (ms)");
    auto& rate = control<Gtk::SpinButton>(*keyboard, "Repeat speed (keys per second)");

    delay.set_value(450);
    delay.set_value(300);
    delay.set_value(350);
    auto last_turn = std::chrono::steady_clock::now();
    EXPECT_EQ(status.get_text().raw(), "Changed.");
    EXPECT_EQ(live_value("input", "kb_repeat_delay"), "350");
    EXPECT_EQ(file_value("input", "kb_repeat_delay"), "400");

    ASSERT_TRUE(zd_test::wait_until([&] {
        return file_value("input", "kb_repeat_delay") == "350";
    }, 3s));
    EXPECT_GE(std::chrono::steady_clock::now() - last_turn, 390ms);
    EXPECT_EQ(status.get_text().raw(), saved);
    auto backups = list_numbered_backups(ini_path);
    EXPECT_EQ(backups.size(), 1u) << "saved more than once";

    // Turning another spin button saves the first one's change at once (with
    // every other pending change); the second one's merged save is pending.
    delay.set_value(500);
    EXPECT_EQ(file_value("input", "kb_repeat_delay"), "350");
    rate.set_value(25);
    EXPECT_EQ(file_value("input", "kb_repeat_delay"), "500");
    EXPECT_EQ(keyboard->debouncer.key, "input/kb_repeat_rate");
    EXPECT_EQ(status.get_text().raw(), "Changed.");
}

TEST_F(FriendlyPageTest, NumberTextsFollowTheStep)
{
    load("");
    auto effects = open("effects");
    auto mouse = open("mouse");
    auto workspaces = open("workspaces");
    struct Case { FriendlyPage *page; const char *label, *section, *option; double value;
        const char *written; };
    const Case cases[] = {
        {effects.get(), "Wobbliness", "wobbly", "spring_k", 1.5, "1.5"},
        {mouse.get(), "Pointer speed", "input", "mouse_cursor_speed", -0.3, "-0.3"},
        // A fraction in a whole-number spin button is written as it shows.
        {workspaces.get(), "Workspaces across", "core", "vwidth", 3.7, "4"},
    };
    for (const auto& c : cases)
    {
        auto& spin = control<Gtk::SpinButton>(*c.page, c.label);
        spin.set_value(c.value);
        c.page->debouncer.flush();
        EXPECT_EQ(file_value(c.section, c.option), c.written) << c.label;
        if (spin.get_digits() == 0)
        {
            EXPECT_EQ(spin.get_text().raw(), c.written) << c.label;
        }
    }

    auto keyboard = open("keyboard");
    control<Gtk::SpinButton>(*keyboard, "Delay before a held key repeats (ms)").set_value(350);
    keyboard->debouncer.flush();
    EXPECT_EQ(file_value("input", "kb_repeat_delay"), "350");

    // Three steps up from 0 write the sum as the step has it, not its noise.
    auto& speed = control<Gtk::SpinButton>(*mouse, "Pointer speed");
    speed.set_value(0);
    for (int i = 0; i < 3; ++i)
        speed.spin(Gtk::SpinType::STEP_FORWARD, 0);
    mouse->debouncer.flush();
    EXPECT_EQ(file_value("input", "mouse_cursor_speed"), "0.3");
}

TEST_F(FriendlyPageTest, DestructionSavesAPendingSpinChangeSilently)
{
    load("");
    auto workspaces = open("workspaces");
    control<Gtk::SpinButton>(*workspaces, "Workspaces across").set_value(4);
    EXPECT_EQ(status.get_text().raw(), "Changed.");
    workspaces.reset();
    EXPECT_EQ(file_value("core", "vwidth"), "4");
    EXPECT_EQ(status.get_text().raw(), "Changed.");
}

// A failed save does not stay pending: the option goes back to its stored
// value, so does the control, and a later save does not write it.
TEST_F(FriendlyPageTest, FailedWritesAreRevertedAndReported)
{
    load("[input]\nkb_numlock_default_state = false\nkb_repeat_delay = 400\n"
        "[core]\nclose_top_view = <super> KEY_Q\nplugins = alpha\n");
    auto keyboard = open("keyboard");
    auto& numlock = control<Gtk::Switch>(*keyboard, "Num Lock on at start");
    auto& layouts = control<Gtk::Entry>(*keyboard, "Keyboard layouts");
    auto& close = control<Gtk::Button>(*keyboard, "Close the current window");
    auto& delay = control<Gtk::SpinButton>(*keyboard, "Delay before a held key repeats (ms)");

    break_saves();
    numlock.set_active(true);
    EXPECT_FALSE(numlock.get_active());
    EXPECT_EQ(live_value("input", "kb_numlock_default_state"), "false");
    EXPECT_EQ(status.get_text().raw().substr(0, 15), "Couldn't save: ");

    layouts.set_text("fr");
    g_signal_emit_by_name(layouts.gobj(), "activate");
    EXPECT_EQ(layouts.get_text().raw(), "us");

    click(close);
    status.set_text("");
    EXPECT_TRUE(press(close, GDK_KEY_e, GDK_SUPER_MASK));
    EXPECT_EQ(close.get_label().raw(), "Super + Q");
    EXPECT_EQ(status.get_text().raw().substr(0, 15), "Couldn't save: ");

    auto windows = open("windows");
    auto& alpha = control<Gtk::Switch>(*windows, "Make a window see-through (hold a key and scroll)");
    alpha.set_active(false);
    EXPECT_TRUE(alpha.get_active());
    EXPECT_EQ(live_value("core", "plugins"), "alpha");

    zd_test::StderrCapture capture;
    delay.set_value(600);
    keyboard->debouncer.flush();
    // The line shows the failure: standard error stays quiet.
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(delay.get_value(), 400);
    EXPECT_EQ(status.get_text().raw().substr(0, 15), "Couldn't save: ");
    EXPECT_EQ(config_store().pending_change_count(), 0u);

    mend_saves();
    auto workspaces = open("workspaces");
    control<Gtk::DropDown>(*workspaces, "Going past the last workspace").set_selected(1);
    EXPECT_EQ(status.get_text().raw(), saved);
    EXPECT_EQ(file_value("vswitch", "wraparound"), "horizontal");
    EXPECT_EQ(file_value("input", "kb_numlock_default_state"), "false");
    EXPECT_EQ(file_value("input", "xkb_layout"), "");
    EXPECT_EQ(file_value("input", "kb_repeat_delay"), "400");
    EXPECT_EQ(file_value("core", "close_top_view"), "<super> KEY_Q");
    EXPECT_EQ(file_value("core", "plugins"), "alpha");
}

// Presses as GTK delivers them to the binding button's key controller, key
// codes as a full layout has them.
TEST_F(FriendlyPageTest, KeyCaptureWritesWhatThePressNames)
{
    load("[core]\nclose_top_view = <super> KEY_Q\n");
    OwnKeymapWindow own;
    ASSERT_TRUE(own.display());
    auto keyboard = open("keyboard");
    own.window().set_child(*keyboard);
    auto& close = control<Gtk::Button>(*keyboard, "Close the current window");
    auto& left = control<Gtk::Button>(*keyboard, "Go to the workspace on the left");
    EXPECT_EQ(close.get_tooltip_text().raw(),
        "Click, then press the new keys. Esc cancels, Backspace clears.");

    // Not capturing: the button keeps its keys.
    EXPECT_FALSE(press(close, GDK_KEY_e));
    EXPECT_EQ(status.get_text().raw(), "untouched");

    click(close);
    EXPECT_EQ(close.get_label().raw(), "Press the new shortcut…");
    EXPECT_FALSE(press(left, GDK_KEY_e, GDK_SUPER_MASK)) << "another row's capture";

    EXPECT_TRUE(press(close, GDK_KEY_Escape, GDK_SHIFT_MASK));
    EXPECT_EQ(close.get_label().raw(), "Super + Q");
    EXPECT_FALSE(press(close, GDK_KEY_e, GDK_SUPER_MASK));
    EXPECT_EQ(status.get_text().raw(), "untouched");

    click(close);
    EXPECT_TRUE(press(close, GDK_KEY_Super_L));
    EXPECT_TRUE(press(close, GDK_KEY_Control_L, GDK_SUPER_MASK));
    EXPECT_EQ(close.get_label().raw(), "Press the new shortcut…");
    EXPECT_EQ(file_value("core", "close_top_view"), "<super> KEY_Q");
    EXPECT_TRUE(press(close, GDK_KEY_e, GDK_SUPER_MASK));
    EXPECT_EQ(file_value("core", "close_top_view"), "<super> KEY_E");
    EXPECT_EQ(close.get_label().raw(), "Super + E");
    EXPECT_EQ(status.get_text().raw(), saved);

    // Named from the key itself, not from what Shift makes of it: names the
    // compositor accepts.
    struct Shifted { guint keyval, base; const char *written, *shown; };
    const Shifted shifted[] = {
        {GDK_KEY_ISO_Left_Tab, GDK_KEY_Tab, "<shift> KEY_TAB", "Shift + TAB"},
        {GDK_KEY_exclam, GDK_KEY_1, "<shift> KEY_1", "Shift + 1"},
        {GDK_KEY_E, GDK_KEY_e, "<super> <shift> KEY_E", "Shift + Super + E"},
    };
    for (const auto& s : shifted)
    {
        click(close);
        auto state = GdkModifierType(GDK_SHIFT_MASK |
            (s.keyval == GDK_KEY_E ? GDK_SUPER_MASK : 0));
        EXPECT_TRUE(press(close, s.keyval, state, keycode_of(s.base, own.display()->gobj())));
        EXPECT_EQ(file_value("core", "close_top_view"), s.written);
        EXPECT_EQ(close.get_label().raw(), s.shown);
    }

    // A name the compositor refuses: the stored binding stays and shows.
    click(close);
    EXPECT_TRUE(press(close, GDK_KEY_Caps_Lock));
    EXPECT_EQ(status.get_text().raw(), "Couldn't save: rejected value for core/close_top_view");
    EXPECT_EQ(close.get_label().raw(), "Shift + Super + E");
    EXPECT_EQ(file_value("core", "close_top_view"), "<super> <shift> KEY_E");

    click(close);
    EXPECT_TRUE(press(close, GDK_KEY_BackSpace, GDK_CONTROL_MASK));
    EXPECT_EQ(file_value("core", "close_top_view"), "none");
    EXPECT_EQ(close.get_label().raw(), "Not set");
    EXPECT_EQ(config_store().pending_change_count(), 0u);
}

TEST_F(FriendlyPageTest, ModifierOptionsTakeALoneModifier)
{
    load("");
    auto windows = open("windows");
    auto& hold = control<Gtk::Button>(*windows, "Key to hold for see-through");
    EXPECT_EQ(hold.get_label().raw(), "Alt");

    struct Case { guint keyval; GdkModifierType state; const char *written, *shown; };
    const Case cases[] = {
        {GDK_KEY_Super_L, GdkModifierType(0), "<super>", "Super"},
        {GDK_KEY_Meta_L, GdkModifierType(0), "<alt>", "Alt"},
        {GDK_KEY_Control_R, GDK_SHIFT_MASK, "<ctrl>", "Ctrl"},
        {GDK_KEY_a, GdkModifierType(0), "KEY_A", "A"},
    };
    for (const auto& c : cases)
    {
        click(hold);
        EXPECT_TRUE(press(hold, c.keyval, c.state, keycode_of(c.keyval)));
        EXPECT_EQ(file_value("alpha", "modifier"), c.written);
        EXPECT_EQ(hold.get_label().raw(), c.shown);
    }
}

// Real key events from the compositor reach a capturing button, Tab
// included, as they do in the running program.
TEST_F(FriendlyPageTest, TypedShortcutsAreCaptured)
{
    load("");
    auto page = open("keyboard");
    Gtk::Window window;
    window.set_child(*page);
    window.present();
    auto& close = control<Gtk::Button>(*page, "Close the current window");
    ASSERT_TRUE(zd_test::wait_until([&] { return window.get_mapped(); }));

    auto type = [] (std::vector<std::string> args) {
        args.insert(args.begin(), {"wtype", "-s", "200"});
        std::vector<char *> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        GPid pid = 0;
        GError *error = nullptr;
        if (!g_spawn_async(nullptr, argv.data(), nullptr,
                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                nullptr, &pid, &error))
        {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        int status = -1;
        zd_test::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
        g_spawn_close_pid(pid);
    };

    // A new virtual keyboard's first keys are now and then lost before they
    // reach the window: type again while the button is still capturing. Once
    // wtype has ended, a round trip brings whatever keys the compositor sent,
    // so keys that arrived are never typed twice (that would move the focus).
    auto type_until_written = [&] (const std::vector<std::string>& keys,
        const std::string& expected) {
        auto written = [&] { return file_value("core", "close_top_view") == expected; };
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            if (close.get_label().raw() != "Press the new shortcut…")
                break;
            type(keys);
            window.get_display()->sync();
            while (g_main_context_iteration(nullptr, FALSE))
            {
            }
        }
        return zd_test::wait_until(written);
    };

    // wtype's own keymap maps no key to Super, so its logo modifier never
    // reaches GTK as Super: type Ctrl and Alt instead.
    click(close);
    EXPECT_TRUE(type_until_written({"-M", "ctrl", "-M", "alt", "e", "-m", "alt", "-m", "ctrl"},
        "<ctrl> <alt> KEY_E")) << file_value("core", "close_top_view");
    EXPECT_EQ(close.get_label().raw(), "Alt + Ctrl + E");

    // Tab does not move the focus away, and the button's own keys (Return)
    // are not taken while capturing. Plain Tab is typed too: Shift+Tab from
    // wtype's keymap would not move the focus anyway. The button must stay
    // its window's focus widget; whether the compositor still counts the
    // window as active is not the page's to decide.
    click(close);
    EXPECT_TRUE(type_until_written({"-k", "Tab"}, "KEY_TAB"))
        << file_value("core", "close_top_view");
    EXPECT_TRUE(close.is_focus()) << "window active: " << window.is_active();
    click(close);
    EXPECT_TRUE(type_until_written({"-M", "shift", "-k", "Tab", "-m", "shift"},
        "<shift> KEY_TAB")) << file_value("core", "close_top_view");
    EXPECT_TRUE(close.is_focus()) << "window active: " << window.is_active();

    click(close);
    EXPECT_TRUE(type_until_written({"-k", "Return"}, "KEY_ENTER"))
        << file_value("core", "close_top_view");
    EXPECT_EQ(close.get_label().raw(), "ENTER");
    window.unset_child();
}
} // namespace
