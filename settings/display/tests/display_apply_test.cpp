/*
 * Tests the wlr-randr apply path: the word builders output_mode_args and layout_apply_args, the
 * validate_layout_modes check, and the async mode, layout and restore calls run against a fake
 * wlr-randr provided by FakeWlrRandrSession. Refusals are expected to reach the callback before
 * the apply call returns and to start no process, while started runs report later, while
 * pump_until runs. The fake's exit code, output and hang are set through FAKE_WLR_RANDR_*
 * variables held by ScopedEnv, and recorded_args lets each test compare what was run with the
 * words the builders produce.
 */
#include "settings/display/display_apply.hpp"

#include "settings/display/display_command_runner.hpp"
#include "settings/display/tests/display_test_support.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

namespace
{
using namespace zd_display_test;
using zd_shell::DisplayMode;
using zd_shell::DisplayOutput;
using Words = std::vector<std::string>;

// Only name and modes are set, so every other field keeps DisplayOutput's defaults, which these
// tests show as enabled, position 0,0, scale 1 and transform normal.
DisplayOutput output(const std::string& name, std::vector<DisplayMode> modes)
{
    DisplayOutput o;
    o.name = name;
    o.modes = std::move(modes);
    return o;
}

// The words as the stand-in records them: one a line, an empty line after.
std::string recorded(const Words& words)
{
    std::string text;
    // Starts at index 1 because the program name is not recorded; e.g. {"wlr-randr", "--output",
    // "A"} becomes "--output\nA\n\n".
    for (std::size_t i = 1; i < words.size(); ++i)
        text += words[i] + "\n";
    return text + "\n";
}

TEST(DisplayApplyWords, OneOutput)
{
    auto a = output("A", {});
    a.x = 1920;
    a.scale = 1.5;
    // An empty transform is written as normal, x 1920 with y left at 0 gives --pos 1920,0, and
    // adaptive_sync true appends the --adaptive-sync enabled pair.
    a.transform = "";
    a.adaptive_sync = true;
    const auto m = mode(2560, 1440, 59.951);
    const Words sync_on = {"wlr-randr", "--output", "A", "--mode", "2560x1440@59.951", "--pos",
        "1920,0", "--scale", "1.5", "--transform", "normal", "--adaptive-sync", "enabled"};
    EXPECT_EQ(zd_shell::output_mode_args(a, m), sync_on);

    // With adaptive_sync false the pair is left out entirely, not written as disabled.
    a.adaptive_sync = false;
    a.y = -1080;
    a.transform = "flipped-90";
    EXPECT_EQ(zd_shell::output_mode_args(a, m),
        (Words{"wlr-randr", "--output", "A", "--mode", "2560x1440@59.951", "--pos", "1920,-1080",
            "--scale", "1.5", "--transform", "flipped-90"}));

    // Scale is printed without trailing zeros and cut to six significant digits, so 4/3 becomes
    // 1.33333 and 2.0 becomes 2.
    const std::vector<std::pair<double, std::string>> scales = {
        {1.0, "1"}, {1.25, "1.25"}, {4.0 / 3.0, "1.33333"}, {2.0, "2"}};
    for (const auto& [scale, text] : scales)
    {
        a.scale = scale;
        // Index 8 is the scale word; the program name, --output, the name, --mode, the mode,
        // --pos, the position and --scale fill indices 0 to 7.
        EXPECT_EQ(zd_shell::output_mode_args(a, m).at(8), text);
    }
}

TEST(DisplayApplyWords, LayoutSkipsDisabledAndModelessOutputs)
{
    auto a = output("A", {mode(1920, 1080, 60, true)});
    auto b = output("B", {mode(1280, 1024, 75, true)});
    b.enabled = false;
    auto c = output("C", {mode(800, 600, 60)});
    // Only A is written: B is disabled, and C lists a mode not marked true in mode's last argument
    // and has no pending mode, so it counts as having no mode.
    EXPECT_EQ(zd_shell::layout_apply_args({a, b, c}),
        (Words{"wlr-randr", "--output", "A", "--mode", "1920x1080@60", "--pos", "0,0", "--scale",
            "1", "--transform", "normal"}));
    EXPECT_TRUE(zd_shell::layout_args_empty({b, c}));
    EXPECT_FALSE(zd_shell::layout_args_empty({a}));
    // An empty layout still yields the program name, so emptiness has to be tested with
    // layout_args_empty rather than by the vector's size.
    EXPECT_EQ(zd_shell::layout_apply_args({}), Words{"wlr-randr"});
}

TEST(DisplayApplyWords, LayoutModeChecks)
{
    const auto a = output("A", {mode(1920, 1080, 60, true)});
    auto off = output("B", {});
    off.enabled = false;
    auto unnamed_off = off;
    unnamed_off.name = "";
    auto unadvertised = a;
    // The check uses the pending mode over the current one, and its message names that mode
    // without the "(current)" tag seen in the too_fast case.
    unadvertised.pending = mode(1280, 720, 60);
    auto modeless = output("C", {mode(800, 600, 60)});
    // 3000000 Hz is 3e9 mHz, beyond the int maximum of about 2.1e9, so the mode is refused even
    // though it is listed.
    const auto too_fast = output("D", {mode(1920, 1080, 3000000, true)});

    struct Case
    {
        const char *name;
        std::vector<DisplayOutput> outputs;
        std::string error; // empty: passes
    };
    // The last case shows outputs are checked in list order and the first refusal's text is the
    // one returned.
    const std::vector<Case> cases = {
        {"empty list", {}, ""},
        {"fine", {a, off}, ""},
        {"unnamed disabled output", {a, unnamed_off},
            "refusing to apply a layout with an unnamed output"},
        {"no mode", {modeless}, "C reports no mode — refusing to apply the layout"},
        {"pending not advertised though current is fine", {unadvertised},
            "mode not advertised by A: 1280×720 @ 60 Hz (refusing unsafe layout)"},
        {"rate beyond the int range in millihertz", {too_fast},
            "mode numbers out of range for D: 1920×1080 @ 3000000 Hz (current) "
            "(refusing unsafe layout)"},
        {"first refusal wins", {modeless, unnamed_off},
            "C reports no mode — refusing to apply the layout"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The marker shows a passing check leaves error untouched; the nullptr call then shows the
        // result is the same without an error sink.
        std::string error = "untouched";
        EXPECT_EQ(zd_shell::validate_layout_modes(c.outputs, &error), c.error.empty());
        EXPECT_EQ(error, c.error.empty() ? "untouched" : c.error);
        EXPECT_EQ(zd_shell::validate_layout_modes(c.outputs, nullptr), c.error.empty());
    }
}

// Records what the apply callback reported; calls counts invocations so a callback fired twice, or
// never, is caught by finish.
struct Outcome
{
    int calls = 0;
    bool ok = false;
    std::string message;
};

class DisplayApply : public ::testing::Test
{
  protected:
    // Applies and waits for the callback; `immediate` tells whether it came
    // before the call returned.
    Outcome finish(Outcome& outcome, bool& immediate, std::chrono::milliseconds limit)
    {
        // Read before any pumping: a callback that already ran was delivered inside the apply call
        // itself.
        immediate = outcome.calls > 0;
        pump_until([&] { return outcome.calls > 0; }, limit);
        // A condition that never holds pumps a further 30 ms, so a late second invocation would
        // raise calls above 1.
        pump_until([] { return false; }, 30ms);
        EXPECT_EQ(outcome.calls, 1);
        return outcome;
    }

    Outcome apply_mode(const DisplayOutput& o, const DisplayMode& m, bool& immediate,
        std::chrono::milliseconds limit = zd_test::event_deadline)
    {
        Outcome outcome;
        zd_shell::apply_display_mode_async(o, m, [&](bool ok, std::string message) {
            ++outcome.calls;
            outcome.ok = ok;
            outcome.message = message;
        });
        return finish(outcome, immediate, limit);
    }

    Outcome apply_layout(const std::vector<DisplayOutput>& outputs, bool& immediate)
    {
        Outcome outcome;
        zd_shell::apply_display_layout_async(outputs, [&](bool ok, std::string message) {
            ++outcome.calls;
            outcome.ok = ok;
            outcome.message = message;
        });
        return finish(outcome, immediate, zd_test::event_deadline);
    }

    // session_ supplies the recorder read by recorded_args and the runtime_dir used in socket
    // messages; empty_dir_ is put on PATH when wlr-randr must not be found.
    FakeWlrRandrSession session_;
    TempDir empty_dir_;
};

TEST_F(DisplayApply, ModeApplyRefusals)
{
    // The 3000000 Hz mode is listed so that its case gets past the advertised check and reaches
    // the range check.
    const auto a = output("A", {mode(1920, 1080, 60, true), mode(1280, 720, 60),
        mode(1280, 720, 3000000)});
    auto unnamed = a;
    unnamed.name = "";
    struct Case
    {
        const char *name;
        DisplayOutput output;
        DisplayMode mode;
        std::vector<std::pair<const char *, std::optional<std::string>>> env;
        std::string message;
    };
    // 60.06 is refused although 60 is listed, while 60.03 passes in the next test; the message
    // prints the rate rounded, 60.06 as 60.
    const std::vector<Case> cases = {
        {"invalid mode", a, mode(1920, 1080, 0), {}, "mode invalid"},
        {"unnamed output", unnamed, mode(1920, 1080, 60), {}, "output name empty"},
        {"not advertised", a, mode(1920, 1080, 60.06), {},
            "mode not advertised by A: 1920×1080 @ 60 Hz (refusing unsafe mode)"},
        {"listed, but beyond the int range in millihertz", a, mode(1280, 720, 3000000), {},
            "mode numbers out of range for A: 1280×720 @ 3000000 Hz (refusing unsafe mode)"},
        {"no compositor", a, mode(1920, 1080, 60), {{"WAYLAND_DISPLAY", std::nullopt}},
            "BLOCKED | WAYLAND_DISPLAY unset — refuse live compositor apply"},
        {"no wlr-randr", a, mode(1920, 1080, 60), {{"PATH", empty_dir_.path()}},
            "wlr-randr not installed — refuse display apply"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // unique_ptr keeps each ScopedEnv at a fixed address, and clearing the vector at the end
        // of the iteration restores the environment before the next case.
        std::vector<std::unique_ptr<zd_test::ScopedEnv>> env;
        for (const auto& [name, value] : c.env)
            env.push_back(std::make_unique<zd_test::ScopedEnv>(name, value));
        bool immediate = false;
        const auto outcome = apply_mode(c.output, c.mode, immediate);
        EXPECT_TRUE(immediate);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.message, c.message);
    }
    // An empty recording proves none of the refusals started wlr-randr.
    EXPECT_EQ(session_.recorded_args(), "") << "wlr-randr was started";
}

TEST_F(DisplayApply, ModeApplyRunsTheRequestedRate)
{
    auto a = output("A", {mode(1920, 1080, 60.0, true)});
    bool immediate = true;
    // 60.03 passes the advertised check against the listed 60, yet the command carries the
    // requested 60.03 rather than the listed rate.
    const auto outcome = apply_mode(a, mode(1920, 1080, 60.03), immediate);
    EXPECT_FALSE(immediate);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.message, "");
    EXPECT_EQ(session_.recorded_args(),
        recorded(zd_shell::output_mode_args(a, mode(1920, 1080, 60.03))));
    EXPECT_NE(session_.recorded_args().find("1920x1080@60.03\n"), std::string::npos);
}

TEST_F(DisplayApply, ModeApplyFailuresAfterTheStart)
{
    const auto a = output("A", {mode(1920, 1080, 60, true)});
    struct Case
    {
        const char *name;
        std::vector<std::pair<const char *, std::string>> env;
        std::string message;
    };
    // The failure text takes trimmed stderr when there is any, else trimmed stdout, else nothing
    // after the colon; "  err\r\n" shows leading spaces and CR LF are both stripped.
    const std::vector<Case> cases = {
        {"output only", {{"FAKE_WLR_RANDR_EXIT", "1"}, {"FAKE_WLR_RANDR_STDOUT", "bad mode\n"}},
            "wlr-randr apply failed: bad mode"},
        {"error text wins",
            {{"FAKE_WLR_RANDR_EXIT", "3"}, {"FAKE_WLR_RANDR_STDOUT", "out"},
                {"FAKE_WLR_RANDR_STDERR", "  err\r\n"}},
            "wlr-randr apply failed: err"},
        {"nothing said", {{"FAKE_WLR_RANDR_EXIT", "2"}}, "wlr-randr apply failed: "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<zd_test::ScopedEnv>> env;
        for (const auto& [name, value] : c.env)
            env.push_back(std::make_unique<zd_test::ScopedEnv>(name, value));
        bool immediate = true;
        const auto outcome = apply_mode(a, mode(1920, 1080, 60), immediate);
        // Failures after the start are reported only once the process has ended, never inside the
        // call.
        EXPECT_FALSE(immediate);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.message, c.message);
    }
}

TEST_F(DisplayApply, AHangingApplyIsStoppedAfterFiveSeconds)
{
    zd_test::ScopedEnv hang("FAKE_WLR_RANDR_HANG", "1");
    const auto start = std::chrono::steady_clock::now();
    bool immediate = true;
    // The wait limit is the default event_deadline, which must exceed the five seconds apply_mode
    // allows before it stops the hanging run.
    const auto outcome =
        apply_mode(output("A", {mode(1920, 1080, 60, true)}), mode(1920, 1080, 60), immediate);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(outcome.ok);
    // A stopped run has said nothing, so the message ends at the colon.
    EXPECT_EQ(outcome.message, "wlr-randr apply failed: ");
    EXPECT_GE(took, 4900ms);
    EXPECT_LT(took, 30s);  // not the stand-in's 30 s
}

TEST_F(DisplayApply, LayoutApply)
{
    auto a = output("A", {mode(1920, 1080, 60, true)});
    auto b = output("B", {mode(1280, 1024, 60, true)});
    b.x = 1920;
    auto off = b;
    off.enabled = false;
    auto unnamed = off;
    unnamed.name = "";

    bool immediate = false;
    // A layout whose only output is off has nothing to apply and is refused before the call
    // returns.
    auto outcome = apply_layout({off}, immediate);
    EXPECT_TRUE(immediate);
    EXPECT_EQ(outcome.message, "there is nothing to apply: no output is on, or none reports a mode");
    outcome = apply_layout({a, unnamed}, immediate);
    EXPECT_TRUE(immediate);
    EXPECT_EQ(outcome.message, "refusing to apply a layout with an unnamed output");
    {
        // A WAYLAND_DISPLAY naming no socket in the session's runtime directory is refused, and
        // the message gives the full socket path.
        zd_test::ScopedEnv no_display("WAYLAND_DISPLAY", "wayland-gone");
        outcome = apply_layout({a}, immediate);
        EXPECT_EQ(outcome.message, "BLOCKED | Wayland socket missing: " + session_.runtime_dir() +
                                       "/wayland-gone");
    }
    EXPECT_EQ(session_.recorded_args(), "");

    // off is dropped from the run: the recording matches the words built for a and b alone.
    outcome = apply_layout({a, off, b}, immediate);
    EXPECT_FALSE(immediate);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(session_.recorded_args(), recorded(zd_shell::layout_apply_args({a, b})));

    // These two variables stay set until the end of the test, so only the last apply sees the
    // failure.
    zd_test::ScopedEnv fail("FAKE_WLR_RANDR_EXIT", "1");
    zd_test::ScopedEnv said("FAKE_WLR_RANDR_STDERR", "partial\n");
    outcome = apply_layout({a, b}, immediate);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, "wlr-randr apply failed: partial");
}

