// The start-up applications page on the headless display, editing a real
// compositor INI file through its own widgets.

#include "settings/startup/startup_page.hpp"

#include "shell/storage/config_store.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/tests/storage_test_support.hpp"
#include "tests/support/accessible_label_check.hpp"
#include "tests/support/headless_display.hpp"
#include "tests/support/shared_display.hpp"
#include "tests/support/widget_tree.hpp"

#include <gtest/gtest.h>
#include <gtkmm/button.h>

using namespace zd_settings;
using storage_test::ScopedEnv;
using storage_test::TempDir;
using storage_test::read_text;
using storage_test::write_text;

namespace
{
using zd_test::find_all;

// What a click or Enter ends in; an unrealised button ignores activate().
void emit(Gtk::Widget& widget, const char *signal)
{
    // Emits the signal on the object directly, so the widget's handlers run without the widget
    // being shown.
    g_signal_emit_by_name(widget.gobj(), signal);
}

class StartupPageTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        // Every test needs the shared headless display.
        ASSERT_TRUE(zd_test::shared_display_ready);
        route_config_log_to_stderr();
        // One core option with a range is enough metadata for load_configs; the metadata test
        // later rewrites this file to prove it is not read again.
        write_text(dir / "metadata/core.xml",
            "<?xml version=\"1.0\"?>\n<config><plugin name=\"core\"><_short>Core</_short>"
            "<option name=\"vwidth\" type=\"int\"><_short>Columns</_short><default>3</default>"
            "<min>1</min><max>9</max></option></plugin></config>\n");
    }

    void load(const std::string& text)
    {
        // Writes the user file, loads every configuration, then builds a new page, which lists its
        // rows at once; the status label is set afterwards, so only later edits can write to
        // status.
        write_text(ini, text);
        config_store().load_configs();
        page = std::make_unique<StartupPage>();
        page->set_status_label(&status);
    }

    // The command texts of the rows, or the one message shown instead.
    std::vector<std::string> shown()
    {
        std::vector<std::string> texts;
        for (auto *row = page->rows_box->get_first_child(); row; row = row->get_next_sibling())
        {
            auto labels = find_all<Gtk::Label>(*row);
            // A row without a label counts as "?", so a row of an unexpected shape still shows up
            // in the comparison.
            texts.push_back(labels.empty() ? "?" : labels.front()->get_text().raw());
        }

        return texts;
    }

    Gtk::Button *button_of_row(std::size_t index)
    {
        auto *row = page->rows_box->get_first_child();
        // Walks to the row at index; nullptr when there are fewer rows or the row has no button,
        // as with the empty-list message.
        for (std::size_t i = 0; row && i < index; ++i)
            row = row->get_next_sibling();
        auto buttons = row ? find_all<Gtk::Button>(*row) : std::vector<Gtk::Button *>{};
        return buttons.empty() ? nullptr : buttons.front();
    }

    Gtk::Button *add_button()
    {
        for (auto *button : find_all<Gtk::Button>(*page))
        {
            // Found by its text, so this relies on tr leaving "Add" as it is.
            if (button->get_label() == "Add")
                return button;
        }

        return nullptr;
    }

    void type_and_press_enter(const std::string& text)
    {
        page->command_entry->set_text(text);
        // Emitting activate runs add_entry just as Enter would.
        emit(*page->command_entry, "activate");
    }

    std::vector<IniEntry> autostart()
    {
        // Reads the file itself, the shell's entry included, unlike the page.
        return ini_section_entries(ini, "autostart");
    }

    TempDir dir;
    // HOME points at the temporary directory and the other paths are set or unset, so no real user
    // file is read or written.
    ScopedEnv home{"HOME", dir.path().string()};
    ScopedEnv config_home{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnv shell_file{"ZD_SHELL_CONFIG_FILE", std::nullopt};
    ScopedEnv json_file{"ZD_SHELL_JSON_CONFIG", std::nullopt};
    ScopedEnv xml{"ZANDRE_PLUGIN_XML_PATH", dir / "metadata"};
    // Declared before config_file, because members are built in declaration order and config_file
    // needs this path.
    std::string ini = dir / ".config/zandre.ini";
    ScopedEnv config_file{"ZANDRE_CONFIG_FILE", ini};
    // Declared before page, so it is destroyed after the page that holds a pointer to it and may
    // still write to it as it ends.
    Gtk::Label status;
    std::unique_ptr<StartupPage> page;
};

