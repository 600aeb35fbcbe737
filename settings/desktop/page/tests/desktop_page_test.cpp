// The Desktop page's workspace grid and local wallpapers on the headless
// display: real widgets, real settings files in a private home folder.

#include "settings/desktop/page/tests/desktop_page_test_support.hpp"

#include "settings/locked_save.hpp"
#include "shell/storage/process_lock.hpp"
#include "shell/storage/text.hpp"
#include "tests/support/edit_lock_holder.hpp"
#include "tests/support/accessible_label_check.hpp"
#include "tests/support/stderr_capture.hpp"

#include <glibmm/main.h>
#include <gtkmm/picture.h>
#include <gtkmm/window.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace desktop_test;

namespace
{
// Built once before any case runs; each SetUp asserts it, so every case fails at once when no
// headless display could be had.
const bool display_ready = zd_test::use_headless_display({.check_widgets = true});

// Shown when a save also wrote the compositor's workspace grid, which takes effect after logging
// in again.
const std::string log_out_text =
    "\u2728 Wallpaper updated! Please log out and back in to see your new workspace grid.";
// Shown when a save wrote zd-shell.ini alone.
const std::string saved_text = "\u2728 Wallpaper updated successfully!";

class DesktopPageTest : public DesktopPageFixture
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(display_ready);
        DesktopPageFixture::SetUp();
    }

    // The picture of a card, or null.
    static Gtk::Picture *picture_of(Gtk::Widget *card)
    {
        // A missing card passes through as null, so a lookup chained on local_card can be checked
        // with one ASSERT_NE.
        if (!card)
            return nullptr;
        auto pictures = zd_test::find_all<Gtk::Picture>(*card);
        return pictures.empty() ? nullptr : pictures.front();
    }
};

TEST_F(DesktopPageTest, LoadsTheFilesAndSummarisesTheGrid)
{
    const std::string picture = dir / "Pictures/sea.png";
    // 1600 × 1200 is wider than a card, so the preview's width shows whether the picture was
    // decoded at card size.
    write_png(picture, 1600, 1200);
    make_page("[core]\nvwidth = 4\nvheight = 2\n",
        "[background]\nimage = " + picture + "\nfill_mode = centered\nrandomize = yes\n");

    EXPECT_EQ(page->across_spin->get_value(), 4);
    EXPECT_EQ(page->down_spin->get_value(), 2);
    EXPECT_EQ(page->workspace_summary->get_text().raw(),
        "You will have 8 workspaces (4 \u00d7 2). Changing this usually needs a session restart.");
    EXPECT_EQ(page->path_entry->get_text().raw(), picture);
    EXPECT_EQ(page->wallpaper_path_state().committed, picture);
    EXPECT_FALSE(page->wallpaper_path_state().dirty);
    // centered is the fourth row of the fit table.
    EXPECT_EQ(page->fit_drop_down->get_selected(), 3u);
    EXPECT_EQ(page->fit_help->get_text().raw(), "Places the photo in the middle at its real size.");
    EXPECT_TRUE(page->random_check->get_active());
    EXPECT_EQ(status_text(), "") << "loading says nothing";

    // The stored picture is a selected card with a preview; the Browse card is last.
    auto *card = local_card(picture);
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->has_css_class("selected-wallpaper"));
    ASSERT_NE(picture_of(card), nullptr);
    auto preview = picture_of(card)->get_paintable();
    ASSERT_TRUE(preview);
    EXPECT_LE(preview->get_intrinsic_width(), 260) << "previews are decoded at card size";
    // The Browse card is always added after the picture cards.
    EXPECT_TRUE(page->local_card_widgets.back()->has_css_class("wallpaper-custom-add"));
    EXPECT_FALSE(std::filesystem::exists(dir / ".config/zd-shell/config.json"))
        << "loading writes nothing";

    // Spinning the grid updates the summary at once, with the singular for a total of one.
    page->across_spin->set_value(1);
    page->down_spin->set_value(1);
    EXPECT_EQ(page->workspace_summary->get_text().raw(),
        "You will have 1 workspace (1 \u00d7 1). Changing this usually needs a session restart.");
}

