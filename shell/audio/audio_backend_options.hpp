#pragma once

// The options every audio backend is created with.

#include <string>

namespace zd_audio {

class AudioBackendOptions {
public:
    AudioBackendOptions& set_virtual_oss_ctl(std::string value);
    AudioBackendOptions& set_prefer_virtual_oss(bool value);
    AudioBackendOptions& set_pactl(std::string value);
    AudioBackendOptions& set_virtual_oss_cmd(std::string value);

    // The virtual_oss control device to use first.
    std::string virtual_oss_ctl = "/dev/vdsp.ctl";
    // Whether virtual_oss is consulted at all.
    bool prefer_virtual_oss = true;
    std::string pactl = "pactl";
    std::string virtual_oss_cmd = "virtual_oss_cmd";
};

}  // namespace zd_audio
