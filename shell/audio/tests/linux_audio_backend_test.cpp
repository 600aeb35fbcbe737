/*
 * Checks the Linux audio backend, built through the factory, against a live PulseAudio server that
 * is started once for the suite and removed after its last test. Each test gets environment
 * variables that aim pactl at that server, and a platform override that makes the factory choose
 * the Linux backend. Most tests compare the backend's answers with what the real pactl reports.
 * Others replace the command runner and file check through SystemHooks, to script failures, to
 * forbid any command, or to fake a virtual OSS control device while pactl calls still run for
 * real.
 */
#include "shell/audio/audio_backend_factory.hpp"
#include "tests/support/temp_folder.hpp"

#include "shell/audio/command_runner.hpp"
#include "shell/audio/system_hooks.hpp"
#include "shell/audio/tests/audio_test_support.hpp"
#include "shell/audio/tests/pulse_server.hpp"
#include "shell/audio/tests/scoped_system_hooks.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/test_locale.hpp"
#include "tests/support/lacking.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>

namespace zd_audio {
namespace {

using test::device_names;
using Calls = std::vector<std::vector<std::string>>;

// The Linux backend through the factory, against a real PulseAudio server
// shared by the tests of this suite.
class LinuxBackendTest : public ::testing::Test {
protected:
    // One server serves every test in the suite, so settings such as the default sink or a mute
    // carry over from one test to the next.
    static void SetUpTestSuite() { server_ = new test::PulseServer(); }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }

    // Members are built before the body runs. The three ScopedEnv members aim the client at the
    // suite server's address, home and runtime folder, and the override is set in the body, so
    // both are in place before any test creates a backend.
    LinuxBackendTest()
        : pulse_server_("PULSE_SERVER", server_->server_address()),
          home_("HOME", server_->home()),
          runtime_("XDG_RUNTIME_DIR", server_->runtime_dir())
    {
        set_audio_platform_override("linux");
    }
    // Clearing the override with nullptr keeps the forced "linux" choice from reaching tests
    // outside this fixture.
    ~LinuxBackendTest() override { set_audio_platform_override(nullptr); }

    // A fatal assertion in SetUp skips the test body, so a server that failed to start shows as
    // one clear failure rather than as a series of empty device lists.
    void SetUp() override { ASSERT_TRUE(server_->ready()) << "the PulseAudio server did not start"; }

    // Each call builds a fresh backend, so one test can use a backend with default options
    // alongside others with changed options.
    static std::unique_ptr<IAudioBackend> backend(const AudioBackendOptions& options = {})
    {
        return create_audio_backend(options);
    }