TEST_F(DesktopPageTest, ControlsAndCardsAreNamed)
{
    const std::string picture = dir / "Pictures/blue_lagoon.png";
    write_png(picture);
    make_page("", "[background]\nimage = " + picture + "\n");

    const std::pair<Gtk::Widget *, std::string> named[] = {
        {page->across_spin, "Across"},
        {page->down_spin, "Down"},
        {page->search_entry, "Search wallpapers"},
        {page->path_entry, "Custom path"},
        {page->fit_drop_down, "Fit"},
        {page->online_switch, "Show wallpapers from the internet"},
        {local_card(picture), "Blue lagoon"},
        {page->local_card_widgets.back(), "Browse..."},
    };
    // accessible_label_mismatch gives "" when assistive tools read the control under the expected
    // name.
    for (const auto& [control, name] : named)
    {
        ASSERT_NE(control, nullptr) << name;
        EXPECT_EQ(zd_test::accessible_label_mismatch(*control, name), "") << name;
    }
}

TEST_F(DesktopPageTest, ClampedGridIsWrittenBackWithTheLogOutHint)
{
    // vwidth 12 is clamped to 10 by the spin, and "Stretch" matches no key in its letter case, so
    // row 0 is selected.
    make_page("[core]\nvwidth = 12\nvheight = 2\n", "[background]\nfill_mode = Stretch\n");
    EXPECT_EQ(page->across_spin->get_value(), 10);
    EXPECT_EQ(page->fit_drop_down->get_selected(), 0u) << "fill modes match exactly";

    // The first save writes the clamped grid too, because it differs from the compositor file,
    // hence the log-out hint.
    page->random_check->set_active(true);
    EXPECT_EQ(status_text(), log_out_text);
    EXPECT_EQ(ini_get(compositor_ini, "core", "vwidth"), "10");
    EXPECT_EQ(ini_get(compositor_ini, "core", "vheight"), "2");
    EXPECT_EQ(background("randomize"), "true");
    EXPECT_EQ(background("fill_mode"), "fill_and_crop");
    EXPECT_EQ(background("image"), "/usr/local/share/zd-shell/backgrounds")
        << "an empty path is saved as the default folder";

    // The grid now matches the file: changing the fit mode saves only [background].
    const std::string compositor_before = read_text(compositor_ini);
    page->fit_drop_down->set_selected(1);
    EXPECT_EQ(status_text(), saved_text);
    EXPECT_EQ(background("fill_mode"), "stretch");
    EXPECT_EQ(read_text(compositor_ini), compositor_before);
    EXPECT_EQ(page->fit_help->get_text().raw(),
        "Stretches the photo to the screen. Can look warped.");
}

// A change made while another process holds the settings lock waits with
// the window running and saves once the lock is let go; when it is not let
// go in time, the page says why and nothing is written, then or later.
TEST_F(DesktopPageTest, AChangeUnderAnotherProcessLockWaitsWithTheWindowRunning)
{
    // Both endings of a wait: a release within 3000 ms, or a lock still held when a 1500 ms wait
    // runs out.
    for (const bool let_go_in_time : {true, false})
    {
        SCOPED_TRACE(let_go_in_time ? "let go in time" : "held past the wait");
        make_page("[core]\nvwidth = 3\nvheight = 3\n", "[background]\nrandomize = false\n");
        const std::string shell_before = read_text(shell_ini);
        zd_test::EditLockHolder holder;
        ASSERT_TRUE(holder.holding());
        {
            const std::chrono::milliseconds wait(let_go_in_time ? 3000 : 1500);
            const zd_test::ShortLockWait short_wait(wait);
            const auto pressed = std::chrono::steady_clock::now();
            page->random_check->set_active(true);
            bool ticked = false;
            // A 10 ms timeout that fires shows the main loop running while the save waits.
            Glib::signal_timeout().connect_once([&ticked] { ticked = true; }, 10);
            ASSERT_TRUE(wait_for([&] { return ticked; }));
            // A press that waited for the lock would have taken the whole
            // wait; a loaded machine takes a fraction of it.
            EXPECT_LT(std::chrono::steady_clock::now() - pressed, wait / 2);
            EXPECT_EQ(status_text(), zd_settings::lock_waiting_sentence());
            // A second change made during the wait joins it, so both changes are written by the
            // one save.
            page->fit_drop_down->set_selected(1);
            EXPECT_TRUE(page->save_waiting());
            if (let_go_in_time)
            {
                EXPECT_EQ(holder.let_go(), 0);
            }
            ASSERT_TRUE(wait_for([&] { return !page->save_waiting(); }));
        }
        if (let_go_in_time)
        {
            EXPECT_EQ(status_text(), saved_text);
            EXPECT_EQ(background("randomize"), "true");
            EXPECT_EQ(background("fill_mode"), "stretch");
            continue;
        }
        // Held past the wait, the reason is shown, and the file read 300 ms after the release
        // shows that no late write happened.
        EXPECT_EQ(status_text(), lock_busy_sentence());
        EXPECT_EQ(holder.let_go(), 0);
        pump(std::chrono::milliseconds(300));
        EXPECT_EQ(read_text(shell_ini), shell_before);
    }
}

