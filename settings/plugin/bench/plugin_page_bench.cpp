// How long a plugin page with 60 options takes to build and reach the screen:
// from the constructor to the first frame painted with the page in a window,
// on the headless display. Run with `meson test --benchmark`.

#include "settings/plugin/plugin_page.hpp"

#include "shell/storage/config_store.hpp"
#include "shell/storage/tests/storage_test_support.hpp"
#include "tests/support/headless_display.hpp"

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <sstream>

namespace
{
using namespace std::chrono_literals;
using storage_test::ScopedEnv;
using storage_test::TempDir;
using Clock = std::chrono::steady_clock;

// Evaluated during static initialisation, before any test runs, so the display is set up once; the
// test only asserts the result.
const bool display_ready = zd_test::use_headless_display();

// The six row kinds get ten options each only while this stays a multiple of six.
constexpr int option_count = 60;
// With 20 values, median() takes values[10], the upper of the two middle ones.
constexpr int rounds = 20;

// Ten options of each row kind: switch, whole number, decimal, choice, colour, text.
std::string sixty_options_metadata()
{
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\"?>\n<config>\n<plugin name=\"busy\">\n"
        << "<_short>Busy</_short><_long>Sixty options.</_long><category>Bench</category>\n";
    for (int i = 0; i < option_count; ++i)
    {
        xml << "<option name=\"option_" << i << "\" type=\"";
        // i % 6 picks the kind: 0 is bool, 1 is int from 0 to 100, 2 is double from 0 to 1, 3 is
        // string with three choices (only the first labelled), 4 is color and 5 is free text.
        switch (i % 6)
        {
          case 0:
            xml << "bool\"><default>true</default>";
            break;
          case 1:
            xml << "int\"><default>5</default><min>0</min><max>100</max>";
            break;
          case 2:
            xml << "double\"><default>0.5</default><min>0</min><max>1</max>";
            break;
          case 3:
            xml << "string\"><default>b</default><desc><value>a</value><_name>First</_name></desc>"
                << "<desc><value>b</value></desc><desc><value>c_d</value></desc>";
            break;
          case 4:
            xml << "color\"><default>0.1 0.2 0.3 1</default>";
            break;
          case 5:
            xml << "string\"><default>some text</default>";
            break;
        }
        xml << "<_short>Option " << i << "</_short><_long>What option " << i
            << " does, in one sentence.</_long></option>\n";
    }

    xml << "</plugin>\n</config>\n";
    return xml.str();
}

double ms_between(Clock::time_point from, Clock::time_point to)
{
    // A double millisecond duration keeps fractions of a millisecond.
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// CPU time of this thread, which builds, lays out and draws the page: less
// swayed by other load on the machine than the wall clock.
double thread_cpu_ms()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // For example, 1 s and 500000 ns give 1000.5 ms.
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

TEST(PluginPageBench, BuildAndShowSixtyOptions)
{
    ASSERT_TRUE(display_ready);
    route_config_log_to_stderr();
    TempDir dir;
    // The environment variables below point each configuration path into the temporary folder. The
    // compositor ini enables the "busy" plugin whose metadata is written here.
    storage_test::write_text(dir / "metadata/busy.xml", sixty_options_metadata());
    storage_test::write_text(dir / "zandre.ini", "[core]\nplugins = busy\n");
    ScopedEnv xml_path("ZANDRE_PLUGIN_XML_PATH", dir / "metadata");
    ScopedEnv compositor_ini("ZANDRE_CONFIG_FILE", dir / "zandre.ini");
    ScopedEnv shell_ini("ZD_SHELL_CONFIG_FILE", dir / "zd-shell.ini");
    ScopedEnv json("ZD_SHELL_JSON_CONFIG", dir / "config.json");
    ScopedEnv config_home("XDG_CONFIG_HOME", dir / "config");
    // Loaded only after the variables are set, so the store reads the temporary paths.
    config_store().load_configs();

    Gtk::Window window;
    window.set_default_size(900, 700);
    Gtk::ScrolledWindow scroller;
    window.set_child(scroller);
    window.present();
    // The window must be mapped before it has a frame clock to hook.
    ASSERT_TRUE(zd_test::wait_until([&] { return window.get_mapped(); }, 5s));

    GdkFrameClock *clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
    ASSERT_NE(clock, nullptr);
    bool painted = false;
    // The unary + turns the captureless lambda into a plain function pointer for G_CALLBACK.
    // Because the connection is swapped, the user data &painted arrives as the first argument.
    gulong handler = g_signal_connect_swapped(clock, "after-paint",
        G_CALLBACK(+[] (bool *flag) { *flag = true; }), &painted);

    std::vector<double> build_ms, shown_ms, reload_ms, build_cpu_ms, shown_cpu_ms;
    for (int round = 0; round < rounds; ++round)
    {
        // Timing starts before the constructor. make_managed leaves the page to its parent, the
        // scroller.
        const auto start = Clock::now();
        const double start_cpu = thread_cpu_ms();
        auto *page = Gtk::make_managed<zd_settings::PluginPage>(zd_settings::ConfigDomain::compositor,
            "busy", "Busy", "Sixty options.", "Bench");
        const auto built = Clock::now();
        build_cpu_ms.push_back(thread_cpu_ms() - start_cpu);
        // Reset just before set_child so that a paint from an earlier round cannot end the wait.
        painted = false;
        scroller.set_child(*page);
        ASSERT_TRUE(zd_test::wait_until([&] { return painted; }, 5s));
        const auto shown = Clock::now();
        // The CPU time since start covers construction plus layout and drawing.
        shown_cpu_ms.push_back(thread_cpu_ms() - start_cpu);

        // The reload is timed on its own, from the first frame to the next painted one.
        page->reload();
        painted = false;
        ASSERT_TRUE(zd_test::wait_until([&] { return painted; }, 5s));
        const auto reshown = Clock::now();

        build_ms.push_back(ms_between(start, built));
        shown_ms.push_back(ms_between(start, shown));
        reload_ms.push_back(ms_between(shown, reshown));
        // Emptying the scroller lets each round build a fresh page into an empty window.
        scroller.unset_child();
    }

    // Disconnected before `painted` goes out of scope, since the handler writes through its
    // address.
    g_signal_handler_disconnect(clock, handler);
    window.unset_child();

    // Takes a copy, so sorting leaves the recorded vectors in round order.
    auto median = [] (std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    auto worst = [] (const std::vector<double>& values) {
        return *std::max_element(values.begin(), values.end());
    };
    std::cout << "plugin page, " << option_count << " options, " << rounds << " rounds:\n"
              << "  build (constructor):          median " << median(build_ms) << " ms, max "
              << worst(build_ms) << " ms\n"
              << "  build and first frame:        median " << median(shown_ms) << " ms, max "
              << worst(shown_ms) << " ms\n"
              << "  main-thread CPU, build:       median " << median(build_cpu_ms) << " ms\n"
              << "  main-thread CPU, build+frame: median " << median(shown_cpu_ms) << " ms\n"
              << "  reload of a shown page+frame: median " << median(reload_ms) << " ms, max "
              << worst(reload_ms) << " ms\n";
    // Also stored as a test property, so the result appears in the test report.
    testing::Test::RecordProperty("build_and_show_median_ms", std::to_string(median(shown_ms)));
}
} // namespace
