#pragma once

// Sound devices of FreeBSD: the kernel's pcm units listed in "/dev/sndstat",
// labelled for the user, with the default unit marked.

#include "shell/audio/audio_types.hpp"

#include <string>
#include <vector>

namespace zd_audio {

// Every unit of the kernel section of "/dev/sndstat"; HDMI units relabelled
// from their sysctls, `path_ok` from the device node. Nothing is cached.
std::vector<AudioDevice> scan_sndstat_devices();

// The units listed in the text alone; devices from user space are skipped.
std::vector<AudioDevice> parse_sndstat(const std::string& text);

// An AudioDirection from a capability text such as "(play/rec)", or the
// channel counts of a verbose kernel such as "(1p:0v/1r:0v)".
int parse_direction(const std::string& capabilities);

// "hdmi", "usb", "digital" or "analog".
std::string classify_device_kind(const std::string& text);

std::string format_device_label(int unit, const std::string& description,
                                const std::string& kind, const std::string& location);

// `sysctl -n name` without its line endings, or "" when it fails.
std::string read_sysctl_text(const std::string& name);

// The devices usable for playback (0) or capture (1).
std::vector<AudioDevice> filter_by_direction(const std::vector<AudioDevice>& devices, int wanted);

// Makes `unit` the system's default sound unit through sysctl.
AudioResult set_default_unit(int unit);

}  // namespace zd_audio
