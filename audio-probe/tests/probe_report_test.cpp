// The probe's report of the FreeBSD backend, on recorded answers of a
// FreeBSD desktop seen through the audio system hooks.

#include "audio-probe/probe_report.hpp"

#include "shell/audio/audio_backend_factory.hpp"
#include "shell/audio/tests/audio_fixture.hpp"
#include "shell/audio/tests/fake_freebsd.hpp"
#include "shell/audio/tests/scoped_system_hooks.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using zd_audio::AudioDevice;
using zd_audio::test::FakeFreeBSD;
using zd_audio::test::fixture;

// The platform override forces the FreeBSD backend whatever the host is and is cleared again when
// each test object is destroyed.
class ProbeReportTest : public ::testing::Test {
protected:
    ProbeReportTest() { zd_audio::set_audio_platform_override("freebsd"); }
    ~ProbeReportTest() override { zd_audio::set_audio_platform_override(nullptr); }

    // Recorded sndstat and sysctl answers describe the desktop; only dsp0, dsp1 and dsp3 exist as
    // nodes, plus any extras, which is why pcm2 reports path_ok=0 below.
    static FakeFreeBSD desktop(std::set<std::string> extra_nodes = {})
    {
        extra_nodes.insert({"/dev/dsp0", "/dev/dsp1", "/dev/dsp3"});
        return FakeFreeBSD(fixture("sndstat-desktop.txt"), "sysctl-desktop.txt", extra_nodes);
    }

    // Tests call this after installing the fake machine's hooks, so the backend it creates queries
    // the recorded answers.
    static std::string report()
    {
        auto backend = zd_audio::create_audio_backend(zd_audio_probe::probe_options());
        std::ostringstream out;
        zd_audio_probe::print_probe_report(*backend, out);
        return out.str();
    }
};

// The playback and capture lists expected from the recorded desktop; pcm0 is the default unit and
// is starred in both lists, and pcm3 appears only for capture.
const char* const desktop_devices =
    "playback devices (3)\n"
    "  * pcm0  path=/dev/dsp0  kind=analog  path_ok=1  jack=-1  Realtek ALC892 (Analog) \xC2\xB7 pcm0 \xC2\xB7 default\n"
    "    pcm1  path=/dev/dsp1  kind=digital  path_ok=1  jack=-1  Realtek ALC892 (Rear Digital) \xC2\xB7 pcm1\n"
    "    pcm2  path=/dev/dsp2  kind=hdmi  path_ok=0  jack=-1  HDMI \xC2\xB7 pcm2 \xC2\xB7 nid 3 (NVIDIA)\n"
    "capture devices (2)\n"
    "  * pcm0  path=/dev/dsp0  kind=analog  path_ok=1  jack=-1  Realtek ALC892 (Analog) \xC2\xB7 pcm0 \xC2\xB7 default\n"
    "    pcm3  path=/dev/dsp3  kind=usb  path_ok=1  jack=-1  USB audio \xC2\xB7 pcm3\n";

// Without a "/dev/vdsp.ctl" node and without answers for pactl or mixer, the logical lists come
// out empty and both volumes unreadable, while hw_default_unit=1 comes from the recorded sysctls.
TEST_F(ProbeReportTest, DesktopWithoutPulseAudioOrVirtualOss)
{
    FakeFreeBSD machine = desktop();
    zd_audio::test::ScopedSystemHooks scoped(machine.hooks());
    EXPECT_EQ(report(),
              std::string("platform: freebsd\n"
                          "features (autodetect):\n"
                          "  logical_io=0 physical_devices=1 virtual_oss=0 hw_default_unit=1 mix_channels=0\n"
                          "virtual_oss (first-class when available): available=0 running=0 ctl=/dev/vdsp.ctl\n") +
                  desktop_devices +
                  "logical outputs (Pulse sinks) (0)\n"
                  "logical inputs (Pulse sources) (0)\n"
                  "output volume: ok=0 level=0 muted=0\n"
                  "input volume:  ok=0 level=0 muted=0\n");
}

TEST_F(ProbeReportTest, DesktopWithVirtualOssPulseAudioAndMixer)
{
    // The extra "/dev/vdsp.ctl" node together with the recorded command answers turns on every
    // feature flag.
    FakeFreeBSD machine = desktop({"/dev/vdsp.ctl"});
    machine.answer({"virtual_oss_cmd", "/dev/vdsp.ctl"}, {0, fixture("virtual-oss-status.txt")});
    machine.answer({"pactl", "list", "short", "sinks"}, {0, fixture("pactl-sinks-short.txt")});
    machine.answer({"pactl", "list", "short", "sources"}, {0, fixture("pactl-sources-short.txt")});
    machine.answer({"pactl", "get-default-sink"}, {0, "zd_sink_b\n"});
    machine.answer({"pactl", "get-default-source"}, {0, "zd_mic\n"});
    machine.answer({"mixer"}, {0, fixture("mixer-listing-desktop.txt")});
    zd_audio::test::ScopedSystemHooks scoped(machine.hooks());

    const std::string text = report();
    // Only the text before the device lists and the text from the logical outputs on are compared,
    // leaving the physical lists to the other test.
    EXPECT_EQ(text.substr(0, text.find("playback devices")),
              "platform: freebsd\n"
              "features (autodetect):\n"
              "  logical_io=1 physical_devices=1 virtual_oss=1 hw_default_unit=1 mix_channels=1\n"
              "  virtual_oss_label=Virtual OSS\n"
              "virtual_oss (first-class when available): available=1 running=1 ctl=/dev/vdsp.ctl\n"
              "  play=/dev/dsp0 ok=1  capture=/dev/dsp1 ok=1  48000Hz 24bit ch=2\n");
    // zd_sink_b and zd_mic are starred because the recorded pactl answers name them as the
    // defaults.
    EXPECT_EQ(text.substr(text.find("logical outputs")),
              "logical outputs (Pulse sinks) (2)\n"
              "    zd_sink_a  path=zd_sink_a  kind=pulse  path_ok=1  jack=-1  zd_sink_a\n"
              "  * zd_sink_b  path=zd_sink_b  kind=pulse  path_ok=1  jack=-1  zd_sink_b\n"
              "logical inputs (Pulse sources) (1)\n"
              "  * zd_mic  path=zd_mic  kind=pulse-source  path_ok=1  jack=-1  zd_mic\n"
              "output volume: ok=1 level=0.85 muted=0\n"
              "input volume:  ok=1 level=0.37 muted=0\n");
}

// An empty list prints only its title with "(0)"; a default-constructed device with an empty label
// prints its empty path, kind and label as nothing and ends in two spaces.
TEST(PrintDeviceList, Levels)
{
    std::ostringstream out;
    zd_audio_probe::print_device_list("empty", {}, out);
    EXPECT_EQ(out.str(), "empty (0)\n");

    AudioDevice device;
    device.name = "pcm4";
    device.label = "";
    device.path_ok = false;
    device.jack = 7;
    // Clears the stream so the second check sees only its own output.
    out.str("");
    zd_audio_probe::print_device_list("one", {device}, out);
    EXPECT_EQ(out.str(), "one (1)\n    pcm4  path=  kind=  path_ok=0  jack=7  \n");
}

}  // namespace
