// The plugin option page with real widgets on the headless display, over the
// real configuration store loaded from fixture metadata and user files in a
// temporary folder. Values are checked by reading the user files back.

#include "settings/plugin/plugin_page.hpp"

#include "shell/storage/config_store.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/tests/storage_test_support.hpp"
#include "tests/support/headless_display.hpp"
#include "tests/support/shared_display.hpp"
#include "tests/support/settings_pages.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/widget_tree.hpp"

#include <gtest/gtest.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/frame.h>
#include <gtkmm/label.h>
#include <gtkmm/spinbutton.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>
#include <gtkmm/stringlist.h>
#if GTK_CHECK_VERSION(4, 10, 0)
#include <gtkmm/colordialogbutton.h>
using ColourButton = Gtk::ColorDialogButton;
#else
#include <gtkmm/colorbutton.h>
using ColourButton = Gtk::ColorButton;
#endif

#include <chrono>
#include <memory>

namespace
{
using zd_test::click;
using zd_test::find_all;
using namespace std::chrono_literals;
using namespace zd_settings;
using storage_test::TempDir;
namespace fs = std::filesystem;

// The fixture folder comes from ZD_PLUGIN_FIXTURES when that variable is set; otherwise it is a
// relative path, which then depends on the directory the tests run from.
std::string fixtures()
{
    const char *dir = std::getenv("ZD_PLUGIN_FIXTURES");
    return dir ? dir : "settings/plugin/tests/fixtures";
}

// The plugins list mixes commas and tabs so the enabled check must split on both. The untyped
// extra_* options pick their widget kind from their values: extra_point and extra_big do not
// convert to numbers and so become text rows. [empty] is a section with no options.
const char *const user_compositor_ini =
    "[core]\n"
    "plugins = alpha,\trows,\tbeta\n"
    "vwidth = 4\n"
    "[rows]\n"
    "count = 4\n"
    "level = 7\n"
    "extra_flag = 1\n"
    "extra_number = -3\n"
    "extra_decimal = .5\n"
    "extra_words = hello world\n"
    "extra_point = .\n"
    "extra_big = 99999999999\n"
    "[empty]\n";

// User shell file with one section, so shell writes can be read back with ini_get.
const char *const user_shell_ini =
    "[panel]\n"
    "position = top\n"
    "height = 32\n";

// Keeps the main loop running for `time`.
void pump_for(std::chrono::milliseconds time)
{
    // The predicate never holds, so wait_until just runs the main loop until the timeout and lets
    // timers such as the write debounce fire.
    zd_test::wait_until([] { return false; }, time);
}

// Puts a folder where a user file is, so that every write to it fails (the
// tests run as root, so permissions would not stop them).
class BlockedFile
{
  public:
    // An existing file is renamed to path.aside, then an empty directory takes its path, so
    // opening the path as a file for writing fails. Every error goes into ec and is ignored, so
    // construction does not throw.
    explicit BlockedFile(std::string path) : path_(std::move(path))
    {
        std::error_code ec;
        had_file_ = fs::exists(path_, ec);
        if (had_file_)
            fs::rename(path_, aside(), ec);
        fs::create_directory(path_, ec);
    }

    // The directory must be removed before the saved file is renamed back, because the rename
    // needs the path free again.
    ~BlockedFile()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
        if (had_file_)
            fs::rename(aside(), path_, ec);
    }

    // Copying is deleted because each copy's destructor would undo the block again.
    BlockedFile(const BlockedFile&) = delete;
    BlockedFile& operator =(const BlockedFile&) = delete;

  private:
    std::string aside() const
    {
        return path_ + ".aside";
    }

    std::string path_;
    bool had_file_ = false;
};

class PluginPageTest : public testing::Test
{
  protected:
    // Shell metadata is copied under the temporary home and compositor metadata is read from the
    // fixtures. Both user files are written before load_configs, which reads them into the shared
    // store, and the asserts confirm that both parsed.
    void SetUp() override
    {
        ASSERT_TRUE(zd_test::shared_display_ready);
        route_config_log_to_stderr();

        const std::string home = dir / "home";
        fs::create_directories(home + "/.local/share/zd-shell");
        fs::copy(fixtures() + "/metadata/shell", home + "/.local/share/zd-shell/metadata",
            fs::copy_options::recursive);
        files = std::make_unique<zd_test::SettingsFiles>(dir.path().string(),
            fixtures() + "/metadata/compositor", home);
        storage_test::write_text(compositor_ini(), user_compositor_ini);
        storage_test::write_text(shell_ini(), user_shell_ini);
        config_store().load_configs();
        ASSERT_TRUE(config_store().compositor_loaded);
        ASSERT_TRUE(config_store().shell_loaded);

        // Every change of the status label's text, clears included, is recorded in order, so tests
        // can check the full sequence of messages and not just the last one.
        status.property_label().signal_changed().connect([this] {
            statuses.push_back(status.get_text());
        });
    }

    // Pages are destroyed first because destroying a page writes its pending text and spin
    // changes, which needs the user files still in place. The store is then reloaded so the next
    // test does not start from this test's live values.
    void TearDown() override
    {
        pages.clear();
        files.reset();
        config_store().load_configs();
    }

    std::string compositor_ini() const
    {
        return files->compositor_ini();
    }

    std::string shell_ini() const
    {
        return files->shell_ini();
    }

