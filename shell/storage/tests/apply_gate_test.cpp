/*
 * Checks the apply gate's helpers against what they print and return: how a verdict is summarised,
 * which environment values turn debugging on, which decisions reach stderr, and when the
 * live-compositor check refuses. Each case sets the variables it reads through ScopedEnv and reads
 * stderr through StderrCapture. The LiveCompositor fixture gives each test an empty runtime folder
 * with both debug switches unset. Under those switches only refusals are logged, unless a case
 * turns debugging on itself.
 */
#include "shell/storage/apply_gate.hpp"

#include "storage_test_support.hpp"
#include "tests/support/socket_folder.hpp"
#include "tests/support/stderr_capture.hpp"


using namespace storage_test;

namespace
{

// The dash the gate puts between a decision and its summary, and inside its reasons; expected
// strings are built from it so they match byte for byte.
const std::string dash = "\u2014";

// One verdict and the exact summary line gate_summary must give for it.
struct SummaryCase
{
    GateResult result;
    std::string expected;
};

TEST(GateSummary, DescribesTheVerdict)
{
    // An allowed verdict hides its reasons and says "ok", or "ok-with-warnings" with warnings. A
    // blocked one lists every reason and then every warning, each warning prefixed "warn: ", all
    // joined by " | ".
    const std::vector<SummaryCase> cases = {
        {{true, {"hidden"}, {}}, "ok"},
        {{true, {}, {"W"}}, "ok-with-warnings | warn: W"},
        {{false, {}, {}}, "BLOCKED"},
        {{false, {"a", "b"}, {"w"}}, "BLOCKED | a | b | warn: w"},
        {{false, {}, {"w1", "w2"}}, "BLOCKED | warn: w1 | warn: w2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gate_summary(c.result), c.expected);
}

struct SwitchCase
{
    std::optional<std::string> shell;
    std::optional<std::string> settings;
    bool on;
};

// Only the first character of each variable decides: unset, empty or a leading '0' is off,
// anything else is on, so "false" and "no" turn debugging on. Either variable being on is enough,
// as the "0" / "1" row shows.
TEST(GateDebug, OnlyTheFirstCharacterCounts)
{
    const std::vector<SwitchCase> cases = {
        {std::nullopt, std::nullopt, false},
        {"0", std::nullopt, false},
        {"00", std::nullopt, false},
        {"", std::nullopt, false},
        {"false", std::nullopt, true},
        {"no", std::nullopt, true},
        {"1", std::nullopt, true},
        {"0", "1", true},
        {std::nullopt, "1", true},
        {std::nullopt, "0", false},
    };
    for (const auto& c : cases)
    {
        // std::nullopt stands for an unset variable, which the failure message prints as
        // "(unset)".
        ScopedEnv shell("ZD_SHELL_DEBUG", c.shell);
        ScopedEnv settings("ZD_SETTINGS_DEBUG", c.settings);
        EXPECT_EQ(gate_debug_enabled(), c.on) << c.shell.value_or("(unset)") << " / " <<
            c.settings.value_or("(unset)");
    }
}

// With both switches unset, refusals are still printed while approvals and plain traces are
// dropped; a null tag prints as "?" inside the brackets.
TEST(GateLog, RefusalsAlwaysApprovalsOnlyWhenDebugging)
{
    ScopedEnv shell("ZD_SHELL_DEBUG", std::nullopt);
    ScopedEnv settings("ZD_SETTINGS_DEBUG", std::nullopt);

    zd_test::StderrCapture capture;
    gate_log_decision("theme-css", GateResult{true, {}, {}});
    gate_log("theme-css", "trace");
    gate_log_decision(nullptr, GateResult{false, {"bad"}, {}});
    // Only the refusal reached stderr: the approval and the trace before it printed nothing.
    EXPECT_EQ(capture.take(), "zd-shell:gate[?]: REFUSE apply " + dash + " BLOCKED | bad\n");

    // take() emptied the capture, so text() below holds only what was printed after debugging was
    // switched on: the trace and now also the approval.
    ScopedEnv on("ZD_SETTINGS_DEBUG", "1");
    gate_log(nullptr, "trace");
    gate_log_decision("x", GateResult{true, {}, {"w"}});
    EXPECT_EQ(capture.text(), "zd-shell:gate[?]: trace\n"
        "zd-shell:gate[x]: ALLOW apply " + dash + " ok-with-warnings | warn: w\n");
}

// Fixture for check_live_compositor, with a fresh runtime folder and both debug switches unset.
class LiveCompositor : public testing::Test
{
  protected:
    // Runs the check and returns its verdict, with stderr captured.
    GateResult check()
    {
        zd_test::StderrCapture capture;
        // The capture covers only the check, so log holds just what this call printed.
        GateResult result = check_live_compositor();
        log = capture.text();
        return result;
    }

    void make_socket(const std::string& path)
    {
        ASSERT_TRUE(zd_test::make_socket_file(path)) << path;
    }

    TempDir runtime;
    std::string log;
    ScopedEnv debug_shell{"ZD_SHELL_DEBUG", std::nullopt};
    ScopedEnv debug_settings{"ZD_SETTINGS_DEBUG", std::nullopt};
};

// An empty WAYLAND_DISPLAY counts as unset. With debugging on, the check first prints the two
// variables it saw, so only the start of the log is compared.
TEST_F(LiveCompositor, RefusesWithoutDisplayOrRuntimeFolder)
{
    {
        ScopedEnv display("WAYLAND_DISPLAY", "");
        ScopedEnv dir("XDG_RUNTIME_DIR", runtime.path().string());
        ScopedEnv on("ZD_SHELL_DEBUG", "1");
        GateResult result = check();
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.reasons,
            std::vector<std::string>{"WAYLAND_DISPLAY unset " + dash + " refuse live compositor apply"});
        EXPECT_EQ(log.rfind("zd-shell:gate[wayland]: WAYLAND_DISPLAY= XDG_RUNTIME_DIR=", 0), 0u) << log;
    }

    {
        // With debugging off, a missing runtime folder leaves exactly one line in the log: the
        // refusal with its single reason.
        ScopedEnv display("WAYLAND_DISPLAY", "wayland-1");
        ScopedEnv dir("XDG_RUNTIME_DIR", std::nullopt);
        GateResult result = check();
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.reasons,
            std::vector<std::string>{"XDG_RUNTIME_DIR unset " + dash + " refuse live compositor apply"});
        EXPECT_EQ(log, "zd-shell:gate[wayland]: REFUSE apply " + dash + " BLOCKED | XDG_RUNTIME_DIR unset " +
            dash + " refuse live compositor apply\n");
    }
}

// A relative display name is looked up inside XDG_RUNTIME_DIR. A socket there passes and prints
// nothing; a symlink to nothing counts as missing.
TEST_F(LiveCompositor, LooksForTheSocket)
{
    make_socket(runtime / "wayland-1");
    ::symlink((runtime / "gone").c_str(), (runtime / "dangling").c_str());
    ScopedEnv dir("XDG_RUNTIME_DIR", runtime.path().string());

    {
        ScopedEnv display("WAYLAND_DISPLAY", "wayland-1");
        EXPECT_TRUE(check().ok);
        EXPECT_EQ(log, "");
    }

    // Both the absent name and the dangling link are refused with the full joined path in the
    // reason.
    for (const std::string name : {"wayland-9", "dangling"})
    {
        ScopedEnv display("WAYLAND_DISPLAY", name);
        GateResult result = check();
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.reasons, std::vector<std::string>{"Wayland socket missing: " + (runtime / name)});
    }
}

// An absolute display is the socket itself, with or without a runtime folder.
TEST_F(LiveCompositor, AbsoluteDisplayIsTheSocketItself)
{
    // The socket sits outside the runtime folder, and the loop runs with that variable set, empty
    // and unset; the outcome must be the same each time.
    TempDir elsewhere;
    make_socket(elsewhere / "wl-0");
    for (const std::optional<std::string>& runtime_dir :
         {std::optional<std::string>(runtime.path().string()), std::optional<std::string>(""),
          std::optional<std::string>()})
    {
        ScopedEnv dir("XDG_RUNTIME_DIR", runtime_dir);
        {
            ScopedEnv display("WAYLAND_DISPLAY", elsewhere / "wl-0");
            EXPECT_TRUE(check().ok) << log;
        }

        // A missing absolute socket is named as given, not joined to the runtime folder.
        ScopedEnv missing("WAYLAND_DISPLAY", elsewhere / "wl-1");
        GateResult result = check();
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.reasons,
            std::vector<std::string>{"Wayland socket missing: " + (elsewhere / "wl-1")});
    }
}

} // namespace
