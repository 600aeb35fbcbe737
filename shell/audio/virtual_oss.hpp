#pragma once

// The virtual_oss sound daemon: its control device, its status report and the
// routing of playback or capture to another device node.

#include "shell/audio/audio_backend.hpp"
#include "shell/audio/audio_backend_options.hpp"
#include "shell/audio/audio_types.hpp"

#include <string>

namespace zd_audio {

// The control device in use and, when virtual_oss is preferred, what the
// control program reports through it.
VirtualOssStatus query_virtual_oss_status(const AudioBackendOptions& options);

// Routes playback ("-P") or capture ("-R") to `device`; the control device is
// the one of the backend's own `virtual_oss_status`.
AudioResult set_virtual_oss_device(IAudioBackend& backend, const AudioBackendOptions& options,
                                   const char* direction_flag, const std::string& device);

// The virtual_oss flags and label of a backend's features from its status.
void add_virtual_oss_features(AudioFeatures& features, const VirtualOssStatus& status);

// Fills rate, width, channels and device names from a status report and sets
// `running`; a text that is no report changes nothing.
void parse_virtual_oss_info(const std::string& text, VirtualOssStatus& status);

bool looks_like_virtual_oss_report(const std::string& text);

// When the line holds the label, `out` becomes the rest of the line after it
// without leading blanks; otherwise `out` is left alone.
void value_after_label(const std::string& line, const char* label, std::string& out);

}  // namespace zd_audio
