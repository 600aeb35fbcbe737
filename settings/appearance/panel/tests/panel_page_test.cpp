// The Panel page on the headless display: loading from and saving into real
// settings files under a private HOME, with real theme files, the live-save
// timer, and the window close and destroy paths.

#include "settings/appearance/panel/panel_page.hpp"

#include "settings/appearance/panel/tests/panel_pages_test_support.hpp"
#include "shell/storage/shell_settings.hpp"
#include "tests/support/accessible_label_check.hpp"
#include "tests/support/settings_pages.hpp"
#include "tests/support/shared_display.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/widget_tree.hpp"

#include <gtkmm/button.h>
#include <gtkmm/frame.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

using namespace zd_settings;
using namespace panel_test;
using namespace std::chrono_literals;

namespace
{
using zd_test::click;

// Runs the main loop for `duration`.
void pump(std::chrono::milliseconds duration)
{
    // Waits on a condition that never holds, so wait_until just keeps the main loop running until
    // `duration` is up; its false result is ignored.
    zd_test::wait_until([] { return false; }, duration);
}

// Each test gets a HOME holding two theme files and an icon, no installed themes, and a counter of
// how often the page reports a panel change.
class PanelPageTest : public PageFixture
{
  public:
    void SetUp() override
    {
        ASSERT_TRUE(zd_test::shared_display_ready);
        // Each theme file starts with a header comment giving its name and era; with the built-in
        // default the page lists three themes, as the first test checks.
        write_text(themes_dir + "/ocean.css",
            "/* zd-shell-theme: name=Ocean; era=modern */\nwindow { background-color: #102030; }\n");
        write_text(themes_dir + "/sunset.css",
            "/* zd-shell-theme: name=Sunset; era=retro */\nwindow { background-color: #aa4020; }\n");
        write_text(dir / ".local/share/zd-shell/icons/zandre.svg", "<svg/>\n");
    }

    // The INI is written before the page is built so the constructor loads it; on_panel_changed
    // only counts calls, and the tests below see it called when a chosen theme is applied, not on
    // other saves.
    std::unique_ptr<PanelPage> open(const std::string& ini_text)
    {
        write_text(ini, ini_text);
        auto page = std::make_unique<PanelPage>();
        page->set_status_label(&status);
        page->on_panel_changed = [this] { ++panel_changed; };
        return page;
    }

    // The theme dropdown's position of `id`.
    guint theme_position(const PanelPage& page, const std::string& id)
    {
        // Linear search over the page's theme list; the index found is used as the dropdown
        // position, so the tests take the two to share one order.
        for (std::size_t i = 0; i < page.themes.size(); ++i)
        {
            if (page.themes[i].id == id)
                return static_cast<guint>(i);
        }

        // ADD_FAILURE marks the test failed but lets it go on; GTK_INVALID_LIST_POSITION as a
        // result selects no entry in a dropdown.
        ADD_FAILURE() << "no theme " << id;
        return GTK_INVALID_LIST_POSITION;
    }

    // The zone's button labelled `label`.
    Gtk::Button *zone_button(PanelPage& page, int zone, const std::string& label)
    {
        // Zones are the frames inside zones_box in order; index 1 is the middle zone the tests
        // below edit. Buttons are matched by their exact label, such as "Add" or "↑".
        auto frames = zd_test::find_all<Gtk::Frame>(*page.zones_box);
        for (auto *button : zd_test::find_all<Gtk::Button>(*frames.at(zone)))
        {
            if (button->get_label().raw() == label)
                return button;
        }

        // nullptr when that zone has no button with this label.
        return nullptr;
    }

    std::vector<std::string> row_names(PanelPage& page, const std::string& zone)
    {
        std::vector<std::string> names;
        // Walks rows from index 0 until get_row_at_index returns null past the end; each row's
        // widget name is the item id it stands for.
        for (int i = 0; auto *row = page.zone_lists.at(zone)->get_row_at_index(i); ++i)
            names.push_back(row->get_name());
        return names;
    }

