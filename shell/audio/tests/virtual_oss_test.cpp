/*
 * Tests virtual_oss support against FakeVirtualOss, whose hooks report a fixed set of existing
 * nodes and answer every command with one report and exit status while recording each argv. The
 * tests cover the choice of control device, parsing of recorded reports, skipping the query when
 * virtual_oss is not preferred, the label helpers and device routing. Routing goes through
 * StatusOnlyBackend, so set_virtual_oss_device reads its status from query_virtual_oss_status
 * under the same fake hooks.
 */
#include "shell/audio/virtual_oss.hpp"

#include "shell/audio/tests/audio_fixture.hpp"
#include "shell/audio/tests/scoped_system_hooks.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zd_audio {
namespace {

using test::fixture;

// Device nodes that exist and a control program that prints `report` with
// `status`; every run is recorded.
struct FakeVirtualOss {
    std::set<std::string> nodes;
    std::string report;
    int status = 0;
    std::vector<std::vector<std::string>> calls;

    // The lambdas capture this, so the fake must outlive the installed hooks; in every test it is
    // declared before the ScopedSystemHooks. read_file is left empty.
    SystemHooks hooks()
    {
        SystemHooks hooks;
        hooks.run_command = [this](const std::vector<std::string>& argv, std::string& output, int& exit_status) {
            calls.push_back(argv);
            output = report;
            exit_status = status;
            return true;
        };
        // Only paths in nodes exist; an empty path exists only if it was added.
        hooks.path_exists = [this](const std::string& path) { return nodes.count(path) > 0; };
        return hooks;
    }
};

// A backend whose only answer is the virtual_oss status of its options.
class StatusOnlyBackend : public IAudioBackend {
public:
    // Stores the options that virtual_oss_status passes to query_virtual_oss_status; every other
    // override returns an empty value.
    explicit StatusOnlyBackend(AudioBackendOptions options) : options_(std::move(options)) {}
    const char* platform_name() const override { return "test"; }
    AudioFeatures detect_features() override { return {}; }
    std::vector<AudioDevice> playback_devices() override { return {}; }
    std::vector<AudioDevice> capture_devices() override { return {}; }
    std::vector<AudioDevice> logical_outputs() override { return {}; }
    std::vector<AudioDevice> logical_inputs(bool) override { return {}; }
    VirtualOssStatus virtual_oss_status() override { return query_virtual_oss_status(options_); }
    AudioResult set_virtual_oss_playback(const std::string&) override { return {}; }
    AudioResult set_virtual_oss_capture(const std::string&) override { return {}; }
    AudioResult set_default_unit(int) override { return {}; }
    AudioResult set_default_output(const std::string&) override { return {}; }
    AudioResult set_default_input(const std::string&) override { return {}; }
    VolumeState output_volume() override { return {}; }
    VolumeState input_volume() override { return {}; }
    AudioResult set_output_volume(double) override { return {}; }
    AudioResult set_input_volume(double) override { return {}; }
    AudioResult set_output_muted(bool) override { return {}; }
    AudioResult set_input_muted(bool) override { return {}; }
    VolumeState unit_volume(int) override { return {}; }
    AudioResult set_unit_volume(int, double) override { return {}; }
    AudioResult set_unit_muted(int, bool) override { return {}; }

private:
    AudioBackendOptions options_;
};

// A configured node that exists is used. Otherwise /dev/vdsp.ctl and then /dev/dsp.ctl are tried
// in that order. When neither exists, the configured path is kept and marked unavailable. An empty
// configured path is returned unchanged and is unavailable even when fallbacks exist. The control
// command runs exactly once when a node is available.
TEST(VirtualOssStatus, ControlDeviceChoice)
{
    struct Case {
        const char* name;
        std::string configured;
        std::set<std::string> nodes;
        std::string ctl;
        bool available;
    };
    const Case cases[] = {
        {"configured present", "/dev/my.ctl", {"/dev/my.ctl", "/dev/vdsp.ctl"}, "/dev/my.ctl", true},
        {"first fallback", "/dev/my.ctl", {"/dev/vdsp.ctl", "/dev/dsp.ctl"}, "/dev/vdsp.ctl", true},
        {"default, only dsp.ctl", "/dev/vdsp.ctl", {"/dev/dsp.ctl"}, "/dev/dsp.ctl", true},
        {"nothing present", "/dev/my.ctl", {}, "/dev/my.ctl", false},
        {"empty configured", "", {"/dev/vdsp.ctl"}, "", false},
    };
    for (const Case& c : cases) {
        // Fields in declaration order: nodes, report, exit status 1, and no calls yet.
        FakeVirtualOss fake{c.nodes, "", 1, {}};
        test::ScopedSystemHooks scoped(fake.hooks());
        const VirtualOssStatus status = query_virtual_oss_status(AudioBackendOptions().set_virtual_oss_ctl(c.configured));
        EXPECT_EQ(status.ctl, c.ctl) << c.name;
        EXPECT_EQ(status.available, c.available) << c.name;
        EXPECT_EQ(fake.calls.size(), c.available ? 1u : 0u) << c.name;
    }
}

// The exit status is ignored, so a report that exits 1 still counts. play_ok and capture_ok follow
// node existence, and an error message without any known label leaves running false and every
// value zero.
TEST(VirtualOssStatus, RecordedReports)
{
    struct Case {
        const char* name;
        std::string report;
        int status;
        std::set<std::string> nodes;
        VirtualOssStatus expected;
    };
    const std::string full = fixture("virtual-oss-status.txt");
    const std::string bare = fixture("virtual-oss-status-no-devices.txt");
    const Case cases[] = {
        {"full report, both nodes", full, 0, {"/dev/vdsp.ctl", "/dev/dsp0", "/dev/dsp1"},
         {true, true, "/dev/vdsp.ctl", "/dev/dsp0", "/dev/dsp1", 48000, 24, 2, true, true}},
        {"exit status not consulted, capture node missing", full, 1, {"/dev/vdsp.ctl", "/dev/dsp0"},
         {true, true, "/dev/vdsp.ctl", "/dev/dsp0", "/dev/dsp1", 48000, 24, 2, true, false}},
        {"no device names, no channels", bare, 0, {"/dev/vdsp.ctl"},
         {true, true, "/dev/vdsp.ctl", "", "", 44100, 16, 0, false, false}},
        {"an error is no report", "virtual_oss_cmd: Device busy\n", 1, {"/dev/vdsp.ctl"},
         {true, false, "/dev/vdsp.ctl", "", "", 0, 0, 0, false, false}},
    };
    for (const Case& c : cases) {
        FakeVirtualOss fake{c.nodes, c.report, c.status, {}};
        test::ScopedSystemHooks scoped(fake.hooks());
        const VirtualOssStatus s = query_virtual_oss_status(AudioBackendOptions());
        const VirtualOssStatus& e = c.expected;
        EXPECT_EQ(s.available, e.available) << c.name;
        EXPECT_EQ(s.running, e.running) << c.name;
        EXPECT_EQ(s.ctl, e.ctl) << c.name;
        EXPECT_EQ(s.play, e.play) << c.name;
        EXPECT_EQ(s.capture, e.capture) << c.name;
        EXPECT_EQ(s.rate, e.rate) << c.name;
        EXPECT_EQ(s.bits, e.bits) << c.name;
        EXPECT_EQ(s.ch, e.ch) << c.name;
        EXPECT_EQ(s.play_ok, e.play_ok) << c.name;
        EXPECT_EQ(s.capture_ok, e.capture_ok) << c.name;
        // With default options the control command gets the chosen control node as its only
        // argument.
        EXPECT_EQ(fake.calls, (std::vector<std::vector<std::string>>{{"virtual_oss_cmd", "/dev/vdsp.ctl"}}))
            << c.name;
    }
}

// When virtual_oss is not preferred, availability still comes from the node check, but no command
// runs and running stays false.
TEST(VirtualOssStatus, NotPreferredRunsNothing)
{
    FakeVirtualOss fake{{"/dev/vdsp.ctl"}, fixture("virtual-oss-status.txt"), 0, {}};
    test::ScopedSystemHooks scoped(fake.hooks());
    const VirtualOssStatus status = query_virtual_oss_status(AudioBackendOptions().set_prefer_virtual_oss(false));
    EXPECT_TRUE(status.available);
    EXPECT_FALSE(status.running);
    EXPECT_TRUE(fake.calls.empty());
}

// Each matching line overwrites the field, so the second sample rate wins. play keeps its prior
// value because no output label appears.
TEST(ParseVirtualOssInfo, LastLabelWins)
{
    VirtualOssStatus status;
    status.play = "/dev/dsp5";
    parse_virtual_oss_info("Sample rate: 8000\nSample rate:   96000\nInput device name: /dev/dsp2\n", status);
    EXPECT_TRUE(status.running);
    EXPECT_EQ(status.rate, 96000);
    EXPECT_EQ(status.play, "/dev/dsp5");
    EXPECT_EQ(status.capture, "/dev/dsp2");
}

// The label may appear anywhere in the line. Spaces after it are skipped and the whole rest is
// kept, "(play)" included. A label at the very end yields an empty string, while a line without
// the label leaves out untouched.
TEST(ValueAfterLabel, RestOfLineOrUnchanged)
{
    std::string out = "kept";
    value_after_label("Input device: x", "Output device name:", out);
    EXPECT_EQ(out, "kept");
    value_after_label("  Output device name:   /dev/dsp0 (play)", "Output device name:", out);
    EXPECT_EQ(out, "/dev/dsp0 (play)");
    value_after_label("Output device name:", "Output device name:", out);
    EXPECT_EQ(out, "");
}

// Checks run in order: control device, then device node, then the command. Each early failure
// returns its own message without running anything. On a run the tool's output is the message, or
// "virtual_oss_cmd failed" when that output is empty.
TEST(SetVirtualOssDevice, Routing)
{
    struct Case {
        const char* name;
        std::set<std::string> nodes;
        std::string output;
        int status;
        bool ok;
        std::string message;
        bool runs;
    };
    const Case cases[] = {
        {"routed", {"/dev/dsp.ctl", "/dev/dsp3"}, "ok\n", 0, true, "ok\n", true},
        {"no control device", {"/dev/dsp3"}, "", 0, false, "virtual_oss control device not found", false},
        {"missing node", {"/dev/dsp.ctl"}, "", 0, false, "device not present: /dev/dsp3", false},
        {"failed with output", {"/dev/dsp.ctl", "/dev/dsp3"}, "busy\n", 1, false, "busy\n", true},
        {"failed silently", {"/dev/dsp.ctl", "/dev/dsp3"}, "", 1, false, "virtual_oss_cmd failed", true},
    };
    for (const Case& c : cases) {
        FakeVirtualOss fake{c.nodes, c.output, c.status, {}};
        test::ScopedSystemHooks scoped(fake.hooks());
        // Not preferred: the status runs nothing, routing still does.
        const AudioBackendOptions options =
            AudioBackendOptions().set_prefer_virtual_oss(false).set_virtual_oss_cmd("/usr/sbin/virtual_oss_cmd");
        StatusOnlyBackend backend(options);
        // The status picks /dev/dsp.ctl, the only control node present in the routed cases, and
        // passes it before the flag and device.
        const AudioResult result = set_virtual_oss_device(backend, options, "-R", "/dev/dsp3");
        EXPECT_EQ(result.ok, c.ok) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
        const std::vector<std::vector<std::string>> routed{
            {"/usr/sbin/virtual_oss_cmd", "/dev/dsp.ctl", "-R", "/dev/dsp3"}};
        EXPECT_EQ(fake.calls, c.runs ? routed : std::vector<std::vector<std::string>>{}) << c.name;
    }
}

}  // namespace
}  // namespace zd_audio
