// Helpers shared by the audio tests.
#pragma once

#include "shell/audio/audio_types.hpp"

#include <string>
#include <vector>

namespace zd_audio::test {

// The names of a device list, in order, to compare a list in one assertion.
inline std::vector<std::string> device_names(const std::vector<AudioDevice>& devices)
{
    std::vector<std::string> result;
    for (const AudioDevice& device : devices)
        result.push_back(device.name);
    return result;
}

}  // namespace zd_audio::test