TEST_F(StartupPageTest, ShowsTheEntriesButNotTheShellItself)
{
    // With only the shell's entry in the section, the page shows the empty-list message.
    load("[autostart]\nautostart_zd_shell = zd-shell\n");
    EXPECT_EQ(shown(), std::vector<std::string>{"Nothing starts automatically yet."});

    load("[autostart]\nautostart_zd_shell = zd-shell\nterm = xterm -e top\n"
         "lock_idle = swayidle -w timeout 300 'zd-lock'\n");
    EXPECT_EQ(shown(), (std::vector<std::string>{"xterm -e top",
        "swayidle -w timeout 300 'zd-lock'"}));
    // Row 1 is the second command; its button is Remove.
    ASSERT_NE(button_of_row(1), nullptr);
    EXPECT_EQ(button_of_row(1)->get_label(), "Remove");
    EXPECT_EQ(status.get_text().raw(), "") << "showing the page says nothing";
}

TEST_F(StartupPageTest, AddsUnderAFreshKeyEachTime)
{
    // Three Enters add the same command three times; the click then finds the field cleared and
    // adds nothing, leaving the earlier status in place.
    load("# mine\n[core]\nvwidth = 4\n[autostart]\nautostart_zd_shell = zd-shell\n");
    for (int i = 0; i < 3; ++i)
        type_and_press_enter("/opt/bin/Foo-Bar --fullscreen");
    emit(*add_button(), "clicked");
    EXPECT_EQ(status.get_text().raw(), "Added. It will start next time you log in.");
    EXPECT_EQ(page->command_entry->get_text().raw(), "");
    EXPECT_EQ(autostart(), (std::vector<IniEntry>{{"autostart_zd_shell", "zd-shell"},
        {"foo_bar", "/opt/bin/Foo-Bar --fullscreen"},
        {"foo_bar_2", "/opt/bin/Foo-Bar --fullscreen"},
        {"foo_bar_3", "/opt/bin/Foo-Bar --fullscreen"}}));
    EXPECT_EQ(shown().size(), 3u);
    // The rewrite keeps the comment and the core section at the start of the file.
    EXPECT_EQ(read_text(ini).rfind("# mine\n[core]\nvwidth = 4\n", 0), 0u) << read_text(ini);

    // The live configuration follows the file.
    auto live = config_store().find_option(ConfigDomain::compositor, "autostart", "foo_bar_2");
    ASSERT_TRUE(live);
    EXPECT_EQ(live->get_value_str(), "/opt/bin/Foo-Bar --fullscreen");
    EXPECT_EQ(config_store().find_option(ConfigDomain::compositor, "core", "vwidth")
        ->get_value_str(), "4");
}

TEST_F(StartupPageTest, BlankTextDoesNothing)
{
    load("[autostart]\nterm = xterm\n");
    const std::string before = read_text(ini);
    status.set_text("earlier");
    // Spaces and a tab count as blank, so the file, the field and the status stay as they were.
    type_and_press_enter(" \t ");
    EXPECT_EQ(status.get_text().raw(), "earlier");
    EXPECT_EQ(page->command_entry->get_text().raw(), " \t ");
    EXPECT_EQ(read_text(ini), before);
}

TEST_F(StartupPageTest, ARefusedCommandIsReportedAndTheListReread)
{
    load("[autostart]\nterm = xterm\n");
    // A leading blank gives the key "app" and a value the writer refuses.
    type_and_press_enter(" firefox");
    std::string writer_error;
    // The same write into a scratch file gives the writer's own message, which the page must show
    // word for word.
    EXPECT_FALSE(ini_set_value(dir / "scratch.ini", "autostart", "app", " firefox", &writer_error));
    EXPECT_NE(writer_error, "");
    EXPECT_EQ(status.get_text().raw(), "Couldn't save: " + writer_error);
    // Kept for the user to mend.
    EXPECT_EQ(page->command_entry->get_text().raw(), " firefox");
    // After the failure the list is reread and still holds only xterm.
    EXPECT_EQ(shown(), std::vector<std::string>{"xterm"});
}

