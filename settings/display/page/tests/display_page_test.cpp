// The Displays page on the headless display: real widgets, the stand-in
// wlr-randr of the display tests first on PATH behind the real `timeout`,
// and the kept layout written to files in a private home folder.

#include "settings/display/page/display_page.hpp"

#include "settings/display/display_apply.hpp"
#include "settings/display/display_command_runner.hpp"
#include "settings/display/display_persistence.hpp"
#include "settings/display/kanshi_include.hpp"
#include "settings/display/tests/display_test_support.hpp"
#include "shell/storage/process_lock.hpp"
#include "shell/storage/text.hpp"
#include "tests/support/accessible_label_check.hpp"
#include "tests/support/edit_lock_holder.hpp"
#include "tests/support/settings_pages.hpp"
#include "tests/support/shared_display.hpp"
#include "tests/support/widget_tree.hpp"
#include "tests/support/lacking.hpp"

#include <gtest/gtest.h>
#include <gtkmm/application.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/window.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

namespace
{
using namespace std::chrono_literals;
using zd_display_test::FakeWlrRandrSession;
using zd_display_test::mode;
using zd_display_test::pump_until;
using zd_display_test::read_file;
using zd_settings::DisplayConfirmPhase;
using zd_settings::DisplayPage;
using zd_test::ScopedEnv;

using zd_test::click;

// Reads the visible entries of a dropdown. When its model is not a Gtk::StringList the cast yields
// null, the loop condition fails at once and the result is empty, which the tests read as "no
// entries".
std::vector<std::string> texts_of(Gtk::DropDown& dropdown)
{
    std::vector<std::string> texts;
    auto list = std::dynamic_pointer_cast<Gtk::StringList>(dropdown.get_model());
    for (guint i = 0; list && i < list->get_n_items(); ++i)
        texts.push_back(list->get_string(i));
    return texts;
}

// The words of one run as the stand-in records them.
std::string recorded(const std::vector<std::string>& words)
{
    // Drops the first word, ends each remaining word with a line feed, then closes the run with
    // one blank line. A run of a program name followed by --json gives "--json\n\n", the text a
    // single detection leaves in the record.
    std::string text;
    for (std::size_t i = 1; i < words.size(); ++i)
        text += words[i] + "\n";
    return text + "\n";
}

// Members are built in declaration order, so home_ exists before the HOME and XDG_CONFIG_HOME
// guards read its path. They are destroyed in reverse, so page goes before the status label it
// writes to and before the guards restore the environment.
class DisplayPageTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps gtest from running the test body, so no test runs without
        // the shared headless display.
        ASSERT_TRUE(zd_test::shared_display_ready);
        // The kanshi folder exists by default; cases that need it absent remove it themselves.
        std::filesystem::create_directories(home_.path() + "/.config/kanshi");
        // The page is made only after every environment guard is in place, so it starts under the
        // private home and config folders.
        page = std::make_unique<DisplayPage>();
        page->set_status_label(&status);
    }

    void TearDown() override
    {
        // The page goes first so that any restore it starts as it is destroyed is already counted
        // when the wait below begins.
        page.reset();
        // Restores started by the page end on their own; wait for them so
        // nothing outlives the stand-in's session.
        pump_until([] { return zd_shell::pending_restore_count() == 0; }, zd_test::event_deadline);
    }

    std::string ini_path() const { return home_.path() + "/.config/zandre.ini"; }
    std::string kanshi_config_path() const { return home_.path() + "/.config/kanshi/config"; }
    // The profile sits beside the kanshi configuration with the suffix .zd-settings, for example
    // <home>/.config/kanshi/config.zd-settings.
    std::string kanshi_profile_path() const { return kanshi_config_path() + ".zd-settings"; }

    // What a Keep says when it wrote zandre.ini, and more.
    std::string saved_in_ini(const std::string& more = "") const
    {
        // With no argument the sentence ends in a full stop right after the ini path. Any argument
        // replaces that stop, so callers begin it with ", " or " and" and end it with their own
        // stop.
        return "Display layout saved. It is in the output sections of " + ini_path() +
            (more.empty() ? "." : more);
    }
    // What it says when the kanshi configuration did not get our copy, and
    // why.
    std::string saved_without_copy(const std::string& because) const
    {
        // Where no include line can be made, value_or leaves a "?" in the expected text; the
        // folder-name test builds its own sentence for that case.
        return saved_in_ini(" and the kanshi profile " + kanshi_profile_path() + ".") + " " +
            kanshi_config_path() + " was left as it was because " + because + "; add the line " +
            zd_shell::kanshi_include_line(kanshi_profile_path()).value_or("?") +
            " at the top of it for kanshi to use this layout.";
    }
    // What it says when the kanshi configuration includes the profile first.
    std::string saved_and_included() const
    {
        return saved_in_ini(" and the kanshi profile " + kanshi_profile_path() + ", which " +
            kanshi_config_path() + " includes at its top.");
    }
    // What it says when the kanshi profile was left as it was, and why.
    std::string saved_without_profile(const std::string& because) const
    {
        return saved_in_ini() + " The kanshi profile " + kanshi_profile_path() +
            " was left as it was because " + because + ".";
    }

    // A report of the stand-in in place of the two-monitor one.
    void use_report(const std::string& json)
    {
        const std::string path = home_.path() + "/report.json";
        std::ofstream(path) << json;
        // The old guard restores the variable first, or it would undo the new one.
        report_.reset();
        report_ = std::make_unique<ScopedEnv>("FAKE_WLR_RANDR_REPORT", path);
    }

    void detect()
    {
        // The click starts a probe that ends on the main loop; pump_until turns the loop until
        // probing ends or the deadline passes. The ASSERT only returns from this helper, so a
        // timed-out detection shows up as the caller's later checks failing.
        click(*page->detect_button);
        ASSERT_TRUE(pump_until([&] { return !page->confirm.probing; }, zd_test::event_deadline));
    }

    void settle_phase(DisplayConfirmPhase phase)
    {
        // On a timeout the phase reached is printed as a number, so a stuck test shows where it
        // stopped.
        ASSERT_TRUE(pump_until([&] { return page->confirm.phase == phase; }, zd_test::event_deadline))
            << "phase " << static_cast<int>(page->confirm.phase);
    }

    // Selects DP-2 at 1920×1080, 144 Hz and applies it.
    void apply_fast_mode()
    {
        // The indices fit the default two-monitor report: monitor 1 is DP-2, size 1 is 1920×1080,
        // and for that size the rates list 144 Hz before 60 Hz, so rate 0 is 144 Hz.
        page->monitor_dropdown->set_selected(1);
        page->size_dropdown->set_selected(1);
        page->rate_dropdown->set_selected(0);
        // fast keeps the chosen mode so later checks can compare kept or recorded modes with it.
        // The assert stops the helper if index 0 is not 144 Hz.
        fast = page->selected_mode();
        ASSERT_EQ(fast.refresh, 144.0);
        click(*page->apply_mode_button);
    }

    // Drops DP-2 to the left of HEADLESS-1.
    void drag_left()
    {
        page->on_box_drag_begin(1);
        // The target left edge is box 0's left edge minus box 1's width, so box 1's right edge
        // lands on box 0's left edge. The end offset is that target minus box 1's current x. A
        // 100-wide box 0 at x 20 and a 60-wide box 1 at x 120 give a target of -40 and an offset
        // of -160.
        const double to_x = page->box_rects[0].x - page->box_rects[1].width;
        page->on_box_drag_end(1, to_x - page->box_rects[1].x, 3);
    }

    // Set by apply_fast_mode; it holds a default mode in tests that never call it.
    zd_shell::DisplayMode fast; // the mode apply_fast_mode applied
    zd_display_test::TempDir home_;
    ScopedEnv home_env_{"HOME", home_.path()};
    ScopedEnv config_env_{"XDG_CONFIG_HOME", home_.path() + "/.config"};
    // std::nullopt clears the variable for the test, so the ini path follows XDG_CONFIG_HOME;
    // tests that need another path set their own guard over it.
    ScopedEnv ini_env_{"ZANDRE_CONFIG_FILE", std::nullopt};
    FakeWlrRandrSession session_;
    std::unique_ptr<ScopedEnv> report_;
    // The page writes its status sentences here, and the tests read them back with get_text.
    Gtk::Label status;
    // Declared last, so it is destroyed before the status label and the environment guards.
    std::unique_ptr<DisplayPage> page;
};

