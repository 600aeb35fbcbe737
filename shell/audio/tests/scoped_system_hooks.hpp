// Installs audio system hooks for one scope and puts the previous ones back.
#pragma once

#include "shell/audio/system_hooks.hpp"

#include <utility>

namespace zd_audio::test {

class ScopedSystemHooks {
public:
    explicit ScopedSystemHooks(SystemHooks hooks) : saved_(system_hooks())
    {
        set_system_hooks(std::move(hooks));
    }
    ~ScopedSystemHooks() { set_system_hooks(std::move(saved_)); }
    ScopedSystemHooks(const ScopedSystemHooks&) = delete;
    ScopedSystemHooks& operator=(const ScopedSystemHooks&) = delete;

private:
    SystemHooks saved_;
};

}  // namespace zd_audio::test