TEST_F(StartupPageTest, RemovesThroughTheRowButton)
{
    load("[autostart]\nterm = xterm\nlock_idle = swayidle\nbar = zd-bar\n");
    // Row 1 is lock_idle, the middle one.
    emit(*button_of_row(1), "clicked");
    EXPECT_EQ(status.get_text().raw(), "Removed.");
    EXPECT_EQ(autostart(), (std::vector<IniEntry>{{"term", "xterm"}, {"bar", "zd-bar"}}));
    EXPECT_EQ(shown(), (std::vector<std::string>{"xterm", "zd-bar"}));
    // The removed option is gone from the live configuration too.
    EXPECT_FALSE(config_store().find_option(ConfigDomain::compositor, "autostart", "lock_idle"));

    // Another program deleted the entry meanwhile: still "Removed.".
    write_text(ini, "[autostart]\nbar = zd-bar\n");
    status.set_text("");
    // Row 0 is still the term row built before the file was rewritten; removing a key the file no
    // longer holds succeeds, and the rebuilt list shows only what the file holds.
    emit(*button_of_row(0), "clicked");
    EXPECT_EQ(status.get_text().raw(), "Removed.");
    EXPECT_EQ(shown(), std::vector<std::string>{"zd-bar"});
    // Removing the last entry brings back the empty-list message.
    emit(*button_of_row(0), "clicked");
    EXPECT_EQ(shown(), std::vector<std::string>{"Nothing starts automatically yet."});
}

// A command that is not UTF-8 (Latin-1 here) is shown and named readably;
// other edits keep its bytes, and its own button removes it.
TEST_F(StartupPageTest, CommandThatIsNotUtf8IsShownReadablyAndKeptAsItIs)
{
    // Each byte that is not valid UTF-8 shows as one replacement character, as the readable text
    // shows.
    const std::string latin1 = "caf\xe9-app --title \xff\xfe";
    const std::string readable = "caf\uFFFD-app --title \uFFFD\uFFFD";
    load("[autostart]\nold = " + latin1 + "\nterm = xterm\n");
    EXPECT_EQ(shown(), (std::vector<std::string>{readable, "xterm"}));
    ASSERT_NE(button_of_row(0), nullptr);
    EXPECT_EQ(zd_test::accessible_label_mismatch(*button_of_row(0), "Remove " + readable), "");

    type_and_press_enter("firefox");
    // Row 1 is term; the add and this removal both rewrite the file, yet old keeps its exact
    // bytes.
    emit(*button_of_row(1), "clicked");
    EXPECT_EQ(autostart(), (std::vector<IniEntry>{{"old", latin1}, {"firefox", "firefox"}}));
    EXPECT_EQ(shown(), (std::vector<std::string>{readable, "firefox"}));

    emit(*button_of_row(0), "clicked");
    EXPECT_EQ(status.get_text().raw(), "Removed.");
    EXPECT_EQ(autostart(), (std::vector<IniEntry>{{"firefox", "firefox"}}));
    // Removing through the row's raw key leaves none of the command's bytes in the file.
    EXPECT_EQ(read_text(ini).find("caf"), std::string::npos) << read_text(ini);
}

TEST_F(StartupPageTest, WriteFailuresAreReported)
{
    // The user file is a link to a file of another user: every rewrite is
    // refused, while reading still works.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file to another user";
    const std::string target = dir / "other/zandre.ini";
    write_text(target, "[autostart]\nterm = xterm\n");
    ASSERT_EQ(::chown(target.c_str(), storage_test::nobody_uid, storage_test::nobody_gid), 0);
    std::filesystem::create_directories(dir / ".config");
    // The user path becomes a symlink to the other user's file, which the store can still read.
    std::filesystem::create_symlink(target, ini);
    config_store().load_configs();
    page = std::make_unique<StartupPage>();
    page->set_status_label(&status);

    type_and_press_enter("firefox");
    // The message starts with the prefix and carries a reason after it.
    EXPECT_EQ(status.get_text().raw().rfind("Couldn't save: ", 0), 0u) << status.get_text();
    EXPECT_GT(status.get_text().size(), std::string("Couldn't save: ").size());
    EXPECT_EQ(page->command_entry->get_text().raw(), "firefox");
    // Remove says the same reason.
    const std::string refused = status.get_text();
    status.set_text("");
    // Remove fails with the same reason and the list still shows the file's entry.
    emit(*button_of_row(0), "clicked");
    EXPECT_EQ(status.get_text().raw(), refused);
    EXPECT_EQ(shown(), std::vector<std::string>{"xterm"});
}

