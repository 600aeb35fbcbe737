/*
 * Tests AudioBackendOptions and the backend factory. It checks the option defaults and the chained
 * setters, and which backend a platform-name override selects. It also checks that the null
 * backend answers every query and change without touching the system. PlatformOverride sets the
 * override for one scope and clears it afterwards. SystemTouches installs recording hooks for one
 * scope, so any program run, path test or file read shows up in its list; the tests build it
 * before the backend.
 */
#include "shell/audio/audio_backend_factory.hpp"

#include "shell/audio/tests/scoped_system_hooks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zd_audio {
namespace {

// Passing nullptr on destruction clears the override, so later tests see the build's platform
// again. Copying is deleted so only one object ever clears it.
class PlatformOverride {
public:
    explicit PlatformOverride(const char* name) { set_audio_platform_override(name); }
    ~PlatformOverride() { set_audio_platform_override(nullptr); }
    PlatformOverride(const PlatformOverride&) = delete;
    PlatformOverride& operator=(const PlatformOverride&) = delete;
};

// Hooks that note every touch of the system and answer as a machine full of
// sound devices would, so a backend that reaches the system shows it.
class SystemTouches {
public:
    // Every hook succeeds with plausible data: a pactl-like listing, every path present, and a
    // sndstat with a default unit. A backend that queried them would get something to act on and
    // would not stop early. touches records each call as "run", "exists" or "read" followed by the
    // program or path.
    SystemTouches()
        : hooks_(SystemHooks{
              [this](const std::vector<std::string>& argv, std::string& output, int& status) {
                  // An empty argv is recorded as "run " instead of indexing argv[0].
                  touches.push_back("run " + (argv.empty() ? std::string() : argv[0]));
                  output = "0\tzd_sink\tmodule\ts16le\tRUNNING\nVolume: 50%\nMute: yes\n";
                  status = 0;
                  return true;
              },
              [this](const std::string& path) {
                  touches.push_back("exists " + path);
                  return true;
              },
              [this](const std::string& path) {
                  touches.push_back("read " + path);
                  return std::string("Installed devices:\npcm0: <Codec> (play/rec) default\n");
              }})
    {
    }

