// The Desktop page's file dialog on the headless display: a file chosen in
// it becomes the wallpaper, a second Browse replaces the dialog, and closing
// the page while one is open closes it and touches no freed memory. What the toolkit's file
// chooser loses of its own is left out of the leak check after each test;
// everything of ours stays checked.

#include "settings/desktop/page/tests/desktop_page_test_support.hpp"

#include "tests/support/file_chooser_dialog.hpp"

#include <gtkmm/window.h>

using namespace desktop_test;

// The file chooser's own losses are found among the lost objects by address.
extern "C" const char *__lsan_default_options()
{
    return "report_objects=1";
}

namespace
{
const bool display_ready = zd_test::use_headless_display({.check_widgets = true});

class DesktopPageDialogTest : public DesktopPageFixture
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(display_ready);
        DesktopPageFixture::SetUp();
    }

    void TearDown() override
    {
        if (window)
            window->unset_child();
        DesktopPageFixture::TearDown();
        window.reset();
        pump(std::chrono::milliseconds(100));
        zd_test::ignore_file_chooser_leaks();
    }

    // The page in a window on screen.
    void show_page(const std::string& shell)
    {
        make_page("", shell);
        window = std::make_unique<Gtk::Window>();
        window->set_child(*page);
        window->present();
    }

    // Presses Browse and waits for a file dialog other than `before`.
    GtkWidget *browse(GtkWidget *before = nullptr)
    {
        g_signal_emit_by_name(page->browse_button->gobj(), "clicked");
        GtkWidget *dialog = nullptr;
        wait_for([&] {
            dialog = zd_test::shown_file_chooser_dialog();
            return dialog && dialog != before;
        });
        return dialog != before ? dialog : nullptr;
    }

    std::unique_ptr<Gtk::Window> window;
};

TEST_F(DesktopPageDialogTest, FileChosenInTheDialogIsTheWallpaper)
{
    const std::string sea = dir / "Pictures/sea.png";
    const std::string lake = dir / "Pictures/lake.png";
    write_png(sea);
    write_png(lake);
    show_page("[background]\nimage = " + sea + "\n");

    GtkWidget *dialog = browse();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(zd_test::choose_in_file_chooser(dialog, lake));
    EXPECT_TRUE(wait_for([&] { return background("image") == lake; })) << background("image");
    EXPECT_EQ(page->path_entry->get_text().raw(), lake);
    EXPECT_EQ(page->wallpaper_path_state().committed, lake);
    EXPECT_EQ(status_text(), "\u2728 Wallpaper updated successfully!");
    EXPECT_TRUE(wait_for([] { return !zd_test::shown_file_chooser_dialog(); }));
}

TEST_F(DesktopPageDialogTest, ClosingThePageWithTheFileDialogOpen)
{
    show_page("");
    GtkWidget *first = browse();
    ASSERT_NE(first, nullptr);
    // A second Browse puts a new dialog in place of the first.
    ASSERT_NE(browse(first), nullptr);
    EXPECT_NE(zd_test::shown_file_chooser_dialog(), first);
    window->unset_child();
    page.reset();
    window.reset();
    EXPECT_TRUE(wait_for([] { return !zd_test::shown_file_chooser_dialog(); }));
}
} // namespace
