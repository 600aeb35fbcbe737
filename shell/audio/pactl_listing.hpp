#pragma once

// PulseAudio through its command-line client: changes, the short listings of
// sinks and sources, and the volume and mute answers.

#include "shell/audio/audio_backend_options.hpp"
#include "shell/audio/audio_types.hpp"
#include "shell/audio/mixer_reading.hpp"

#include <string>
#include <vector>

namespace zd_audio {

// Runs the `pactl` option with the arguments; the message is empty on
// success, else the client's output or "pactl failed".
AudioResult run_pactl(const AudioBackendOptions& options, std::vector<std::string> args);

// One record per line of at least two words: index and name. `kind` is
// "pulse" for sinks, "pulse-source" for sources.
std::vector<AudioDevice> parse_pactl_short_list(const std::string& text, const std::string& kind);

// Leaves out every device whose name ends in ".monitor" unless monitors are wanted.
std::vector<AudioDevice> drop_monitor_sources(std::vector<AudioDevice> devices,
                                              bool include_monitors);

void mark_default_device(std::vector<AudioDevice>& devices, const std::string& default_name);

// The level as a whole percentage: 0.5 gives "50%".
std::string percent_text(double level);

// Every "NN%" of the answer: the first is left, the second right, the level
// their mean; the mute state too when the text carries one.
MixerReading parse_pactl_volume(const std::string& text);

// False, leaving `muted` alone, when the text has no mute answer.
bool parse_pactl_mute(const std::string& text, bool& muted);

}  // namespace zd_audio
