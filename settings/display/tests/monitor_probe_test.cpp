/*
 * Tests the display probe in two layers. The first feeds JSON text straight to
 * `parse_wlr_randr_json` and checks its diagnostics, what it keeps and drops, its fallbacks for
 * odd member types, and its mode ordering. The second runs `probe_displays_async` against a fake
 * wlr-randr from the test support, with behaviour chosen per case through environment variables.
 * Through the `MonitorProbe` fixture it checks the parsed report, command failures, the time limit
 * and the Wayland session check made before anything starts. The fixture's `probe` pumps events
 * until the callback fires and then a little longer, so a second callback would be caught.
 */
#include "settings/display/monitor_probe.hpp"

#include "settings/display/display_command_runner.hpp"
#include "settings/display/tests/display_test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <memory>
#include <optional>

namespace
{
using namespace zd_display_test;
using zd_shell::DisplayProbeResult;
using Texts = std::vector<std::string>;

DisplayProbeResult parse(const std::string& text)
{
    return zd_shell::parse_wlr_randr_json(text);
}

// One output named A with the given extra members.
zd_shell::DisplayOutput only_output(const std::string& members)
{
    // Wraps the given members in a one-element array after a name, so each case reads like a
    // single output's fields.
    const auto result = parse("[{\"name\": \"A\"" + (members.empty() ? "" : ", " + members) + "}]");
    EXPECT_EQ(result.outputs.size(), 1u) << members;
    // A default output is returned when nothing was kept, so a failed size check does not also
    // crash the test.
    return result.outputs.empty() ? zd_shell::DisplayOutput{} : result.outputs.front();
}

TEST(MonitorProbeParse, DiagnosticsAndKeptOutputs)
{
    struct Case
    {
        const char *name;
        std::string text;
        Texts errors;
        Texts outputs;
    };
    // Errors are compared by prefix, so variable parser detail after "json parse: " does not
    // matter. Blank text is handed to the JSON parser rather than treated as empty. Names are
    // compared case-sensitively, and a repeated name refuses the whole report instead of dropping
    // the second copy.
    const std::vector<Case> cases = {
        {"empty text", "", {"empty wlr-randr json"}, {}},
        {"blank text is not empty", " ", {"json parse: "}, {}},
        {"invalid JSON", "[{", {"json parse: "}, {}},
        {"root an object", "{}", {"wlr-randr json root is not an array"}, {}},
        {"no outputs", "[]", {"no outputs discovered"}, {}},
        {"unnamed and non-string names dropped", R"([{}, {"name": 42}, {"name": ""}])",
            {"no outputs discovered"}, {}},
        {"non-objects skipped, order kept",
            R"([1, "x", {"name": "B"}, null, {"name": 7}, {"name": "A"}])", {}, {"B", "A"}},
        {"one output named twice", R"([{"name": "DP-2"}, {"name": "A"}, {"name": "DP-2"}])",
            {"wlr-randr reported output DP-2 more than once — refusing the report"}, {}},
        {"names differ only in case", R"([{"name": "dp-2"}, {"name": "DP-2"}])", {},
            {"dp-2", "DP-2"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto result = parse(c.text);
        ASSERT_EQ(result.errors.size(), c.errors.size());
        for (std::size_t i = 0; i < c.errors.size(); ++i)
            EXPECT_EQ(result.errors[i].rfind(c.errors[i], 0), 0u) << result.errors[i];
        Texts names;
        for (const auto& output : result.outputs)
            names.push_back(output.name);
        EXPECT_EQ(names, c.outputs);
        // `ok` is expected to be true exactly when at least one output was kept.
        EXPECT_EQ(result.ok, !c.outputs.empty());
        EXPECT_EQ(result.tool_problem == zd_shell::DisplayToolProblem::repeated_output,
            c.errors.size() == 1 && c.errors[0].find("more than once") != std::string::npos);
    }
    // The parser's own text is expected after the prefix.
    EXPECT_NE(parse("[{").errors.at(0).find("Failed to parse JSON"), std::string::npos);
}

TEST(MonitorProbeParse, MemberReadersFallBackOnOtherKinds)
{
    struct Case
    {
        std::string members;
        bool enabled;
        double scale;
        int x;
        int y;
    };
    // The expectations show the readers accept only their own JSON kind and otherwise keep the
    // default. `enabled` turns false for a false boolean or any string other than "enabled", "1"
    // or "true", while a number or null leaves it true. Position numbers are cut toward zero (-3.7
    // gives -3). 4294967297 wraps to 1, 2^32 + 1 keeping its low 32 bits, but 1e300 and the
    // largest unsigned 64-bit value clamp to the int limits.
    const std::vector<Case> cases = {
        {"", true, 1.0, 0, 0},
        {R"("enabled": "enabled")", true, 1.0, 0, 0},
        {R"("enabled": "1")", true, 1.0, 0, 0},
        {R"("enabled": "true")", true, 1.0, 0, 0},
        {R"("enabled": "yes")", false, 1.0, 0, 0},
        {R"("enabled": "on")", false, 1.0, 0, 0},
        {R"("enabled": "True")", false, 1.0, 0, 0},
        {R"("enabled": false)", false, 1.0, 0, 0},
        {R"("enabled": 0)", true, 1.0, 0, 0},
        {R"("enabled": null)", true, 1.0, 0, 0},
        {R"("scale": 2)", true, 2.0, 0, 0},
        {R"("scale": "2")", true, 1.0, 0, 0},
        {R"("scale": 1.25)", true, 1.25, 0, 0},
        {R"("position": {"x": 0.9, "y": -3.7})", true, 1.0, 0, -3},
        {R"("position": {"x": "5", "y": true})", true, 1.0, 0, 0},
        {R"("position": [1, 2])", true, 1.0, 0, 0},
        {R"("position": {"x": 4294967297, "y": -2147483648})", true, 1.0, 1, INT_MIN},
        {R"("position": {"x": 1e300, "y": -1e300})", true, 1.0, INT_MAX, INT_MIN},
        {R"("position": {"x": 18446744073709551615, "y": 7})", true, 1.0, INT_MAX, 7},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.members);
        const auto output = only_output(c.members);
        EXPECT_EQ(output.enabled, c.enabled);
        EXPECT_DOUBLE_EQ(output.scale, c.scale);
        EXPECT_EQ(output.x, c.x);
        EXPECT_EQ(output.y, c.y);
    }
}

TEST(MonitorProbeParse, TransformAndDefaults)
{
    // Only transform strings that exactly match a known name survive; anything else, such as a
    // number, a trailing blank or text with embedded newlines, becomes "normal".
    EXPECT_EQ(only_output(R"("transform": "")").transform, "normal");
    EXPECT_EQ(only_output(R"("transform": 90)").transform, "normal");
    EXPECT_EQ(only_output(R"("transform": "90")").transform, "90");
    EXPECT_EQ(only_output(R"("transform": "flipped-270")").transform, "flipped-270");
    EXPECT_EQ(only_output(R"("transform": "normal\n[autostart]\nevil = sh -c id")").transform,
        "normal");
    EXPECT_EQ(only_output(R"("transform": "90 ")").transform, "normal");
    EXPECT_EQ(only_output(R"("transform": "sideways")").transform, "normal");

    // What an output reports nothing about.
    const auto bare = only_output("");
    EXPECT_TRUE(bare.enabled);
    EXPECT_EQ(bare.scale, 1.0);
    EXPECT_EQ(bare.transform, "normal");
    EXPECT_EQ(bare.x, 0);
    EXPECT_FALSE(zd_shell::mode_is_valid(bare.pending));
    EXPECT_EQ(bare.description, "");
    EXPECT_EQ(bare.physical_width, 0);
    EXPECT_FALSE(bare.adaptive_sync);
    EXPECT_TRUE(bare.modes.empty());
    // `modes` must be an array; an object gives no modes at all.
    EXPECT_TRUE(only_output(R"("modes": {"width": 1})").modes.empty());
}

TEST(MonitorProbeParse, ModesKeptValidCurrentFirstThenLargerThenFaster)
{
    // Four entries must be dropped: the string, the one with refresh 0, the one with no refresh
    // and the one with width 0. The three that remain are expected current first, then larger
    // before smaller, then faster before slower at equal size. The string "1" counts as preferred.
    const auto output = only_output(R"("modes": [
        {"width": 1920, "height": 1080, "refresh": 60},
        {"width": 1280, "height": 720, "refresh": 60, "current": true},
        "not a mode",
        {"width": 1920, "height": 1080, "refresh": 144, "preferred": "1"},
        {"width": 800, "height": 600, "refresh": 0},
        {"width": 800, "height": 600},
        {"width": 0, "height": 600, "refresh": 60}])");
    struct Expected
    {
        int width;
        int height;
        double refresh;
        bool preferred;
        bool current;
    };
    const std::vector<Expected> expected = {
        {1280, 720, 60, false, true},
        {1920, 1080, 144, true, false},
        {1920, 1080, 60, false, false},
    };
    ASSERT_EQ(output.modes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(output.modes[i].width, expected[i].width);
        EXPECT_EQ(output.modes[i].height, expected[i].height);
        EXPECT_DOUBLE_EQ(output.modes[i].refresh, expected[i].refresh);
        EXPECT_EQ(output.modes[i].preferred, expected[i].preferred);
        EXPECT_EQ(output.modes[i].current, expected[i].current);
    }
}

// --- the probe, run against the fake wlr-randr ---

class MonitorProbe : public ::testing::Test
{
  protected:
    // The result of one probe; fails unless the callback ran exactly once.
    DisplayProbeResult probe(std::chrono::milliseconds limit = zd_test::event_deadline)
    {
        std::vector<DisplayProbeResult> calls;
        // The callback may fire before `probe_displays_async` returns or later from the event
        // loop, so results are collected instead of read at once.
        zd_shell::probe_displays_async([&](DisplayProbeResult r) { calls.push_back(r); });
        pump_until([&] { return !calls.empty(); }, limit);
        // Pumps on for 30 ms after the first call so that a second, unwanted callback would be
        // counted.
        pump_until([] { return false; }, 30ms);
        EXPECT_EQ(calls.size(), 1u);
        return calls.empty() ? DisplayProbeResult{} : calls.front();
    }

