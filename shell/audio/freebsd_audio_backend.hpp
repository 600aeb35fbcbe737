#pragma once

// The backend of FreeBSD: the kernel's sound units, the base system's mixer,
// the virtual_oss daemon and, when one runs, a PulseAudio server.

#include "shell/audio/audio_backend.hpp"
#include "shell/audio/audio_backend_options.hpp"

#include <memory>

namespace zd_audio::detail {

std::unique_ptr<IAudioBackend> make_freebsd_audio_backend(const AudioBackendOptions& options);

}  // namespace zd_audio::detail
