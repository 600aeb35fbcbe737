#include "tests/support/headless_display.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wayland-client.h>

#include <cstdlib>
#include <string>

namespace {

const bool display_ready = zd_test::use_headless_display();

TEST(HeadlessDisplay, ExportsAPrivateReachableDisplay)
{
    auto* display = zd_test::current_headless_display();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(std::string(std::getenv("XDG_RUNTIME_DIR")), display->runtime_dir());
    EXPECT_EQ(std::string(std::getenv("WAYLAND_DISPLAY")), display->wayland_display());
    EXPECT_EQ(display->runtime_dir().rfind("/tmp/zd-test-display-", 0), 0u);
    struct stat st {};
    ASSERT_EQ(stat(display->runtime_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    wl_display* wl = wl_display_connect(nullptr);
    ASSERT_NE(wl, nullptr);
    EXPECT_GE(wl_display_roundtrip(wl), 0);
    wl_display_disconnect(wl);
}

TEST(HeadlessDisplay, GtkSeesOutputsAddedThroughIpc)
{
    GdkDisplay* gdk = gdk_display_get_default();
    ASSERT_NE(gdk, nullptr);
    GListModel* monitors = gdk_display_get_monitors(gdk);
    ASSERT_TRUE(zd_test::wait_until([&] { return g_list_model_get_n_items(monitors) == 1; },
                                    std::chrono::seconds(5)));

    std::string out, error;
    ASSERT_TRUE(zd_test::current_headless_display()->command({"create_output"}, &out, &error))
        << error;
    EXPECT_TRUE(zd_test::wait_until([&] { return g_list_model_get_n_items(monitors) == 2; },
                                    std::chrono::seconds(5)));
}

}  // namespace