    std::string json_path() const
    {
        return files->json();
    }

    // Reads the compositor user file from disk, not the store, so it shows only what was actually
    // written.
    std::string stored(const std::string& section, const std::string& key) const
    {
        return ini_get(compositor_ini(), section, key);
    }

    // Each page is owned by the fixture through a unique_ptr, so the returned reference survives
    // later push_back calls. Passing with_status false leaves the page without a label to report
    // to.
    PluginPage& open(const std::string& section, ConfigDomain domain = ConfigDomain::compositor,
        bool with_status = true)
    {
        pages.push_back(std::make_unique<PluginPage>(domain, section, "Title", "", "Cat"));
        if (with_status)
            pages.back()->set_status_label(&status);
        return *pages.back();
    }

    // The frame holding the option's row inside the page's rows box.
    static Gtk::Frame& row(PluginPage& page, const std::string& option)
    {
        return zd_test::option_row(*page.rows_box, option);
    }

    // Returns the first widget of type T in the row. A missing one throws, which fails the test
    // with the option's name instead of dereferencing null.
    template <typename T>
    static T& editor(PluginPage& page, const std::string& option)
    {
        auto found = find_all<T>(row(page, option));
        if (found.empty())
            throw std::runtime_error("no editor in the row of " + option);
        return *found.front();
    }

    // Finds the row's button whose label is exactly the given text, such as "Set" or "Reset".
    static Gtk::Button& button(PluginPage& page, const std::string& option,
        const std::string& label)
    {
        for (auto *b : find_all<Gtk::Button>(row(page, option)))
        {
            if (b->get_label().raw() == label)
                return *b;
        }

        throw std::runtime_error("no button " + label + " for " + option);
    }

    // Reads the store's in-memory value, which can differ from the file while a change waits to be
    // merged or after a refused write; "(none)" marks an option the store does not have.
    static std::string live_value(ConfigDomain domain, const std::string& section,
        const std::string& option)
    {
        auto live = config_store().find_option(domain, section, option);
        return live ? live->get_value_str() : "(none)";
    }

    // The pending map is keyed by section, then by option, and holds changes the store has not yet
    // saved.
    static bool is_pending(const std::string& section, const std::string& option)
    {
        const auto& pending = config_store().pending;
        auto it = pending.find(section);
        return it != pending.end() && it->second.count(option);
    }

    TempDir dir;
    std::unique_ptr<zd_test::SettingsFiles> files;
    Gtk::Label status;
    std::vector<std::string> statuses;
    // Declared last, so pages are destroyed before the status label they report to and before
    // files and dir.
    std::vector<std::unique_ptr<PluginPage>> pages;
};

// The enabled check is shown only for compositor sections other than core, input, workarounds and
// output. It is active only when the name appears in core/plugins exactly: "row" and "Rows" are
// not matched by "rows". Domain value 7 is outside the named values and hides it.
TEST_F(PluginPageTest, HeaderDescriptionAndEnabledCheck)
{
    struct Case
    {
        ConfigDomain domain;
        const char *section;
        bool visible;
        bool active;
    };
    const Case cases[] = {
        {ConfigDomain::shell, "panel", false, false},
        {ConfigDomain::compositor, "core", false, false},
        {ConfigDomain::compositor, "input", false, false},
        {ConfigDomain::compositor, "workarounds", false, false},
        {ConfigDomain::compositor, "output", false, false},
        {ConfigDomain::compositor, "rows", true, true},
        {ConfigDomain::compositor, "alpha", true, true},
        {ConfigDomain::compositor, "beta", true, true},
        {ConfigDomain::compositor, "row", true, false},
        {ConfigDomain::compositor, "Rows", true, false},
        {static_cast<ConfigDomain>(7), "rows", false, false},
    };
    // Snapshot of the user file, so it can be shown that building and reloading pages writes
    // nothing.
    const std::string before = storage_test::read_text(compositor_ini());
    for (const auto& c : cases)
    {
        PluginPage& page = open(c.section, c.domain);
        page.reload();
        EXPECT_EQ(page.enabled_check->get_visible(), c.visible) << c.section;
        if (c.visible)
        {
            EXPECT_EQ(page.enabled_check->get_active(), c.active) << c.section;
        }
    }

    // Building and showing the pages set the check without writing anything.
    EXPECT_EQ(storage_test::read_text(compositor_ini()), before);
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(config_store().pending_change_count(), 0u);

    // The title and category are escaped into the header markup ("A & B" becomes "A &amp; B",
    // "<1>" becomes "&lt;1&gt;"), while the plain text keeps them. An empty description falls back
    // to "Plugin section: " and the section name.
    auto page = std::make_unique<PluginPage>(ConfigDomain::compositor, "rows", "A & B",
        "", "Effects <1>");
    EXPECT_EQ(page->header_label->get_label(), "<b>A &amp; B</b>  <span alpha=\"60%\">(rows"
        " \u00b7 Effects &lt;1&gt;)</span>");
    EXPECT_EQ(page->header_label->get_text(), "A & B  (rows \u00b7 Effects <1>)");
    EXPECT_EQ(page->description_label->get_text(), "Plugin section: rows");
    PluginPage described(ConfigDomain::compositor, "rows", "Rows", "What it does.", "Effects");
    EXPECT_EQ(described.description_label->get_text(), "What it does.");
}