// A zandre.ini its user made read-only is refused by the writer itself: Add
// and Remove say they could not save and why, and the file stays as it was.
TEST_F(StartupPageTest, AReadOnlyFileIsLeftAsItIsAndSaidSo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to drop privileges to another user";
    const std::string text = "[autostart]\nterm = xterm\n";
    load(text);
    ASSERT_EQ(::chmod(ini.c_str(), 0444), 0);
    // Root ignores the read-only bits, so the tree goes to nobody and the edits run as that user.
    dir.give_tree_to(storage_test::nobody_uid);
    const std::string refused = "Couldn't save: Cannot write config file \"" + ini +
        "\": Permission denied.";

    // The lambda returns 1, 2 or 3 for the step whose check failed and 0 when all of them hold, so
    // the status code tells which one broke.
    const int status_code = storage_test::run_as_nobody([&] {
        type_and_press_enter("firefox");
        if (status.get_text().raw() != refused)
            return 1;
        emit(*button_of_row(0), "clicked");
        if (status.get_text().raw() != refused)
            return 2;
        return shown() == std::vector<std::string>{"xterm"} ? 0 : 3;
    });
    EXPECT_EQ(status_code, 0);
    // Neither refused edit changed a byte of the file.
    EXPECT_EQ(read_text(ini), text);
}

// After an edit the live values follow the file, while the option metadata
// is not parsed again: each parse would grow the process.
TEST_F(StartupPageTest, EditsRereadTheValuesButNotTheMetadata)
{
    load("[core]\nvwidth = 4\n[autostart]\nterm = xterm\n");
    // After loading, the metadata gains vheight and the user file's vwidth changes to 5; an edit
    // should pick up only the new value.
    write_text(dir / "metadata/core.xml",
        "<?xml version=\"1.0\"?>\n<config><plugin name=\"core\"><_short>Core</_short>"
        "<option name=\"vwidth\" type=\"int\"><default>3</default></option>"
        "<option name=\"vheight\" type=\"int\"><default>2</default></option>"
        "</plugin></config>\n");
    write_text(ini, "[core]\nvwidth = 5\n[autostart]\nterm = xterm\n");
    auto live = [](const std::string& section, const std::string& option) {
        auto found = config_store().find_option(ConfigDomain::compositor, section, option);
        return found ? found->get_value_str() : std::string("(none)");
    };

    type_and_press_enter("firefox");
    EXPECT_EQ(live("autostart", "firefox"), "firefox");
    EXPECT_EQ(live("core", "vwidth"), "5");
    // vwidth 5 shows the values were reread; no vheight shows the metadata was not.
    EXPECT_EQ(live("core", "vheight"), "(none)");

    // Row 0 is term; the removal reloads again and still leaves out vheight.
    emit(*button_of_row(0), "clicked");
    EXPECT_EQ(live("autostart", "term"), "(none)");
    EXPECT_EQ(live("core", "vheight"), "(none)");
}

TEST_F(StartupPageTest, EntriesOnlyInTheSystemDefaultsAreNotListed)
{
    // The page lists the user file alone; a key of the defaults may be reused.
    load("");
    EXPECT_EQ(shown(), std::vector<std::string>{"Nothing starts automatically yet."});
    type_and_press_enter("xterm");
    // The key "xterm" is given out, as the page checks only the user file's entries.
    EXPECT_EQ(autostart(), (std::vector<IniEntry>{{"xterm", "xterm"}}));
}

} // namespace
