#pragma once

// The backend of Linux: PulseAudio through its command-line client, whose
// sinks and sources are also the device lists, and the presence of a
// virtual_oss control device.

#include "shell/audio/audio_backend.hpp"
#include "shell/audio/audio_backend_options.hpp"

#include <memory>

namespace zd_audio::detail {

std::unique_ptr<IAudioBackend> make_linux_audio_backend(const AudioBackendOptions& options);

}  // namespace zd_audio::detail