    std::string recorded_args() const { return session_.recorded_args(); }

    // The fake wlr-randr session stays up for the whole fixture; `recorded_args` reads back what
    // it was started with.
    FakeWlrRandrSession session_;
};

TEST_F(MonitorProbe, ReadsTheReportOfWlrRandr)
{
    const auto result = probe();
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.errors.empty());
    ASSERT_EQ(result.outputs.size(), 2u);
    // The probe is expected to start wlr-randr with `--json` only.
    EXPECT_EQ(recorded_args(), "--json\n\n");

    // Outputs stay in report order, so DP-2 is the second entry.
    const auto& dp = result.outputs[1];
    EXPECT_EQ(dp.name, "DP-2");
    EXPECT_EQ(dp.description, "Example Monitor 27 (DP-2)");
    EXPECT_EQ(dp.make, "Example");
    EXPECT_EQ(dp.model, "Monitor 27");
    EXPECT_EQ(dp.serial, "A1B2");
    EXPECT_EQ(dp.physical_width, 597);
    EXPECT_EQ(dp.physical_height, 336);
    EXPECT_EQ(dp.x, 1280);
    EXPECT_DOUBLE_EQ(dp.scale, 1.5);
    EXPECT_EQ(dp.transform, "90");
    EXPECT_TRUE(dp.adaptive_sync);
    ASSERT_EQ(dp.modes.size(), 3u);
    // The label joins size, refresh and the preferred and current marks, and the current mode is
    // sorted first.
    EXPECT_EQ(zd_shell::mode_label(dp.modes[0]), "2560×1440 @ 60 Hz (preferred) (current)");
    EXPECT_FALSE(zd_shell::mode_is_valid(dp.pending));
}