    // What pactl itself answers, line endings removed.
    static std::string pactl_answer(const std::vector<std::string>& args)
    {
        // Runs pactl outside the backend, so the check reads the server's state without relying on
        // the code under test. The exit status is ignored and only the text is returned.
        std::vector<std::string> argv{"pactl"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string output;
        int status = -1;
        run_command(argv, output, status);
        // Stripping every trailing newline lets an answer such as "zd_sink_b\n" compare equal to
        // the bare name.
        while (!output.empty() && output.back() == '\n')
            output.pop_back();
        return output;
    }

    static test::PulseServer* server_;

private:
    zd_test::ScopedEnv pulse_server_;
    zd_test::ScopedEnv home_;
    zd_test::ScopedEnv runtime_;
};

// This stays null until SetUpTestSuite runs. The fixture's constructor dereferences it, so the
// suite must be set up before any test object is built.
test::PulseServer* LinuxBackendTest::server_ = nullptr;

TEST_F(LinuxBackendTest, SinksAndSourcesAreTheDevices)
{
    const auto audio = backend();
    EXPECT_STREQ(audio->platform_name(), "linux");
    const std::vector<AudioDevice> outputs = audio->logical_outputs();
    // The server is expected to offer exactly two sinks, and no output is expected to be marked as
    // default.
    EXPECT_EQ(device_names(outputs), (std::vector<std::string>{"zd_sink_a", "zd_sink_b"}));
    for (const AudioDevice& device : outputs) {
        EXPECT_EQ(device.kind, "pulse");
        EXPECT_EQ(device.direction, Playback);
        EXPECT_EQ(device.label, device.name);
        EXPECT_FALSE(device.is_default);
    }
    EXPECT_EQ(device_names(audio->logical_inputs(false)), (std::vector<std::string>{"zd_mic"}));
    // When monitors are wanted, each sink's ".monitor" source comes before the microphone.
    EXPECT_EQ(device_names(audio->logical_inputs(true)),
              (std::vector<std::string>{"zd_sink_a.monitor", "zd_sink_b.monitor", "zd_mic"}));
    EXPECT_EQ(device_names(audio->playback_devices()), device_names(outputs));
    EXPECT_EQ(device_names(audio->capture_devices()), (std::vector<std::string>{"zd_mic"}));

    const AudioFeatures features = audio->detect_features();
    EXPECT_TRUE(features.logical_io);
    EXPECT_TRUE(features.physical_devices);
    // No hardware default unit is reported here, which matches the no-op unit answers checked in
    // UnitsAreNotSupported.
    EXPECT_FALSE(features.hw_default_unit);
}

TEST_F(LinuxBackendTest, DefaultsChange)
{
    const auto audio = backend();
    EXPECT_TRUE(audio->set_default_output("zd_sink_b").ok);
    EXPECT_EQ(pactl_answer({"get-default-sink"}), "zd_sink_b");
    // On Linux the virtual OSS playback and capture setters change the server's default sink and
    // source, as the pactl answer after each call shows.
    EXPECT_TRUE(audio->set_virtual_oss_playback("zd_sink_a").ok);
    EXPECT_EQ(pactl_answer({"get-default-sink"}), "zd_sink_a");
    EXPECT_TRUE(audio->set_virtual_oss_capture("zd_sink_b.monitor").ok);
    EXPECT_EQ(pactl_answer({"get-default-source"}), "zd_sink_b.monitor");
    EXPECT_TRUE(audio->set_default_input("zd_mic").ok);
    EXPECT_EQ(pactl_answer({"get-default-source"}), "zd_mic");

    // A missing sink fails with a non-empty message that keeps its trailing newline, so the
    // message is not trimmed.
    const AudioResult missing = audio->set_default_output("no_such_sink");
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.message.empty());
    EXPECT_EQ(missing.message.back(), '\n');
}

TEST_F(LinuxBackendTest, VolumeAndMuteRoundTrip)
{
    const auto audio = backend();
    ASSERT_TRUE(audio->set_default_output("zd_sink_a").ok);
    ASSERT_TRUE(audio->set_default_input("zd_mic").ok);
    struct Case {
        double sent;
        double read;
        bool muted;
    };
    // Each case sends a level and reads back a rounded and clamped one: 0.755 becomes 76 percent
    // and reads as 0.76, -0.2 clamps to 0.0, and 1.7 clamps to 1.0. The input mute is set opposite
    // to the output mute, so each round checks both states.
    for (const Case& c : {Case{0.755, 0.76, true}, Case{-0.2, 0.0, false}, Case{1.7, 1.0, true}}) {
        EXPECT_TRUE(audio->set_output_volume(c.sent).ok) << c.sent;
        EXPECT_TRUE(audio->set_output_muted(c.muted).ok) << c.sent;
        const VolumeState output = audio->output_volume();
        EXPECT_TRUE(output.ok) << c.sent;
        EXPECT_NEAR(output.level, c.read, 1e-9) << c.sent;
        EXPECT_EQ(output.muted, c.muted) << c.sent;

        EXPECT_TRUE(audio->set_input_volume(c.sent).ok) << c.sent;
        EXPECT_TRUE(audio->set_input_muted(!c.muted).ok) << c.sent;
        const VolumeState input = audio->input_volume();
        EXPECT_TRUE(input.ok) << c.sent;
        EXPECT_NEAR(input.level, c.read, 1e-9) << c.sent;
        EXPECT_EQ(input.muted, !c.muted) << c.sent;
    }
    // The last case muted the output, and zd_sink_a is the default sink, so the server must report
    // that sink as muted.
    EXPECT_EQ(pactl_answer({"get-sink-mute", "zd_sink_a"}), "Mute: yes");
}

// A German session: pactl would answer "Mute: ja" and "0,00 dB" if the
// session's locale reached it. The locale is built into a private folder.
TEST_F(LinuxBackendTest, GermanSessionStillReadsMute)
{
    // mkdtemp fills in the pattern's buffer in place, so the folder's real name is read from
    // pattern after the call.
    std::string pattern = zd_test::temp_pattern("zd-audio-locale");
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string dir = pattern;
    // Without a built German locale the test cannot create the session it checks. It removes the
    // folder and skips rather than failing.
    if (!zd_test::compile_locale(dir, "de_DE.UTF-8", "de_DE", "UTF-8")) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << zd_test::lacking("a German locale localedef builds (the locales package)");
    }
    {
        zd_test::ScopedEnv locpath("LOCPATH", dir);
        zd_test::ScopedEnv lang("LANG", "de_DE.UTF-8");
        // LC_ALL is unset so it cannot override LANG and LC_MESSAGES. LOCPATH points the C library
        // at the locale just built in the private folder.
        zd_test::ScopedEnv all("LC_ALL", std::nullopt);
        zd_test::ScopedEnv messages("LC_MESSAGES", "de_DE.UTF-8");
        const auto audio = backend();
        ASSERT_TRUE(audio->set_default_output("zd_sink_a").ok);
        // Reading 0.3 back within 1e-9, and reading the mute as on, shows that both the level and
        // the mute answer are still parsed under this session.
        ASSERT_TRUE(audio->set_output_volume(0.3).ok);
        ASSERT_TRUE(audio->set_output_muted(true).ok);
        const VolumeState muted = audio->output_volume();
        EXPECT_TRUE(muted.ok);
        EXPECT_TRUE(muted.muted);
        EXPECT_NEAR(muted.level, 0.3, 1e-9);
        ASSERT_TRUE(audio->set_output_muted(false).ok);
        EXPECT_FALSE(audio->output_volume().muted);
    }
    std::filesystem::remove_all(dir);
}

