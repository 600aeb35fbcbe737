// zd-audio-probe run as a user runs it, against a private headless PulseAudio.

#include "shell/audio/audio_backend_factory.hpp"
#include "shell/audio/command_runner.hpp"
#include "shell/audio/tests/pulse_server.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// ZD_AUDIO_PROBE names the program under test; without it the bare name "zd-audio-probe" is run.
std::string probe_program()
{
    const char* path = std::getenv("ZD_AUDIO_PROBE");
    return path ? path : "zd-audio-probe";
}

// The result of one child run; started stays false when the command could not be launched, and
// status then keeps -1.
struct ProgramRun {
    bool started = false;
    int status = -1;
    std::string output;  // standard output and standard error together
};

// default_run_command fills output and status and returns whether the program started.
ProgramRun run(const std::vector<std::string>& argv)
{
    ProgramRun result;
    result.started = zd_audio::default_run_command(argv, result.output, result.status);
    return result;
}

// argv[0] is the probe program, followed by the test's arguments in order.
ProgramRun probe(const std::vector<std::string>& args = {})
{
    std::vector<std::string> argv{probe_program()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

class ProbeProgramTest : public ::testing::Test {
protected:
    // One PulseServer is shared by every test of the suite; gtest runs SetUpTestSuite before it
    // builds the first fixture, so server_ exists when the ScopedEnv members read its address.
    static void SetUpTestSuite() { server_ = new zd_audio::test::PulseServer(); }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override
    {
        // A server that failed to start fails the test rather than letting the probe report an
        // empty machine.
        ASSERT_TRUE(server_->ready()) << "the PulseAudio server did not start";
        // The probe knows only the platforms it was built for.
        if (std::string(zd_audio::build_platform_name()) != "linux")
            GTEST_SKIP() << "the Linux backend speaks to PulseAudio";
    }

    static zd_audio::test::PulseServer* server_;
    // Each test object points PULSE_SERVER and XDG_RUNTIME_DIR at the private server, so both
    // pactl and the probe reach it and not a user's session.
    zd_test::ScopedEnv pulse_server_{"PULSE_SERVER", server_->server_address()};
    zd_test::ScopedEnv runtime_{"XDG_RUNTIME_DIR", server_->runtime_dir()};
};

zd_audio::test::PulseServer* ProbeProgramTest::server_ = nullptr;

TEST_F(ProbeProgramTest, ReportsTheSinksSourcesAndVolumes)
{
    // These settings give the expected volume lines: 50% reads back as level=0.5, and the source
    // at 100% and muted as level=1 muted=1.
    ASSERT_EQ(run({"pactl", "set-sink-volume", "@DEFAULT_SINK@", "50%"}).status, 0);
    ASSERT_EQ(run({"pactl", "set-source-volume", "@DEFAULT_SOURCE@", "100%"}).status, 0);
    ASSERT_EQ(run({"pactl", "set-source-mute", "@DEFAULT_SOURCE@", "1"}).status, 0);

    const ProgramRun result = probe();
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output,
              "platform: linux\n"
              "features (autodetect):\n"
              "  logical_io=1 physical_devices=1 virtual_oss=0 hw_default_unit=0 mix_channels=0\n"
              "virtual_oss (first-class when available): available=0 running=0 ctl=/dev/vdsp.ctl\n"
              "playback devices (2)\n"
              "    zd_sink_a  path=zd_sink_a  kind=pulse  path_ok=1  jack=-1  zd_sink_a\n"
              "    zd_sink_b  path=zd_sink_b  kind=pulse  path_ok=1  jack=-1  zd_sink_b\n"
              "capture devices (1)\n"
              "    zd_mic  path=zd_mic  kind=pulse-source  path_ok=1  jack=-1  zd_mic\n"
              "logical outputs (Pulse sinks) (2)\n"
              "    zd_sink_a  path=zd_sink_a  kind=pulse  path_ok=1  jack=-1  zd_sink_a\n"
              "    zd_sink_b  path=zd_sink_b  kind=pulse  path_ok=1  jack=-1  zd_sink_b\n"
              "logical inputs (Pulse sources) (1)\n"
              "    zd_mic  path=zd_mic  kind=pulse-source  path_ok=1  jack=-1  zd_mic\n"
              "output volume: ok=1 level=0.5 muted=0\n"
              "input volume:  ok=1 level=1 muted=1\n");

    // Arguments, "--help" included, change nothing.
    EXPECT_EQ(probe({"--help"}).output, result.output);
    // The same output with and without arguments shows that the probe reads none of them.
    EXPECT_EQ(probe({"-x", "anything"}).output, result.output);
}

// PULSE_SERVER names a socket path that does not exist, so every Pulse query fails; the lists must
// come out empty, the volumes ok=0, and no text from a failing tool may reach the report.
TEST(ProbeProgramWithoutServer, ReportsEmptyListsAndUnreadableVolumes)
{
    const std::string missing = "unix:/nonexistent/zd-audio-probe/native";
    zd_test::ScopedEnv pulse_server("PULSE_SERVER", missing);
    const ProgramRun result = probe();
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.output.find("logical outputs (Pulse sinks) (0)\n"
                                 "logical inputs (Pulse sources) (0)\n"
                                 "output volume: ok=0 level=0 muted=0\n"
                                 "input volume:  ok=0 level=0 muted=0\n"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("Connection"), std::string::npos) << "a tool's error leaked out";
}

}  // namespace
