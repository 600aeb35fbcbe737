/*
 * Tests the FreeBSD backend through the factory, with the platform forced to "freebsd" so it runs
 * on any host. Each test builds a FakeFreeBSD from recorded fixtures and installs its hooks for
 * the test's scope. It then checks both the backend's answers and the exact programs the backend
 * ran. desktop() gives the sndstat and sysctl fixtures with /dev/dsp0 to /dev/dsp3 present.
 * add_pulse records pactl listings and defaults, and ran() tells whether an argv was executed.
 */
#include "shell/audio/audio_backend_factory.hpp"

#include "shell/audio/tests/audio_fixture.hpp"
#include "shell/audio/tests/fake_freebsd.hpp"
#include "shell/audio/tests/scoped_system_hooks.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zd_audio {
namespace {

using test::FakeFreeBSD;
using test::RecordedAnswer;
using test::fixture;
using Calls = std::vector<std::vector<std::string>>;

// The FreeBSD backend through the factory, on whatever platform the tests run.
class FreeBSDBackendTest : public ::testing::Test {
protected:
    // The override is set before and cleared after every test, so other test files see the build's
    // platform.
    FreeBSDBackendTest() { set_audio_platform_override("freebsd"); }
    ~FreeBSDBackendTest() override { set_audio_platform_override(nullptr); }

    static std::unique_ptr<IAudioBackend> backend(const AudioBackendOptions& options = {})
    {
        return create_audio_backend(options);
    }

    static FakeFreeBSD desktop(std::set<std::string> extra_nodes = {})
    {
        // Extra nodes join the four dsp nodes, so a test can add a control device without
        // relisting them.
        extra_nodes.insert({"/dev/dsp0", "/dev/dsp1", "/dev/dsp2", "/dev/dsp3"});
        return FakeFreeBSD(fixture("sndstat-desktop.txt"), "sysctl-desktop.txt", extra_nodes);
    }

    static void add_pulse(FakeFreeBSD& machine)
    {
        machine.answer({"pactl", "list", "short", "sinks"}, {0, fixture("pactl-sinks-short.txt")});
        machine.answer({"pactl", "list", "short", "sources"}, {0, fixture("pactl-sources-short.txt")});
        machine.answer({"pactl", "get-default-sink"}, {0, "zd_sink_b\n"});
        machine.answer({"pactl", "get-default-source"}, {0, "zd_mic\n"});
    }