TEST_F(LinuxBackendTest, UnitsAreNotSupported)
{
    // The run_command hook records a failure if it is ever called, so these checks pass only if
    // the unit methods answer without running any command.
    test::ScopedSystemHooks scoped(SystemHooks{[](const std::vector<std::string>&, std::string&, int&) {
        ADD_FAILURE() << "nothing may run";
        return false;
    }, {}, {}});
    const auto audio = backend();
    const AudioResult unit = audio->set_default_unit(3);
    // Setting a default unit reports success with a fixed note. Reading a unit's volume is not ok,
    // and changing a unit's volume or mute answers "not supported".
    EXPECT_TRUE(unit.ok);
    EXPECT_EQ(unit.message, "no-op on linux");
    EXPECT_FALSE(audio->unit_volume(0).ok);
    EXPECT_EQ(audio->set_unit_volume(0, 0.5).message, "not supported");
    EXPECT_EQ(audio->set_unit_muted(0, true).message, "not supported");
}

TEST_F(LinuxBackendTest, NoServer)
{
    // This is a socket path under the server's home that nothing listens on, so every pactl call
    // fails to connect.
    zd_test::ScopedEnv no_server("PULSE_SERVER", "unix:" + server_->home() + "/absent");
    const auto audio = backend();
    EXPECT_TRUE(audio->logical_outputs().empty());
    EXPECT_TRUE(audio->logical_inputs(true).empty());
    EXPECT_FALSE(audio->output_volume().ok);
    const AudioFeatures features = audio->detect_features();
    EXPECT_FALSE(features.logical_io);
    EXPECT_FALSE(features.physical_devices);
    const AudioResult change = audio->set_output_volume(0.5);
    EXPECT_FALSE(change.ok);
    // The message must be the text pactl printed, not the generic fallback. The fallback appears
    // only when the client fails without printing anything, as shown below.
    EXPECT_NE(change.message, "pactl failed");
    EXPECT_FALSE(change.message.empty());

    // A client that fails without a word.
    const AudioResult silent = backend(AudioBackendOptions().set_pactl("false"))->set_output_muted(true);
    EXPECT_FALSE(silent.ok);
    EXPECT_EQ(silent.message, "pactl failed");
}