TEST_F(DisplayPageTest, FreshPageWaitsForTheUser)
{
    EXPECT_EQ(page->details_label->get_text().raw(),
        "Click “Detect displays” to read what the compositor reports. We never invent modes, "
        "and we do not touch the GPU until you ask.");
    EXPECT_TRUE(page->detect_button->get_sensitive());
    EXPECT_FALSE(page->apply_mode_button->get_sensitive());
    EXPECT_FALSE(page->apply_layout_button->get_sensitive());
    EXPECT_FALSE(page->canvas_frame->get_visible());
    EXPECT_FALSE(page->confirm_bar->get_visible());
    EXPECT_EQ(session_.recorded_args(), "");
    // Without a status label nothing is written anywhere.
    page->set_status_label(nullptr);
    // A probe started with no status label must still end; the test needs only probing to stop
    // without a crash.
    page->start_probe(false);
    EXPECT_TRUE(pump_until([&] { return !page->confirm.probing; }, zd_test::event_deadline));
}

TEST_F(DisplayPageTest, DetectionFillsTheListsAndTheCanvas)
{
    detect();
    // Exactly one run, with the single word --json, closed by its blank line.
    EXPECT_EQ(session_.recorded_args(), "--json\n\n");
    EXPECT_EQ(status.get_text().raw(), "✨ Found 2 active monitor(s)!");
    EXPECT_EQ(page->detect_button->get_label().raw(), "Detect displays");
    EXPECT_EQ(texts_of(*page->monitor_dropdown),
        (std::vector<std::string>{"headless (HEADLESS-1)", "Monitor 27 (DP-2)"}));
    // The last monitor with a current mode is preselected.
    EXPECT_EQ(page->monitor_dropdown->get_selected(), 1u);
    EXPECT_EQ(texts_of(*page->size_dropdown),
        (std::vector<std::string>{"2560×1440", "1920×1080"}));
    // The current size, 2560×1440, is selected, so the rates list 60 Hz alone.
    EXPECT_EQ(page->size_dropdown->get_selected(), 0u);
    EXPECT_EQ(texts_of(*page->rate_dropdown), (std::vector<std::string>{"60 Hz"}));
    EXPECT_EQ(page->details_label->get_text().raw(),
        "Monitor 27 · DP-2\nExample Monitor 27 (DP-2)\nAbout 27″ panel\n"
        "Will apply: 2560×1440 @ 60 Hz (preferred) (current)");
    EXPECT_TRUE(page->apply_mode_button->get_sensitive());
    EXPECT_FALSE(page->apply_layout_button->get_sensitive());

    ASSERT_TRUE(page->canvas_frame->get_visible());
    ASSERT_EQ(page->monitor_boxes.size(), 2u);
    // Only the selected monitor's box carries the selected-monitor class.
    EXPECT_TRUE(page->monitor_boxes[1]->has_css_class("selected-monitor"));
    EXPECT_FALSE(page->monitor_boxes[0]->has_css_class("selected-monitor"));
    // find_all walks the box's widget tree. The box holds exactly two labels: the connector name,
    // then the current size.
    auto labels = zd_test::find_all<Gtk::Label>(*page->monitor_boxes[1]);
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0]->get_text().raw(), "DP-2");
    EXPECT_EQ(labels[1]->get_text().raw(), "2560×1440");

    // Another size refills the rates; another monitor rebuilds the canvas.
    page->size_dropdown->set_selected(1);
    // Choosing 1920×1080 refills the rates, with 144 Hz listed first.
    EXPECT_EQ(texts_of(*page->rate_dropdown), (std::vector<std::string>{"144 Hz", "60 Hz"}));
    // The old pointer is kept to show that selecting another monitor replaces the boxes rather
    // than restyling them.
    auto *old_box = page->monitor_boxes[0];
    // Clicking box 0 selects monitor 0 in the dropdown, which refills the sizes with HEADLESS-1's
    // single mode.
    page->on_box_clicked(0);
    EXPECT_EQ(page->monitor_dropdown->get_selected(), 0u);
    EXPECT_EQ(texts_of(*page->size_dropdown), (std::vector<std::string>{"1280×800"}));
    ASSERT_EQ(page->monitor_boxes.size(), 2u);
    EXPECT_NE(page->monitor_boxes[0], old_box);
    EXPECT_TRUE(page->monitor_boxes[0]->has_css_class("selected-monitor"));
    EXPECT_EQ(page->details_label->get_text().raw(),
        "headless · HEADLESS-1\nHeadless output 1\nWill apply: 1280×800 @ 60 Hz (preferred) "
        "(current)");
}

TEST_F(DisplayPageTest, UnusualMonitorsAndAFailedDetection)
{
    // The first monitor is disabled, has no modes and a name with markup characters. The second
    // has an empty model and no current mode.
    use_report(R"([
      {"name": "<b>DP&1", "enabled": false, "modes": [],
       "physical_size": {"width": 527, "height": 296}},
      {"name": "HDMI-A-1", "model": "", "position": {"x": 1920, "y": 0},
       "modes": [{"width": 1920, "height": 1080, "refresh": 60, "current": false}]}
    ])");
    detect();
    // A disabled output gets the suffix " — off"; HDMI-A-1, with an empty model, shows its
    // connector alone.
    EXPECT_EQ(texts_of(*page->monitor_dropdown),
        (std::vector<std::string>{"<b>DP&1 — off", "HDMI-A-1"}));
    // No current mode anywhere: the first monitor.
    EXPECT_EQ(page->monitor_dropdown->get_selected(), 0u);
    // With no modes the size list is empty and Apply stays off.
    EXPECT_TRUE(texts_of(*page->size_dropdown).empty());
    EXPECT_FALSE(page->apply_mode_button->get_sensitive());
    // The details hold the name and a panel diagonal taken from physical_size; an empty model adds
    // no line.
    EXPECT_EQ(page->details_label->get_text().raw(), "<b>DP&1\nAbout 24″ panel");
    // The connector name is shown as it is, never read as markup.
    ASSERT_EQ(page->monitor_boxes.size(), 2u);
    auto labels = zd_test::find_all<Gtk::Label>(*page->monitor_boxes[0]);
    EXPECT_EQ(labels.at(0)->get_text().raw(), "<b>DP&1");
    EXPECT_EQ(labels.at(1)->get_text().raw(), "1920×1080");

    // These two guards stay in scope to the end of the test, so every later detection here fails
    // with exit 1.
    ScopedEnv fail("FAKE_WLR_RANDR_EXIT", "1");
    ScopedEnv said("FAKE_WLR_RANDR_STDERR", "  no compositor\n");
    detect();
    EXPECT_EQ(page->details_label->get_text().raw(),
        "Could not discover displays.\nwlr-randr --json failed (exit 1): no compositor");
    EXPECT_EQ(status.get_text().raw(), "We couldn't find your monitors. Please ensure Zandre is active.");
    // A failed detection empties the canvas, boxes and lists, but leaves Detect clickable.
    EXPECT_FALSE(page->canvas_frame->get_visible());
    EXPECT_TRUE(page->monitor_boxes.empty());
    EXPECT_TRUE(texts_of(*page->monitor_dropdown).empty());
    EXPECT_FALSE(page->apply_mode_button->get_sensitive());
    EXPECT_TRUE(page->detect_button->get_sensitive());

    // A missing or too old wlr-randr is named.
    {
        // This inner guard replaces the stderr text only inside its block. An unrecognized --json
        // option is reported as a too-old wlr-randr.
        ScopedEnv old("FAKE_WLR_RANDR_STDERR", "/usr/bin/wlr-randr: unrecognized option '--json'\n");
        detect();
        EXPECT_EQ(status.get_text().raw(), "We couldn't find your monitors: this wlr-randr is too "
            "old, it cannot report them as JSON (--json). Please install a newer wlr-randr.");
    }
    // An empty folder as PATH leaves no wlr-randr to run, which the page reports as not installed.
    zd_display_test::TempDir no_tools;
    ScopedEnv path("PATH", no_tools.path());
    detect();
    EXPECT_EQ(status.get_text().raw(),
        "We couldn't find your monitors: wlr-randr is not installed. Please install it.");
    // rfind with start 0 checks only that the details begin with this prefix; the text after the
    // exit code is not fixed.
    EXPECT_EQ(page->details_label->get_text().raw().rfind(
        "Could not discover displays.\nwlr-randr --json failed (exit -1): ", 0), 0u);
}