// Unchecking writes core/plugins at once without rows: "alpha,\trows,\tbeta" is stored as "alpha
// beta", space-separated. Checking it again appends rows at the end.
TEST_F(PluginPageTest, EnabledCheckEditsTheLoadedPlugins)
{
    PluginPage& page = open("rows");
    page.enabled_check->set_active(false);
    EXPECT_EQ(stored("core", "plugins"), "alpha beta");
    EXPECT_EQ(status.get_text(), "Disabled rows — changes apply immediately");

    page.enabled_check->set_active(true);
    EXPECT_EQ(stored("core", "plugins"), "alpha beta rows");
    EXPECT_EQ(status.get_text(), "Enabled rows — changes apply immediately");

    // A reload after the change shows the check as saved, silently.
    statuses.clear();
    page.reload();
    EXPECT_TRUE(page.enabled_check->get_active());
    EXPECT_TRUE(statuses.empty());
}

TEST_F(PluginPageTest, EnabledCheckThatCannotBeSavedShowsWhatIsStored)
{
    PluginPage& page = open("rows");
    {
        // With the file blocked the write fails, and the check goes back to what is stored,
        // nothing stays pending and the live value keeps its original separators.
        BlockedFile blocked(compositor_ini());
        page.enabled_check->set_active(false);
        EXPECT_EQ(status.get_text().find("Couldn't save: "), 0u) << status.get_text();
        EXPECT_TRUE(page.enabled_check->get_active());
        EXPECT_FALSE(is_pending("core", "plugins"));
        EXPECT_EQ(live_value(ConfigDomain::compositor, "core", "plugins"), "alpha,\trows,\tbeta");
    }

    // A later save of another option does not carry the refused change along.
    PluginPage& core = open("core");
    // Resetting vwidth writes core again; plugins keeps its stored text, so the refused change was
    // not kept anywhere.
    click(button(core, "vwidth", "Reset"));
    EXPECT_EQ(stored("core", "vwidth"), "3");
    EXPECT_EQ(stored("core", "plugins"), "alpha,\trows,\tbeta");
}

TEST_F(PluginPageTest, RowsFollowTheMetadata)
{
    PluginPage& page = open("rows");
    ASSERT_EQ(page.rows_box->get_first_child() != nullptr, true);

    // Titles: the short text, else the display form of the name; long text only when given.
    auto labels_of = [&] (const std::string& option) {
        std::vector<std::string> texts;
        for (auto *label : find_all<Gtk::Label>(row(page, option)))
            texts.push_back(label->get_text());
        return texts;
    };
    using Texts = std::vector<std::string>;
    // Button labels are Label widgets too, so each list holds the title, the Reset label, the long
    // text when given and, for a toggle, the check's own label.
    EXPECT_EQ(labels_of("flag"), (Texts{"Flag", "Reset", "Turns the effect on.", "On"}));
    EXPECT_EQ(labels_of("tint").at(0), "Tint & shade");
    EXPECT_EQ(labels_of("wide_count"), (Texts{"Wide Count", "Reset"}));
    EXPECT_EQ(labels_of("extra_words"), (Texts{"Extra Words", "Reset", "Set"}));

    // Widget kinds, from the type or, without metadata, from the value.
    EXPECT_TRUE(editor<Gtk::CheckButton>(page, "flag").get_active());
    EXPECT_EQ(editor<Gtk::CheckButton>(page, "flag").get_label(), "On");
    EXPECT_TRUE(editor<Gtk::CheckButton>(page, "extra_flag").get_active());
    EXPECT_EQ(editor<Gtk::SpinButton>(page, "extra_number").get_value(), -3);
    // Whole-number spins show 0 digits and decimal spins 4.
    EXPECT_EQ(editor<Gtk::SpinButton>(page, "extra_number").get_digits(), 0u);
    EXPECT_EQ(editor<Gtk::SpinButton>(page, "extra_decimal").get_value(), 0.5);
    EXPECT_EQ(editor<Gtk::SpinButton>(page, "extra_decimal").get_digits(), 4u);
    EXPECT_EQ(editor<Gtk::Entry>(page, "extra_words").get_text(), "hello world");
    EXPECT_EQ(editor<Gtk::Entry>(page, "label").get_text(), "hello");
    EXPECT_EQ(editor<Gtk::Entry>(page, "toggle_key").get_text(), "<super> KEY_T");
    // Values that do not convert to their number show as text.
    EXPECT_EQ(editor<Gtk::Entry>(page, "extra_point").get_text(), ".");
    EXPECT_EQ(editor<Gtk::Entry>(page, "extra_big").get_text(), "99999999999");
    EXPECT_TRUE(find_all<Gtk::SpinButton>(row(page, "extra_big")).empty());

    // Choices: labels in entry order, empty values left out, the last match selected.
    auto& mode = editor<Gtk::DropDown>(page, "mode");
    auto model = std::dynamic_pointer_cast<Gtk::StringList>(mode.get_model());
    ASSERT_TRUE(model);
    ASSERT_EQ(model->get_n_items(), 3u);
    EXPECT_EQ(model->get_string(0), "Fade out");
    EXPECT_EQ(model->get_string(1), "Zoom In Out");
    EXPECT_EQ(model->get_string(2), "Fade again");
    EXPECT_EQ(mode.get_selected(), 2u);
    // A value no entry carries shows the first entry, and nothing is written.
    EXPECT_EQ(editor<Gtk::DropDown>(page, "level").get_selected(), 0u);
    // A double option does not use its choice entries.
    EXPECT_TRUE(find_all<Gtk::DropDown>(row(page, "speed")).empty());

    struct Range
    {
        const char *option;
        double lower;
        double upper;
        double value;
        double step;
        double page_step;
    };
    // Decimal spins step by 0.05 with a page of 0.5; whole-number spins step by 1 with a page of
    // 10. Options without bounds get the default ranges; page size and climb rate are 0 for every
    // spin.
    const Range ranges[] = {
        {"speed", 0.5, 4, 1.5, 0.05, 0.5},
        {"count", 0, 10, 4, 1, 10},
        {"wide_count", -1e9, 1e9, 5, 1, 10},
        {"ratio", -1e12, 1e12, 0.5, 0.05, 0.5},
        {"extra_number", -1e9, 1e9, -3, 1, 10},
        {"extra_decimal", -1e12, 1e12, 0.5, 0.05, 0.5},
    };
    for (const auto& r : ranges)
    {
        auto& spin = editor<Gtk::SpinButton>(page, r.option);
        EXPECT_EQ(spin.get_adjustment()->get_lower(), r.lower) << r.option;
        EXPECT_EQ(spin.get_adjustment()->get_upper(), r.upper) << r.option;
        EXPECT_EQ(spin.get_value(), r.value) << r.option;
        EXPECT_EQ(spin.get_adjustment()->get_step_increment(), r.step) << r.option;
        EXPECT_EQ(spin.get_adjustment()->get_page_increment(), r.page_step) << r.option;
        EXPECT_EQ(spin.get_adjustment()->get_page_size(), 0) << r.option;
        EXPECT_EQ(spin.get_climb_rate(), 0) << r.option;
    }

    // The colour as the configuration holds it (it rounds to 8 bits a channel).
    Gdk::RGBA tint = editor<ColourButton>(page, "tint").get_rgba();
    EXPECT_NEAR(tint.get_red(), 0.2, 0.003);
    EXPECT_NEAR(tint.get_green(), 0.4, 0.003);
    EXPECT_NEAR(tint.get_blue(), 0.6, 0.003);
    EXPECT_NEAR(tint.get_alpha(), 0.8, 0.003);

    // Building wrote nothing and said nothing.
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(config_store().pending_change_count(), 0u);
    EXPECT_EQ(storage_test::read_text(compositor_ini()), user_compositor_ini);
}

