#include "tests/support/headless_display.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

TEST(HeadlessDisplay, AccessibilityTreeReadsAndDrivesAGtkProgram)
{
    zd_test::SessionBus bus;
    std::string error;
    ASSERT_TRUE(bus.start(&error)) << error;
    const std::string demo = std::string(std::getenv("ZD_TESTS_DIR")) + "/support/a11y_demo_app.py";
    gchar *argv[] = {const_cast<gchar *>("/usr/bin/python3"), const_cast<gchar *>(demo.c_str()),
                     nullptr};
    GPid pid = 0;
    GError *spawn_error = nullptr;
    ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                              &pid, &spawn_error))
        << (spawn_error ? spawn_error->message : "");

    std::string out;
    EXPECT_TRUE(zd_test::a11y_tree({"wait", "label", "Not pressed"}, &out, &error)) << error;
    EXPECT_TRUE(zd_test::a11y_tree({"click", "Press me"}, &out, &error)) << error;
    EXPECT_TRUE(zd_test::a11y_tree({"wait", "label", "Pressed"}, &out, &error)) << error;
    EXPECT_TRUE(zd_test::a11y_tree({"dump"}, &out, &error)) << error;
    EXPECT_NE(out.find("frame 'Accessibility Demo'"), std::string::npos) << out;

    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    g_spawn_close_pid(pid);
}

}  // namespace
