#pragma once

// The three ways the audio library touches the system: running a program,
// testing a path and reading a file. Each can be replaced process-wide so the
// library can be exercised without sound hardware. Set the hooks once, before
// any backend is used, on the same thread.

#include <functional>
#include <string>
#include <vector>

namespace zd_audio {

struct SystemHooks {
    // Empty members fall back to the built-in behaviour.
    std::function<bool(const std::vector<std::string>& argv, std::string& output, int& exit_status)>
        run_command;
    std::function<bool(const std::string& path)> path_exists;
    std::function<std::string(const std::string& path)> read_file;
};

SystemHooks& system_hooks();
void set_system_hooks(SystemHooks hooks);

// Runs argv (no shell) through the hook or `default_run_command`. True when the
// program was started and waited for; the caller judges the exit status.
bool run_command(const std::vector<std::string>& argv, std::string& output, int& exit_status);

bool path_exists(const std::string& path);

// The whole file, or "" when it cannot be opened.
std::string read_file(const std::string& path);

}  // namespace zd_audio