TEST_F(DisplayPageTest, ControlsAreNamedAfterTheirRows)
{
    detect();
    for (auto *dropdown : {page->monitor_dropdown, page->size_dropdown, page->rate_dropdown})
    {
        // Each dropdown's row label is the widget just before it.
        auto *row_label = dropdown->get_prev_sibling();
        ASSERT_NE(row_label, nullptr);
        // The check returns null when the dropdown is labelled by that row label; otherwise it
        // returns a message that is printed and then freed with g_free.
        char *found = gtk_test_accessible_check_relation(GTK_ACCESSIBLE(dropdown->gobj()),
            GTK_ACCESSIBLE_RELATION_LABELLED_BY, row_label->gobj(), nullptr);
        EXPECT_EQ(found, nullptr) << found;
        g_free(found);
    }
    ASSERT_EQ(page->monitor_boxes.size(), 2u);
    // A monitor box's accessible label is its connector and current size, joined by ", ".
    EXPECT_EQ(zd_test::accessible_label_mismatch(*page->monitor_boxes[0], "HEADLESS-1, 1280×800"), "");
    EXPECT_EQ(zd_test::accessible_label_mismatch(*page->monitor_boxes[1], "DP-2, 2560×1440"), "");
}

// Bytes that are not UTF-8 in wlr-randr's messages reach the widgets as
// valid text.
TEST_F(DisplayPageTest, OutsideTextIsShownAsValidUtf8)
{
    const std::string fffd = "\xef\xbf\xbd";
    {
        ScopedEnv fail("FAKE_WLR_RANDR_EXIT", "1");
        // The stderr text holds bytes that do not form UTF-8; the details must still validate and
        // show the expected sequence after "bad ".
        ScopedEnv said("FAKE_WLR_RANDR_STDERR", "bad \xff\xfe output\n");
        detect();
    }
    const std::string details = page->details_label->get_text().raw();
    EXPECT_TRUE(g_utf8_validate(details.data(), static_cast<gssize>(details.size()), nullptr));
    EXPECT_NE(details.find("bad " + fffd), std::string::npos) << details;

    // A clean detection comes first, so the failing apply below has monitors to work with.
    detect();
    {
        ScopedEnv fail("FAKE_WLR_RANDR_EXIT", "1");
        ScopedEnv said("FAKE_WLR_RANDR_STDERR", "mode \xc3 refused\n");
        // The failing guards cover only the apply. They go out of scope once the phase reaches
        // finished, so the revert that follows runs without them.
        apply_fast_mode();
        // The failure is told while the old layout goes back.
        settle_phase(DisplayConfirmPhase::finished);
    }
    // The status is read at finished, before reaching idle replaces it with the reverted sentence.
    const std::string shown = status.get_text().raw();
    settle_phase(DisplayConfirmPhase::idle);
    EXPECT_TRUE(g_utf8_validate(shown.data(), static_cast<gssize>(shown.size()), nullptr));
    EXPECT_NE(shown.find("wlr-randr apply failed: mode " + fffd + " refused"), std::string::npos)
        << shown;
}

// The wlr-randr this machine has, asked by the real headless compositor:
// one without --json is named too old, never taken for a missing compositor.
TEST_F(DisplayPageTest, TheInstalledWlrRandrIsEitherReadOrNamedTooOld)
{
    // The real headless compositor supplies the runtime folder and display name used below.
    const zd_test::HeadlessDisplay *display = zd_test::current_headless_display();
    ScopedEnv path("PATH", "/usr/local/bin:/usr/bin:/bin");
    if (zd_shell::find_in_path("wlr-randr").empty())
        GTEST_SKIP() << zd_test::lacking("wlr-randr");
    ScopedEnv runtime("XDG_RUNTIME_DIR", display->runtime_dir());
    ScopedEnv wayland("WAYLAND_DISPLAY", display->wayland_display());
    detect();
    const std::string shown = status.get_text().raw();
    // A wlr-randr that understands --json found the monitors, and there is nothing more to check.
    if (shown.rfind("✨ Found ", 0) == 0)
        return;
    // Any other outcome must be the too-old sentence, never the missing-compositor one; the
    // details are printed on a mismatch.
    EXPECT_EQ(shown, "We couldn't find your monitors: this wlr-randr is too old, it cannot report "
                     "them as JSON (--json). Please install a newer wlr-randr.")
        << page->details_label->get_text().raw();
}

TEST_F(DisplayPageTest, DraggingABox)
{
    use_report(R"([{"name": "A", "modes": [{"width": 1920, "height": 1080, "refresh": 60,
        "current": true}]}])");
    detect();
    ASSERT_EQ(page->monitor_boxes.size(), 1u);
    // A lone monitor is drawn centred, and this is the x the page gives that box.
    EXPECT_NEAR(page->box_rects[0].x, 153.2, 1e-9);

    // A plain click ends a drag without an offset: nothing moves.
    page->on_box_drag_begin(0);
    // Zero offsets count as a click, so the layout stays unedited and the phase stays idle.
    page->on_box_drag_end(0, 0, 0);
    EXPECT_EQ(page->confirm.phase, DisplayConfirmPhase::idle);

    page->on_box_drag_begin(0);
    EXPECT_TRUE(page->dragging);
    // The update moves the box during the drag; the end with the same offset commits the move.
    page->on_box_drag_update(0, 80, 0);
    page->on_box_drag_end(0, 80, 0);
    EXPECT_FALSE(page->dragging);
    // The 80-unit horizontal offset becomes x 1000 in output coordinates, and y stays 0.
    EXPECT_EQ(page->layout[0].x, 1000);
    EXPECT_EQ(page->layout[0].y, 0);
    EXPECT_EQ(page->confirm.phase, DisplayConfirmPhase::edited);
    EXPECT_NEAR(page->box_rects[0].x, 153.2, 1e-9) << "one monitor is drawn centred again";
    EXPECT_TRUE(page->apply_layout_button->get_sensitive());
    // Out-of-range boxes are ignored.
    page->on_box_drag_update(7, 1, 1);
    page->on_box_drag_end(7, 1, 1);
}

