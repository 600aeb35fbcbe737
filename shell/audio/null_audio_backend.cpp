/*
 * Stands in where the build has no audio support: every query answers with empty or default
 * values, and no command is run. Changes of volume, mute and virtual_oss fail with one fixed
 * message, and default output and input changes answer not supported. Only the default-unit change
 * succeeds, and it does nothing. The platform name comes from the build rather than from a fixed
 * string.
 */
#include "shell/audio/null_audio_backend.hpp"

#include "shell/audio/audio_backend_factory.hpp"

namespace zd_audio::detail {
namespace {

AudioResult not_available()
{
    return {false, "audio backend not available on this platform"};
}

class NullAudioBackend : public IAudioBackend {
public:
    const char* platform_name() const override { return build_platform_name(); }
    // Default-constructed features, so nothing is reported as detected.
    AudioFeatures detect_features() override { return {}; }

    std::vector<AudioDevice> playback_devices() override { return {}; }
    std::vector<AudioDevice> capture_devices() override { return {}; }
    std::vector<AudioDevice> logical_outputs() override { return {}; }
    std::vector<AudioDevice> logical_inputs(bool) override { return {}; }

    VirtualOssStatus virtual_oss_status() override { return {}; }
    AudioResult set_virtual_oss_playback(const std::string&) override { return not_available(); }
    AudioResult set_virtual_oss_capture(const std::string&) override { return not_available(); }

    // This is the only change that reports success; nothing is changed.
    AudioResult set_default_unit(int) override { return {true, "no-op"}; }
    AudioResult set_default_output(const std::string&) override { return not_supported(); }
    AudioResult set_default_input(const std::string&) override { return not_supported(); }

    VolumeState output_volume() override { return {}; }
    VolumeState input_volume() override { return {}; }
    AudioResult set_output_volume(double) override { return not_available(); }
    AudioResult set_input_volume(double) override { return not_available(); }
    AudioResult set_output_muted(bool) override { return not_available(); }
    AudioResult set_input_muted(bool) override { return not_available(); }

    VolumeState unit_volume(int) override { return {}; }
    AudioResult set_unit_volume(int, double) override { return not_supported(); }
    AudioResult set_unit_muted(int, bool) override { return not_supported(); }
};

}  // namespace

std::unique_ptr<IAudioBackend> make_null_audio_backend()
{
    return std::make_unique<NullAudioBackend>();
}

}  // namespace zd_audio::detail
