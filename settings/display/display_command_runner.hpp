#pragma once

// The process layer under every live display operation: commands run as
// child processes watched by the GLib main loop, never waited for, and their
// result reaches a completion callback on that loop. Main thread only.

#include "settings/display/display_records.hpp"
#include "settings/display/subprocess_handle.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace zd_shell
{
using DisplayCommandCallback = std::function<void(DisplayCommandResult)>;

// Time limits, in seconds, of a monitor probe and of an apply or restore.
inline constexpr int probe_time_limit = 3;
inline constexpr int apply_time_limit = 5;

// Starts argv with standard output and standard error collected; calls the
// callback (when set) exactly once: later on the main loop, or before
// returning when the command cannot be started. A non-zero exit status is
// not an error here.
void run_command_async(const std::vector<std::string>& argv, DisplayCommandCallback callback);

// The first executable of that name along PATH, else the empty text.
std::string find_in_path(const std::string& name);

// argv prefixed with the full path of `timeout` and the limit when `timeout`
// is on PATH; unchanged otherwise, and when empty.
std::vector<std::string> with_time_limit(std::vector<std::string> argv, int seconds);
// with_time_limit at the apply limit.
std::vector<std::string> with_timeout(std::vector<std::string> argv);

// Without trailing line feeds, carriage returns and spaces, and without
// leading spaces and tabs.
std::string trim_line(std::string text);

// Keeps a started restore process referenced until it exits.
void keep_restore_process(SubprocessHandle process);
std::size_t pending_restore_count();
} // namespace zd_shell