TEST_F(DisplayPageTest, KeepAModeWritesTheSectionsAndTheProfile)
{
    detect();
    drag_left();
    // drag_left puts DP-2's right edge on HEADLESS-1's left edge, which here is x -960.
    ASSERT_EQ(page->layout[1].x, -960);
    // The record is cleared so the comparison below sees only the apply's run.
    session_.forget_args();

    apply_fast_mode();
    EXPECT_EQ(page->confirm.phase, DisplayConfirmPhase::applying);
    EXPECT_FALSE(page->apply_mode_button->get_sensitive());
    // Only one change at a time.
    click(*page->apply_mode_button);
    page->apply_pending_layout();
    settle_phase(DisplayConfirmPhase::confirming);
    auto dp2 = page->probe.outputs[1];
    // The mode change runs only DP-2's mode arguments, not a layout carrying the dragged position.
    EXPECT_EQ(session_.recorded_args(), recorded(zd_shell::output_mode_args(dp2, fast)))
        << "a mode change ignores dragged positions";
    EXPECT_EQ(status.get_text().raw(), "Screen changed to 1920×1080 @ 144 Hz — keep it, or it goes back.");
    EXPECT_TRUE(page->confirm_bar->get_visible());
    // The question starts at 15 seconds, with the countdown timer connected.
    EXPECT_EQ(page->confirm_label->get_text().raw(), "Keep these display settings? (15 s)");
    EXPECT_TRUE(page->countdown_connection.connected());
    EXPECT_FALSE(page->detect_button->get_sensitive());

    // Detection waits for the answer.
    click(*page->detect_button);
    // Detect is refused while the question is open, and no probe starts.
    EXPECT_EQ(status.get_text().raw(), "Wait for the current display change to be confirmed first.");
    EXPECT_FALSE(page->confirm.probing);

    // The one-second timer counts down by itself.
    EXPECT_TRUE(pump_until(
        [&] { return page->confirm_label->get_text().raw() == "Keep these display settings? (14 s)"; },
        zd_test::event_deadline));
    // The real one-second timer has already brought the count to 14. Four direct ticks reach 10,
    // each returning true while time remains.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(page->on_countdown_tick());
    EXPECT_EQ(page->confirm_label->get_text().raw(), "Keep these display settings? (10 s)");
    click(*page->keep_button);
    // With no kanshi configuration present, the Keep writes the ini, the profile and a new
    // configuration.
    EXPECT_EQ(status.get_text().raw(), saved_in_ini(", the kanshi profile " +
        kanshi_profile_path() + " and the new kanshi configuration " + kanshi_config_path() +
        "."));
    EXPECT_FALSE(page->countdown_connection.connected());
    EXPECT_FALSE(page->confirm_bar->get_visible());
    EXPECT_EQ(page->confirm.phase, DisplayConfirmPhase::idle);

    const std::string ini = read_file(ini_path());
    // The ini gives DP-2 its probed position 1280,0, not the dragged -960: a mode Keep writes the
    // probed positions.
    EXPECT_NE(ini.find("[output:DP-2]\nmode = 1920x1080@144000\nposition = 1280,0\n"),
        std::string::npos)
        << ini;
    EXPECT_NE(ini.find("[output:HEADLESS-1]\nmode = 1280x800@60000\n"), std::string::npos);
    const std::string profile = read_file(kanshi_profile_path());
    EXPECT_NE(profile.find("\"DP-2\" enable mode 1920x1080@144 position 1280,0"), std::string::npos)
        << profile;

    // The kept mode is now the current one; the dragged positions remain.
    EXPECT_TRUE(zd_shell::modes_match(zd_shell::current_mode(page->probe.outputs[1]), fast));
    EXPECT_FALSE(zd_shell::mode_is_valid(page->probe.outputs[1].pending));
    EXPECT_TRUE(zd_shell::modes_match(zd_shell::current_mode(page->layout[1]), fast));
    EXPECT_EQ(page->layout[1].x, -960);
    // The dragged layout is still unapplied, so its Apply button stays on.
    EXPECT_TRUE(page->apply_layout_button->get_sensitive());
}

// While another process holds the settings edit lock, Keep keeps the layout
// at once and its save waits without stalling the window; the countdown
// cannot put the kept layout back meanwhile.
TEST_F(DisplayPageTest, AKeepWaitsForTheEditLockWithoutStallingAndSavesOnceItIsFree)
{
    detect();
    apply_fast_mode();
    settle_phase(DisplayConfirmPhase::confirming);
    // The holder takes the settings edit lock from outside this page; holding() confirms it got
    // the lock.
    zd_test::EditLockHolder holder;
    ASSERT_TRUE(holder.holding());
    // The page's wait for the lock is bounded; 3 s here outlasts the let_go below.
    const zd_test::ShortLockWait wait(3000ms);

    const auto pressed = std::chrono::steady_clock::now();
    click(*page->keep_button);
    // The click must return quickly, so the lock wait cannot happen inside the click handler.
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, 1000ms);
    EXPECT_TRUE(page->save_waiting());
    EXPECT_EQ(status.get_text().raw(), zd_settings::lock_waiting_sentence());
    // The countdown stops and the phase goes idle at the click, so no timeout can put the kept
    // layout back while the save waits.
    EXPECT_FALSE(page->countdown_connection.connected());
    EXPECT_EQ(page->confirm.phase, DisplayConfirmPhase::idle);
    EXPECT_TRUE(zd_shell::modes_match(zd_shell::current_mode(page->probe.outputs[1]), fast));
    // Nothing has reached the ini while the lock is held.
    EXPECT_EQ(read_file(ini_path()).find("[output:DP-2]"), std::string::npos);

    EXPECT_EQ(holder.let_go(), 0);
    EXPECT_TRUE(pump_until([&] { return !page->save_waiting(); }, zd_test::event_deadline));
    // The save runs once the lock is free. Only the start is checked, because the rest of the
    // sentence depends on the kanshi files.
    EXPECT_EQ(status.get_text().raw().rfind(saved_in_ini(", the kanshi profile "), 0), 0u)
        << status.get_text().raw();
    EXPECT_NE(read_file(ini_path()).find("[output:DP-2]\nmode = 1920x1080@144000\n"),
        std::string::npos);
    EXPECT_NE(read_file(kanshi_profile_path()).find("\"DP-2\" enable mode 1920x1080@144"),
        std::string::npos);
}

TEST_F(DisplayPageTest, AKeepWhoseLockIsNotHadInTimeSaysSoAndWritesNothingLater)
{
    detect();
    apply_fast_mode();
    settle_phase(DisplayConfirmPhase::confirming);
    zd_test::EditLockHolder holder;
    ASSERT_TRUE(holder.holding());
    {
        // The 150 ms bound ends before the holder lets go, so the save gives up. The guard's scope
        // closes before the checks.
        const zd_test::ShortLockWait wait(150ms);
        click(*page->keep_button);
        EXPECT_TRUE(pump_until([&] { return !page->save_waiting(); }, zd_test::event_deadline));
    }
    EXPECT_EQ(status.get_text().raw(),
        "Display layout applied, but we couldn't write it to disk: " +
            lock_busy_sentence());
    EXPECT_EQ(page->confirm.phase, DisplayConfirmPhase::idle);
    EXPECT_EQ(holder.let_go(), 0);
    // A predicate that is never true turns the main loop for 250 ms, long enough for a late save
    // to show if one were still queued.
    pump_until([] { return false; }, 250ms);
    EXPECT_FALSE(std::filesystem::exists(ini_path()));
    EXPECT_FALSE(std::filesystem::exists(kanshi_profile_path()));
}

