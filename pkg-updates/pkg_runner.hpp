// Running pkg as a child process: fixed environment, time limit, output cap.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zd_pkg {

// Result codes of run_with_timeout besides the child's own exit code.
inline constexpr int kRunFailed = -1;   // no pipe, no start, or killed by a signal
inline constexpr int kRunStopped = -2;  // time limit or output cap reached

// Combined cap on standard output and standard error.
inline constexpr std::size_t kMaxChildOutput = 64u * 1024u * 1024u;

// ZD_SHELL_PKG for users other than root, else the installed pkg.
std::string find_pkg();

// Runs argv[0] (no PATH search) with "/dev/null" as input and the fixed child
// environment, appending what it prints to `out` and `err`. Returns the exit
// code (0..255), kRunFailed or kRunStopped; a failed start replaces `err`
// with "cannot run PATH: REASON", a stop appends "\n(timed out)" to it.
int run_with_timeout(const std::vector<std::string>& argv, std::string& out, std::string& err,
                     int timeout_seconds);

// The environment every child gets: PATH, LANG=C, LC_ALL=C and, when the
// checker has one, HOME.
std::vector<std::string> child_environment();

} // namespace zd_pkg