// A page that goes while its save waits writes it once the lock is free,
// or says on standard error that it could not.
TEST_F(DesktopPageTest, APageClosedWhileItsSaveWaitsWritesItOrSaysSo)
{
    for (const bool let_go : {true, false})
    {
        SCOPED_TRACE(let_go ? "let go" : "held past the wait");
        make_page("[core]\nvwidth = 3\nvheight = 3\n", "[background]\nrandomize = false\n");
        const std::string shell_before = read_text(shell_ini);
        zd_test::EditLockHolder holder;
        ASSERT_TRUE(holder.holding());
        // 3000 ms lets the release below fall within the wait; 300 ms ends the wait soon after the
        // page goes.
        const zd_test::ShortLockWait short_wait(std::chrono::milliseconds(let_go ? 3000 : 300));
        page->random_check->set_active(true);
        ASSERT_TRUE(page->save_waiting());
        if (let_go)
        {
            EXPECT_EQ(holder.let_go(), 0);
        }
        zd_test::StderrCapture capture;
        // The file is read right after this, so destroying the page is expected to finish, or give
        // up on, the waiting save before it returns.
        page.reset();
        const std::string said = capture.text();
        if (let_go)
        {
            EXPECT_EQ(background("randomize"), "true");
            continue;
        }
        // With no window to show it, the lock-busy reason goes to standard error.
        EXPECT_NE(said.find(lock_busy_sentence()), std::string::npos) << said;
        EXPECT_EQ(holder.let_go(), 0);
        EXPECT_EQ(read_text(shell_ini), shell_before);
    }
}

TEST_F(DesktopPageTest, TypedPathIsSavedExpandedAfterAQuietHalfSecond)
{
    write_png(dir / "Pictures/a.png");
    write_png(dir / "Pictures/b.png");
    make_page("", "");

    // Each keystroke restarts the wait: the first text is never saved.
    page->path_entry->set_text("~/Pictures/a.png");
    EXPECT_TRUE(page->wallpaper_path_state().dirty);
    // 300 ms plus 300 ms passes the half second, but the second text restarts the wait, so a.png
    // is never written.
    pump(std::chrono::milliseconds(300));
    page->path_entry->set_text("~/Pictures/b.png");
    pump(std::chrono::milliseconds(300));
    EXPECT_NE(background("image"), dir / "Pictures/a.png");

    ASSERT_TRUE(wait_for([&] { return background("image") == dir / "Pictures/b.png"; }))
        << background("image");
    // The saved path is expanded from "~" to the home folder, while the entry keeps what was
    // typed.
    EXPECT_EQ(page->path_entry->get_text().raw(), "~/Pictures/b.png") << "the entry keeps the text";
    EXPECT_EQ(page->wallpaper_path_state().committed, dir / "Pictures/b.png");
    EXPECT_FALSE(page->wallpaper_path_state().dirty);
    EXPECT_EQ(status_text(), saved_text);
}