// A page that goes while its Keep waits writes the kept layout first.
TEST_F(DisplayPageTest, AKeepStillWaitingWhenThePageGoesIsWrittenFirst)
{
    detect();
    apply_fast_mode();
    settle_phase(DisplayConfirmPhase::confirming);
    zd_test::EditLockHolder holder;
    ASSERT_TRUE(holder.holding());
    const zd_test::ShortLockWait wait(3000ms);
    click(*page->keep_button);
    ASSERT_TRUE(page->save_waiting());
    // Let go with no turn of the main loop: only the going page saves.
    EXPECT_EQ(holder.let_go(), 0);
    // The lock is free but the main loop never turned, so the ini found below can only have been
    // written while the page was destroyed.
    page.reset();
    EXPECT_NE(read_file(ini_path()).find("[output:DP-2]\nmode = 1920x1080@144000\n"),
        std::string::npos);
}

// A compositor file that cannot be written (a folder stands there):
// nothing else is written either.
TEST_F(DisplayPageTest, KeepWritesNothingWhereTheCompositorFileCannotBeWritten)
{
    detect();
    // A folder at the ini path means the compositor file is not a regular file.
    const std::string unwritable = home_.path() + "/zandre.ini";
    std::filesystem::create_directories(unwritable);
    ScopedEnv ini("ZANDRE_CONFIG_FILE", unwritable);
    apply_fast_mode();
    settle_phase(DisplayConfirmPhase::confirming);
    click(*page->keep_button);
    EXPECT_EQ(status.get_text().raw(),
        "Display layout applied, but we couldn't write it to disk: Cannot read \"" + unwritable +
            "\" to update it: it is not a regular file.");
    // The compositor file failing stops the Keep before the kanshi profile is written.
    EXPECT_FALSE(std::filesystem::exists(kanshi_profile_path()));
    EXPECT_EQ(page->confirm.phase, DisplayConfirmPhase::idle);
}

// A scale kanshi cannot read fails only the kanshi profile; one no monitor
// can run at fails the whole Keep.
TEST_F(DisplayPageTest, KeepRefusesScalesThatCannotBeKept)
{
    // Each case gives a scale, the expected status and whether the ini gets A's kept section.
    struct Case
    {
        std::string scale;
        std::string status;
        bool compositor_written;
    };
    // The huge positive scale reaches the ini but is refused for kanshi; the negative one refuses
    // the whole Keep.
    const Case cases[] = {
        {"1.88889e+71", saved_without_profile("kanshi cannot read the scale 1.88889e+71 of A"),
            true},
        {"-2", "Display layout applied, but we couldn't write it to disk: refusing to persist "
               "output A: its scale -2 is not a positive number", false},
    };
    for (const auto& c : cases)
    {
        // The previous case's ini is removed, so the written check sees only this case.
        std::filesystem::remove(ini_path());
        use_report(R"([{"name": "A", "scale": )" + c.scale + R"(, "modes": [
            {"width": 1920, "height": 1080, "refresh": 60, "current": true},
            {"width": 1280, "height": 720, "refresh": 60}]}])");
        detect();
        // Size 1 is 1280×720, the mode that is not current, so Apply has a change to make.
        page->size_dropdown->set_selected(1);
        click(*page->apply_mode_button);
        settle_phase(DisplayConfirmPhase::confirming);
        click(*page->keep_button);
        EXPECT_EQ(status.get_text().raw(), c.status);
        EXPECT_EQ(read_file(ini_path()).find("[output:A]\nmode = 1280x720@60000\n") !=
                      std::string::npos, c.compositor_written) << c.scale;
        // In both cases the kanshi folder stays empty: no profile and no configuration.
        EXPECT_TRUE(std::filesystem::is_empty(home_.path() + "/.config/kanshi")) << c.scale;
    }
}

