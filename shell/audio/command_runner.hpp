#pragma once

// The built-in program runner of the audio library: no shell, standard output
// and standard error collected together, a fixed search list and PATH prefix
// for the child, the C locale (LC_ALL and LANG) so its answers are not
// translated, and a time limit after which the child is killed.

#include <chrono>
#include <string>
#include <vector>

namespace zd_audio {

// The sound tools answer at once; one that hangs must not freeze the caller.
inline constexpr std::chrono::milliseconds kCommandTimeLimit{10000};

// Clears the output and sets the exit status to -1 first. True when the
// program was started and waited for; the exit status stays -1 when a signal
// ended it, including the kill at the time limit. A program that cannot be
// executed exits with 127.
bool default_run_command(const std::vector<std::string>& argv, std::string& output,
                         int& exit_status);
bool default_run_command(const std::vector<std::string>& argv, std::string& output,
                         int& exit_status, std::chrono::milliseconds time_limit);

// A name without "/" found executable in the fixed system directories gets
// that directory; anything else is returned unchanged.
std::string resolve_executable(const std::string& name);

}  // namespace zd_audio