TEST_F(PluginPageTest, MissingAndEmptySections)
{
    // A section the configuration lacks and a section with no options each get a single message
    // label instead of rows; the header and check are still shown.
    const std::pair<const char*, const char*> cases[] = {
        {"nowhere", "Section missing from config."},
        {"empty", "No options in this plugin."},
    };
    for (const auto& [section, message] : cases)
    {
        PluginPage& page = open(section);
        auto labels = find_all<Gtk::Label>(*page.rows_box);
        ASSERT_EQ(labels.size(), 1u) << section;
        EXPECT_EQ(labels[0]->get_text(), message);
        EXPECT_TRUE(page.header_label->get_visible());
        EXPECT_TRUE(page.enabled_check->get_visible());
    }
}

// The check, the drop-downs, the colour button and the entries (through Set or Enter) write to the
// file at once and report "Updated.". A switch turned off is stored as "false", and a colour in
// the four-decimal format.
TEST_F(PluginPageTest, ImmediateWrites)
{
    PluginPage& page = open("rows");

    editor<Gtk::CheckButton>(page, "flag").set_active(false);
    EXPECT_EQ(stored("rows", "flag"), "false");
    EXPECT_EQ(status.get_text(), "Updated.");

    editor<Gtk::DropDown>(page, "mode").set_selected(1);
    EXPECT_EQ(stored("rows", "mode"), "zoom_in-out");
    editor<Gtk::DropDown>(page, "level").set_selected(1);
    EXPECT_EQ(stored("rows", "level"), "2");

    Gdk::RGBA colour;
    colour.set_rgba(1, 0.5, 0.25, 1);
    editor<ColourButton>(page, "tint").set_rgba(colour);
    EXPECT_EQ(stored("rows", "tint"), "1.0000 0.5000 0.2500 1.0000");

    editor<Gtk::Entry>(page, "label").set_text("Set by button");
    click(button(page, "label", "Set"));
    EXPECT_EQ(stored("rows", "label"), "Set by button");
    editor<Gtk::Entry>(page, "extra_words").set_text("by Enter");
    // Emitting activate stands for pressing Enter in the entry.
    g_signal_emit_by_name(editor<Gtk::Entry>(page, "extra_words").gobj(), "activate");
    EXPECT_EQ(stored("rows", "extra_words"), "by Enter");

    // A refused value leaves the file alone; the entry shows the stored value again.
    editor<Gtk::Entry>(page, "label").set_text("two\nlines");
    click(button(page, "label", "Set"));
    EXPECT_EQ(status.get_text().find("rejected value for rows/label"), 0u) << status.get_text();
    EXPECT_EQ(editor<Gtk::Entry>(page, "label").get_text(), "Set by button");
    EXPECT_EQ(stored("rows", "label"), "Set by button");

    // Every write so far happened at once: nothing is left pending.
    EXPECT_EQ(config_store().pending_change_count(), 0u);
    // A source id of 0 means no debounce timer is scheduled.
    EXPECT_EQ(page.debouncer.source_id, 0u);
}