    void select_row(PanelPage& page, const std::string& zone, int index)
    {
        auto *list = page.zone_lists.at(zone);
        // `index` must name an existing row, since the row returned is dereferenced.
        list->select_row(*list->get_row_at_index(index));
    }

    // Waits for the pending live save to end.
    void wait_for_save(PanelPage& page)
    {
        // A live save is pending while save_timer is connected; the expectation fails if
        // wait_until gives up before the timer is disconnected.
        EXPECT_TRUE(zd_test::wait_until([&] { return !page.save_timer.connected(); }));
    }

    // A folder where the INI should be: every save fails after the JSON write.
    void break_ini()
    {
        fs::remove(ini);
        // Removing the file first lets a directory take its path.
        fs::create_directories(ini);
    }

    // No system theme folder: the page reads the one under HOME.
    ScopedEnv installed{"ZD_SHELL_TEST_SHARE_DIR", dir / "no-installed-themes"};
    // Theme CSS files the page lists, under HOME; SetUp writes ocean and sunset here for each
    // test.
    std::string themes_dir = dir / ".local/share/zd-shell/themes";
    // Counts calls of on_panel_changed on the page made by open.
    int panel_changed = 0;
};

TEST_F(PanelPageTest, WithNothingStoredShowsTheDefaultsAndWritesNothing)
{
    // No INI at all, so every control must come from the page's defaults.
    fs::remove(ini);
    PanelPage page;
    // The built-in default comes first, then the theme files from HOME.
    ASSERT_EQ(page.themes.size(), 3u);
    EXPECT_EQ(page.themes[0].id, "default");
    EXPECT_EQ(page.themes[1].id, "ocean");
    EXPECT_EQ(page.theme_dropdown->get_selected(), 0u);
    EXPECT_EQ(page.theme_label->get_text(), "Default look");
    EXPECT_EQ(page.position_dropdown->get_selected(), 0u);
    EXPECT_EQ(page.thickness_spin->get_value_as_int(), 28);
    EXPECT_FALSE(page.autohide_check->get_active());
    EXPECT_FALSE(page.menu_list_check->get_active());
    EXPECT_EQ(page.app_menu_dropdown->get_selected(), 0u);
    // Each zone shows "(empty)" when it holds no item.
    EXPECT_EQ(page.preview_label->get_text(), "Left: (empty)\nMiddle: (empty)\nRight: (empty)");
    // Building and loading the page schedules no save, and neither settings file is created.
    EXPECT_FALSE(page.save_timer.connected());
    EXPECT_EQ(page.selected_theme_id, "default");
    EXPECT_EQ(page.position, "top");
    EXPECT_EQ(page.minimal_height, 28);
    EXPECT_FALSE(fs::exists(ini));
    EXPECT_FALSE(fs::exists(json));
}

TEST_F(PanelPageTest, LoadReadsTheStoredValues)
{
    struct Case
    {
        std::string lines;
        int thickness;
        bool autohide;
        guint app_menu;
        guint position;
    };
    // Dropdown position 0 is top, 1 bottom, 3 right. "30px" is not a plain number, so thickness
    // stays at the default 28; 99999999999 also falls back to 28; -5 clamps up to 16 and 999 down
    // to 128. Words are case-sensitive: "TRUE" and "Yes" leave autohide off while "on" turns it
    // on, and "Left" with its capital falls back to top.
    const Case cases[] = {
        {"minimal_height = 30px\nautohide = TRUE\nposition = bottom\n", 28, false, 0, 1},
        {"minimal_height = 99999999999\nautohide = Yes\nposition = Left\n", 28, false, 0, 0},
        {"minimal_height = -5\nautohide = on\nposition = right\n", 16, true, 0, 3},
        {"minimal_height = 999\nmenu_show_categories = true\n", 128, false, 1, 0},
        {"minimal_height = 40\nmenu_show_categories = yes\nmenu_category_set = kestrow\n",
            40, false, 2, 0},
        {"menu_show_categories = false\nmenu_category_set = kestrow\nposition =\n", 28, false, 0, 0},
    };
    // App menu: categories on alone gives entry 1, on with the set kestrow gives 2, and categories
    // off gives 0 whatever the set says; an empty position gives top.
    for (const auto& c : cases)
    {
        auto page = open("[panel]\n" + c.lines);
        EXPECT_EQ(page->thickness_spin->get_value_as_int(), c.thickness) << c.lines;
        EXPECT_EQ(page->autohide_check->get_active(), c.autohide) << c.lines;
        EXPECT_EQ(page->app_menu_dropdown->get_selected(), c.app_menu) << c.lines;
        EXPECT_EQ(page->position_dropdown->get_selected(), c.position) << c.lines;
    }

    // A leading blank survives in a JSON value only.
    write_text(ini, "[panel]\nminimal_height = 40\n");
    // config.json's value takes over from the INI's 40; " 40" is not read as a number, so the
    // thickness falls back to 28.
    ASSERT_TRUE(save_json_sections(json, {{"panel", {{"minimal_height", " 40"}}}}));
    auto page = open("[panel]\nminimal_height = 40\n");
    EXPECT_EQ(page->thickness_spin->get_value_as_int(), 28);
}

TEST_F(PanelPageTest, TheJsonSettingsWinOverTheIniAndAShowReloadsBoth)
{
    // config.json holds only position and widgets_left; every other key must come from the INI.
    ASSERT_TRUE(save_json_sections(json, {{"panel", {{"position", "bottom"},
        {"widgets_left", "menu mixer clock"}}}}));
    auto page = open("[panel]\nposition = left\nwidgets_left = tray\nwidgets_right = clock spacing4\n"
                     "minimal_height = 36\n");
    // JSON "bottom" (1) wins over the INI's "left"; the thickness 36 exists only in the INI.
    EXPECT_EQ(page->position_dropdown->get_selected(), 1u);
    EXPECT_EQ(page->thickness_spin->get_value_as_int(), 36);
    // The left side comes from the JSON list, where "mixer" gives no row; the right side comes
    // from the INI because JSON has no widgets_right.
    EXPECT_EQ(row_names(*page, "left"), (std::vector<std::string>{"menu", "clock"}));
    EXPECT_EQ(row_names(*page, "right"), (std::vector<std::string>{"clock", "spacing4"}));
    // The preview joins each zone's item labels with a middle dot, one zone per line.
    EXPECT_EQ(page->preview_label->get_text(),
        "Left: \U0001F5A5\uFE0F Applications menu \u00B7 \U0001F4C5 Clock & Calendar\n"
        "Middle: (empty)\n"
        "Right: \U0001F4C5 Clock & Calendar \u00B7 \u2194\uFE0F Small gap");

    status.set_text("from another page");
    ASSERT_TRUE(save_json_sections(json, {{"panel", {{"position", "right"}}}}));
    write_text(ini, "[panel]\nminimal_height = 50\nautohide = true\n");
    // A reload after outside edits to both files: JSON "right" (3) wins again, the INI's new
    // thickness and autohide show, the status line is cleared and no save is scheduled.
    page->load_from_config();
    EXPECT_EQ(page->position_dropdown->get_selected(), 3u);
    EXPECT_EQ(page->thickness_spin->get_value_as_int(), 50);
    EXPECT_TRUE(page->autohide_check->get_active());
    EXPECT_EQ(status.get_text(), "");
    EXPECT_FALSE(page->save_timer.connected());
}

TEST_F(PanelPageTest, ABurstOfChangesSavesOnceAfterTheQuietPeriod)
{
    auto page = open("[panel]\nmenu_show_categories = false\nmenu_category_set = kestrow\n"
                     "widgets_left = menu weather\n");
    // With ZD_SHELL_DEBUG set, the page logs its debounce and save steps to stderr, which the
    // capture collects.
    ScopedEnv debug("ZD_SHELL_DEBUG", "1");
    zd_test::StderrCapture capture;
    // Three changes in a row, each restarting the 350ms quiet period.
    page->thickness_spin->set_value(40);
    page->autohide_check->set_active(true);
    page->position_dropdown->set_selected(1);
    // 250ms is shorter than the quiet period, so the position must not be in the INI yet.
    pump(250ms);
    EXPECT_EQ(ini_value("panel", "position"), std::nullopt) << "saved before the quiet period";
    wait_for_save(*page);
    const std::string log = capture.text();
    // Three debounce lines but a single save begin: the whole burst was written once.
    EXPECT_EQ(zd_test::count_of(log, "debounce live save 350ms"), 3) << log;
    EXPECT_EQ(zd_test::count_of(log, "save begin"), 1) << log;

    EXPECT_EQ(status.get_text(), "✨ Panel settings updated successfully!");
    // Reads each key from both files through pointers to the fixture's two reader members.
    for (auto read : {&PanelPageTest::ini_value, &PanelPageTest::json_value})
    {
        EXPECT_EQ((this->*read)("panel", "position"), "bottom");
        EXPECT_EQ((this->*read)("panel", "minimal_height"), "40");
        EXPECT_EQ((this->*read)("panel", "autohide"), "true");
        EXPECT_EQ((this->*read)("panel", "menu_list"), "false");
        EXPECT_EQ((this->*read)("panel", "menu_show_categories"), "false");
        // From "menu weather" only "menu" is kept, and empty zones are written as "none".
        EXPECT_EQ((this->*read)("panel", "widgets_left"), "menu");
        EXPECT_EQ((this->*read)("panel", "widgets_center"), "none");
        EXPECT_EQ((this->*read)("panel", "widgets_right"), "none");
    }

    // Unchanged theme: no css_path written, nothing applied, nothing restyled.
    EXPECT_EQ(ini_value("panel", "css_path"), std::nullopt);
    EXPECT_EQ(json_value("panel", "css_path"), std::nullopt);
    EXPECT_EQ(panel_changed, 0);
    // menu_category_set keeps its stored value: this save, with categories off, did not write it.
    EXPECT_EQ(ini_value("panel", "menu_category_set"), "kestrow") << "a key not written was touched";

    // App menu entry 1 turns categories on and writes the set "standard" over the stored kestrow.
    page->app_menu_dropdown->set_selected(1);
    wait_for_save(*page);
    EXPECT_EQ(ini_value("panel", "menu_show_categories"), "true");
    EXPECT_EQ(ini_value("panel", "menu_category_set"), "standard");
    EXPECT_EQ(json_value("panel", "menu_category_set"), "standard");
}

TEST_F(PanelPageTest, ZonesAreEditedThroughTheirButtons)
{
    auto page = open("");
    auto *picker = page->zone_pickers.at("center");
    const auto& choices = page->zone_choice_ids.at("center");
    // The centre picker offers 18 entries, the first an empty id meaning no item is picked.
    ASSERT_EQ(choices.size(), 18u);
    EXPECT_EQ(choices[0], "");
    // Position of `id` in the picker's list of ids.
    const auto index_of = [&](const std::string& id)
    { return static_cast<guint>(std::find(choices.begin(), choices.end(), id) - choices.begin()); };

    // Add with nothing picked only shows a hint and schedules no save.
    click(*zone_button(*page, 1, "Add"));
    EXPECT_EQ(status.get_text(), "Please select a widget from the list to add it to your panel.");
    EXPECT_FALSE(page->save_timer.connected());

    // The same id may be added twice; after each Add the picker goes back to the empty entry.
    for (const char *id : {"clock", "spacing4", "spacing4"})
    {
        picker->set_selected(index_of(id));
        click(*zone_button(*page, 1, "Add"));
        EXPECT_EQ(picker->get_selected(), 0u);
    }

    EXPECT_EQ(row_names(*page, "center"), (std::vector<std::string>{"clock", "spacing4", "spacing4"}));

    status.set_text("");
    // Remove with no row selected only shows a hint.
    click(*zone_button(*page, 1, "Remove"));
    EXPECT_EQ(status.get_text(),
        "Please select a widget from your layout list first to configure it.");

    // The three adds scheduled a save; the untouched left zone is written as "none".
    wait_for_save(*page);
    EXPECT_EQ(ini_value("panel", "widgets_center"), "clock spacing4 spacing4");
    EXPECT_EQ(ini_value("panel", "widgets_left"), "none");

    // ↑ on the first row and ↓ on the last change nothing and save nothing.
    select_row(*page, "center", 0);
    click(*zone_button(*page, 1, "\u2191"));
    select_row(*page, "center", 2);
    click(*zone_button(*page, 1, "\u2193"));
    EXPECT_FALSE(page->save_timer.connected());

    select_row(*page, "center", 0);
    // ↓ swaps the first row with the next and the selection follows the moved item to index 1; a
    // second ↓ moves it to the end.
    click(*zone_button(*page, 1, "\u2193"));
    EXPECT_EQ(row_names(*page, "center"), (std::vector<std::string>{"spacing4", "clock", "spacing4"}));
    EXPECT_EQ(page->zone_lists.at("center")->get_selected_row()->get_index(), 1);
    click(*zone_button(*page, 1, "\u2193"));
    EXPECT_EQ(row_names(*page, "center"), (std::vector<std::string>{"spacing4", "spacing4", "clock"}));

    select_row(*page, "center", 0);
    // Removing row 0 leaves spacing4 then clock, which the preview and both files then show.
    click(*zone_button(*page, 1, "Remove"));
    EXPECT_EQ(row_names(*page, "center"), (std::vector<std::string>{"spacing4", "clock"}));
    EXPECT_EQ(page->preview_label->get_text(),
        "Left: (empty)\nMiddle: \u2194\uFE0F Small gap \u00B7 \U0001F4C5 Clock & Calendar\n"
        "Right: (empty)");
    wait_for_save(*page);
    EXPECT_EQ(ini_value("panel", "widgets_center"), "spacing4 clock");
    EXPECT_EQ(json_value("panel", "widgets_center"), "spacing4 clock");
}

// Ids of a third party's items, of any length, on every side: each row's
// name ends in an ellipsis where its side is narrow, so the page is no
// wider than with short names, and the row's tooltip and accessible name
// hold the whole name.
TEST_F(PanelPageTest, LongItemNamesAreShortenedAndGivenWhole)
{
    const std::string long_id = "separator.org.example.thirdparty.NetworkTrafficMeters";
    const std::string longer_id = "spacing.org.example.thirdparty.BatteryAndPowerDrawHistoryPanel";
    // An id of 309 characters, far longer than any side is wide.
    const std::string longest_id = "separator" + std::string(300, 'W');
    ASSERT_EQ(long_id.size(), 53u);
    ASSERT_EQ(longer_id.size(), 62u);
    // The page's minimum horizontal width, measured with no height limit.
    const auto narrowest = [](Gtk::Widget& page)
    {
        int min = 0, natural = 0, baseline = 0;
        page.measure(Gtk::Orientation::HORIZONTAL, -1, min, natural, baseline, baseline);
        return min;
    };
    // Width of a page whose sides hold only short built-in items: the bound the long names must
    // stay within.
    const int short_names = narrowest(*open("[panel]\nwidgets_left = clock\n"
        "widgets_center = volume\nwidgets_right = spacing4\n"));

    auto page = open("[panel]\nwidgets_left = " + longer_id + " clock\nwidgets_center = " +
        longest_id + "\nwidgets_right = " + long_id + " " + longer_id + "\n");
    EXPECT_LE(narrowest(*page), short_names);
    // What each row must show: spacing ids read "Gap (id)", separator ids read as the id itself,
    // and the built-in clock shows its emoji label.
    const std::map<std::string, std::vector<std::string>> shown = {
        {"left", {"Gap (" + longer_id + ")", "\U0001F4C5 Clock & Calendar"}},
        {"center", {longest_id}},
        {"right", {long_id, "Gap (" + longer_id + ")"}},
    };
    for (const auto& [zone, names] : shown)
    {
        SCOPED_TRACE(zone);
        std::vector<std::string> tooltips;
        for (int i = 0; auto *row = page->zone_lists.at(zone)->get_row_at_index(i); ++i)
        {
            // A row beyond the expected list is compared with an empty name, so an extra row fails
            // the checks.
            const std::string name = i < static_cast<int>(names.size()) ? names[i] : "";
            tooltips.push_back(row->get_tooltip_text().raw());
            // The accessible name holds the whole text even though the label is cut off on screen.
            EXPECT_EQ(zd_test::accessible_label_mismatch(*row, name), "") << name;
            auto labels = zd_test::find_all<Gtk::Label>(*row);
            ASSERT_FALSE(labels.empty());
            EXPECT_EQ(labels[0]->get_text().raw(), name);
            EXPECT_EQ(labels[0]->get_ellipsize(), Pango::EllipsizeMode::END) << name;
        }
        EXPECT_EQ(tooltips, names);
    }
}

TEST_F(PanelPageTest, ChoosingAThemeAppliesItOnceAndRestylesTheWindow)
{
    auto page = open("[panel]\n");
    page->theme_dropdown->set_selected(theme_position(*page, "ocean"));
    // The label follows the choice at once, before the debounced save runs.
    EXPECT_EQ(page->theme_label->get_text(), "Theme: Ocean");
    wait_for_save(*page);
    EXPECT_EQ(status.get_text(), "✨ Panel settings updated successfully!");
    // css_path is written as the full path of the chosen theme file.
    EXPECT_EQ(ini_value("panel", "css_path"), themes_dir + "/ocean.css");
    EXPECT_EQ(json_value("panel", "css_path"), themes_dir + "/ocean.css");
    // Applying the new theme called on_panel_changed exactly once.
    EXPECT_EQ(panel_changed, 1);
    EXPECT_EQ(page->theme_selection.theme_id, "ocean");

    // A change that leaves the theme alone saves without applying it again.
    page->thickness_spin->set_value(30);
    wait_for_save(*page);
    EXPECT_EQ(panel_changed, 1);
    EXPECT_EQ(ini_value("panel", "minimal_height"), "30");

    // Going back to the default writes an empty css_path and applies once more, making two calls
    // in all.
    page->theme_dropdown->set_selected(0);
    EXPECT_EQ(page->theme_label->get_text(), "Default look");
    wait_for_save(*page);
    EXPECT_EQ(ini_value("panel", "css_path"), "");
    EXPECT_EQ(json_value("panel", "css_path"), "");
    EXPECT_EQ(panel_changed, 2);
}

TEST_F(PanelPageTest, ACustomCssPathIsShownAndKept)
{
    auto page = open("[panel]\ncss_path = /opt/looks/mine.css\n");
    // A path that matches no listed theme selects no dropdown entry and is shown as custom.
    EXPECT_EQ(page->theme_dropdown->get_selected(), GTK_INVALID_LIST_POSITION);
    EXPECT_EQ(page->theme_label->get_text(), "Custom CSS: /opt/looks/mine.css");
    page->menu_list_check->set_active(true);
    // Saving another change keeps the custom path in the INI, adds none to config.json and applies
    // nothing.
    wait_for_save(*page);
    EXPECT_EQ(ini_value("panel", "menu_list"), "true");
    EXPECT_EQ(ini_value("panel", "css_path"), "/opt/looks/mine.css");
    EXPECT_EQ(json_value("panel", "css_path"), std::nullopt);
    EXPECT_EQ(panel_changed, 0);
}

// A key that only begins with css_path is another key, wherever it stands.
TEST_F(PanelPageTest, ALongerKeyDoesNotStandForTheCssPath)
{
    auto page = open("[panel]\ncss_path = /opt/looks/theirs.css\n"
        "css_path_previous = /opt/looks/mine.css\n");
    EXPECT_EQ(page->theme_label->get_text(), "Custom CSS: /opt/looks/theirs.css");

    // Assigning the new page destroys the first; a css_path naming the ocean file selects that
    // theme despite the longer key below it.
    page = open("[panel]\ncss_path = " + themes_dir + "/ocean.css\n"
        "css_path_previous = /opt/looks/mine.css\n");
    EXPECT_EQ(page->theme_dropdown->get_selected(), theme_position(*page, "ocean"));
    EXPECT_EQ(page->theme_label->get_text(), "Theme: Ocean");
}

// Bytes that are no UTF-8 are shown as U+FFFD and stored as they were.
TEST_F(PanelPageTest, ACustomCssPathWithInvalidBytesIsShownReadably)
{
    // \xe9 is a lone byte that is not UTF-8.
    auto page = open("[panel]\ncss_path = /opt/caf\xe9.css\n");
    EXPECT_EQ(page->theme_label->get_text(), "Custom CSS: /opt/caf\uFFFD.css");
    page->menu_list_check->set_active(true);
    wait_for_save(*page);
    // The INI gets the original byte back, not the replacement character.
    EXPECT_EQ(ini_value("panel", "css_path"), "/opt/caf\xe9.css");
}

TEST_F(PanelPageTest, FailedSavesReportWhyAndChangeNothing)
{
    auto page = open("[panel]\n");

    // A theme whose file went away after the page listed it.
    page->theme_dropdown->set_selected(theme_position(*page, "sunset"));
    // The file goes away after the page listed it but before the debounced save runs.
    fs::remove(themes_dir + "/sunset.css");
    wait_for_save(*page);
    // The save is refused with that prefix; the selection falls back to default, the saving flag
    // ends and no css_path is written.
    EXPECT_EQ(status.get_text().raw().rfind("We couldn't apply this theme: BLOCKED", 0), 0u)
        << status.get_text();
    EXPECT_EQ(page->theme_selection.theme_id, "default");
    EXPECT_FALSE(page->saving);
    EXPECT_EQ(ini_value("panel", "css_path"), std::nullopt);

    std::string error;
    page->theme_dropdown->set_selected(0);
    // read_controls copies the controls into the page's fields; the fields are then set by hand to
    // values no control allows, to reach the save's own checks.
    page->read_controls();
    page->position = "middle";
    EXPECT_FALSE(page->save_panel_settings(&error, false));
    EXPECT_EQ(error, "We couldn't set the panel position to middle.");
    page->position = "top";
    page->minimal_height = 129;
    // 129 is one above the largest thickness, 128.
    EXPECT_FALSE(page->save_panel_settings(&error, false));
    EXPECT_EQ(error, "The panel thickness must be between 16 and 128.");

    // With the INI path taken by a folder, the reload and then the autohide change schedule a save
    // that fails.
    break_ini();
    page->load_from_config();
    page->autohide_check->set_active(true);
    wait_for_save(*page);
    // The status gives the prefix plus a reason; the box keeps the value that could not be saved.
    EXPECT_EQ(status.get_text().raw().rfind("Could not save: ", 0), 0u) << status.get_text();
    EXPECT_GT(status.get_text().size(), std::string("Could not save: ").size());
    EXPECT_FALSE(page->saving);
    EXPECT_TRUE(page->autohide_check->get_active());
    // Drops any save still scheduled so none runs after the test.
    page->save_timer.disconnect();
}

TEST_F(PanelPageTest, ClosingTheWindowWritesThePendingSaveFirst)
{
    auto page = open("[panel]\n");
    auto window = std::make_unique<Gtk::Window>();
    bool destroyed = false;
    window->signal_destroy().connect([&] { destroyed = true; });
    window->set_child(*page);
    window->present();

    page->thickness_spin->set_value(44);
    // The change is still only pending when the close is asked for.
    ASSERT_TRUE(page->save_timer.connected());
    // Closing writes the pending save first, shows the success line, then lets the window be
    // destroyed.
    window->close();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(ini_value("panel", "minimal_height"), "44");
    EXPECT_EQ(status.get_text(), "✨ Panel settings updated successfully!");
    EXPECT_FALSE(page->save_timer.connected());
}

TEST_F(PanelPageTest, DestroyingTheWindowWritesThePendingSaveSilently)
{
    auto page = open("[panel]\n");
    auto window = std::make_unique<Gtk::Window>();
    window->set_child(*page);
    window->present();

    // Two changes inside one quiet period; only the last, 47, must be written.
    page->thickness_spin->set_value(46);
    page->thickness_spin->set_value(47);
    // Destroying the window with no close request still writes the pending save to both files, but
    // leaves the status line empty.
    window.reset();
    EXPECT_EQ(ini_value("panel", "minimal_height"), "47");
    EXPECT_EQ(json_value("panel", "minimal_height"), "47");
    EXPECT_FALSE(page->save_timer.connected());
    EXPECT_EQ(status.get_text(), "");
}

TEST_F(PanelPageTest, AFailingSaveRefusesTheFirstCloseOnly)
{
    auto page = open("[panel]\n");
    auto window = std::make_unique<Gtk::Window>();
    bool destroyed = false;
    window->signal_destroy().connect([&] { destroyed = true; });
    window->set_child(*page);
    window->present();
    // Every save from here on fails.
    break_ini();

    page->thickness_spin->set_value(50);
    // The first close is refused: the window survives, close_blocked_once is set, the error shows
    // and the save stays scheduled.
    window->close();
    EXPECT_FALSE(destroyed);
    EXPECT_TRUE(page->close_blocked_once);
    EXPECT_EQ(status.get_text().raw().rfind("Could not save: ", 0), 0u) << status.get_text();
    EXPECT_TRUE(page->save_timer.connected());

    // A second close is let through and the pending save is dropped.
    window->close();
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(page->save_timer.connected());
}

// A save that runs while another is still running (main-loop activity
// inside the first) must neither end the first one's flag nor lose the
// change it was started for.
TEST_F(PanelPageTest, ANestedSaveKeepsTheRunningSaveAndThePendingChange)
{
    auto page = open("[panel]\n");
    bool flag_after_nested = false;
    bool flush_inside = true;
    // Runs inside the first save when the chosen theme is applied: it makes another change, pumps
    // the loop past the 350ms quiet period so that change's save runs nested, then tries a flush
    // and records whether the outer save's flag is still set.
    page->on_panel_changed = [&]
    {
        ++panel_changed;
        page->thickness_spin->set_value(60);
        pump(600ms);
        flush_inside = page->flush_pending_save(true);
        flag_after_nested = page->saving;
    };

    page->theme_dropdown->set_selected(theme_position(*page, "ocean"));
    wait_for_save(*page);
    // The outer save kept its flag through the nested one, the flush inside it returned false, and
    // the change made during it, 60, still reached both files.
    EXPECT_EQ(panel_changed, 1);
    EXPECT_TRUE(flag_after_nested);
    EXPECT_FALSE(flush_inside);
    EXPECT_FALSE(page->saving);
    EXPECT_EQ(ini_value("panel", "css_path"), themes_dir + "/ocean.css");
    EXPECT_EQ(ini_value("panel", "minimal_height"), "60");
    EXPECT_EQ(json_value("panel", "minimal_height"), "60");
}

TEST_F(PanelPageTest, AWindowDestroyedDuringASaveStillGetsThePendingChange)
{
    auto page = open("[panel]\n");
    auto window = std::make_unique<Gtk::Window>();
    window->set_child(*page);
    window->present();
    // Destroys the window from inside the save that applies the theme, right after a further
    // change.
    page->on_panel_changed = [&]
    {
        page->thickness_spin->set_value(70);
        window.reset();
    };

    page->theme_dropdown->set_selected(theme_position(*page, "ocean"));
    // The window is gone once the callback has run; the change made during the save, 70, is still
    // written, and no save is left scheduled or marked running.
    EXPECT_TRUE(zd_test::wait_until([&] { return !window; }));
    EXPECT_FALSE(page->save_timer.connected());
    EXPECT_FALSE(page->saving);
    EXPECT_EQ(ini_value("panel", "minimal_height"), "70");
    EXPECT_EQ(ini_value("panel", "css_path"), themes_dir + "/ocean.css");
}
} // namespace
