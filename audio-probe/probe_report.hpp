#pragma once

// The report of zd-audio-probe: what an audio backend sees on this machine,
// printed line by line as its queries answer. Only queries are made.

#include "shell/audio/audio_backend.hpp"
#include "shell/audio/audio_backend_options.hpp"

#include <iostream>
#include <vector>

namespace zd_audio_probe {

// The title with the count, then one line per device.
void print_device_list(const char* title, const std::vector<zd_audio::AudioDevice>& devices,
                       std::ostream& out = std::cout);

void print_probe_report(zd_audio::IAudioBackend& backend, std::ostream& out = std::cout);

// The options the probe creates its backend with.
zd_audio::AudioBackendOptions probe_options();

}  // namespace zd_audio_probe