// Keep says which files hold the kept layout, and what it left as it was
// and why; never what kanshi will do.
TEST_F(DisplayPageTest, KeepSaysWhatItWroteAndWhatItLeftAsItWas)
{
    const std::string config = kanshi_config_path();
    const std::string profile = kanshi_profile_path();
    const std::string mine = "profile desk {\n  output DP-2 enable mode 640x480\n}\n";
    zd_shell::DisplayOutput earlier;
    earlier.name = "DP-2";
    earlier.modes = {mode(1024, 768, 60.0, true)};
    // kanshi_managed_copy wraps profile text in the form the page keeps at the top of a kanshi
    // configuration; here it is the form for DP-2 at 1024×768.
    const std::string earlier_copy =
        zd_shell::kanshi_managed_copy(profile, zd_shell::kanshi_profile_text({earlier}));
    const std::string include = zd_shell::kanshi_include_line(profile).value_or("?");
    // A note that reads like the marker of earlier versions, without a checksum.
    const std::string note = "# Managed profile also in " + profile + "\n";
    // The managed copy with its mode changed by hand to 800x600, which the page must notice.
    std::string edited_copy = earlier_copy;
    edited_copy.replace(edited_copy.find("1024x768"), 8, "800x600");
    // Files out of the home folder, where the one writer does not write
    // through a link.
    zd_display_test::TempDir outside;
    // Targets for symlinks placed inside the home folder; writes through those links are refused
    // because the targets lie outside $HOME.
    const std::string linked = outside.path() + "/config";
    const std::string linked_profile = outside.path() + "/profile";
    const auto copy_now = [&]
    {
        // Called after the Keep, this gives the managed copy of the profile as it then stands on
        // disk.
        return zd_shell::kanshi_managed_copy(profile, read_file(profile));
    };
    struct Case
    {
        const char *name;
        std::function<void()> set_up; // in a kanshi folder without files
        std::function<std::string()> said; // once the Keep ran
        std::function<std::optional<std::string>()> config_after; // nullopt: no file
        // When true, the case applies a dragged layout, whose ini section carries the probed mode
        // and the dragged position.
        bool dragged = false; // the layout is DP-2 dragged, not its mode changed
    };
    // Builds a config_after that expects the configuration text left exactly as given.
    const auto unchanged = [&] (const std::string& text)
    {
        return [text] { return std::optional(text); };
    };
    // Each case starts from a fresh .config with an empty kanshi folder, lays down its files, then
    // applies and keeps.
    const std::vector<Case> cases = {
        {"no kanshi folder", [&] { std::filesystem::remove_all(home_.path() + "/.config/kanshi"); },
            [&] { return saved_in_ini(); }, [] { return std::nullopt; }, true},
        {"no kanshi configuration", [] {}, [&]
            {
                return saved_in_ini(", the kanshi profile " + profile +
                    " and the new kanshi configuration " + config + ".");
            }, [&] { return std::optional(copy_now()); }},
        {"our copy of an earlier Keep above the user's profile",
            [&] { std::ofstream(config) << earlier_copy << "\n" << mine; }, [&]
            {
                return saved_in_ini(", the kanshi profile " + profile +
                    " and our copy of that profile at the top of " + config + ".");
            }, [&] { return std::optional(copy_now() + "\n" + mine); }},
        {"the user's own configuration", [&] { std::ofstream(config) << mine; },
            [&] { return saved_without_copy("it holds no copy of the profile"); }, unchanged(mine)},
        {"an include of the profile", [&] { std::ofstream(config) << include + "\n" + mine; },
            [&] { return saved_and_included(); }, unchanged(include + "\n" + mine)},
        {"an include of the profile below the user's profile",
            [&] { std::ofstream(config) << mine + include + "\n"; },
            [&] { return saved_without_copy("it holds no copy of the profile"); },
            unchanged(mine + include + "\n")},
        {"a note of the user's naming the profile, our copy on top",
            [&] { std::ofstream(config) << earlier_copy << "\n" << note << mine; }, [&]
            {
                return saved_in_ini(", the kanshi profile " + profile +
                    " and our copy of that profile at the top of " + config + ".");
            }, [&] { return std::optional(copy_now() + "\n" + note + mine); }},
        {"our copy changed by hand", [&] { std::ofstream(config) << edited_copy << mine; },
            [&] { return saved_without_copy("our copy of the profile there was changed by hand"); },
            unchanged(edited_copy + mine)},
        {"a configuration that cannot be read",
            [&] { std::filesystem::create_directory(config); },
            [&] { return saved_without_copy("it cannot be read: it is not a regular file"); },
            [] { return std::nullopt; }},
        {"a configuration whose write fails", [&]
            {
                std::ofstream(linked, std::ios::trunc) << earlier_copy;
                std::filesystem::create_symlink(linked, config);
            }, [&]
            {
                return saved_without_copy("the write failed: \"" + linked + "\" is outside $HOME");
            }, unchanged(earlier_copy)},
        {"a profile file that cannot be read", [&] { std::filesystem::create_directory(profile); },
            [&] { return saved_without_profile("it cannot be read: it is not a regular file"); },
            [] { return std::nullopt; }},
        {"a profile file whose write fails", [&]
            {
                std::ofstream(linked_profile, std::ios::trunc) << "profile mine {\n}\n";
                std::filesystem::create_symlink(linked_profile, profile);
            }, [&]
            {
                return saved_without_profile("the write failed: \"" + linked_profile +
                    "\" is outside $HOME");
            }, [] { return std::nullopt; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Wiping .config removes the previous case's ini, configuration and profile; the kanshi
        // folder is made again before set_up.
        std::filesystem::remove_all(home_.path() + "/.config");
        std::filesystem::create_directories(home_.path() + "/.config/kanshi");
        c.set_up();
        // Taken after set_up, so the case that deletes the kanshi folder expects it still absent
        // afterwards.
        const bool kanshi_folder = std::filesystem::exists(home_.path() + "/.config/kanshi");
        // A new page for each case, so nothing from the previous Keep carries over.
        page = std::make_unique<DisplayPage>();
        page->set_status_label(&status);
        detect();
        if (c.dragged)
        {
            drag_left();
            click(*page->apply_layout_button);
        } else
        {
            apply_fast_mode();
        }
        settle_phase(DisplayConfirmPhase::confirming);
        click(*page->keep_button);
        EXPECT_EQ(status.get_text().raw(), c.said());
        EXPECT_EQ(page->confirm.phase, DisplayConfirmPhase::idle);
        EXPECT_NE(read_file(ini_path()).find(c.dragged ?
            "[output:DP-2]\nmode = 2560x1440@59951\nposition = -960,0\n" :
            "[output:DP-2]\nmode = 1920x1080@144000\n"), std::string::npos);
        const std::optional<std::string> after = c.config_after();
        if (after)
            EXPECT_EQ(read_file(std::filesystem::is_symlink(config) ? linked : config), *after);
        else
            EXPECT_FALSE(std::filesystem::is_regular_file(config));
        // A Keep never makes the kanshi folder.
        EXPECT_EQ(std::filesystem::exists(home_.path() + "/.config/kanshi"), kanshi_folder);
        // Nothing the Keep says foretells kanshi.
        EXPECT_EQ(status.get_text().raw().find("will"), std::string::npos);
    }
}

// The line a Keep gives is one to copy as it is shown, whatever the
// folder's name; where no line can show it (a line feed), Keep says to copy
// the profile itself.
TEST_F(DisplayPageTest, KeepGivesALineToCopyOnlyWhereOneShowsThePath)
{
    // Paths in the expected text are escaped the same way, so the line feed folder compares as the
    // page shows it.
    const auto shown = [] (const std::string& text) { return escape_control_characters(text); };
    // The first folder name mixes spaces, an apostrophe, accents, $HOME, double quotes and a
    // backslash; the second contains a line feed.
    for (const std::string folder : {"Mes Dossiers/l'\u00e9t\u00e9 $HOME \"x\" \\", "two\nlines"})
    {
        const std::string config_home = home_.path() + "/" + folder;
        SCOPED_TRACE(shown(config_home));
        // Each folder becomes XDG_CONFIG_HOME for its pass, so the ini, the configuration and the
        // profile all move under it.
        ScopedEnv config_env("XDG_CONFIG_HOME", config_home);
        std::filesystem::create_directories(config_home + "/kanshi");
        const std::string config = config_home + "/kanshi/config";
        const std::string profile = config + ".zd-settings";
        // A user profile with no managed copy makes the Keep leave the configuration as it was.
        std::ofstream(config) << "profile desk {\n  output DP-2 enable mode 640x480\n}\n";
        page = std::make_unique<DisplayPage>();
        page->set_status_label(&status);
        detect();
        apply_fast_mode();
        settle_phase(DisplayConfirmPhase::confirming);
        click(*page->keep_button);
        const std::optional<std::string> line = zd_shell::kanshi_include_line(profile);
        // An include line exists only where the folder name holds no line feed.
        EXPECT_EQ(line.has_value(), folder.find('\n') == std::string::npos);
        EXPECT_EQ(status.get_text().raw(), "Display layout saved. It is in the output sections "
            "of " + shown(config_home + "/zandre.ini") + " and the kanshi profile " +
            shown(profile) + ". " + shown(config) +
            " was left as it was because it holds no copy of the profile; " +
            (line ? "add the line " + *line + " at" : std::string("copy the profile to")) +
            " the top of it for kanshi to use this layout.");
    }
}

TEST_F(DisplayPageTest, AReportNamingAMonitorTwiceIsRefused)
{
    // Two entries name DP-2, and the whole report must be refused.
    use_report(R"([
      {"name": "DP-2", "modes": [{"width": 1920, "height": 1080, "refresh": 60, "current": true}]},
      {"name": "DP-2", "modes": [{"width": 1280, "height": 720, "refresh": 60, "current": true}]}
    ])");
    detect();
    EXPECT_EQ(status.get_text().raw(), "We couldn't use the list of your monitors: wlr-randr named "
        "one monitor twice. Nothing was changed.");
    EXPECT_EQ(page->details_label->get_text().raw(), "Could not discover displays.\n"
        "wlr-randr reported output DP-2 more than once — refusing the report");
    EXPECT_TRUE(texts_of(*page->monitor_dropdown).empty());
    EXPECT_TRUE(page->monitor_boxes.empty());
    EXPECT_FALSE(page->apply_mode_button->get_sensitive());
    EXPECT_FALSE(page->apply_layout_button->get_sensitive());
}

TEST_F(DisplayPageTest, AModeWhoseNumbersAreOutOfRangeIsNamedSo)
{
    use_report(R"([{"name": "DP-5", "modes": [
        {"width": 1920, "height": 1080, "refresh": 3000000, "preferred": true, "current": true},
        {"width": 1280, "height": 720, "refresh": 3000000}]}])");
    detect();
    session_.forget_args();
    page->size_dropdown->set_selected(1);
    // The chosen mode's numbers are refused before anything runs.
    click(*page->apply_mode_button);
    EXPECT_EQ(status.get_text().raw(), "We couldn't update your screen settings: mode numbers out "
        "of range for DP-5: 1280×720 @ 3000000 Hz");
    // The pending layout still holds the current mode with the same refresh, so it is refused too,
    // with its own wording.
    page->apply_pending_layout();
    EXPECT_EQ(status.get_text().raw(), "mode numbers out of range for DP-5: 1920×1080 @ 3000000 Hz "
        "(preferred) (current) (refusing unsafe layout)");
    // The empty record shows neither refusal ran wlr-randr.
    EXPECT_EQ(session_.recorded_args(), "");
    EXPECT_EQ(page->confirm.phase, DisplayConfirmPhase::idle);
}

