#pragma once

// The backend of platforms the library does not know: it runs nothing and
// reports every change as unavailable.

#include "shell/audio/audio_backend.hpp"

#include <memory>

namespace zd_audio::detail {

std::unique_ptr<IAudioBackend> make_null_audio_backend();

}  // namespace zd_audio::detail