TEST_F(DesktopPageTest, RefusedPathKeepsTheCommittedOneForOtherChanges)
{
    const std::string picture = dir / "Pictures/sea.png";
    write_png(picture);
    make_page("", "[background]\nimage = " + picture + "\n");

    // A missing file is refused once the typing delay ends, and the path stays dirty.
    page->path_entry->set_text(dir / "missing.jpg");
    const std::string refusal = "We couldn't use that picture: that file does not exist.";
    ASSERT_TRUE(wait_for([&] { return status_text() == refusal; })) << status_text();
    EXPECT_TRUE(page->wallpaper_path_state().dirty);

    // Another change saves its own key but keeps the committed image, not the refused text, and
    // the refusal stays on the line.
    page->random_check->set_active(true);
    EXPECT_EQ(background("randomize"), "true");
    EXPECT_EQ(background("image"), picture);
    EXPECT_EQ(status_text(), refusal);
    EXPECT_TRUE(page->wallpaper_path_state().dirty);

    // Each refusal names its own reason, here the space in the path.
    page->path_entry->set_text(dir / "two words.png");
    ASSERT_TRUE(wait_for([&] { return status_text() != refusal; }));
    EXPECT_EQ(status_text(), "We couldn't use that picture: that path contains ' ' (a space), "
        "which the wallpaper reader cannot handle. Use an absolute path without spaces or shell "
        "characters.");
}

TEST_F(DesktopPageTest, ChosenFileIsCommittedAtOnce)
{
    const std::string sea = dir / "Pictures/sea.png";
    const std::string lake = dir / "Pictures/lake.png";
    write_png(sea);
    write_png(lake);
    make_page("", "[background]\nimage = " + sea + "\n");

    // A half-typed path is dropped for the chosen file, without waiting.
    page->path_entry->set_text("~/Pictures/la");
    page->on_file_chosen(lake);
    EXPECT_EQ(background("image"), lake);
    EXPECT_EQ(page->path_entry->get_text().raw(), lake);
    EXPECT_EQ(page->wallpaper_path_state().committed, lake);
    EXPECT_FALSE(page->wallpaper_path_state().dirty);
    EXPECT_EQ(status_text(), saved_text);
    // 700 ms outlasts the half-second wait for the dropped typed text, so a pending save of it
    // would have shown by now.
    pump(std::chrono::milliseconds(700));
    EXPECT_EQ(background("image"), lake) << "no late save of the typed text";

    // A file without a local path changes nothing.
    page->on_file_chosen("");
    EXPECT_EQ(page->path_entry->get_text().raw(), lake);
    EXPECT_EQ(background("image"), lake);

    // A chosen file that cannot be the wallpaper is refused and not saved.
    const std::string spaced = dir / "Pictures/two words.png";
    write_png(spaced);
    // The chosen file exists, but its space makes it unusable, so the committed path stays.
    page->on_file_chosen(spaced);
    EXPECT_EQ(background("image"), lake);
    EXPECT_EQ(page->wallpaper_path_state().committed, lake);
    EXPECT_NE(status_text().find("We couldn't use that picture"), std::string::npos) << status_text();
}

TEST_F(DesktopPageTest, SavedPathThatIsNotUtf8IsShownReadableAndKeptAsItIs)
{
    // The byte e9 on its own is not UTF-8, so the entry shows U+FFFD in its place.
    const std::string latin1 = dir / "Pictures/caf\xe9.png";
    write_png(latin1);
    make_page("", "[background]\nimage = " + latin1 + "\n");

    EXPECT_EQ(page->path_entry->get_text().raw(), dir / "Pictures/caf\uFFFD.png");
    EXPECT_EQ(page->wallpaper_path_state().committed, latin1);
    // The settings document holds UTF-8 only: the save is refused, readably,
    // and the file keeps the path as it was.
    page->random_check->set_active(true);
    EXPECT_NE(status_text(), "");
    EXPECT_EQ(valid_utf8(status_text()), status_text());
    EXPECT_EQ(background("image"), latin1);
}