// The real pactl for volumes and a recorded one for their failures.
TEST_F(LinuxBackendTest, VolumeAnswers)
{
    struct Case {
        const char* name;
        int volume_status;
        std::string volume;
        int mute_status;
        std::string mute;
        VolumeState expected;
        std::size_t runs;
    };
    // Every readable level here is 0.4, the mean of the 30 and 50 percent channels. The counts of
    // runs show the order: the volume query comes first. A failed status, or an answer with no
    // percentage, ends the read after that one run, so the mute query is never made.
    const Case cases[] = {
        {"stereo, muted", 0, "Volume: front-left: 19661 /  30% / -31.37 dB,   front-right: 32768 /  50% / -18.06 dB\n",
         0, "Mute: yes\n", {true, true, 0.4}, 2},
        {"mute query fails", 0, "Volume: front-left: 19661 /  30%,   front-right: 32768 /  50%\n", 1, "Mute: yes\n",
         {false, true, 0.4}, 2},
        {"no percentage", 0, "Volume: front-left: 19661\n", 0, "Mute: yes\n", {false, false, 0.0}, 1},
        {"volume query fails", 1, "50%\n", 0, "Mute: no\n", {false, false, 0.0}, 1},
    };
    for (const Case& c : cases) {
        Calls calls;
        // The hook returns true for every call, meaning the command started, so only the recorded
        // status and text decide the outcome.
        test::ScopedSystemHooks scoped(SystemHooks{
            [&](const std::vector<std::string>& argv, std::string& output, int& status) {
                calls.push_back(argv);
                // argv[0] is the pactl path and argv[1] is the subcommand, so the subcommand picks
                // which recorded answer is given.
                const bool volume = argv[1] == "get-sink-volume";
                output = volume ? c.volume : c.mute;
                status = volume ? c.volume_status : c.mute_status;
                return true;
            },
            {}, {}});
        const VolumeState state = backend()->output_volume();
        EXPECT_EQ(state.muted, c.expected.muted) << c.name;
        EXPECT_EQ(state.ok, c.expected.ok) << c.name;
        EXPECT_DOUBLE_EQ(state.level, c.expected.level) << c.name;
        ASSERT_EQ(calls.size(), c.runs) << c.name;
        EXPECT_EQ(calls[0], (std::vector<std::string>{"pactl", "get-sink-volume", "@DEFAULT_SINK@"})) << c.name;
    }
}

// A control device that exists, a status program that answers, the rest real.
TEST_F(LinuxBackendTest, VirtualOssPresence)
{
    Calls calls;
    // Only virtual_oss_cmd is scripted, and every other command, pactl included, goes to the real
    // runner. The file check accepts /dev/vdsp.ctl and nothing else.
    test::ScopedSystemHooks scoped(SystemHooks{
        [&](const std::vector<std::string>& argv, std::string& output, int& status) {
            calls.push_back(argv);
            if (argv[0] == "virtual_oss_cmd") {
                output = "Sample rate: 48000\nOutput device name: /dev/dsp0\n";
                // With status 1 and readable text, the backend still reports the device as present
                // and running. It takes neither the output device nor the rate from this answer.
                status = 1;
                return true;
            }
            return default_run_command(argv, output, status);
        },
        [](const std::string& path) { return path == "/dev/vdsp.ctl"; }, {}});

    const VirtualOssStatus status = backend()->virtual_oss_status();
    EXPECT_TRUE(status.available);
    EXPECT_TRUE(status.running);
    EXPECT_EQ(status.ctl, "/dev/vdsp.ctl");
    EXPECT_EQ(status.play, "");
    EXPECT_EQ(status.rate, 0);

    const AudioFeatures features = backend()->detect_features();
    EXPECT_TRUE(features.virtual_oss);
    EXPECT_TRUE(features.mix_channels);
    EXPECT_EQ(features.virtual_oss_label, "Virtual OSS");

    calls.clear();
    // When virtual OSS is not preferred, detection runs just the two pactl listings and never
    // calls the status program.
    const AudioFeatures not_preferred = backend(AudioBackendOptions().set_prefer_virtual_oss(false))->detect_features();
    EXPECT_FALSE(not_preferred.virtual_oss);
    EXPECT_EQ(calls, (Calls{{"pactl", "list", "short", "sinks"}, {"pactl", "list", "short", "sources"}}));

    // Another control path fails the file check in the hook, so the device is reported as
    // unavailable.
    const VirtualOssStatus other = backend(AudioBackendOptions().set_virtual_oss_ctl("/dev/dsp.ctl"))->virtual_oss_status();
    EXPECT_FALSE(other.available);
}

}  // namespace
}  // namespace zd_audio
