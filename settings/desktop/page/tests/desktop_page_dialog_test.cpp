// Closing the Desktop page while its file dialog is open, on the headless
// display. A program of its own: the toolkit's file chooser loses memory of
// its own (see meson.build), so this one is not leak-checked, while the
// sanitizer build still checks that closing touches no freed memory.

#include "settings/desktop/page/tests/desktop_page_test_support.hpp"

#include <gtkmm/window.h>

using namespace desktop_test;

namespace
{
const bool display_ready = zd_test::use_headless_display();

class DesktopPageDialogTest : public DesktopPageFixture
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(display_ready);
        DesktopPageFixture::SetUp();
    }
};

TEST_F(DesktopPageDialogTest, ClosingThePageWithTheFileDialogOpen)
{
    make_page("", "");
    auto window = std::make_unique<Gtk::Window>();
    window->set_child(*page);
    window->present();
    g_signal_emit_by_name(page->browse_button->gobj(), "clicked");
    pump(std::chrono::milliseconds(200));
    window->unset_child();
    page.reset();
    window.reset();
    pump(std::chrono::milliseconds(100));
}
} // namespace
