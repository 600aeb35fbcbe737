#pragma once

// One child process run to completion under a time limit, with a PATH
// search, no shell, standard input and error on /dev/null.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zd_shell {

struct TimedCommandResult
{
    bool started = false;    // false: the program could not be run at all
    bool timed_out = false;  // killed at the time limit
    int exit_status = -1;    // -1 unless it exited normally
};

// Standard output goes to `output` when given (at most `output_cap` bytes
// kept), else to /dev/null.
TimedCommandResult run_timed_command(const std::vector<std::string>& argv,
    std::chrono::milliseconds time_limit, std::string *output = nullptr,
    std::size_t output_cap = 64 * 1024);

} // namespace zd_shell
