/*
 * Tests the pactl helpers that turn pactl's text into device lists, volumes and mute states, and
 * the runner that calls pactl and maps its outcome to an AudioResult. Listings come from recorded
 * fixture files or from inline text. RunPactl replaces the command runner through SystemHooks to
 * script each outcome, while its last test uses the real runner.
 */
#include "shell/audio/pactl_listing.hpp"

#include "shell/audio/tests/audio_fixture.hpp"
#include "shell/audio/tests/audio_test_support.hpp"
#include "shell/audio/tests/scoped_system_hooks.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zd_audio {
namespace {

using test::fixture;
using test::device_names;

TEST(ParsePactlShortList, SinksListing)
{
    // The kind string sets the direction: "pulse" gives playback devices here and "pulse-source"
    // gives capture ones below. Each device's path and label copy its name, and each starts
    // usable, not default, and with jack -1.
    const auto sinks = parse_pactl_short_list(fixture("pactl-sinks-short.txt"), "pulse");
    ASSERT_EQ(sinks.size(), 2u);
    for (const AudioDevice& sink : sinks) {
        EXPECT_EQ(sink.path, sink.name);
        EXPECT_EQ(sink.label, sink.name);
        EXPECT_EQ(sink.kind, "pulse");
        EXPECT_EQ(sink.direction, Playback);
        EXPECT_FALSE(sink.is_default);
        EXPECT_TRUE(sink.usable);
        EXPECT_TRUE(sink.path_ok);
        EXPECT_EQ(sink.jack, -1);
    }
    EXPECT_EQ(device_names(sinks), (std::vector<std::string>{"zd_sink_a", "zd_sink_b"}));
}

TEST(ParsePactlShortList, LinesWithoutTwoWordsAreSkipped)
{
    // A line needs at least two words, and the second word is the name. A lone "7" and blank lines
    // are skipped, and the first word need not be a number. A trailing carriage return is not part
    // of the name, and words after the second are ignored.
    const auto sources =
        parse_pactl_short_list("\n7\n  \nx mic_one\r\n 8   mic_two extra\n", "pulse-source");
    EXPECT_EQ(device_names(sources), (std::vector<std::string>{"mic_one", "mic_two"}));
    for (const AudioDevice& source : sources) {
        EXPECT_EQ(source.direction, Capture);
        EXPECT_EQ(source.kind, "pulse-source");
    }
    EXPECT_TRUE(parse_pactl_short_list("", "pulse").empty());
}

TEST(DropMonitorSources, OnlyWhenMonitorsAreNotWanted)
{
    const auto sources = parse_pactl_short_list(fixture("pactl-sources-short.txt"), "pulse-source");
    EXPECT_EQ(device_names(drop_monitor_sources(sources, false)), (std::vector<std::string>{"zd_mic"}));
    EXPECT_EQ(device_names(drop_monitor_sources(sources, true)), device_names(sources));

    // Only names ending in ".monitor" are dropped. A source keeps its place when "monitor" appears
    // elsewhere in its name or in another case.
    const auto named = parse_pactl_short_list("1 studio_monitor_mic\n2 usb.monitor.in\n3 Monitor-Headset\n"
                                              "4 alsa_output.hdmi.monitor\n",
                                              "pulse-source");
    EXPECT_EQ(device_names(drop_monitor_sources(named, false)),
              (std::vector<std::string>{"studio_monitor_mic", "usb.monitor.in", "Monitor-Headset"}));
}

TEST(MarkDefaultDevice, ExactNameOnly)
{
    auto sinks = parse_pactl_short_list(fixture("pactl-sinks-short.txt"), "pulse");
    sinks[0].is_default = true;
    // Marking sets the flag on the device with the exact name and clears it on every other device,
    // so a stale default is removed.
    mark_default_device(sinks, "zd_sink_b");
    EXPECT_FALSE(sinks[0].is_default);
    EXPECT_TRUE(sinks[1].is_default);
    // A prefix, a different case and the empty name match no device, so all flags end up cleared.
    for (const char* other : {"zd_sink", "ZD_SINK_B", ""}) {
        mark_default_device(sinks, other);
        EXPECT_FALSE(sinks[0].is_default || sinks[1].is_default) << other;
    }
}

TEST(PercentText, Cases)
{
    const struct {
        double level;
        const char* text;
    } cases[] = {
        {0.5, "50%"}, {1.3, "100%"}, {-1.0, "0%"}, {0.004, "0%"}, {0.005, "1%"}, {0.125, "13%"},
        {1.0, "100%"},
    };
    // The cases show rounding half up to a whole percent, clamped to 0–100: 0.005 gives 1%, 0.004
    // gives 0%, 0.125 gives 13%, and 1.3 gives 100%.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(percent_text(c.level), c.text);
    }
}

