#pragma once

// One parsed level reading of one control.

#include <string>

namespace zd_audio {

struct MixerReading {
    double left = 0.0;   // 0.0 .. 1.0
    double right = 0.0;  // 0.0 .. 1.0
    double level = 0.0;  // the mean of the channels
    bool muted = false;
    bool found = false;
    std::string source;  // the control the reading came from
};

}  // namespace zd_audio