TEST_F(DesktopPageTest, TypedFolderIsACardAndTheSearchFiltersCards)
{
    const std::string folder = dir / "Holiday_snaps";
    std::filesystem::create_directories(folder);
    make_page("", "");

    // A typed folder that exists gets a card, titled from its name with the underscore turned into
    // a space.
    page->path_entry->set_text(folder);
    auto *card = local_card(folder);
    ASSERT_NE(card, nullptr);
    auto labels = zd_test::find_all<Gtk::Label>(*card);
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.back()->get_text().raw(), "Holiday snaps");
    EXPECT_FALSE(picture_of(card)->get_paintable()) << "a folder has no preview";

    // The Browse card stays visible even when the filter matches no card.
    auto *browse = page->local_card_widgets.back();
    page->search_entry->set_text("no such name");
    g_signal_emit_by_name(page->search_entry->gobj(), "search-changed");
    EXPECT_FALSE(card->get_visible());
    EXPECT_TRUE(browse->get_visible());

    // The filter ignores letter case.
    page->search_entry->set_text("HOLIDAY");
    g_signal_emit_by_name(page->search_entry->gobj(), "search-changed");
    EXPECT_TRUE(card->get_visible());

    // A new text rebuilds the cards: the folder card goes.
    page->path_entry->set_text(dir / "elsewhere");
    EXPECT_EQ(local_card(folder), nullptr);

    // Clicking a card types its path.
    page->path_entry->set_text(folder);
    // A click puts the card's path in the entry, and it is saved after the usual wait.
    g_signal_emit_by_name(local_card(folder)->gobj(), "clicked");
    ASSERT_TRUE(wait_for([&] { return background("image") == folder; }));
}

// Special files and huge files give a card without a preview, at once.
TEST_F(DesktopPageTest, DevicesPipesAndHugeFilesGetNoPreview)
{
    const std::string pipe = dir / "pipe.png";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string huge = dir / "huge.png";
    write_text(huge, "");
    // 129 MiB, set by truncate without writing the bytes.
    ASSERT_EQ(::truncate(huge.c_str(), 129ll * 1024 * 1024), 0);
    const std::string broken = dir / "broken.png";
    write_text(broken, "not a picture");
    make_page("", "");

    // /dev/zero, a pipe, a huge file and a file that does not decode each get a card without a
    // preview.
    for (const std::string& path : {std::string("/dev/zero"), pipe, huge, broken})
    {
        const auto started = std::chrono::steady_clock::now();
        page->path_entry->set_text(path);
        // Returns at all: a read of the device or the pipe would never end.
        EXPECT_LT(std::chrono::steady_clock::now() - started, zd_test::event_deadline) << path;
        auto *picture = picture_of(local_card(path));
        ASSERT_NE(picture, nullptr) << path;
        EXPECT_FALSE(picture->get_paintable()) << path;
    }

    // Typed on its own, the pipe is refused as not a regular file, and no image is saved.
    page->path_entry->set_text(pipe);
    ASSERT_TRUE(wait_for([&] { return !status_text().empty(); }));
    EXPECT_EQ(status_text(), "We couldn't use that picture: that is not a regular file.");
    EXPECT_EQ(background("image"), "");
}

TEST_F(DesktopPageTest, ClosingThePageSavesAWaitingPathSilently)
{
    const std::string picture = dir / "Pictures/a.png";
    write_png(picture);
    make_page("", "");
    page->path_entry->set_text(picture);
    // Marks the line, so a message from the close would show as a change.
    status.set_text("before");
    page.reset();
    EXPECT_EQ(background("image"), picture);
    EXPECT_EQ(status_text(), "before");

    // A refused one is dropped without a word.
    make_page("", "[background]\nimage = " + picture + "\n");
    page->path_entry->set_text(dir / "missing.png");
    status.set_text("before");
    page.reset();
    EXPECT_EQ(background("image"), picture);
    EXPECT_EQ(status_text(), "before");
}
} // namespace
