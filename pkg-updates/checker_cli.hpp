// The command line of zd-shell-pkg-updates.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pkg-updates/update_check.hpp"

namespace zd_pkg {

inline constexpr const char* kUsage = "usage: zd-shell-pkg-updates [--list] [--json] [--parse PLAN [AUDIT]]\n";
inline constexpr int kLiveCheckTimeout = 120;

struct CheckerOptions {
    bool help = false; // arguments after "--help" are not read
    bool list = false;
    bool json = false;
    std::optional<std::string> plan_path;
    std::optional<std::string> audit_path;
};

// The arguments after the program name; false on a usage error, with
// `problem` naming the argument that was not understood.
bool parse_checker_arguments(const std::vector<std::string>& args, CheckerOptions& options,
                             std::string& problem);

// Runs one check (`live_check` unless a plan file was given), appends what
// the program prints to `out` and returns the exit status.
// `clock` gives the current time once the check is done.
int run_checker(const CheckerOptions& options, const std::function<std::int64_t()>& clock,
                const std::function<CheckResult()>& live_check, std::string& out);

} // namespace zd_pkg