TEST(ParsePactlVolume, Answers)
{
    const struct {
        const char* name;
        std::string text;
        bool found;
        double left, right, level;
    } cases[] = {
        {"stereo", fixture("pactl-sink-volume-stereo.txt"), true, 1.0, 0.5, 0.75},
        {"mono", fixture("pactl-source-volume-mono.txt"), true, 0.4, 0.4, 0.4},
        {"blank-separated numbers read as one", "65536 100%", true, 1.0, 1.0, 1.0},
        {"third channel counts for the mean", "a 30% b 60% c 90%", true, 0.3, 0.6, 0.6},
        {"no number before the sign", "x%", true, 0.0, 0.0, 0.0},
        {"huge number", "99999999999999999999999%", true, 1.0, 1.0, 1.0},
        {"no percentage", "Connection failure: Connection refused\n", false, 0.0, 0.0, 0.0},
        {"empty", "", false, 0.0, 0.0, 0.0},
    };
    // Each "N%" value is one channel: left is the first, right is the second, and level is the
    // mean of all of them, so 30, 60 and 90 give 0.6. Digits and blanks before the sign are read
    // as one number, so "65536 100%" and the huge number both clamp to 1.0. A sign with no digits
    // before it counts as 0, and text without any percent sign is not found.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MixerReading reading = parse_pactl_volume(c.text);
        EXPECT_EQ(reading.found, c.found);
        EXPECT_DOUBLE_EQ(reading.left, c.left);
        EXPECT_DOUBLE_EQ(reading.right, c.right);
        EXPECT_DOUBLE_EQ(reading.level, c.level);
        // A found reading is tagged "pactl", and one that is not found keeps an empty source.
        EXPECT_EQ(reading.source, c.found ? "pactl" : "");
        EXPECT_FALSE(reading.muted);
    }
}

TEST(ParsePactlVolume, TakesTheMuteStateFromTheSameText)
{
    // A Mute line inside the volume text also sets muted on the reading.
    const MixerReading reading = parse_pactl_volume("Mute: yes\nVolume: mono: 32768 / 50%\n");
    EXPECT_TRUE(reading.found);
    EXPECT_TRUE(reading.muted);
}

TEST(ParsePactlMute, Answers)
{
    const struct {
        const char* name;
        std::string text;
        bool found;
        bool muted;
    } cases[] = {
        {"no", fixture("pactl-mute-no.txt"), true, false},
        {"yes", fixture("pactl-mute-yes.txt"), true, true},
        {"upper case true", "MUTE: TRUE", true, true},
        {"false", "mute false", true, false},
        {"answer only before the word", "yes, Mute:", false, true},
        {"no answer word", "Mute: maybe", false, true},
        {"no mute word", "Volume: 50%", false, true},
    };
    // The word "mute" is matched in any case and must come before yes, no, true or false. With no
    // answer word after it, the function returns false and leaves muted as it was, which is true
    // here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool muted = true;
        EXPECT_EQ(parse_pactl_mute(c.text, muted), c.found);
        EXPECT_EQ(muted, c.muted);
    }
}

TEST(RunPactl, Outcomes)
{
    // Success returns an empty message. A failure passes pactl's output on when there is any;
    // otherwise the message is "pactl failed", whether the client printed nothing, never started,
    // or ended with status -1.
    const test::CommandOutcome cases[] = {
        {"success drops the output", true, 0, "done\n", true, ""},
        {"failure passes the output on", true, 1, "Failure: No such entity\n", false,
         "Failure: No such entity\n"},
        {"silent failure", true, 1, "", false, "pactl failed"},
        {"not started", false, -1, "", false, "pactl failed"},
        {"killed", true, -1, "", false, "pactl failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> seen;
        test::ScopedSystemHooks hooks(test::answering(c, seen));
        const AudioResult result = run_pactl(AudioBackendOptions{}.set_pactl("/opt/bin/pactl"),
                                             {"set-default-sink", "zd_sink_b"});
        // The pactl path from the options becomes argv[0], followed by the given arguments
        // unchanged.
        EXPECT_EQ(seen, (std::vector<std::string>{"/opt/bin/pactl", "set-default-sink", "zd_sink_b"}));
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.message, c.message);
    }
}

// The real runner: a client that is not there fails with its exit status.
TEST(RunPactl, MissingClient)
{
    const AudioResult result =
        run_pactl(AudioBackendOptions{}.set_pactl("/nonexistent/pactl"), {"info"});
    // The client path does not exist, so the run fails with no text to pass on and the fallback
    // message is used.
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "pactl failed");
}

}  // namespace
}  // namespace zd_audio