// Text typed into a row and left without Set or Enter is written when the
// entry loses the focus, when the page is left and when it goes; an
// untouched row writes nothing.
TEST_F(PluginPageTest, ChangedTextIsWrittenWhenLeft)
{
    // The page sits in a stack inside a presented window so that focus changes and unmapping
    // really happen.
    PluginPage& page = open("rows");
    Gtk::Window window;
    Gtk::Stack stack;
    stack.add(page, "rows");
    stack.add(*Gtk::make_managed<Gtk::Label>("elsewhere"), "other");
    window.set_child(stack);
    window.present();
    ASSERT_TRUE(zd_test::wait_until([&] { return page.get_mapped(); }));

    auto& label = editor<Gtk::Entry>(page, "label");
    label.grab_focus();
    // Typing alone writes nothing; moving the focus to the Set button writes the typed text.
    label.set_text("typed");
    EXPECT_EQ(stored("rows", "label"), "");
    button(page, "label", "Set").grab_focus();
    EXPECT_EQ(stored("rows", "label"), "typed");
    EXPECT_EQ(status.get_text(), "Updated.");

    editor<Gtk::Entry>(page, "extra_words").set_text("left behind");
    // Switching the stack away unmaps the page, which writes the changed entry.
    stack.set_visible_child("other");
    ASSERT_TRUE(zd_test::wait_until([&] { return !page.get_mapped(); }));
    EXPECT_EQ(stored("rows", "extra_words"), "left behind");

    // Shown again: the rows are built anew, and what is shown is not written.
    stack.set_visible_child("rows");
    // The reload rebuilds the rows from the store; hiding the page again must not write the
    // untouched values it shows.
    page.reload();
    ASSERT_TRUE(zd_test::wait_until([&] { return page.get_mapped(); }));
    const std::string before = storage_test::read_text(compositor_ini());
    stack.set_visible_child("other");
    ASSERT_TRUE(zd_test::wait_until([&] { return !page.get_mapped(); }));
    EXPECT_EQ(storage_test::read_text(compositor_ini()), before);

    // The page going writes silently.
    editor<Gtk::Entry>(page, "label").set_text("at close");
    statuses.clear();
    // Destroying the page writes the typed text and leaves the status label untouched.
    pages.clear();
    EXPECT_EQ(stored("rows", "label"), "at close");
    EXPECT_EQ(statuses, std::vector<std::string>{});
}

// A stored value that is not valid UTF-8 shows with U+FFFD; written without
// an edit, the stored bytes go back unchanged.
TEST_F(PluginPageTest, AnUneditedTextRowWritesTheStoredBytes)
{
    const std::string bytes = "val\xff\xfe";
    std::string ini = user_compositor_ini;
    // Replacing zero characters at the position of "count = 4" inserts the label line just before
    // it, inside [rows].
    ini.replace(ini.find("count = 4\n"), 0, "label = " + bytes + "\n");
    storage_test::write_text(compositor_ini(), ini);
    config_store().load_configs();

    struct Case
    {
        const char *how;
        std::function<void(PluginPage&)> write;
        const char *status;
    };
    // The three ways a text row gets written; only Set and Enter report a status, while committing
    // on leave stays quiet.
    const Case cases[] = {
        {"Set", [] (PluginPage& p) { click(button(p, "label", "Set")); }, "Updated."},
        {"Enter", [] (PluginPage& p) {
             g_signal_emit_by_name(editor<Gtk::Entry>(p, "label").gobj(), "activate");
         }, "Updated."},
        {"left", [] (PluginPage& p) { p.commit_text_rows(); }, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.how);
        PluginPage& page = open("rows");
        // Each invalid byte shows as one U+FFFD in the entry.
        EXPECT_EQ(editor<Gtk::Entry>(page, "label").get_text(), "val\ufffd\ufffd");
        // Cleared so each case's expected status is its own.
        status.set_text("");
        c.write(page);
        EXPECT_EQ(stored("rows", "label"), bytes);
        EXPECT_EQ(live_value(ConfigDomain::compositor, "rows", "label"), bytes);
        EXPECT_EQ(status.get_text(), c.status);
        // Written twice, still the same bytes.
        c.write(page);
        EXPECT_EQ(stored("rows", "label"), bytes);
    }

    // An edit is written as typed.
    PluginPage& page = open("rows");
    // Once edited, the text goes out as typed, replacement character included.
    editor<Gtk::Entry>(page, "label").set_text("val\ufffd!");
    click(button(page, "label", "Set"));
    EXPECT_EQ(stored("rows", "label"), "val\ufffd!");
}

