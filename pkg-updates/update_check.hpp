// One check for pending updates: pkg's plan, advisories, sizes, catalogue age.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg-updates/plan_parser.hpp"
#include "pkg-updates/remote_info.hpp"

namespace zd_pkg {

struct CheckResult : UpdatePlan {
    std::vector<std::string> vulnerable;
    bool audit_ok = false;
    std::string audit_error;
    std::int64_t catalog_mtime = 0;
    SizeMap sizes;
};

// Runs the plan, diagnosis, advisories and size queries with the pkg of
// find_pkg(), each with `timeout_seconds` (the listing with 30).
CheckResult check_updates(int timeout_seconds);
CheckResult check_updates(int timeout_seconds, const std::string& pkg_path);

// ZD_SHELL_PKG_DBDIR, else pkg's database directory.
std::string pkg_dbdir();

// The whole file; false with "cannot read PATH: REASON" in `error` when it
// cannot be opened or read.
bool read_input_file(const std::string& path, std::string& text, std::string& error);

// The check of "--parse": plan (and advisories) from saved text, catalogue
// time `now`. A file that cannot be read makes the check fail.
CheckResult check_from_files(const std::string& plan_path, const std::optional<std::string>& audit_path,
                             std::int64_t now);

} // namespace zd_pkg
