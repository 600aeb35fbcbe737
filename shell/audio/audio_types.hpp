#pragma once

// Plain records that cross the audio backend interface.

#include <string>
#include <vector>

namespace zd_audio {

enum AudioDirection : int {
    Playback = 0,
    Capture = 1,
    Both = 2,
};

// One sound device, or one PulseAudio sink or source.
struct AudioDevice {
    std::string name;   // "pcm0", or the sink or source name
    std::string path;   // "/dev/dsp0", or the name again
    std::string label;  // shown to the user
    int direction = Playback;
    bool is_default = false;
    std::string kind;   // "hdmi", "usb", "digital", "analog", "pulse", "pulse-source"
    bool usable = true;
    bool path_ok = true;
    int jack = -1;
};

// What a backend found on this machine.
struct AudioFeatures {
    bool logical_io = false;
    bool physical_devices = false;
    bool virtual_oss = false;
    bool hw_default_unit = false;
    bool mix_channels = false;
    std::string virtual_oss_label;
};

struct VirtualOssStatus {
    bool available = false;
    bool running = false;
    std::string ctl;
    std::string play;
    std::string capture;
    int rate = 0;
    int bits = 0;
    int ch = 0;
    bool play_ok = false;
    bool capture_ok = false;
};

// The answer of a volume query; level runs from 0.0 to 1.0.
struct VolumeState {
    bool muted = false;
    bool ok = false;
    double level = 0.0;
};

// The answer of a change: message is the tool's output, an error text or empty.
struct AudioResult {
    bool ok = false;
    std::string message;
};

// The answer of a change the backend cannot make.
inline AudioResult not_supported()
{
    return {false, "not supported"};
}

}  // namespace zd_audio