TEST_F(PluginPageTest, SpinChangesAreMergedPerOption)
{
    PluginPage& page = open("rows");
    // The label only tells of changed texts: clear it after each change.
    auto& count = editor<Gtk::SpinButton>(page, "count");
    // Three changes to one option: each updates the live value and says "Changed.", but none
    // reaches the file yet.
    for (int value : {5, 6, 7})
    {
        count.set_value(value);
        status.set_text("");
    }
    auto last_change = std::chrono::steady_clock::now();
    EXPECT_EQ(stored("rows", "count"), "4");
    EXPECT_EQ(live_value(ConfigDomain::compositor, "rows", "count"), "7");

    // The merged write lands only after the debounce delay, at least about 390ms after the last
    // change. The recorded messages show one "Saved." for three changes, that is one write.
    ASSERT_TRUE(zd_test::wait_until([&] { return stored("rows", "count") == "7"; }));
    EXPECT_GE(std::chrono::steady_clock::now() - last_change, 390ms);
    pump_for(500ms);
    EXPECT_EQ(statuses, (std::vector<std::string>{"Changed.", "", "Changed.", "", "Changed.", "",
        "Saved. Changes apply right away."}));

    // Moving on to another option writes the first one at once (and with it
    // every change set so far); the second one's own write follows later.
    statuses.clear();
    // A change of another option flushes the pending one at once (ratio is written when count
    // changes) and starts a new timer keyed "section/option".
    editor<Gtk::SpinButton>(page, "ratio").set_value(0.75);
    EXPECT_EQ(stored("rows", "ratio"), "");
    editor<Gtk::SpinButton>(page, "count").set_value(2);
    EXPECT_EQ(stored("rows", "ratio"), "0.75");
    EXPECT_EQ(page.debouncer.key, "rows/count");
    ASSERT_TRUE(zd_test::wait_until([&] { return page.debouncer.key.empty(); }));
    EXPECT_EQ(stored("rows", "count"), "2");
    EXPECT_EQ(statuses, (std::vector<std::string>{"Changed.", "Saved. Changes apply right away.",
        "Changed.", "Saved. Changes apply right away."}));

    // Whole numbers are written as the spin button shows them, decimals in
    // their shortest form.
    editor<Gtk::SpinButton>(page, "speed").set_value(2.125);
    // flush writes the pending change now instead of waiting for the timer.
    page.debouncer.flush();
    EXPECT_EQ(stored("rows", "speed"), "2.125");
    auto& extra = editor<Gtk::SpinButton>(page, "extra_number");
    // The whole-number spin rounds -2.7 to -3 at 0 digits, and that shown value is what is
    // written.
    extra.set_value(-2.7);
    page.debouncer.flush();
    EXPECT_EQ(extra.get_text().raw(), "-3");
    EXPECT_EQ(stored("rows", "extra_number"), "-3");

    // Three steps up from 0 write the sum as the step has it, not its noise.
    auto& ratio = editor<Gtk::SpinButton>(page, "ratio");
    // Three steps of 0.05 from 0 add up in floating point to slightly more than 0.15; the stored
    // text is "0.15".
    ratio.set_value(0);
    for (int i = 0; i < 3; ++i)
        ratio.spin(Gtk::SpinType::STEP_FORWARD, 0);
    page.debouncer.flush();
    EXPECT_EQ(stored("rows", "ratio"), "0.15");
}

TEST_F(PluginPageTest, ResetDropsThePendingWriteAndWritesTheDefault)
{
    PluginPage& page = open("rows");
    // Setting count flushes ratio's pending 0.25. Reset then drops count's pending 9 and writes
    // the default 3 at once, so the later timer has nothing to write.
    editor<Gtk::SpinButton>(page, "ratio").set_value(0.25);
    editor<Gtk::SpinButton>(page, "count").set_value(9);
    click(button(page, "count", "Reset"));
    EXPECT_EQ(stored("rows", "count"), "3");
    EXPECT_EQ(stored("rows", "ratio"), "0.25");
    EXPECT_EQ(status.get_text(), "Updated.");
    // The row shows the default at once.
    EXPECT_EQ(editor<Gtk::SpinButton>(page, "count").get_value(), 3);

    // Waiting past the debounce delay shows that the dropped change does not come back.
    pump_for(600ms);
    EXPECT_EQ(stored("rows", "count"), "3");
    EXPECT_EQ(status.get_text(), "Updated.");
    page.reload();
    EXPECT_EQ(editor<Gtk::SpinButton>(page, "count").get_value(), 3);

    // Reset of another option leaves a pending write of this one pending.
    editor<Gtk::SpinButton>(page, "count").set_value(8);
    click(button(page, "flag", "Reset"));
    EXPECT_EQ(stored("rows", "flag"), "true");
    ASSERT_TRUE(zd_test::wait_until([&] { return stored("rows", "count") == "8"; }));
}

TEST_F(PluginPageTest, AfterResetTheShownColourCanBeChosenAgain)
{
    PluginPage& page = open("rows");
    auto& tint = editor<ColourButton>(page, "tint");
    Gdk::RGBA red;
    red.set_rgba(1, 0, 0, 1);
    tint.set_rgba(red);
    EXPECT_EQ(stored("rows", "tint"), "1.0000 0.0000 0.0000 1.0000");
    click(button(page, "tint", "Reset"));
    // After the reset the stored colour no longer starts as red.
    EXPECT_EQ(stored("rows", "tint").rfind("1.0000 0.0000", 0), std::string::npos);

    // The button shows the default now; choosing red again writes it.
    tint.set_rgba(red);
    EXPECT_EQ(stored("rows", "tint"), "1.0000 0.0000 0.0000 1.0000");
}

