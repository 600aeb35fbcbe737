/*
 * Chooses a backend by platform name: the override when one is set, otherwise the name fixed at
 * build time. "freebsd" and "linux" get their backends built with the options; any other name gets
 * the null backend, which takes no options.
 */
#include "shell/audio/audio_backend_factory.hpp"

#include "shell/audio/freebsd_audio_backend.hpp"
#include "shell/audio/linux_audio_backend.hpp"
#include "shell/audio/null_audio_backend.hpp"

#include <cstring>

namespace zd_audio {
namespace {

const char* platform_override = nullptr;

}  // namespace

const char* build_platform_name()
{
#if defined(__FreeBSD__)
    return "freebsd";
#elif defined(__linux__)
    return "linux";
#else
    return "unknown";
#endif
}

void set_audio_platform_override(const char* name)
{
    platform_override = name;
}

std::unique_ptr<IAudioBackend> create_audio_backend(const AudioBackendOptions& options)
{
    // The override is compared as given, so an unrecognised override name also yields the null
    // backend.
    const char* platform = platform_override ? platform_override : build_platform_name();
    if (std::strcmp(platform, "freebsd") == 0)
        return detail::make_freebsd_audio_backend(options);
    if (std::strcmp(platform, "linux") == 0)
        return detail::make_linux_audio_backend(options);
    return detail::make_null_audio_backend();
}

std::unique_ptr<IAudioBackend> create_default_audio_backend()
{
    return create_audio_backend(AudioBackendOptions{});
}

}  // namespace zd_audio
