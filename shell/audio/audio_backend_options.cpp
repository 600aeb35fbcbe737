/*
 * Chainable setters: each stores its value in the public field of the same name and returns the
 * object itself, so several calls can be strung on one default-built AudioBackendOptions.
 */
#include "shell/audio/audio_backend_options.hpp"

#include <utility>

namespace zd_audio {

AudioBackendOptions& AudioBackendOptions::set_virtual_oss_ctl(std::string value)
{
    virtual_oss_ctl = std::move(value);
    return *this;
}

AudioBackendOptions& AudioBackendOptions::set_prefer_virtual_oss(bool value)
{
    prefer_virtual_oss = value;
    return *this;
}

AudioBackendOptions& AudioBackendOptions::set_pactl(std::string value)
{
    pactl = std::move(value);
    return *this;
}

AudioBackendOptions& AudioBackendOptions::set_virtual_oss_cmd(std::string value)
{
    virtual_oss_cmd = std::move(value);
    return *this;
}

}  // namespace zd_audio
