/*
 * Tests the audio presence queries. Device list, presence and default unit are read from fixture
 * files through the presence hooks, which read the files afresh at every query, so a test installs
 * hooks once and rewrites files between cases. read_sndstat_text is driven through replaced
 * platform sources to show when the status text passes through and when it is rebuilt from
 * per-unit sysctls. The pure helpers are tested without hooks.
 */
#include "device-hooks/audio_presence.hpp"
#include "device-hooks/platform_sources.hpp"
#include "device-hooks/presence_hooks.hpp"
#include "device-hooks/tests/presence_test_support.hpp"
#include "device-hooks/tests/test_support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using zd_test::PresenceTest;
using zd_test::TempDir;
using zd_test::write_file;

namespace {

using Paths = std::vector<std::string>;

class AudioPresenceTest : public PresenceTest {};

TEST_F(AudioPresenceTest, DevicesOfTheRecordedLaptop)
{
    ASSERT_TRUE(zd_shell::install_fixture_hooks(fixture_dir("presence-laptop")));
    EXPECT_TRUE(zd_shell::presence_available());
    EXPECT_TRUE(zd_shell::audio_present());
    const auto devices = zd_shell::audio_devices();
    ASSERT_EQ(devices.size(), 2u);  // the userspace device is not a sound unit
    EXPECT_EQ(devices[0].path, "/dev/dsp0");
    EXPECT_EQ(devices[1].path, "/dev/dsp1");
    EXPECT_TRUE(devices[1].is_default);
    EXPECT_EQ(devices[1].kind, "hdmi");

    // Starting at true shows that the call writes false rather than leaving the flag alone; a null
    // pointer is then accepted and the unit still returned.
    bool auto_switch = true;
    EXPECT_EQ(zd_shell::default_audio_unit(&auto_switch), 1);
    EXPECT_FALSE(auto_switch);
    EXPECT_EQ(zd_shell::default_audio_unit(nullptr), 1);
}

TEST_F(AudioPresenceTest, DefaultUnitAndAutomaticSwitch)
{
    struct Case {
        const char* sysctl;
        int unit;
        bool auto_switch;
    };
    // Read across the cases: a missing default_unit gives -1, a missing default_auto leaves
    // switching on, and only 0 turns it off, since 2 counts as on.
    const std::vector<Case> cases = {
        {"hw.snd.default_unit=2\nhw.snd.default_auto=0\n", 2, false},
        {"hw.snd.default_unit=2\n", 2, true},
        {"hw.snd.default_unit=2\nhw.snd.default_auto=2\n", 2, true},
        {"hw.snd.default_auto=0\n", -1, false},
        {"", -1, true},
    };
    TempDir dir;
    ASSERT_TRUE(zd_shell::install_fixture_hooks(dir.path()));
    for (const Case& c : cases) {
        write_file(dir / "sysctl", c.sysctl);
        // Each flag starts opposite its expectation, so every case proves it was written, even the
        // empty file whose unit is -1.
        bool auto_switch = !c.auto_switch;
        EXPECT_EQ(zd_shell::default_audio_unit(&auto_switch), c.unit) << c.sysctl;
        EXPECT_EQ(auto_switch, c.auto_switch) << c.sysctl;
    }
}

TEST_F(AudioPresenceTest, EmptyOrUserspaceOnlyStatusHasNoDevices)
{
    TempDir dir;
    ASSERT_TRUE(zd_shell::install_fixture_hooks(dir.path()));
    EXPECT_FALSE(zd_shell::audio_present());
    EXPECT_TRUE(zd_shell::audio_devices().empty());
    // Only units under the plain heading count: a pcm line listed from userspace does not, one
    // under Installed devices does.
    EXPECT_FALSE(zd_shell::sndstat_has_devices(
        "Installed devices from userspace:\npcm7: <Virtual OSS> (play/rec)\n"));
    EXPECT_TRUE(zd_shell::sndstat_has_devices("Installed devices:\npcm3: <USB audio> (rec)\n"));
}

// Without hooks: the FreeBSD sources, replaced by recorded answers.
TEST_F(AudioPresenceTest, StatusIsSynthesizedFromSysctlsWhenSndstatHasNoUnit)
{
    std::vector<std::string> read_names;
    zd_shell::PlatformSources& sources = zd_shell::platform_sources();
    // Only /dev/sndstat answers, and its one device is from userspace, so the status has no sound
    // unit and the text must be rebuilt from sysctls.
    sources.read_file = [](const std::string& path) {
        return path == "/dev/sndstat"
                   ? std::string("Installed devices from userspace:\ndsp: <Virtual OSS> (play/rec)\n")
                   : std::string();
    };
    sources.sysctl_text = [&read_names](const char* name, std::string& bytes) {
        read_names.push_back(name);
        // The explicit length keeps the bytes past the embedded NUL; the expected text shows the
        // description cut there, its line feed turned into a space and its angle brackets into
        // parentheses.
        const std::map<std::string, std::string> recorded = {
            {"dev.pcm.0.%desc", std::string("Realtek <ALC892>\nAnalog\0junk", 29)},
            {"dev.pcm.2.%desc", "NVIDIA (HDMI/DP 8ch)"},
        };
        const auto found = recorded.find(name);
        if (found == recorded.end())
            return false;
        bytes = found->second;
        return true;
    };
    sources.sysctl_int = [](const char* name, int& value) {
        if (std::string(name) != "hw.snd.default_unit")
            return false;
        value = 2;
        return true;
    };

    const std::string text = zd_shell::read_sndstat_text();
    EXPECT_EQ(text, "Installed devices:\n"
                    "pcm0: <Realtek (ALC892) Analog> (play/rec)\n"
                    "pcm2: <NVIDIA (HDMI/DP 8ch)> (play/rec) default\n");
    // All 64 units, 0 through 63, are probed even though only 0 and 2 answer, so the gap at 1
    // neither ends the scan nor appears in the text.
    EXPECT_EQ(read_names.size(), 64u);
    EXPECT_EQ(read_names.back(), "dev.pcm.63.%desc");
    EXPECT_TRUE(zd_shell::audio_present());

    // A sysctl that cannot be read means no default; no unit means no text.
    sources.sysctl_int = nullptr;
    EXPECT_EQ(zd_shell::read_sndstat_text(),
              "Installed devices:\n"
              "pcm0: <Realtek (ALC892) Analog> (play/rec)\n"
              "pcm2: <NVIDIA (HDMI/DP 8ch)> (play/rec)\n");
    sources.sysctl_text = nullptr;
    EXPECT_EQ(zd_shell::read_sndstat_text(), "");
}

TEST_F(AudioPresenceTest, SndstatWithUnitsIsReturnedUnchanged)
{
    const std::string recorded = "Installed devices:\npcm0: <Analog> (play/rec) default\n";
    zd_shell::platform_sources().read_file = [&recorded](const std::string&) { return recorded; };
    // Fails the test if called: a status that already lists a unit is returned without touching
    // sysctls.
    zd_shell::platform_sources().sysctl_text = [](const char*, std::string&) -> bool {
        ADD_FAILURE() << "sysctls read although the status lists units";
        return false;
    };
    EXPECT_EQ(zd_shell::read_sndstat_text(), recorded);

    // The hook wins over every system source.
    zd_shell::presence_hooks().sndstat = [] { return std::string("from hook"); };
    EXPECT_EQ(zd_shell::read_sndstat_text(), "from hook");
}

TEST(SynthesizeSndstat, UnitOrderDefaultAndEmptyDescriptions)
{
    // Units come out in ascending order whatever the input order, and an empty description still
    // gets its angle brackets.
    EXPECT_EQ(zd_shell::synthesize_sndstat({{1, "Realtek ALC892 (Front Analog)"}, {0, ""}}, 1),
              "Installed devices:\n"
              "pcm0: <> (play/rec)\n"
              "pcm1: <Realtek ALC892 (Front Analog)> (play/rec) default\n");
    // Unlike read_sndstat_text, which gives empty text when no unit answers, the bare synthesis
    // keeps its heading.
    EXPECT_EQ(zd_shell::synthesize_sndstat({}, -1), "Installed devices:\n");
}

TEST(DspUnitFromPath, Paths)
{
    // Accepted paths are /dev/dsp, decimal digits and an optional dot suffix; leading zeros count,
    // 9999 passes while 10000 and 12345 give -1, and relative paths, signs or no digits give -1.
    const std::vector<std::pair<std::string, int>> cases = {
        {"/dev/dsp3", 3},      {"/dev/dsp3.1", 3},  {"/dev/dsp", -1},
        {"/dev/dspX", -1},     {"/dev/dsp12345", -1}, {"/dev/dsp0009", 9},
        {"/dev/dsp9999", 9999}, {"/dev/dsp10000", -1}, {"dev/dsp1", -1},
        {"/dev/dsp-1", -1},    {"", -1},
    };
    for (const auto& [path, unit] : cases)
        EXPECT_EQ(zd_shell::dsp_unit_from_path(path), unit) << path;
}

TEST(ChooseDspDevice, AfterAChange)
{
    struct Case {
        const char* name;
        Paths earlier;
        Paths present;
        std::string selected;
        int default_unit;
        bool auto_switch;
        std::string expected;
    };
    const Paths one{"/dev/dsp0"};
    const Paths two{"/dev/dsp0", "/dev/dsp1"};
    // Read across the cases: a non-empty selection missing from the present list is replaced by
    // the default unit when present, else by the first present device, whatever the switch;
    // otherwise only a default unit absent before and present now, with switching on, moves the
    // selection, unless it is already selected. An empty expectation means no new choice,
    // including when nothing is left, and paths compare exactly, so a trailing slash counts as
    // missing.
    const std::vector<Case> cases = {
        {"new default, switching on", one, two, "/dev/dsp0", 1, true, "/dev/dsp1"},
        {"new default, switching off", one, two, "/dev/dsp0", 1, false, ""},
        {"selection gone, default present", one, two, "/dev/dsp2", 1, false, "/dev/dsp1"},
        {"selection gone, switching on", one, two, "/dev/dsp2", 1, true, "/dev/dsp1"},
        {"selection gone, no default", one, two, "/dev/dsp2", -1, true, "/dev/dsp0"},
        {"selection gone, default absent", one, two, "/dev/dsp2", 5, true, "/dev/dsp0"},
        {"selection gone, nothing left", one, {}, "/dev/dsp0", 0, true, ""},
        {"no selection, switching off", {}, two, "", 1, false, ""},
        {"no selection, default appeared", one, two, "", 1, true, "/dev/dsp1"},
        {"no selection, default known before", two, two, "", 1, true, ""},
        {"null device, default appeared", one, two, "/dev/null", 1, true, "/dev/dsp1"},
        {"default already selected", one, two, "/dev/dsp1", 1, true, ""},
        {"exact comparison", one, two, "/dev/dsp1/", 1, false, "/dev/dsp1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zd_shell::choose_dsp_device(c.earlier, c.present, c.selected, c.default_unit,
                                              c.auto_switch),
                  c.expected)
            << c.name;
}

}  // namespace