    static bool ran(const FakeFreeBSD& machine, const std::vector<std::string>& argv)
    {
        return std::find(machine.calls.begin(), machine.calls.end(), argv) != machine.calls.end();
    }
};

// Device names, the default one marked with a '*'.
std::vector<std::string> marked_names(const std::vector<AudioDevice>& devices)
{
    std::vector<std::string> result;
    for (const AudioDevice& device : devices)
        result.push_back(device.name + (device.is_default ? "*" : ""));
    return result;
}

TEST_F(FreeBSDBackendTest, ChosenByPlatformName)
{
    FakeFreeBSD machine = desktop();
    test::ScopedSystemHooks scoped(machine.hooks());
    const auto audio = backend();
    EXPECT_STREQ(audio->platform_name(), "freebsd");
    EXPECT_EQ(audio->set_unit_volume(-1, 0.5).message, "bad unit");
    EXPECT_EQ(audio->set_unit_muted(-1, true).message, "bad unit");
    EXPECT_FALSE(audio->unit_volume(-1).ok);
    // Bad units are refused before anything runs.
    EXPECT_TRUE(machine.calls.empty());
}

TEST_F(FreeBSDBackendTest, DevicesByDirection)
{
    FakeFreeBSD machine = desktop();
    test::ScopedSystemHooks scoped(machine.hooks());
    const auto audio = backend();
    // pcm0 is the default and appears in both directions. pcm1 and pcm2 only play and pcm3 only
    // records, as the desktop fixture's units give.
    EXPECT_EQ(marked_names(audio->playback_devices()), (std::vector<std::string>{"pcm0*", "pcm1", "pcm2"}));
    EXPECT_EQ(marked_names(audio->capture_devices()), (std::vector<std::string>{"pcm0*", "pcm3"}));
}

TEST_F(FreeBSDBackendTest, FeaturesWithoutPulseAudioOrVirtualOss)
{
    FakeFreeBSD machine = desktop();
    test::ScopedSystemHooks scoped(machine.hooks());
    const AudioFeatures features = backend()->detect_features();
    EXPECT_TRUE(features.physical_devices);
    EXPECT_TRUE(features.hw_default_unit);
    EXPECT_FALSE(features.logical_io);
    EXPECT_FALSE(features.virtual_oss);
    EXPECT_FALSE(features.mix_channels);
    EXPECT_EQ(features.virtual_oss_label, "");
    // With no pactl listings recorded, the backend never goes on to ask for the default sink or
    // source.
    EXPECT_FALSE(ran(machine, {"pactl", "get-default-sink"}));
    EXPECT_FALSE(ran(machine, {"pactl", "get-default-source"}));
}

TEST_F(FreeBSDBackendTest, CaptureUnitAloneIsAPhysicalDevice)
{
    // A single record-only unit, with no device nodes at all, still counts as physical devices.
    FakeFreeBSD machine("Installed devices:\npcm4: <USB mic> at uaudio0 (rec)\n", "sysctl-desktop.txt", {});
    test::ScopedSystemHooks scoped(machine.hooks());
    EXPECT_TRUE(backend()->detect_features().physical_devices);
}

TEST_F(FreeBSDBackendTest, PulseAudioListingsWithDefaults)
{
    FakeFreeBSD machine = desktop();
    add_pulse(machine);
    test::ScopedSystemHooks scoped(machine.hooks());
    const auto audio = backend();
    EXPECT_EQ(marked_names(audio->logical_outputs()), (std::vector<std::string>{"zd_sink_a", "zd_sink_b*"}));
    EXPECT_EQ(marked_names(audio->logical_inputs(false)), (std::vector<std::string>{"zd_mic*"}));
    // With monitors included, the sinks' monitor sources come before the real sources, and the
    // default mark still follows get-default-source.
    EXPECT_EQ(marked_names(audio->logical_inputs(true)),
              (std::vector<std::string>{"zd_sink_a.monitor", "zd_sink_b.monitor", "zd_mic*"}));
    EXPECT_TRUE(audio->detect_features().logical_io);
}

TEST_F(FreeBSDBackendTest, VirtualOssFeaturesOnlyWhenPreferred)
{
    FakeFreeBSD machine = desktop({"/dev/vdsp.ctl"});
    // The status listing answers only the exact argv with the default control path.
    machine.answer({"virtual_oss_cmd", "/dev/vdsp.ctl"}, {0, fixture("virtual-oss-status.txt")});
    test::ScopedSystemHooks scoped(machine.hooks());

    const AudioFeatures preferred = backend()->detect_features();
    EXPECT_TRUE(preferred.virtual_oss);
    EXPECT_TRUE(preferred.mix_channels);
    EXPECT_EQ(preferred.virtual_oss_label, "Virtual OSS");

    // Not preferring virtual_oss hides it from the features even though the control node and its
    // status are there.
    const AudioFeatures not_preferred =
        backend(AudioBackendOptions().set_prefer_virtual_oss(false))->detect_features();
    EXPECT_FALSE(not_preferred.virtual_oss);
    EXPECT_FALSE(not_preferred.mix_channels);
    EXPECT_EQ(not_preferred.virtual_oss_label, "");

    const VirtualOssStatus status = backend()->virtual_oss_status();
    EXPECT_TRUE(status.play_ok);
    EXPECT_TRUE(status.capture_ok);
}

TEST_F(FreeBSDBackendTest, VirtualOssRouting)
{
    // Only /dev/dsp.ctl is present, not the default /dev/vdsp.ctl, and the routing commands are
    // expected against it.
    FakeFreeBSD machine = desktop({"/dev/dsp.ctl"});
    machine.answer({"virtual_oss_cmd", "/dev/dsp.ctl", "-P", "/dev/dsp2"}, {0, ""});
    test::ScopedSystemHooks scoped(machine.hooks());
    const auto audio = backend();
    EXPECT_TRUE(audio->set_virtual_oss_playback("/dev/dsp2").ok);
    // The -R command has no recorded answer, so it ends with 127 and is reported as
    // "virtual_oss_cmd failed"; the ran check shows it was still tried.
    const AudioResult capture = audio->set_virtual_oss_capture("/dev/dsp3");
    EXPECT_FALSE(capture.ok);
    EXPECT_EQ(capture.message, "virtual_oss_cmd failed");
    EXPECT_TRUE(ran(machine, {"virtual_oss_cmd", "/dev/dsp.ctl", "-R", "/dev/dsp3"}));
    // /dev/dsp9 is not among the nodes, so the backend refuses it by name.
    EXPECT_EQ(audio->set_virtual_oss_playback("/dev/dsp9").message, "device not present: /dev/dsp9");
}

TEST_F(FreeBSDBackendTest, DefaultsThroughSysctlAndPactl)
{
    FakeFreeBSD machine = desktop();
    machine.answer({"pactl", "set-default-sink", "zd_sink_a"}, {0, ""});
    test::ScopedSystemHooks scoped(machine.hooks());
    const auto audio = backend();
    // The fake fails the unrecorded sysctl assignment with status 1, and the backend reports
    // "sysctl failed".
    EXPECT_EQ(audio->set_default_unit(2).message, "sysctl failed");
    EXPECT_TRUE(ran(machine, {"sysctl", "hw.snd.default_unit=2"}));
    EXPECT_TRUE(audio->set_default_output("zd_sink_a").ok);
    // set-default-source has no recorded answer, so it ends with 127 and the change fails.
    EXPECT_FALSE(audio->set_default_input("zd_mic").ok);
    EXPECT_TRUE(ran(machine, {"pactl", "set-default-source", "zd_mic"}));
}

TEST_F(FreeBSDBackendTest, InputVolume)
{
    struct Case {
        const char* name;
        RecordedAnswer listing;
        bool ok;
        double level;
        std::size_t runs;
    };
    // runs counts the mixer listings. It is 1 when rec is found and 2 otherwise: the backend then
    // lists again and uses mic, or fails. Levels are the fraction before the colon, so "mic =
    // 0.25:0.25" gives 0.25.
    const Case cases[] = {
        {"rec present", {0, fixture("mixer-listing-desktop.txt")}, true, 0.37, 1},
        {"mic only", {0, "    vol = 0.9:0.9 pbk\n    mic = 0.25:0.25 rec\n"}, true, 0.25, 2},
        {"no input control", {0, fixture("mixer-listing-playback-only.txt")}, false, 0.0, 2},
        {"failing mixer", {1, "mixer: /dev/mixer: No such file\n"}, false, 0.0, 2},
    };
    for (const Case& c : cases) {
        // A fresh machine per case, so calls holds only that case's runs.
        FakeFreeBSD machine = desktop();
        machine.answer({"mixer"}, c.listing);
        test::ScopedSystemHooks scoped(machine.hooks());
        const VolumeState state = backend()->input_volume();
        EXPECT_EQ(state.ok, c.ok) << c.name;
        EXPECT_DOUBLE_EQ(state.level, c.level) << c.name;
        EXPECT_EQ(machine.calls, Calls(c.runs, {"mixer"})) << c.name;
    }
}

TEST_F(FreeBSDBackendTest, OutputAndUnitMixers)
{
    FakeFreeBSD machine = desktop();
    machine.answer({"mixer"}, {0, fixture("mixer-listing-playback-only.txt")});
    // Unit 1 maps to /dev/mixer1, and the level is written as a fraction with six decimals: 0.5
    // gives vol.volume=0.500000.
    machine.answer({"mixer", "-f", "/dev/mixer1", "vol.volume=0.500000"}, {0, ""});
    machine.answer({"mixer", "vol.mute", "on"}, {0, ""});
    test::ScopedSystemHooks scoped(machine.hooks());
    const auto audio = backend();

    const VolumeState output = audio->output_volume();
    EXPECT_TRUE(output.ok);
    EXPECT_TRUE(output.muted);
    EXPECT_DOUBLE_EQ(output.level, 0.5);
    EXPECT_TRUE(audio->set_unit_volume(1, 0.5).ok);
    EXPECT_TRUE(audio->set_output_muted(true).ok);
    // No answer is recorded for /dev/mixer2, so unit 2's volume is not ok, although the listing
    // was tried.
    EXPECT_FALSE(audio->unit_volume(2).ok);
    EXPECT_TRUE(ran(machine, {"mixer", "-f", "/dev/mixer2"}));
}

TEST_F(FreeBSDBackendTest, InputChangesFallBackToMic)
{
    FakeFreeBSD machine = desktop();
    machine.answer({"mixer", "mic", "30:30"}, {0, ""});
    test::ScopedSystemHooks scoped(machine.hooks());
    const auto audio = backend();
    EXPECT_TRUE(audio->set_input_volume(0.3).ok);
    // Only the last form is recorded, so the sequence shows the order of attempts: rec as a
    // fraction, then rec as a percent pair, then mic the same two ways. For example, 0.3 gives
    // 0.300000 and 30:30.
    EXPECT_EQ(machine.calls, (Calls{{"mixer", "rec.volume=0.300000"},
                                    {"mixer", "rec", "30:30"},
                                    {"mixer", "mic.volume=0.300000"},
                                    {"mixer", "mic", "30:30"}}));
    const AudioResult muted = audio->set_input_muted(true);
    EXPECT_FALSE(muted.ok);
    // No mute command is recorded, so every attempt fails and the fallback ends in this message.
    EXPECT_EQ(muted.message, "mixer mute failed");
}

}  // namespace
}  // namespace zd_audio