TEST_F(DisplayPageTest, NoAnswerPutsThePreviousLayoutBack)
{
    detect();
    // A copy of the probed outputs before any change, used to check the restore's arguments.
    const auto before = page->probe.outputs;
    apply_fast_mode();
    settle_phase(DisplayConfirmPhase::confirming);
    session_.forget_args();
    // Fourteen ticks bring the count from 15 to 1, and each returns true.
    for (int i = 0; i < 14; ++i)
        ASSERT_TRUE(page->on_countdown_tick());
    EXPECT_EQ(page->confirm_label->get_text().raw(), "Keep these display settings? (1 s)");
    // The fifteenth tick returns false, which ends the timer, hides the bar and starts the
    // restore.
    EXPECT_FALSE(page->on_countdown_tick());
    EXPECT_FALSE(page->countdown_connection.connected());
    EXPECT_FALSE(page->confirm_bar->get_visible());
    EXPECT_EQ(page->confirm.phase, DisplayConfirmPhase::finished);
    // The hold counts the restore while it runs. Once it ends, two runs have finished: the apply
    // and the restore.
    EXPECT_EQ(page->apply_hold->active, 1);
    settle_phase(DisplayConfirmPhase::idle);
    EXPECT_EQ(status.get_text().raw(), "Display layout reverted.");
    EXPECT_EQ(session_.recorded_args(), recorded(zd_shell::layout_apply_args(before)));
    EXPECT_EQ(page->apply_hold->active, 0);
    EXPECT_EQ(page->apply_hold->finished, 2);
    EXPECT_FALSE(std::filesystem::exists(ini_path()));
}

TEST_F(DisplayPageTest, RevertADraggedLayout)
{
    detect();
    const auto before = page->probe.outputs;
    drag_left();
    EXPECT_EQ(page->layout[1].x, -960);
    EXPECT_EQ(page->layout[1].y, 0);
    session_.forget_args();
    click(*page->apply_layout_button);
    EXPECT_EQ(page->details_label->get_text().raw(), "Applying the new layout…");
    settle_phase(DisplayConfirmPhase::confirming);
    EXPECT_EQ(session_.recorded_args(), recorded(zd_shell::layout_apply_args(page->layout)));

    // A drop while the question is asked puts the box back.
    const auto rects = page->box_rects;
    page->on_box_drag_begin(0);
    page->on_box_drag_end(0, 40, 40);
    EXPECT_EQ(page->layout[0].x, 0);
    EXPECT_EQ(page->box_rects[0].x, rects[0].x);
    EXPECT_EQ(page->confirm.phase, DisplayConfirmPhase::confirming);

    session_.forget_args();
    click(*page->revert_button);
    settle_phase(DisplayConfirmPhase::idle);
    EXPECT_EQ(status.get_text().raw(), "Display layout reverted.");
    EXPECT_EQ(session_.recorded_args(), recorded(zd_shell::layout_apply_args(before)));
    // DP-2 is back at 1280, and the layout has nothing left to apply.
    EXPECT_EQ(page->layout[1].x, 1280);
    EXPECT_FALSE(page->apply_layout_button->get_sensitive());
    EXPECT_FALSE(std::filesystem::exists(ini_path()));
}

TEST_F(DisplayPageTest, AnOverlappingLayoutIsRefused)
{
    detect();
    page->on_box_drag_begin(1);
    // A -60 offset leaves DP-2 starting inside HEADLESS-1's 1280-wide span, which the checks below
    // confirm.
    page->on_box_drag_end(1, -60, 30);
    ASSERT_LT(page->layout[1].x, 1280);
    ASSERT_GT(page->layout[1].x, 0);
    session_.forget_args();
    click(*page->apply_layout_button);
    EXPECT_EQ(status.get_text().raw(), "HEADLESS-1 overlaps DP-2 — refusing to apply the layout");
    EXPECT_EQ(page->details_label->get_text().raw(), status.get_text().raw());
    EXPECT_EQ(page->confirm.phase, DisplayConfirmPhase::edited);
    // Pumping for 50 ms gives any run that was started time to show in the record.
    pump_until([] { return false; }, 50ms);
    EXPECT_EQ(session_.recorded_args(), "");
}

// A failed apply that ran wlr-randr may have changed part of the screen:
// both kinds put the previous layout back. A refused one changes nothing.
TEST_F(DisplayPageTest, FailedAppliesAfterTheStartPutTheOldLayoutBack)
{
    detect();
    const auto before = page->probe.outputs;
    // The same failure is tried for a mode change and for a dragged layout, both compared against
    // the first detection.
    for (const bool mode_change : {true, false})
    {
        SCOPED_TRACE(mode_change ? "mode" : "layout");
        session_.forget_args();
        {
            // Only the apply fails: the revert starts after these are gone.
            ScopedEnv fail("FAKE_WLR_RANDR_EXIT", "1");
            ScopedEnv said("FAKE_WLR_RANDR_STDERR", "partial apply\n");
            if (mode_change)
                apply_fast_mode();
            else
            {
                drag_left();
                click(*page->apply_layout_button);
            }
            ASSERT_EQ(page->confirm.phase, DisplayConfirmPhase::applying);
        }
        ASSERT_TRUE(pump_until([&] { return page->confirm.phase == DisplayConfirmPhase::finished; }, zd_test::event_deadline));
        EXPECT_EQ(status.get_text().raw(),
            std::string(mode_change ? "We couldn't update your screen settings: "
                                    : "We couldn't arrange your displays: ") +
                "wlr-randr apply failed: partial apply");
        settle_phase(DisplayConfirmPhase::idle);
        EXPECT_EQ(status.get_text().raw(), "Display layout reverted. We put your old layout back.");
        // The record also holds the failed apply, so only its tail is compared with the restore's
        // arguments.
        const std::string runs = session_.recorded_args();
        EXPECT_EQ(runs.substr(runs.size() - recorded(zd_shell::layout_apply_args(before)).size()),
            recorded(zd_shell::layout_apply_args(before)));
        EXPECT_EQ(page->apply_hold->active, 0);
    }

    session_.forget_args();
    {
        // Without WAYLAND_DISPLAY the apply is refused before wlr-randr runs, so no revert is
        // needed.
        ScopedEnv no_compositor("WAYLAND_DISPLAY", std::nullopt);
        apply_fast_mode();
    }
    EXPECT_EQ(status.get_text().raw(), "We couldn't update your screen settings: BLOCKED | "
                                 "WAYLAND_DISPLAY unset — refuse live compositor apply");
    EXPECT_EQ(page->confirm.phase, DisplayConfirmPhase::idle);
    pump_until([] { return false; }, 50ms);
    EXPECT_EQ(session_.recorded_args(), "");
    EXPECT_EQ(page->apply_hold->active, 0);

    // A refused layout: no revert, and the lists and the dragged layout stay.
    drag_left();
    {
        ScopedEnv no_compositor("WAYLAND_DISPLAY", std::nullopt);
        click(*page->apply_layout_button);
    }
    EXPECT_EQ(status.get_text().raw(), "We couldn't arrange your displays: BLOCKED | "
                                 "WAYLAND_DISPLAY unset — refuse live compositor apply");
    EXPECT_EQ(page->confirm.phase, DisplayConfirmPhase::idle);
    // A refused apply leaves the lists, the details and the dragged layout in place.
    EXPECT_EQ(texts_of(*page->monitor_dropdown).size(), 2u);
    EXPECT_EQ(page->details_label->get_text().raw().rfind("Monitor 27 · DP-2\n", 0), 0u)
        << page->details_label->get_text().raw();
    EXPECT_EQ(page->layout[1].x, -960);
    EXPECT_TRUE(page->apply_layout_button->get_sensitive());
    pump_until([] { return false; }, 50ms);
    EXPECT_EQ(session_.recorded_args(), "");
    EXPECT_EQ(page->apply_hold->active, 0);
}