TEST_F(PluginPageTest, ClosingWritesThePendingChangeSilently)
{
    PluginPage& page = open("rows");
    // Destroying the page writes the pending spin change and adds no status message beyond the
    // earlier "Changed.".
    editor<Gtk::SpinButton>(page, "count").set_value(6);
    EXPECT_EQ(status.get_text(), "Changed.");
    pages.clear();
    EXPECT_EQ(stored("rows", "count"), "6");
    EXPECT_EQ(statuses, (std::vector<std::string>{"Changed."}));

    // Without a status label every write happens all the same.
    PluginPage& quiet = open("rows", ConfigDomain::compositor, false);
    editor<Gtk::CheckButton>(quiet, "flag").set_active(false);
    editor<Gtk::SpinButton>(quiet, "count").set_value(1);
    ASSERT_TRUE(zd_test::wait_until([&] { return stored("rows", "count") == "1"; }));
    EXPECT_EQ(stored("rows", "flag"), "false");
    EXPECT_EQ(statuses, (std::vector<std::string>{"Changed."}));

    // A write that fails while the page goes away reaches standard error only
    // and does not stay pending.
    status.set_text("");
    statuses.clear();
    PluginPage& failing = open("rows");
    editor<Gtk::SpinButton>(failing, "count").set_value(2);
    {
        BlockedFile blocked(compositor_ini());
        zd_test::StderrCapture capture;
        // Destroying the page with the file blocked prints exactly one prefixed message to
        // standard error. The change is discarded, not left pending, and the live value goes back
        // to the stored 1.
        pages.clear();
        const std::string err = capture.text();
        EXPECT_EQ(err.find("zd-settings: Couldn't save: "), 0u) << err;
        EXPECT_EQ(err.find("zd-settings:", 1), std::string::npos) << err;
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"Changed."}));
    EXPECT_FALSE(is_pending("rows", "count"));
    EXPECT_EQ(live_value(ConfigDomain::compositor, "rows", "count"), "1");
}

// What the editing widget of a row shows, as one comparable text.
std::string shown(Gtk::Frame& frame)
{
    // The kinds are checked in a fixed order, and the first kind found in the frame decides the
    // text.
    if (auto checks = find_all<Gtk::CheckButton>(frame); !checks.empty())
        return checks[0]->get_active() ? "on" : "off";
    if (auto drops = find_all<Gtk::DropDown>(frame); !drops.empty())
        return "#" + std::to_string(drops[0]->get_selected());
    if (auto colours = find_all<ColourButton>(frame); !colours.empty())
        return colours[0]->get_rgba().to_string();
    if (auto spins = find_all<Gtk::SpinButton>(frame); !spins.empty())
        return std::to_string(spins[0]->get_value());
    if (auto entries = find_all<Gtk::Entry>(frame); !entries.empty())
        return entries[0]->get_text();
    return "(no editor)";
}

TEST_F(PluginPageTest, ResetShowsTheStoredDefaultInEveryKindOfRow)
{
    Gdk::RGBA red;
    red.set_rgba(1, 0, 0, 1);
    // For each editor kind: change, flush, reset. The row must then differ from the changed view
    // and equal a page freshly built from the stored values.
    struct Case
    {
        const char *option;
        std::function<void(PluginPage&)> change;
    };
    const std::vector<Case> cases = {
        {"flag", [] (PluginPage& p) { editor<Gtk::CheckButton>(p, "flag").set_active(false); }},
        {"count", [] (PluginPage& p) { editor<Gtk::SpinButton>(p, "count").set_value(9); }},
        {"speed", [] (PluginPage& p) { editor<Gtk::SpinButton>(p, "speed").set_value(3.25); }},
        {"mode", [] (PluginPage& p) { editor<Gtk::DropDown>(p, "mode").set_selected(1); }},
        {"level", [] (PluginPage& p) {
             // The stored level matches no entry, so the row starts on entry 0; moving away and
             // back makes entry 0 a written value that the reset must replace.
             editor<Gtk::DropDown>(p, "level").set_selected(1);
             editor<Gtk::DropDown>(p, "level").set_selected(0);
         }},
        {"tint", [red] (PluginPage& p) { editor<ColourButton>(p, "tint").set_rgba(red); }},
        {"label", [] (PluginPage& p) {
             editor<Gtk::Entry>(p, "label").set_text("other");
             click(button(p, "label", "Set"));
         }},
        {"toggle_key", [] (PluginPage& p) {
             editor<Gtk::Entry>(p, "toggle_key").set_text("<alt> KEY_X");
             click(button(p, "toggle_key", "Set"));
         }},
    };
    PluginPage& page = open("rows");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.option);
        c.change(page);
        page.debouncer.flush();
        const std::string changed = shown(row(page, c.option));
        click(button(page, c.option, "Reset"));
        EXPECT_EQ(status.get_text(), "Updated.");
        const std::string after = shown(row(page, c.option));
        EXPECT_NE(after, changed);
        // What a page built now from the stored value shows.
        EXPECT_EQ(after, shown(row(open("rows"), c.option)));
    }

    // The next step starts from the default.
    click(button(page, "speed", "Reset"));
    editor<Gtk::SpinButton>(page, "speed").spin(Gtk::SpinType::STEP_FORWARD, 0);
    page.debouncer.flush();
    EXPECT_EQ(stored("rows", "speed"), "1.55");
}