TEST_F(MonitorProbe, FailuresOfTheCommand)
{
    using zd_shell::DisplayToolProblem;
    // A PATH with the real `timeout` and no wlr-randr, and one with nothing.
    TempDir only_timeout;
    // The real `timeout` is linked in alone, so `timeout` starts but cannot find wlr-randr and
    // exits 127; with an empty PATH nothing starts, which the probe reports as exit -1. Both cases
    // must be classed as a missing tool.
    std::filesystem::create_symlink(zd_shell::find_in_path("timeout"),
        only_timeout.path() + "/timeout");
    TempDir nothing;
    struct Case
    {
        const char *name;
        std::vector<std::pair<const char *, std::string>> env;
        std::string error;
        DisplayToolProblem problem;
    };
    // Stderr is trimmed before being quoted. The "unrecognized option '--json'" text is what marks
    // the tool as too old; a plain failure or bad output leaves `tool_problem` at none.
    const std::vector<Case> cases = {
        {"exit status and trimmed error",
            {{"FAKE_WLR_RANDR_EXIT", "1"}, {"FAKE_WLR_RANDR_STDERR", "  no compositor\n"}},
            "wlr-randr --json failed (exit 1): no compositor", DisplayToolProblem::none},
        {"empty output", {{"FAKE_WLR_RANDR_REPORT", "/dev/null"}}, "empty wlr-randr json",
            DisplayToolProblem::none},
        {"output not JSON", {{"FAKE_WLR_RANDR_REPORT", "/dev/null"}, {"FAKE_WLR_RANDR_STDOUT", "x"}},
            "json parse: Failed to parse JSON", DisplayToolProblem::none},
        {"not found by timeout", {{"PATH", only_timeout.path()}},
            "wlr-randr --json failed (exit 127): ", DisplayToolProblem::missing},
        {"not found without timeout", {{"PATH", nothing.path()}},
            "wlr-randr --json failed (exit -1): ", DisplayToolProblem::missing},
        // What wlr-randr 0.2.0 answers, reaching a compositor.
        {"too old for --json",
            {{"FAKE_WLR_RANDR_EXIT", "1"},
                {"FAKE_WLR_RANDR_STDERR", "/usr/bin/wlr-randr: unrecognized option '--json'\n"}},
            "wlr-randr --json failed (exit 1): /usr/bin/wlr-randr: unrecognized option '--json'",
            DisplayToolProblem::too_old},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each variable is restored when this vector is destroyed at the end of the iteration, so
        // cases do not leak settings into each other.
        std::vector<std::unique_ptr<zd_test::ScopedEnv>> env;
        for (const auto& [name, value] : c.env)
            env.push_back(std::make_unique<zd_test::ScopedEnv>(name, value));
        const auto result = probe();
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.outputs.empty());
        ASSERT_EQ(result.errors.size(), 1u);
        EXPECT_EQ(result.errors[0].rfind(c.error, 0), 0u) << result.errors[0];
        EXPECT_EQ(result.tool_problem, c.problem);
    }
}

