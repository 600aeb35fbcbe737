// Installs audio system hooks for one scope and puts the previous ones back.
#pragma once

#include "shell/audio/system_hooks.hpp"

#include <string>
#include <utility>
#include <vector>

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

// One row of a table of tool outcomes: how the command ends, and what the
// caller should make of it.
struct CommandOutcome {
    const char* name;
    bool started;
    int status;
    std::string output;
    bool ok;
    std::string message;
};

// Hooks whose command runner records its arguments in `seen` and answers as
// `outcome` says; the other hooks stay empty.
inline SystemHooks answering(const CommandOutcome& outcome, std::vector<std::string>& seen)
{
    return {
        [&outcome, &seen](const std::vector<std::string>& argv, std::string& output, int& status) {
            seen = argv;
            output = outcome.output;
            status = outcome.status;
            return outcome.started;
        },
        {},
        {},
    };
}

}  // namespace zd_audio::test
