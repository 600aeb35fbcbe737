#pragma once

// The platform-neutral view of the machine's sound. Every operation runs the
// platform's tools on the caller's thread and blocks until they end; nothing
// is cached between calls and nothing throws.

#include "shell/audio/audio_types.hpp"

#include <string>
#include <vector>

namespace zd_audio {

class IAudioBackend {
public:
    virtual ~IAudioBackend() = default;

    // A static string naming the backend's platform.
    virtual const char* platform_name() const = 0;
    virtual AudioFeatures detect_features() = 0;

    // Sound devices that can play or record.
    virtual std::vector<AudioDevice> playback_devices() = 0;
    virtual std::vector<AudioDevice> capture_devices() = 0;

    // PulseAudio sinks and sources, the default one marked.
    virtual std::vector<AudioDevice> logical_outputs() = 0;
    virtual std::vector<AudioDevice> logical_inputs(bool include_monitors) = 0;

    virtual VirtualOssStatus virtual_oss_status() = 0;
    virtual AudioResult set_virtual_oss_playback(const std::string& device) = 0;
    virtual AudioResult set_virtual_oss_capture(const std::string& device) = 0;

    virtual AudioResult set_default_unit(int unit) = 0;
    virtual AudioResult set_default_output(const std::string& sink) = 0;
    virtual AudioResult set_default_input(const std::string& source) = 0;

    // Levels are fractions from 0.0 to 1.0.
    virtual VolumeState output_volume() = 0;
    virtual VolumeState input_volume() = 0;
    virtual AudioResult set_output_volume(double level) = 0;
    virtual AudioResult set_input_volume(double level) = 0;
    virtual AudioResult set_output_muted(bool muted) = 0;
    virtual AudioResult set_input_muted(bool muted) = 0;

    // Units are the numbers of the sound devices: pcm0 is unit 0.
    virtual VolumeState unit_volume(int unit) = 0;
    virtual AudioResult set_unit_volume(int unit, double level) = 0;
    virtual AudioResult set_unit_muted(int unit, bool muted) = 0;
};

}  // namespace zd_audio
