/*
 * Tests the FreeBSD sndstat parsing and its helpers. parse_sndstat is run against recorded fixture
 * listings and single lines, and parse_direction, classify_device_kind, format_device_label and
 * filter_by_direction are checked through tables of cases. scan_sndstat_devices, read_sysctl_text
 * and set_default_unit run against fake system hooks, which ScopedSystemHooks installs for one
 * test body or loop pass only, so every later test sees the built-in hooks again. Each table loop
 * wraps its checks in SCOPED_TRACE so that a failure names its case.
 */
#include "shell/audio/sndstat.hpp"

#include "shell/audio/tests/audio_fixture.hpp"
#include "shell/audio/tests/fake_freebsd.hpp"
#include "shell/audio/tests/scoped_system_hooks.hpp"
#include "shell/audio/text_lines.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

namespace zd_audio {
namespace {

// Separator placed between the parts of a device label; expected labels below are built by joining
// around it.
const std::string kDot = "\xC2\xB7";

using test::fixture;

using test::FakeFreeBSD;

// One device's expected fields; direction takes the Both, Playback and Capture constants.
struct Expected {
    std::string name;
    std::string path;
    std::string label;
    int direction;
    bool is_default;
    std::string kind;
};

// ASSERT_EQ leaves this helper when the counts differ, before any index could run past either
// vector. usable and jack are not in Expected: every parsed device must be usable and have jack
// -1.
void expect_devices(const std::vector<AudioDevice>& devices, const std::vector<Expected>& expected)
{
    ASSERT_EQ(devices.size(), expected.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(devices[i].name, expected[i].name);
        EXPECT_EQ(devices[i].path, expected[i].path);
        EXPECT_EQ(devices[i].label, expected[i].label);
        EXPECT_EQ(devices[i].direction, expected[i].direction);
        EXPECT_EQ(devices[i].is_default, expected[i].is_default);
        EXPECT_EQ(devices[i].kind, expected[i].kind);
        EXPECT_TRUE(devices[i].usable);
        EXPECT_EQ(devices[i].jack, -1);
    }
}

// The userspace-only listing yields no devices, and the sections listing yields only pcm1. Parsing
// alone marks every device path_ok; node checks happen only in scan_sndstat_devices.
TEST(ParseSndstat, RecordedListings)
{
    const struct {
        const char* file;
        std::vector<Expected> expected;
    } cases[] = {
        {"sndstat-desktop.txt",
         {
             {"pcm0", "/dev/dsp0", "Realtek ALC892 (Analog) " + kDot + " pcm0 " + kDot + " default",
              Both, true, "analog"},
             {"pcm1", "/dev/dsp1", "Realtek ALC892 (Rear Digital) " + kDot + " pcm1", Playback, false,
              "digital"},
             {"pcm2", "/dev/dsp2", "HDMI " + kDot + " pcm2 (NVIDIA)", Playback, false, "hdmi"},
             {"pcm3", "/dev/dsp3", "USB audio " + kDot + " pcm3", Capture, false, "usb"},
         }},
        {"sndstat-verbose.txt",
         {
             {"pcm0", "/dev/dsp0", "Realtek ALC892 (Analog) " + kDot + " pcm0 " + kDot + " default",
              Both, true, "analog"},
             {"pcm1", "/dev/dsp1", "Realtek ALC892 (Rear Digital) " + kDot + " pcm1", Playback, false,
              "digital"},
             {"pcm2", "/dev/dsp2", "ESI U24XL " + kDot + " pcm2", Both, false, "usb"},
             {"pcm3", "/dev/dsp3", "Blue Yeti " + kDot + " pcm3", Capture, false, "usb"},
         }},
        {"sndstat-userspace-only.txt", {}},
        {"sndstat-sections.txt",
         {{"pcm1", "/dev/dsp1", "Codec Y (Front Analog) " + kDot + " pcm1", Both, false, "analog"}}},
        {"sndstat-odd-lines.txt",
         {
             {"pcm0", "/dev/dsp0", "Codec X (Analog) " + kDot + " pcm0 " + kDot + " default", Both,
              true, "analog"},
             {"pcm4", "/dev/dsp4", "Conexant (Analog 2.0+HP/2.0) " + kDot + " pcm4", Playback, false,
              "analog"},
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto devices = parse_sndstat(fixture(c.file));
        expect_devices(devices, c.expected);
        // Checked separately because path_ok is not a field of Expected.
        for (const AudioDevice& device : devices)
            EXPECT_TRUE(device.path_ok);
    }
}

TEST(ParseSndstat, EmptyTextGivesNoDevices)
{
    EXPECT_TRUE(parse_sndstat("").empty());
}

// With no description the label falls back to the bare name, the kind to analog, and the path to
// /dev/dsp plus the unit number, here 6.
TEST(ParseSndstat, NameWithoutDescriptionIsClassifiedAndLabelledByName)
{
    const auto devices = parse_sndstat("pcm6: (play/rec)\n");
    expect_devices(devices, {{"pcm6", "/dev/dsp6", "pcm6", Both, false, "analog"}});
}

// Matching is case sensitive, so "(PLAY/REC)" counts as Playback. Empty text and the counted form
// with zero play and zero record channels also give Playback. In the counted form, nonzero play
// and record counts give Both, and a record count alone gives Capture.
TEST(ParseDirection, Cases)
{
    const struct {
        const char* caps;
        int expected;
    } cases[] = {
        {"(play/rec)", Both}, {"(rec/play)", Both}, {"(rec)", Capture}, {"(play)", Playback},
        {"", Playback},       {"(PLAY/REC)", Playback},
        {"(1p:0v/1r:0v)", Both}, {"(1p:1v/1r:1v)", Both}, {"(12p:0v/10r:0v)", Both},
        {"(0p:0v/1r:0v)", Capture}, {"(2p:2v/0r:0v)", Playback}, {"(0p:0v/0r:0v)", Playback},
        {"(1p:1v/1r:1v channels duplex default)", Both},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caps);
        EXPECT_EQ(parse_direction(c.caps), c.expected);
    }
}

// "USB Audio (digital)" gives usb, so usb wins over digital. "SPDIF" counts as digital but
// "S/PDIF" does not. Microphone and webcam names count as usb, and text that matches nothing,
// including empty text, gives analog.
TEST(ClassifyDeviceKind, Cases)
{
    const struct {
        const char* text;
        const char* kind;
    } cases[] = {
        {"Intel Kaby Lake (HDMI/DP 8ch)", "hdmi"},
        {"nVidia GF119", "hdmi"},
        {"USB Audio (digital)", "usb"},
        {"uaudio0", "usb"},
        {"Blue Microphones Snowball", "usb"},
        {"Logitech Webcam C270", "usb"},
        {"Realtek ALC892 (Rear Digital)", "digital"},
        {"Realtek SPDIF out", "digital"},
        {"Realtek (S/PDIF)", "analog"},
        {"Realtek ALC892 (Analog)", "analog"},
        {"", "analog"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(classify_device_kind(c.text), c.kind);
    }
}

// HDMI labels begin "HDMI", then pcmN, then "nid " and the location with any "nid=" stripped
// ("slot 4" gives "nid slot 4"). A known vendor follows in parentheses, with ATI Radeon shown as
// AMD; a description with no known vendor is appended after another separator instead. Other kinds
// show the description, then pcmN, and ignore the location. An empty description leaves just
// "pcm12".
TEST(FormatDeviceLabel, Cases)
{
    const struct {
        int unit;
        const char* description;
        const char* kind;
        const char* location;
        std::string expected;
    } cases[] = {
        {2, "NVIDIA (0x0083)", "hdmi", "nid=3", "HDMI " + kDot + " pcm2 " + kDot + " nid 3 (NVIDIA)"},
        {2, "ATI Radeon HDMI", "hdmi", "", "HDMI " + kDot + " pcm2 (AMD)"},
        {2, "AMD Navi", "hdmi", "slot 4", "HDMI " + kDot + " pcm2 " + kDot + " nid slot 4 (AMD)"},
        {1, "Intel Kaby Lake", "hdmi", "nid=5", "HDMI " + kDot + " pcm1 " + kDot + " nid 5 (Intel)"},
        {2, "Generic HDMI", "hdmi", "nid=3",
         "HDMI " + kDot + " pcm2 " + kDot + " nid 3 " + kDot + " Generic HDMI"},
        {2, "", "hdmi", "", "HDMI " + kDot + " pcm2"},
        {0, "Codec X (Analog)", "analog", "nid=9", "Codec X (Analog) " + kDot + " pcm0"},
        {12, "", "usb", "", "pcm12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(format_device_label(c.unit, c.description, c.kind, c.location), c.expected);
    }
}

// Direction 0 selects playback and 1 selects capture. The Both device pcm0 appears in both lists,
// and listing order is kept.
TEST(FilterByDirection, BothDevicesAppearInEitherList)
{
    const auto devices = parse_sndstat(fixture("sndstat-desktop.txt"));
    const auto names = [](const std::vector<AudioDevice>& list) {
        std::vector<std::string> result;
        for (const AudioDevice& device : list)
            result.push_back(device.name);
        return result;
    };
    EXPECT_EQ(names(filter_by_direction(devices, 0)),
              (std::vector<std::string>{"pcm0", "pcm1", "pcm2"}));
    EXPECT_EQ(names(filter_by_direction(devices, 1)), (std::vector<std::string>{"pcm0", "pcm3"}));
}

TEST(ScanSndstatDevices, RelabelsHdmiFromSysctlsAndChecksNodes)
{
    // The fake serves the sndstat text, answers sysctl from a fixture, and reports only /dev/dsp0
    // and /dev/dsp2 as existing nodes.
    FakeFreeBSD system(fixture("sndstat-desktop.txt"), "sysctl-desktop.txt", {"/dev/dsp0", "/dev/dsp2"});
    test::ScopedSystemHooks hooks(system.hooks());

    const auto devices = scan_sndstat_devices();
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[2].label, "HDMI " + kDot + " pcm2 " + kDot + " nid 3 (NVIDIA)");
    EXPECT_EQ(devices[0].label, "Realtek ALC892 (Analog) " + kDot + " pcm0 " + kDot + " default");
    EXPECT_TRUE(devices[0].path_ok);
    // path_ok follows the fake's node set, not the parsed listing.
    EXPECT_FALSE(devices[1].path_ok);
    EXPECT_TRUE(devices[2].path_ok);
    EXPECT_FALSE(devices[3].path_ok);
    // Only the HDMI unit pcm2 is looked up, and its location is read before its description.
    EXPECT_EQ(system.calls, (std::vector<std::vector<std::string>>{
                                {"sysctl", "-n", "dev.pcm.2.%location"},
                                {"sysctl", "-n", "dev.pcm.2.%desc"},
                            }));
}

// When the sysctl lookups for an HDMI unit give nothing, the label keeps the "default" mark from
// the listing and has no nid or vendor part.
TEST(ScanSndstatDevices, HdmiUnitWhoseSysctlsFail)
{
    FakeFreeBSD system("pcm5: <NVIDIA (HDMI)> (play) default\n", "sysctl-desktop.txt", {});
    test::ScopedSystemHooks hooks(system.hooks());
    const auto devices = scan_sndstat_devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].label, "HDMI " + kDot + " pcm5 " + kDot + " default");
}

TEST(ScanSndstatDevices, MissingFileGivesNoDevices)
{
    // Empty sndstat content yields an empty device list.
    FakeFreeBSD system("", "sysctl-desktop.txt", {});
    test::ScopedSystemHooks hooks(system.hooks());
    EXPECT_TRUE(scan_sndstat_devices().empty());
}

// Trailing line endings are removed from sysctl output, and a name that gives no answer reads as
// an empty string.
TEST(ReadSysctlText, TrimsOrGivesEmpty)
{
    FakeFreeBSD system("", "sysctl-desktop.txt", {});
    test::ScopedSystemHooks hooks(system.hooks());
    EXPECT_EQ(read_sysctl_text("hw.snd.default_unit"), "0");
    EXPECT_EQ(read_sysctl_text("dev.pcm.9.%desc"), "");
}

// The command is always "sysctl hw.snd.default_unit=3". ok requires that the tool started and
// exited 0. The message is the tool's output, or "sysctl failed" when that output is empty,
// whether the tool exited 1 silently or never started.
TEST(SetDefaultUnit, Outcomes)
{
    const test::CommandOutcome cases[] = {
        {"accepted", true, 0, "hw.snd.default_unit: 0 -> 3\n", true, "hw.snd.default_unit: 0 -> 3\n"},
        {"rejected", true, 1, "sysctl: hw.snd.default_unit=3: Invalid argument\n", false,
         "sysctl: hw.snd.default_unit=3: Invalid argument\n"},
        {"failed silently", true, 1, "", false, "sysctl failed"},
        {"not started", false, -1, "", false, "sysctl failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> seen;
        // answering captures c and seen by reference; both live until after the hooks object is
        // destroyed at the end of the pass.
        test::ScopedSystemHooks hooks(test::answering(c, seen));
        const AudioResult result = set_default_unit(3);
        EXPECT_EQ(seen, (std::vector<std::string>{"sysctl", "hw.snd.default_unit=3"}));
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.message, c.message);
    }
}

}  // namespace
}  // namespace zd_audio
