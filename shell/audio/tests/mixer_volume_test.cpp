/*
 * Tests the mixer-based volume code, from parsing the mixer's text in its several formats up to
 * running mixer commands that read and set a control. ScriptedMixer replaces the command runner
 * through SystemHooks with a queue of recorded answers and records every argv. Each test can
 * therefore check both the result and the exact commands tried, in order. The setting tests show
 * how one command syntax falls back to the next until a run succeeds.
 */
#include "shell/audio/mixer_volume.hpp"

#include "shell/audio/tests/audio_fixture.hpp"
#include "shell/audio/tests/scoped_system_hooks.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace zd_audio {
namespace {

using test::fixture;

// One scripted run: the exit status and the printed text that the fake mixer gives back.
struct Answer {
    int status = 0;
    std::string output;
};

// A mixer that gives its recorded answers in turn and fails once they run out.
class ScriptedMixer {
public:
    explicit ScriptedMixer(std::deque<Answer> answers) : answers_(std::move(answers)) {}

    // The runner lambda captures this, so the ScriptedMixer must outlive the hooks it hands out.
    // Each test declares the mixer before its ScopedSystemHooks, so the hooks are destroyed first.
    SystemHooks hooks()
    {
        SystemHooks hooks;
        hooks.run_command = [this](const std::vector<std::string>& argv, std::string& output, int& status) {
            calls.push_back(argv);
            // Once the queue is empty, every further run fails with status 1 and a "mixer:" error
            // line. A test that supplies too few answers therefore sees extra failed attempts in
            // calls, not a crash.
            if (answers_.empty()) {
                output = "mixer: no such control\n";
                status = 1;
                // Returning true means the command started, so only the status and output carry
                // the failure.
                return true;
            }
            output = answers_.front().output;
            status = answers_.front().status;
            answers_.pop_front();
            return true;
        };
        return hooks;
    }