TEST_F(PluginPageTest, FailedWritesAreUndone)
{
    struct Case
    {
        const char *option;
        std::function<void(PluginPage&)> change;
        bool merged;
    };
    // merged marks the spin options, whose writes wait for the debounce timer.
    const std::vector<Case> cases = {
        {"flag", [] (PluginPage& p) { editor<Gtk::CheckButton>(p, "flag").set_active(false); }, false},
        {"mode", [] (PluginPage& p) { editor<Gtk::DropDown>(p, "mode").set_selected(0); }, false},
        {"tint", [] (PluginPage& p) {
             Gdk::RGBA red;
             red.set_rgba(1, 0, 0, 1);
             editor<ColourButton>(p, "tint").set_rgba(red);
         }, false},
        {"label", [] (PluginPage& p) {
             editor<Gtk::Entry>(p, "label").set_text("lost");
             click(button(p, "label", "Set"));
         }, false},
        {"count", [] (PluginPage& p) { editor<Gtk::SpinButton>(p, "count").set_value(9); }, true},
        {"ratio", [] (PluginPage& p) { editor<Gtk::SpinButton>(p, "ratio").set_value(2.5); }, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.option);
        PluginPage& page = open("rows");
        const std::string before_live = live_value(ConfigDomain::compositor, "rows", c.option);
        const std::string before_file = stored("rows", c.option);
        {
            BlockedFile blocked(compositor_ini());
            zd_test::StderrCapture capture;
            // Each change is tried with the file blocked; the failure goes to the status line, and
            // standard error stays empty.
            c.change(page);
            if (c.merged)
            {
                // A merged change fails only when its timer fires, so wait until no timer is
                // scheduled.
                ASSERT_TRUE(zd_test::wait_until([&] { return page.debouncer.source_id == 0; }));
            }
            // The line shows the failure: standard error stays quiet.
            EXPECT_EQ(capture.text(), "");
        }

        EXPECT_EQ(status.get_text().find("Couldn't save: "), 0u) << status.get_text();
        EXPECT_GT(status.get_text().size(), std::string("Couldn't save: ").size());
        // A failed write puts the live value back and leaves nothing pending.
        EXPECT_EQ(live_value(ConfigDomain::compositor, "rows", c.option), before_live);
        EXPECT_FALSE(is_pending("rows", c.option));

        // The widget shows the stored value, as a freshly built page does.
        PluginPage fresh(ConfigDomain::compositor, "rows", "Rows", "", "Effects");
        EXPECT_EQ(shown(row(page, c.option)), shown(row(fresh, c.option)));

        // A later save writes its own change only.
        click(button(page, "wide_count", "Reset"));
        EXPECT_EQ(status.get_text(), "Updated.");
        EXPECT_EQ(stored("rows", c.option), before_file);
        // Pages are dropped per case so no pending change carries into the next one.
        pages.clear();
    }
}

TEST_F(PluginPageTest, ShellSectionWritesEachOptionThroughTheShellSettings)
{
    // Shell sections show no enabled check and write through the shell settings, reaching both the
    // shell user file and the JSON file.
    PluginPage& page = open("panel", ConfigDomain::shell);
    EXPECT_FALSE(page.enabled_check->get_visible());

    editor<Gtk::Entry>(page, "position").set_text("bottom");
    click(button(page, "position", "Set"));
    EXPECT_EQ(status.get_text(), "Updated.");
    EXPECT_EQ(ini_get(shell_ini(), "panel", "position"), "bottom");
    EXPECT_NE(storage_test::read_text(json_path()).find("\"bottom\""), std::string::npos);

    // An entry whose save fails shows the saved text again.
    {
        // Blocking only the JSON file is enough to make the save fail: the live value, the entry
        // and the shell user file all keep "bottom".
        BlockedFile blocked(json_path());
        editor<Gtk::Entry>(page, "position").set_text("left");
        click(button(page, "position", "Set"));
    }
    EXPECT_EQ(status.get_text().find("Couldn't save: "), 0u) << status.get_text();
    EXPECT_EQ(live_value(ConfigDomain::shell, "panel", "position"), "bottom");
    EXPECT_EQ(editor<Gtk::Entry>(page, "position").get_text(), "bottom");
    EXPECT_EQ(ini_get(shell_ini(), "panel", "position"), "bottom");

    // Shell spin changes are merged as well, so the user file keeps 32 until the timer writes 40.
    editor<Gtk::SpinButton>(page, "height").set_value(40);
    EXPECT_EQ(ini_get(shell_ini(), "panel", "height"), "32");
    ASSERT_TRUE(zd_test::wait_until([&] {
        return ini_get(shell_ini(), "panel", "height") == "40";
    }));
    EXPECT_EQ(status.get_text(), "Saved. Changes apply right away.");
    // Shell options never wait in the compositor's pending changes.
    EXPECT_EQ(config_store().pending_change_count(), 0u);

    // A save that fails puts the live option and the widget back.
    {
        // Two merged changes fail together on flush; both are undone and the spin shows 40 again.
        BlockedFile blocked(json_path());
        editor<Gtk::SpinButton>(page, "height").set_value(50);
        editor<Gtk::SpinButton>(page, "height").set_value(60);
        page.debouncer.flush();
    }
    EXPECT_EQ(status.get_text().find("Couldn't save: "), 0u) << status.get_text();
    EXPECT_EQ(live_value(ConfigDomain::shell, "panel", "height"), "40");
    EXPECT_EQ(editor<Gtk::SpinButton>(page, "height").get_value(), 40);
    EXPECT_EQ(ini_get(shell_ini(), "panel", "height"), "40");
}
} // namespace
