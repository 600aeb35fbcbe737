// Theme figures on the headless display, over 40 theme packs in a private
// home with the real gsettings (keyfile backend):
//  - `zd-settings --apply-theme ID` end to end, the real program;
//  - building and showing the Theme page with its 40 cards;
//  - an apply and an Undo on that page: how long until the outcome is shown,
//    and the longest the main loop went without running meanwhile, against
//    the longest pause of ordinary redraws of the same page in the same round:
//    a card lit and unlit as under the pointer, as many frames as the apply
//    and Undo painted (so both maxima come from as many samples). That ratio
//    should stay at 2 or below for an apply and Undo in a window that has
//    drawn them before; the first in a new window is shown apart. (A plain
//    queue_draw is no baseline: with nothing changed GTK paints nothing.)
// Run with `meson test --benchmark` or settings/bench/bench-settings.sh.

#include "settings/appearance/theme_page/theme_page.hpp"

#include "shell/storage/tests/storage_test_support.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/headless_display.hpp"
#include "tests/support/widget_tree.hpp"

#include <gtest/gtest.h>
#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <list>
#include <memory>

namespace
{
using namespace std::chrono_literals;
using storage_test::ScopedEnv;
using storage_test::TempDir;
using Clock = std::chrono::steady_clock;

const bool display_ready = zd_test::use_headless_display();

constexpr int pack_count = 40;
constexpr int rounds = 7;

double ms_between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double worst(const std::vector<double>& values)
{
    return *std::max_element(values.begin(), values.end());
}

std::string figures(const std::vector<double>& values)
{
    return "median " + std::to_string(median(values)) + " ms, max " +
        std::to_string(worst(values)) + " ms";
}

class ThemeBench : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(display_ready);
        const std::string folder = home + "/.local/share/zd-shell/theme-bundles";
        for (int i = 0; i < pack_count; ++i)
        {
            const std::string id = "pack-" + std::to_string(i);
            storage_test::write_text(folder + "/" + id + ".css",
                "window { background: #10" + std::to_string(10 + i) + "30; color: #a0b0c0; }\n");
            storage_test::write_text(folder + "/" + id + ".theme", "[theme]\nid=" + id +
                "\nname=Pack " + std::to_string(i) + "\nera=" + (i % 2 ? "modern" : "retro") +
                "\n[panel]\ncss=" + id + ".css\n[gtk]\ntheme=Adwaita\nicon_theme=Papirus\n"
                "cursor_theme=Bibata\ncursor_size=24\n");
        }
    }

    TempDir dir;
    std::string home = dir / "home";
    std::list<ScopedEnv> env = [this]
    {
        std::list<ScopedEnv> vars;
        vars.emplace_back("HOME", home);
        vars.emplace_back("XDG_CONFIG_HOME", home + "/.config");
        vars.emplace_back("XDG_STATE_HOME", std::nullopt);
        vars.emplace_back("ZD_SHELL_CONFIG_FILE", std::nullopt);
        vars.emplace_back("ZANDRE_CONFIG_FILE", std::nullopt);
        vars.emplace_back("ZD_SHELL_JSON_CONFIG", std::nullopt);
        vars.emplace_back("GSETTINGS_BACKEND", "keyfile");
        return vars;
    }();
};

TEST_F(ThemeBench, ApplyThemeCommandEndToEnd)
{
    const char *program = std::getenv("ZD_SETTINGS_PROGRAM");
    ASSERT_NE(program, nullptr);
    const std::vector<std::string> environment = {"HOME=" + home,
        "XDG_CONFIG_HOME=" + home + "/.config", "GSETTINGS_BACKEND=keyfile",
        "PATH=" + std::string(std::getenv("PATH"))};

    std::vector<double> times;
    for (int round = 0; round < rounds; ++round)
    {
        zd_test::ChildProgram child(dir / "out", dir / "err");
        const auto start = Clock::now();
        ASSERT_TRUE(child.start({program, "--apply-theme", "pack-" + std::to_string(round)},
            environment));
        ASSERT_EQ(child.wait_exit(60s), 0) << child.err();
        times.push_back(ms_between(start, Clock::now()));
    }
    std::cout << "zd-settings --apply-theme, " << pack_count << " packs, " << rounds
              << " runs: " << figures(times) << "\n";
    RecordProperty("apply_theme_median_ms", std::to_string(median(times)));
}