TEST_F(DisplayPageTest, AFailedRevertDetectsAgain)
{
    detect();
    apply_fast_mode();
    settle_phase(DisplayConfirmPhase::confirming);
    session_.forget_args();
    {
        ScopedEnv fail("FAKE_WLR_RANDR_EXIT", "1");
        ScopedEnv said("FAKE_WLR_RANDR_STDERR", "gone\n");
        click(*page->revert_button);
    }
    // needs_reset turns on when the restore fails. The page then detects again and clears the flag
    // on reaching idle.
    ASSERT_TRUE(pump_until([&] { return page->confirm.needs_reset; }, zd_test::event_deadline));
    EXPECT_EQ(status.get_text().raw(), "We couldn't put your displays back: wlr-randr apply failed: gone");
    settle_phase(DisplayConfirmPhase::idle);
    EXPECT_FALSE(page->confirm.needs_reset);
    EXPECT_EQ(status.get_text().raw(), "✨ Found 2 active monitor(s)!");
    EXPECT_TRUE(page->detect_button->get_sensitive());
}

// Runs the page inside a real window of a registered application, after a detection, so closing
// the window or destroying the page can be checked.
class DisplayPageWindowTest : public DisplayPageTest
{
  protected:
    void SetUp() override
    {
        DisplayPageTest::SetUp();
        // NON_UNIQUE lets each test register its own application without looking for a running
        // instance.
        app = Gtk::Application::create("org.zdesktop.test.DisplayPage",
            Gio::Application::Flags::NON_UNIQUE);
        ASSERT_TRUE(app->register_application());
        window = std::make_unique<Gtk::Window>();
        // Hidden rather than destroyed on close, so a test can see it closed.
        window->set_hide_on_close(true);
        window->set_child(*page);
        app->add_window(*window);
        window->present();
        // The page must reach the application through its window.
        ASSERT_NE(page->window_application(), nullptr);
        // A release without its hold would be a critical warning.
        g_log_set_always_fatal(
            static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
        detect();
    }

    void TearDown() override
    {
        // The window is destroyed first; the base TearDown then destroys the page and waits for
        // restores.
        window.reset();
        DisplayPageTest::TearDown();
        // Once the test ends, criticals stop being fatal.
        g_log_set_always_fatal(G_LOG_LEVEL_ERROR);
        // The first application made is the process's default one until it
        // is finalised, which may come after this test: the next test's own
        // application must take its place.
        if (g_application_get_default() == G_APPLICATION(app->gobj()))
            g_application_set_default(nullptr);
    }

    // The session bus address points at a path that does not exist. It is set as the fixture is
    // built, before SetUp registers the application.
    ScopedEnv no_bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"};
    Glib::RefPtr<Gtk::Application> app;
    std::unique_ptr<Gtk::Window> window;
};

TEST_F(DisplayPageWindowTest, ClosingWhileAskedRestoresAtOnce)
{
    const auto before = page->probe.outputs;
    apply_fast_mode();
    settle_phase(DisplayConfirmPhase::confirming);
    session_.forget_args();
    window->close();
    EXPECT_FALSE(window->get_visible());
    // Closing during the question ends it at once: the phase is finished and one restore is
    // pending.
    EXPECT_EQ(page->confirm.phase, DisplayConfirmPhase::finished);
    EXPECT_FALSE(page->countdown_connection.connected());
    EXPECT_EQ(zd_shell::pending_restore_count(), 1u);
    ASSERT_TRUE(pump_until([] { return zd_shell::pending_restore_count() == 0; }, zd_test::event_deadline));
    EXPECT_EQ(session_.recorded_args(), recorded(zd_shell::layout_apply_args(before)));
}

TEST_F(DisplayPageWindowTest, ClosingWhileApplyingRestoresWhenTheApplyEnds)
{
    const auto before = page->probe.outputs;
    session_.forget_args();
    drag_left();
    click(*page->apply_layout_button);
    ASSERT_EQ(page->confirm.phase, DisplayConfirmPhase::applying);
    EXPECT_EQ(page->apply_hold->active, 1);
    window->close();
    // window_closed is set, but no restore is queued while the apply still runs.
    EXPECT_TRUE(*page->window_closed);
    EXPECT_EQ(zd_shell::pending_restore_count(), 0u);
    ASSERT_TRUE(pump_until([&] { return page->apply_hold->active == 0; }, zd_test::event_deadline));
    // The page stays in applying after the apply ends; the restore comes from the close, not from
    // the page.
    EXPECT_EQ(page->confirm.phase, DisplayConfirmPhase::applying) << "the page is left alone";
    EXPECT_FALSE(page->countdown_connection.connected());
    ASSERT_TRUE(pump_until([] { return zd_shell::pending_restore_count() == 0; }, zd_test::event_deadline));
    const std::string runs = session_.recorded_args();
    EXPECT_EQ(runs.substr(runs.size() - recorded(zd_shell::layout_apply_args(before)).size()),
        recorded(zd_shell::layout_apply_args(before)));
}

TEST_F(DisplayPageWindowTest, APageDestroyedMidRevertOnlyReleasesTheHold)
{
    apply_fast_mode();
    settle_phase(DisplayConfirmPhase::confirming);
    click(*page->revert_button);
    // The hold is shared, so this copy outlives the page.
    auto hold = page->apply_hold;
    EXPECT_EQ(hold->active, 1);
    window->unset_child();
    page.reset();
    ASSERT_TRUE(pump_until([&] { return hold->active == 0; }, zd_test::event_deadline));
    // Two runs started and two finished, the apply and the revert, although the page is gone.
    EXPECT_EQ(hold->started, 2);
    EXPECT_EQ(hold->finished, 2);
    // The status keeps the question's sentence, because the destroyed page writes nothing after
    // the revert.
    EXPECT_EQ(status.get_text().raw(), "Screen changed to 1920×1080 @ 144 Hz — keep it, or it goes back.");
}

TEST_F(DisplayPageWindowTest, APageDestroyedWhileAskedRestores)
{
    const auto before = page->probe.outputs;
    apply_fast_mode();
    settle_phase(DisplayConfirmPhase::confirming);
    session_.forget_args();
    // The page is unset from the window, so resetting the pointer destroys it.
    window->unset_child();
    // Destroying the page during the question starts the restore, which the record then shows.
    page.reset();
    ASSERT_TRUE(pump_until([] { return zd_shell::pending_restore_count() == 0; }, zd_test::event_deadline));
    EXPECT_EQ(session_.recorded_args(), recorded(zd_shell::layout_apply_args(before)));
}
} // namespace