TEST_F(DisplayApply, RestoreStartsAndReturnsAtOnce)
{
    const auto a = output("A", {mode(1920, 1080, 60, true)});
    const Words words = zd_shell::layout_apply_args({a});
    {
        // The fake will exit with 1, yet restore_layout_now reports success with no error, since
        // it only checks that wlr-randr could be started.
        zd_test::ScopedEnv fail("FAKE_WLR_RANDR_EXIT", "1");
        std::string error;
        EXPECT_TRUE(zd_shell::restore_layout_now(words, &error));
        EXPECT_EQ(error, "");
        // The started process is counted until it exits, after which the count falls back to 0.
        EXPECT_EQ(zd_shell::pending_restore_count(), 1u);
        EXPECT_TRUE(pump_until([] { return zd_shell::pending_restore_count() == 0; }, zd_test::event_deadline));
    }
    EXPECT_EQ(session_.recorded_args(), recorded(words));
}

TEST_F(DisplayApply, RestoreRefusals)
{
    const Words words = {"wlr-randr", "--output", "A"};
    struct Case
    {
        const char *name;
        Words words;
        std::vector<std::pair<const char *, std::optional<std::string>>> env;
        std::string error_before;
        std::string error_after;
    };
    // A missing wlr-randr writes its text only into an empty error and keeps an earlier one, a
    // WAYLAND_DISPLAY set to empty replaces the error, and empty words fail leaving it untouched.
    const std::vector<Case> cases = {
        {"not on PATH", words, {{"PATH", empty_dir_.path()}}, "",
            "wlr-randr not found — cannot restore the layout"},
        {"not on PATH, earlier error kept", words, {{"PATH", empty_dir_.path()}}, "earlier",
            "earlier"},
        {"no session replaces the error", words, {{"WAYLAND_DISPLAY", ""}}, "earlier",
            "WAYLAND_DISPLAY unset — not probing (safe)"},
        {"empty words", {}, {}, "earlier", "earlier"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<zd_test::ScopedEnv>> env;
        for (const auto& [name, value] : c.env)
            env.push_back(std::make_unique<zd_test::ScopedEnv>(name, value));
        std::string error = c.error_before;
        EXPECT_FALSE(zd_shell::restore_layout_now(c.words, &error));
        EXPECT_EQ(error, c.error_after);
        // The nullptr call shows each refusal holds without an error sink.
        EXPECT_FALSE(zd_shell::restore_layout_now(c.words, nullptr));
    }
    // No refusal leaves a process counted or a run recorded.
    EXPECT_EQ(zd_shell::pending_restore_count(), 0u);
    EXPECT_EQ(session_.recorded_args(), "");
}
} // namespace