TEST_F(ThemeBench, ThemePageOfFortyCards)
{
    std::vector<double> build_ms, shown_ms, apply_ms, undo_ms, gap_ms, busy_gap_ms, redraw_gap_ms,
        ratio, frame_counts, first_gap_ms, first_ratio;
    for (int round = 0; round < rounds; ++round)
    {
        auto start = Clock::now();
        auto page = std::make_unique<zd_settings::ThemePage>();
        const auto built = Clock::now();
        Gtk::Window window;
        window.set_child(*page);
        window.present();
        ASSERT_TRUE(zd_test::wait_until([&] { return window.get_mapped(); }, 10s));
        GdkFrameClock *clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
        int frames = 0;
        const gulong handler = g_signal_connect_swapped(clock, "after-paint",
            G_CALLBACK(+[] (int *count) { ++*count; }), &frames);
        ASSERT_TRUE(zd_test::wait_until([&] { return frames > 0; }, 10s));
        build_ms.push_back(ms_between(start, built));
        shown_ms.push_back(ms_between(start, Clock::now()));

        // The main loop's longest pause while the apply and the Undo run,
        // and the same only while the page is busy (the workers' share).
        auto last = Clock::now();
        double longest = 0;
        double longest_busy = 0;
        double longest_redraw = 0;
        bool redrawing = false;
        sigc::connection ticker = Glib::signal_timeout().connect([&]
        {
            const auto now = Clock::now();
            if (redrawing)
                longest_redraw = std::max(longest_redraw, ms_between(last, now));
            else
                longest = std::max(longest, ms_between(last, now));
            if (page->busy())
                longest_busy = std::max(longest_busy, ms_between(last, now));
            last = now;
            return true;
        }, 5);

        // Twice: the first apply and Undo in a new window also pay for
        // what the window draws the first time (the spinner, the Undo
        // button); the second is the one compared with the redraws.
        int frames_before = frames;
        auto after = Clock::now();
        for (int pass = 0; pass < 2; ++pass)
        {
            longest = longest_busy = 0;
            frames_before = frames;
            const std::vector<std::pair<std::function<void()>, std::vector<double> *>> steps = {
                {[&] { page->apply("pack-" + std::to_string((round + 20 * pass) % pack_count)); },
                    &apply_ms},
                {[&] { g_signal_emit_by_name(page->undo_button->gobj(), "clicked"); }, &undo_ms},
            };
            for (const auto& [step, times] : steps)
            {
                start = last = Clock::now();
                step();
                ASSERT_TRUE(zd_test::wait_until([&] { return !page->busy(); }, 60s));
                const int outcome = frames;
                ASSERT_TRUE(zd_test::wait_until([&] { return frames > outcome; }, 10s));
                times->push_back(ms_between(start, Clock::now()));
            }
            // One more tick, so the pause that ends with the last frame counts.
            after = Clock::now();
            ASSERT_TRUE(zd_test::wait_until([&] { return last > after; }, 10s));
            if (pass == 0)
                first_gap_ms.push_back(longest);
        }

        // The baseline: a card lit and unlit as under the pointer, frame by
        // frame.
        const int step_frames = frames - frames_before;
        Gtk::Widget *card = zd_test::find_all<Gtk::Button>(*page).back();
        redrawing = true;
        for (int redraw = 0; redraw < std::max(step_frames, 3); ++redraw)
        {
            last = Clock::now();
            const int before = frames;
            if (redraw % 2 == 0)
                card->set_state_flags(Gtk::StateFlags::PRELIGHT, false);
            else
                card->unset_state_flags(Gtk::StateFlags::PRELIGHT);
            ASSERT_TRUE(zd_test::wait_until([&] { return frames > before; }, 10s));
            after = Clock::now();
            ASSERT_TRUE(zd_test::wait_until([&] { return last > after; }, 10s));
        }
        ticker.disconnect();
        gap_ms.push_back(longest);
        busy_gap_ms.push_back(longest_busy);
        redraw_gap_ms.push_back(longest_redraw);
        ratio.push_back(longest / longest_redraw);
        first_ratio.push_back(first_gap_ms.back() / longest_redraw);
        frame_counts.push_back(step_frames);
        g_signal_handler_disconnect(clock, handler);
        window.unset_child();
    }

    std::cout << "Theme page, " << pack_count << " cards, " << rounds << " rounds:\n"
              << "  build:                          " << figures(build_ms) << "\n"
              << "  build to first frame:           " << figures(shown_ms) << "\n"
              << "  apply to outcome shown:         " << figures(apply_ms) << "\n"
              << "  Undo to outcome shown:          " << figures(undo_ms) << "\n"
              << "  longest main-loop pause in both, first time in the window: "
              << figures(first_gap_ms) << "\n"
              << "  the same, second time:          " << figures(gap_ms) << "\n"
              << "  the same while the page is busy: " << figures(busy_gap_ms) << "\n"
              << "  frames painted in both:         median " << median(frame_counts)
              << ", max " << worst(frame_counts) << "\n"
              << "  longest pause of as many redraws (a card lit and unlit): "
              << figures(redraw_gap_ms) << "\n"
              << "  ratio of the second time's to the redraws', per round (goal: at most 2): "
              << "median " << median(ratio) << ", max " << worst(ratio) << "\n"
              << "  the same for the first time:    median " << median(first_ratio) << ", max "
              << worst(first_ratio) << "\n";
    RecordProperty("theme_page_first_frame_median_ms", std::to_string(median(shown_ms)));
    RecordProperty("busy_pause_to_redraw_ratio_max", std::to_string(worst(ratio)));
}
} // namespace