    std::vector<std::string> touches;

private:
    // Members are built in declaration order, so touches exists before the hooks that capture
    // this, and the hooks are restored before touches is destroyed.
    test::ScopedSystemHooks hooks_;
};

TEST(AudioBackendOptions, Defaults)
{
    const AudioBackendOptions options;
    EXPECT_EQ(options.virtual_oss_ctl, "/dev/vdsp.ctl");
    EXPECT_TRUE(options.prefer_virtual_oss);
    EXPECT_EQ(options.pactl, "pactl");
    EXPECT_EQ(options.virtual_oss_cmd, "virtual_oss_cmd");
}

TEST(AudioBackendOptions, SettersChainAndReplaceOneFieldEach)
{
    AudioBackendOptions options;
    AudioBackendOptions& same = options.set_virtual_oss_ctl("/dev/vdsp1.ctl")
                                    .set_prefer_virtual_oss(false)
                                    .set_pactl("/opt/pactl")
                                    .set_virtual_oss_cmd("/opt/voss");
    EXPECT_EQ(&same, &options);
    EXPECT_EQ(options.virtual_oss_ctl, "/dev/vdsp1.ctl");
    EXPECT_FALSE(options.prefer_virtual_oss);
    EXPECT_EQ(options.pactl, "/opt/pactl");
    EXPECT_EQ(options.virtual_oss_cmd, "/opt/voss");
}

TEST(AudioFactory, BuildPlatformName)
{
#if defined(__FreeBSD__)
    EXPECT_STREQ(build_platform_name(), "freebsd");
#elif defined(__linux__)
    EXPECT_STREQ(build_platform_name(), "linux");
#endif
}

// Names the factory does not know exactly give the null backend, which
// still reports the build's platform.
TEST(AudioFactory, UnknownPlatformGivesNullBackend)
{
    // Matching is exact and case-sensitive. Capitals, a trailing space, the empty string and an
    // unknown system all fall through to the null backend.
    for (const char* name : {"FreeBSD", "", "LINUX", "freebsd ", "openbsd"}) {
        SCOPED_TRACE(std::string("override \"") + name + "\"");
        PlatformOverride override_name(name);
        const auto backend = create_default_audio_backend();
        ASSERT_NE(backend, nullptr);
        EXPECT_STREQ(backend->platform_name(), build_platform_name());
        // The null backend's set_default_unit answers "no-op", which tells it apart from the
        // FreeBSD and Linux backends' messages.
        EXPECT_EQ(backend->set_default_unit(3).message, "no-op");
    }
}

// Exactly "freebsd" or "linux" gives that platform's backend.
TEST(AudioFactory, FreeBSDByName)
{
    PlatformOverride override_name("freebsd");
    const auto backend = create_default_audio_backend();
    EXPECT_STREQ(backend->platform_name(), "freebsd");
    // "bad unit" for a negative unit shows the FreeBSD backend answered, without needing any
    // device.
    EXPECT_EQ(backend->set_unit_volume(-1, 0.5).message, "bad unit");
}

TEST(AudioFactory, LinuxByName)
{
    PlatformOverride override_name("linux");
    const auto backend = create_default_audio_backend();
    EXPECT_STREQ(backend->platform_name(), "linux");
    EXPECT_EQ(backend->set_default_unit(3).message, "no-op on linux");
}

TEST(NullAudioBackend, AnswersWithoutRunningAnything)
{
    PlatformOverride override_name("none");
    SystemTouches spy;
    // The pactl path points nowhere and touches must stay empty, so the options must not lead the
    // null backend to run anything.
    const auto backend = create_audio_backend(AudioBackendOptions{}.set_pactl("/nonexistent"));

    const AudioFeatures features = backend->detect_features();
    EXPECT_FALSE(features.logical_io || features.physical_devices || features.virtual_oss ||
                 features.hw_default_unit || features.mix_channels);
    EXPECT_EQ(features.virtual_oss_label, "");

    EXPECT_TRUE(backend->playback_devices().empty());
    EXPECT_TRUE(backend->capture_devices().empty());
    EXPECT_TRUE(backend->logical_outputs().empty());
    EXPECT_TRUE(backend->logical_inputs(true).empty());

    const VirtualOssStatus status = backend->virtual_oss_status();
    EXPECT_FALSE(status.available || status.running || status.play_ok || status.capture_ok);
    EXPECT_EQ(status.ctl + status.play + status.capture, "");
    EXPECT_EQ(status.rate + status.bits + status.ch, 0);

    for (const VolumeState& volume :
         {backend->output_volume(), backend->input_volume(), backend->unit_volume(0)}) {
        EXPECT_FALSE(volume.muted);
        EXPECT_FALSE(volume.ok);
        EXPECT_EQ(volume.level, 0.0);
    }
    EXPECT_EQ(spy.touches, std::vector<std::string>{});
}

TEST(NullAudioBackend, ChangeResults)
{
    PlatformOverride override_name("none");
    SystemTouches spy;
    const auto backend = create_default_audio_backend();
    // Volume, mute and virtual_oss changes fail with this text. The default-unit, default-device
    // and per-unit changes have their own answers in the table.
    const std::string unavailable = "audio backend not available on this platform";
    struct Case {
        const char* what;
        AudioResult result;
        bool ok;
        std::string message;
    };
    // Each call runs while the array is built, in order. So every change has happened before any
    // check, and the touch check at the end covers all of them.
    const Case cases[] = {
        {"set_virtual_oss_playback", backend->set_virtual_oss_playback("/dev/dsp0"), false, unavailable},
        {"set_virtual_oss_capture", backend->set_virtual_oss_capture("/dev/dsp0"), false, unavailable},
        {"set_output_volume", backend->set_output_volume(0.5), false, unavailable},
        {"set_input_volume", backend->set_input_volume(0.5), false, unavailable},
        {"set_output_muted", backend->set_output_muted(true), false, unavailable},
        {"set_input_muted", backend->set_input_muted(true), false, unavailable},
        {"set_default_unit", backend->set_default_unit(1), true, "no-op"},
        {"set_default_output", backend->set_default_output("sink"), false, "not supported"},
        {"set_default_input", backend->set_default_input("source"), false, "not supported"},
        {"set_unit_volume", backend->set_unit_volume(0, 0.5), false, "not supported"},
        {"set_unit_muted", backend->set_unit_muted(0, true), false, "not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result.ok, c.ok);
        EXPECT_EQ(c.result.message, c.message);
    }
    EXPECT_EQ(spy.touches, std::vector<std::string>{});
}

}  // namespace
}  // namespace zd_audio
