// One search keystroke in the settings window with 200 plugin sections in
// the sidebar: from the search text changing to the next painted frame, on
// the headless display. Run with `meson test --benchmark`.

#include "settings/settings_app.hpp"

#include "shell/storage/config_store.hpp"
#include "shell/storage/tests/storage_test_support.hpp"
#include "tests/support/headless_display.hpp"

#include <gtest/gtest.h>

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

// Set up once during static initialisation; the test asserts this flag instead of failing inside
// the set-up.
const bool display_ready = zd_test::use_headless_display();

constexpr int section_count = 200;

// Plugin metadata for one section: a name, texts and two options. The category cycles through the
// seven names by index % 7, so index 8 gets "Desktop".
std::string plugin_xml(int index)
{
    const char *categories[] = {"General", "Desktop", "Effects", "Input", "Accessibility",
        "Utility", "Window Management"};
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\"?>\n<config><plugin name=\"plugin_" << index << "\">"
        << "<_short>Plugin number " << index << "</_short>"
        << "<_long>Does thing " << index << " to windows and workspaces.</_long>"
        << "<category>" << categories[index % 7] << "</category>"
        << "<option name=\"speed\" type=\"int\"><_short>Speed</_short><default>3</default>"
        << "<min>0</min><max>10</max></option>"
        << "<option name=\"enabled_here\" type=\"bool\"><_short>Here</_short>"
        << "<default>true</default></option></plugin></config>\n";
    return xml.str();
}

double ms_between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

TEST(SearchKeystrokeBench, TwoHundredSections)
{
    ASSERT_TRUE(display_ready);
    route_config_log_to_stderr();
    TempDir dir;
    std::string plugins = "";
    for (int i = 0; i < section_count; ++i)
    {
        storage_test::write_text(dir / ("metadata/plugin_" + std::to_string(i) + ".xml"),
            plugin_xml(i));
        // Builds the space-separated list that the ini's plugins line enables, one entry per
        // generated file.
        plugins += " plugin_" + std::to_string(i);
    }
    storage_test::write_text(dir / "zandre.ini", "[core]\nplugins =" + plugins + "\n");
    // Every config path the app reads is pointed into the temporary directory, so the run does not
    // see the user's own settings.
    ScopedEnv xml_path("ZANDRE_PLUGIN_XML_PATH", dir / "metadata");
    ScopedEnv compositor_ini("ZANDRE_CONFIG_FILE", dir / "zandre.ini");
    ScopedEnv shell_ini("ZD_SHELL_CONFIG_FILE", dir / "zd-shell.ini");
    ScopedEnv json("ZD_SHELL_JSON_CONFIG", dir / "config.json");
    ScopedEnv config_home("XDG_CONFIG_HOME", dir / "config");
    ScopedEnv home("HOME", dir.path().string());

    auto app = zd_settings::SettingsApp::create();
    app->register_application();
    app->activate();
    ASSERT_TRUE(zd_test::wait_until([&] { return app->window && app->window->get_mapped(); }, 10s));
    // The sidebar must list at least the generated sections, or the timing would not measure a
    // 200-section sidebar.
    ASSERT_GE(app->section_entries.size(), static_cast<std::size_t>(section_count));

    GdkFrameClock *clock = gtk_widget_get_frame_clock(GTK_WIDGET(app->window->gobj()));
    ASSERT_NE(clock, nullptr);
    bool painted = false;
    // The after-paint handler only raises a flag; each keystroke clears it and then waits for it,
    // which marks the next painted frame.
    gulong handler = g_signal_connect_swapped(clock, "after-paint",
        G_CALLBACK(+[] (bool *flag) { *flag = true; }), &painted);

    // Typing a word and deleting it again, one keystroke at a time.
    const std::string word = "workspace";
    std::vector<std::string> texts;
    // "w" up to "workspace" gives 9 texts, then "workspac" down to "" gives 9 more: 18 per round,
    // 54 over the three rounds.
    for (std::size_t n = 1; n <= word.size(); ++n)
        texts.push_back(word.substr(0, n));
    for (std::size_t n = word.size(); n-- > 0;)
        texts.push_back(word.substr(0, n));

    std::vector<double> filter_ms, frame_ms;
    for (int round = 0; round < 3; ++round)
    {
        for (const auto& text : texts)
        {
            // Waits 20 ms between keystrokes, so each one starts from a settled window.
            zd_test::wait_until([] { return false; }, 20ms);
            painted = false;
            const auto start = Clock::now();
            // What the search field's change handler does.
            app->search_text = text;
            app->apply_filter();
            const auto filtered = Clock::now();
            ASSERT_TRUE(zd_test::wait_until([&] { return painted; }, 5s));
            const auto shown = Clock::now();
            // filter_ms covers only apply_filter(); frame_ms adds the wait for the painted frame.
            filter_ms.push_back(ms_between(start, filtered));
            frame_ms.push_back(ms_between(start, shown));
        }
    }

    // The handler holds the address of the local painted flag, so it is disconnected before the
    // window closes.
    g_signal_handler_disconnect(clock, handler);
    app->window->close();
    zd_test::wait_until([] { return false; }, 100ms);

    auto median = [] (std::vector<double> values) {
        std::sort(values.begin(), values.end());
        // Takes the upper median: with 54 values it returns the element at index 27.
        return values[values.size() / 2];
    };
    auto worst = [] (const std::vector<double>& values) {
        return *std::max_element(values.begin(), values.end());
    };
    std::cout << "search keystroke, " << app->section_entries.size() << " sections, "
              << filter_ms.size() << " keystrokes:\n"
              << "  filter:                median " << median(filter_ms) << " ms, max "
              << worst(filter_ms) << " ms\n"
              << "  filter and next frame: median " << median(frame_ms) << " ms, max "
              << worst(frame_ms) << " ms (aim: 16 ms)\n";
    testing::Test::RecordProperty("keystroke_median_ms", std::to_string(median(frame_ms)));
}
} // namespace