TEST_F(MonitorProbe, AHangingWlrRandrIsStoppedByTheTimeLimit)
{
    zd_test::ScopedEnv hang("FAKE_WLR_RANDR_HANG", "1");
    const auto start = std::chrono::steady_clock::now();
    const auto result = probe();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(result.errors.size(), 1u);
    // 124 is the exit status `timeout` gives when its limit kills the command.
    EXPECT_EQ(result.errors[0], "wlr-randr --json failed (exit 124): ");
    // The limit is expected to be about three seconds: not much shorter, and well under the fake's
    // own hang.
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 30s);  // not the stand-in's 30 s
}

TEST_F(MonitorProbe, SessionCheckBeforeAnythingRuns)
{
    struct Case
    {
        const char *name;
        std::optional<std::string> display;
        std::optional<std::string> runtime_dir;
        std::string refusal; // empty: the probe runs
    };
    const std::string dir = session_.runtime_dir();
    // The socket path is always the runtime folder, a slash and WAYLAND_DISPLAY, even when
    // WAYLAND_DISPLAY is absolute. An empty or unset WAYLAND_DISPLAY is refused. Without
    // XDG_RUNTIME_DIR the socket is not checked and the probe goes ahead.
    const std::vector<Case> cases = {
        {"no display", "", dir, "WAYLAND_DISPLAY unset — not probing (safe)"},
        {"display unset", std::nullopt, dir, "WAYLAND_DISPLAY unset — not probing (safe)"},
        {"socket missing", "wayland-9", dir,
            "Wayland socket missing (" + dir + "/wayland-9) — not probing (safe)"},
        {"absolute display joined under the runtime folder", dir + "/wayland-test", dir,
            "Wayland socket missing (" + dir + "/" + dir + "/wayland-test) — not probing (safe)"},
        {"no runtime folder: no socket check", "wayland-9", std::nullopt, ""},
        {"socket present", "wayland-test", dir, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clears the recorded arguments so the later check that wlr-randr never started tests this
        // case alone.
        session_.forget_args();
        zd_test::ScopedEnv display("WAYLAND_DISPLAY", c.display);
        zd_test::ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime_dir);

        std::string reason = "untouched";
        EXPECT_EQ(zd_shell::wayland_probe_safe(reason), c.refusal.empty());
        // The reason is written only on refusal.
        EXPECT_EQ(reason, c.refusal.empty() ? "untouched" : c.refusal);

        int calls = 0;
        DisplayProbeResult refused;
        zd_shell::probe_displays_async([&](DisplayProbeResult r) {
            ++calls;
            refused = r;
        });
        if (c.refusal.empty())
        {
            // When the probe runs, the callback must not fire before `probe_displays_async`
            // returns; it comes later through the event loop.
            EXPECT_EQ(calls, 0);
            pump_until([&] { return calls > 0; }, zd_test::event_deadline);
            EXPECT_EQ(calls, 1);
            EXPECT_TRUE(refused.ok);
            EXPECT_EQ(recorded_args(), "--json\n\n");
            continue;
        }
        // A refusal must call back at once, with `ok` false and the reason as its only error.
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.errors, Texts{c.refusal});
        EXPECT_FALSE(std::filesystem::exists(session_.args_path())) << "wlr-randr was started";
    }
}
} // namespace
