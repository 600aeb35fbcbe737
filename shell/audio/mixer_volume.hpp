#pragma once

// Level and mute of a sound unit through FreeBSD's `mixer` program: three
// listing forms are read, and a change tries several command syntaxes in a
// fixed order before it gives up.

#include "shell/audio/audio_types.hpp"
#include "shell/audio/mixer_reading.hpp"

#include <string>
#include <vector>

namespace zd_audio {

// The control (such as "vol") of `device`, or of the default mixer when the
// device is "". A listing without the control reports its first reading.
VolumeState read_mixer_volume(const std::string& control, const std::string& device);

// As read_mixer_volume, but only a reading of the control itself counts: a
// listing without it answers not ok rather than another control's level.
VolumeState read_mixer_control_volume(const std::string& control, const std::string& device);

AudioResult set_mixer_volume(const std::string& control, const std::string& device, double level);
AudioResult set_mixer_muted(const std::string& control, bool muted, const std::string& device);

// The reading of `control` in a mixer listing; without one, the first reading.
MixerReading parse_mixer_output(const std::string& text, const std::string& control);

// "left:right" or one value, as fractions or percentages; both limited to
// 0.0 .. 1.0. False, outputs untouched, when no number starts the text.
bool parse_level_pair(const std::string& text, double& left, double& right);

// True when a listing name such as "vol.mute" or "vol1" belongs to the control.
bool mixer_control_matches(const std::string& name, const std::string& control);

// "mixer", "-f" and the device when there is one, then the extra arguments.
std::vector<std::string> mixer_argv(const std::string& device, const std::vector<std::string>& extra);

// Ran, exited with 0 and printed no line beginning with "mixer:".
bool mixer_succeeded(bool ran, int exit_status, const std::string& output);

}  // namespace zd_audio