    // Holds every argv in call order, including runs made after the answers ran out.
    std::vector<std::vector<std::string>> calls;

private:
    std::deque<Answer> answers_;
};

TEST(ParseMixerOutput, ReadingsOfTheAskedControl)
{
    struct Case {
        const char* name;
        std::string text;
        std::string control;
        bool found;
        double level;
        bool muted;
    };
    // A level is the mean of its two channels, so 0.60:0.40 gives 0.5. Whole numbers are
    // percentages in the sentence and short forms, so 1:1 reads as 0.01, while the "=" listing
    // form reads 1:1 as fractions, 1.0. Mute comes from a ".mute" value of exactly "1" or "on", or
    // from a "mute" word in a listing line. For the asked control a later line overrides an
    // earlier one. When that control is absent, the first pcm reading stands in, and other unknown
    // keys give nothing.
    const Case cases[] = {
        {"volume then mute", "vol.volume=0.60:0.40\nvol.mute=1\n", "vol", true, 0.5, true},
        {"mute then volume", "vol.mute=1\nvol.volume=0.60:0.40\n", "vol", true, 0.5, true},
        {"listing line", "    vol       =   0.85:0.85     pbk\n", "vol", true, 0.85, false},
        {"listing line muted", "    vol       =   0.85:0.85     pbk mute\n", "vol", true, 0.85, true},
        {"mute value with a trailing blank", "vol.volume=0.5\nvol.mute=1 \n", "vol", true, 0.5, false},
        {"mute words", "vol.mute=on\n", "vol", true, 0.0, true},
        {"mute compared as is", "vol.mute=ON\n", "vol", true, 0.0, false},
        {"sentence", "Mixer vol      is currently set to    75:75\n", "vol", true, 0.75, false},
        {"sentence at one percent", "Mixer rec      is currently set to   1:1\n", "rec", true, 0.01, false},
        {"older short form", "vol  100:100\nrec  1:1\n", "rec", true, 0.01, false},
        {"older short form, full", "vol  100:100\n", "vol", true, 1.0, false},
        {"fraction form at one", "    rec       = 1:1     pbk\n", "rec", true, 1.0, false},
        {"summary", "Volume: 40:60\n", "volume", true, 0.5, false},
        {"later level wins", "vol = 0.2:0.2\nvol = 0.8:0.8\n", "vol", true, 0.8, false},
        {"only pcm readings", "pcm = 0.3:0.3\npcm = 0.9:0.9\n", "vol", true, 0.3, false},
        {"unknown keys give nothing", "speaker = 0.3:0.3\nline = 1:1\n", "vol", false, 0.0, false},
        {"unreadable numbers", "vol = high\nMixer vol is currently set to loud\n", "vol", false, 0.0, false},
        {"numbered control", "vol1.volume=0.4\n", "vol", true, 0.4, false},
        {"empty text", "", "vol", false, 0.0, false},
    };
    for (const Case& c : cases) {
        const MixerReading reading = parse_mixer_output(c.text, c.control);
        EXPECT_EQ(reading.found, c.found) << c.name;
        EXPECT_DOUBLE_EQ(reading.level, c.level) << c.name;
        EXPECT_EQ(reading.muted, c.muted) << c.name;
    }
}

TEST(ParseLevelPair, FractionsAndPercentages)
{
    struct Case {
        const char* text;
        bool ok;
        double left;
        double right;
    };
    // A pair is read as fractions unless either side exceeds 1, in which case both are
    // percentages: 150:50 gives 1.0 and 0.5 after clamping, and 0.5:2 gives 0.005 and 0.02.
    // Results are clamped to [0, 1], and a lone value fills both sides. An unreadable right side
    // copies the left, so " 0.6:x" gives 0.6 twice. An unreadable left side makes the call fail.
    const Case cases[] = {
        {"0.75:0.75", true, 0.75, 0.75}, {"75:75", true, 0.75, 0.75}, {"75", true, 0.75, 0.75},
        {"0.5:1.0", true, 0.5, 1.0},     {"0.5:2", true, 0.005, 0.02}, {"150:50", true, 1.0, 0.5},
        {"-0.3:0.4", true, 0.0, 0.4},    {" 0.6:x", true, 0.6, 0.6},   {"x:0.5", false, -1.0, -1.0},
        {"", false, -1.0, -1.0},
        // One sign at most, right before the digits; text after a number
        // is not read.
        {"+6", true, 0.06, 0.06},        {"+0.5:-0.5", true, 0.5, 0.0}, {"+-6", false, -1.0, -1.0},
        {"-+6", false, -1.0, -1.0},      {"--6", false, -1.0, -1.0},    {"++6", false, -1.0, -1.0},
        {"+ 6", false, -1.0, -1.0},      {"- 6", false, -1.0, -1.0},    {"+", false, -1.0, -1.0},
        {"-", false, -1.0, -1.0},        {"6-", true, 0.06, 0.06},      {"50:+-6", true, 0.5, 0.5},
        {"50:--6", true, 0.5, 0.5},      {"50:+ 6", true, 0.5, 0.5},
    };
    for (const Case& c : cases) {
        // The outputs start at -1 so that the failing cases can show the outputs are left
        // untouched.
        double left = -1.0;
        double right = -1.0;
        EXPECT_EQ(parse_level_pair(c.text, left, right), c.ok) << c.text;
        EXPECT_DOUBLE_EQ(left, c.left) << c.text;
        EXPECT_DOUBLE_EQ(right, c.right) << c.text;
    }
}

TEST(MixerControlMatches, NamesOfOneControl)
{
    struct Case {
        const char* name;
        const char* control;
        bool matches;
    };
    // A name matches when it equals the control or continues after it with digits, a dot suffix,
    // or both. "volume" does not match "vol", the comparison is case-sensitive, and an empty
    // control matches any name.
    const Case cases[] = {
        {"vol", "vol", true},        {"vol.volume", "vol", true}, {"vol.mute", "vol", true},
        {"vol1", "vol", true},       {"vol12.mute", "vol", true}, {"anything", "", true},
        {"volume", "vol", false},    {"pcm", "vol", false},       {"rec", "mic", false},
        {"VOL", "vol", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mixer_control_matches(c.name, c.control), c.matches) << c.name << " / " << c.control;
}

TEST(MixerArgv, DeviceOnlyWhenGiven)
{
    // "-f" and the device are added only for a non-empty device, and they come before the control
    // arguments, as the calls in SetMixerMuted show.
    EXPECT_EQ(mixer_argv("", {"vol", "50:50"}), (std::vector<std::string>{"mixer", "vol", "50:50"}));
    EXPECT_EQ(mixer_argv("/dev/mixer1", {}), (std::vector<std::string>{"mixer", "-f", "/dev/mixer1"}));
}

TEST(MixerSucceeded, StatusAndErrorLines)
{
    // A run succeeds only if it started, exited with 0, and printed no line beginning with
    // "mixer:" on any line. A device header that merely contains "mixer:" after other text does
    // not count as an error.
    EXPECT_TRUE(mixer_succeeded(true, 0, "vol.volume: 0.5 -> 0.7\n"));
    EXPECT_FALSE(mixer_succeeded(false, 0, ""));
    EXPECT_FALSE(mixer_succeeded(true, 1, ""));
    EXPECT_FALSE(mixer_succeeded(true, 0, "ok\nmixer: unknown control\n"));
    EXPECT_TRUE(mixer_succeeded(true, 0, "pcm0:mixer: <HDA> (default)\n"));
}

TEST(ReadMixerVolume, RecordedListings)
{
    struct Case {
        const char* fixture;
        const char* control;
        bool ok;
        double level;
        bool muted;
    };
    const Case cases[] = {
        {"mixer-listing-desktop.txt", "vol", true, 0.85, false},
        {"mixer-listing-desktop.txt", "rec", true, 0.37, false},
        {"mixer-listing-desktop.txt", "mic", true, 0.5, false},
        {"mixer-listing-playback-only.txt", "vol", true, 0.5, true},
        {"mixer-listing-sentences.txt", "rec", true, 0.2, false},
        {"mixer-listing-sentences.txt", "pcm", true, 1.0, false},
    };
    for (const Case& c : cases) {
        // One answer holds the recorded listing. The single expected call shows that a read takes
        // one mixer run, with the device passed through -f.
        ScriptedMixer mixer({{0, fixture(c.fixture)}});
        test::ScopedSystemHooks scoped(mixer.hooks());
        const VolumeState state = read_mixer_volume(c.control, "/dev/mixer0");
        EXPECT_EQ(state.ok, c.ok) << c.fixture << " " << c.control;
        EXPECT_DOUBLE_EQ(state.level, c.level) << c.fixture << " " << c.control;
        EXPECT_EQ(state.muted, c.muted) << c.fixture << " " << c.control;
        EXPECT_EQ(mixer.calls, (std::vector<std::vector<std::string>>{{"mixer", "-f", "/dev/mixer0"}}));
    }
}

TEST(ReadMixerVolume, FailedRunIsNotOk)
{
    // A good listing that comes with status 1 still fails, and the level stays at 0.
    ScriptedMixer mixer({{1, fixture("mixer-listing-desktop.txt")}});
    test::ScopedSystemHooks scoped(mixer.hooks());
    const VolumeState state = read_mixer_volume("vol", "");
    EXPECT_FALSE(state.ok);
    EXPECT_DOUBLE_EQ(state.level, 0.0);
    // With an empty device the command is just "mixer".
    EXPECT_EQ(mixer.calls, (std::vector<std::vector<std::string>>{{"mixer"}}));
}

// A listing without the asked control: the plain query reports the first
// control's level, the control query reports nothing rather than the output
// level as an input level.
TEST(ReadMixerVolume, AbsentControl)
{
    const std::string listing = fixture("mixer-listing-playback-only.txt");
    {
        ScriptedMixer mixer({{0, listing}});
        test::ScopedSystemHooks scoped(mixer.hooks());
        EXPECT_TRUE(read_mixer_volume("rec", "").ok);
    }
    for (const char* control : {"rec", "mic"}) {
        ScriptedMixer mixer({{0, listing}});
        test::ScopedSystemHooks scoped(mixer.hooks());
        // The control query on a listing without that control gives a not-ok state, with level 0
        // and unmuted.
        const VolumeState state = read_mixer_control_volume(control, "");
        EXPECT_FALSE(state.ok) << control;
        EXPECT_FALSE(state.muted) << control;
        EXPECT_DOUBLE_EQ(state.level, 0.0) << control;
    }
    // The desktop listing does have rec, so the control query reads its 0.37.
    ScriptedMixer mixer({{0, fixture("mixer-listing-desktop.txt")}});
    test::ScopedSystemHooks scoped(mixer.hooks());
    const VolumeState rec = read_mixer_control_volume("rec", "");
    EXPECT_TRUE(rec.ok);
    EXPECT_DOUBLE_EQ(rec.level, 0.37);
}

TEST(SetMixerVolume, SyntaxesInTurn)
{
    struct Case {
        const char* name;
        double level;
        std::deque<Answer> answers;
        bool ok;
        std::string message;
        std::vector<std::vector<std::string>> calls;
    };
    // The first try writes control.volume= with the level clamped to [0, 1] and printed with six
    // decimals. A run that exits with 0 but prints a "mixer:" line also counts as failed. If the
    // first try fails, the second gives a percentage pair rounded to whole numbers, so 0.125
    // becomes 13:13. If both fail, the message is the last run's output, or "mixer failed" when
    // that output is empty.
    const Case cases[] = {
        {"first syntax", 0.75, {{0, ""}}, true, "", {{"mixer", "vol.volume=0.750000"}}},
        {"above one, second syntax",
         1.7,
         {{1, "bad"}, {0, ""}},
         true,
         "",
         {{"mixer", "vol.volume=1.000000"}, {"mixer", "vol", "100:100"}}},
        {"below zero, both fail",
         -0.2,
         {{1, ""}, {2, "mixer: no vol\n"}},
         false,
         "mixer: no vol\n",
         {{"mixer", "vol.volume=0.000000"}, {"mixer", "vol", "0:0"}}},
        {"error line with status 0, no output at last",
         0.125,
         {{0, "mixer: unknown control\n"}, {1, ""}},
         false,
         "mixer failed",
         {{"mixer", "vol.volume=0.125000"}, {"mixer", "vol", "13:13"}}},
    };
    for (const Case& c : cases) {
        ScriptedMixer mixer(c.answers);
        test::ScopedSystemHooks scoped(mixer.hooks());
        const AudioResult result = set_mixer_volume("vol", "", c.level);
        EXPECT_EQ(result.ok, c.ok) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
        EXPECT_EQ(mixer.calls, c.calls) << c.name;
    }
}

TEST(SetMixerMuted, SyntaxesInTurn)
{
    // Muting tries three syntaxes in order and stops at the first success: key=on, then key=1,
    // then key and on as separate arguments. Unmuting uses off and 0 in their place.
    const std::vector<std::vector<std::string>> all_mute = {{"mixer", "-f", "/dev/mixer2", "vol.mute=on"},
                                                            {"mixer", "-f", "/dev/mixer2", "vol.mute=1"},
                                                            {"mixer", "-f", "/dev/mixer2", "vol.mute", "on"}};
    {
        // Only the third syntax succeeds, so all three commands are run.
        ScriptedMixer mixer({{1, ""}, {1, ""}, {0, ""}});
        test::ScopedSystemHooks scoped(mixer.hooks());
        const AudioResult result = set_mixer_muted("vol", true, "/dev/mixer2");
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(mixer.calls, all_mute);
    }
    {
        // All three runs fail, and the result carries the fixed "mixer mute failed" message.
        ScriptedMixer mixer({{1, ""}, {1, "x"}, {1, ""}});
        test::ScopedSystemHooks scoped(mixer.hooks());
        const AudioResult result = set_mixer_muted("vol", true, "/dev/mixer2");
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, "mixer mute failed");
    }
    // The second syntax succeeds, so the third is never tried.
    ScriptedMixer mixer({{1, ""}, {0, ""}});
    test::ScopedSystemHooks scoped(mixer.hooks());
    EXPECT_TRUE(set_mixer_muted("rec", false, "").ok);
    EXPECT_EQ(mixer.calls, (std::vector<std::vector<std::string>>{{"mixer", "rec.mute=off"}, {"mixer", "rec.mute=0"}}));
}

}  // namespace
}  // namespace zd_audio
