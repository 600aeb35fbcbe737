#pragma once

// Picks the audio backend for the platform the library runs on.

#include "shell/audio/audio_backend.hpp"
#include "shell/audio/audio_backend_options.hpp"

#include <memory>

namespace zd_audio {

std::unique_ptr<IAudioBackend> create_audio_backend(const AudioBackendOptions& options);
std::unique_ptr<IAudioBackend> create_default_audio_backend();

// "freebsd" or "linux" on those systems, "unknown" elsewhere.
const char* build_platform_name();

// Makes the factory use `name` instead of the built-in platform name; null
// restores it. Only the pointer is kept. Set it before creating backends.
void set_audio_platform_override(const char* name);

}  // namespace zd_audio
