// Judging a check: severity, icon, badge, status line and tooltip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pkg-updates/update_check.hpp"

namespace zd_pkg {

enum UpdateSeverity : int {
    kSeverityUnknown = 0,
    kSeverityCurrent = 1,
    kSeverityUpdates = 2,
    kSeveritySecurity = 3,
    kSeverityError = 4,
};

// Catalogues older than this many days count as out of date.
inline constexpr int kStaleDays = 3;

// The name written into the report; "?" for values outside the enum.
const char* severity_name(int severity);

struct UpdateSummary {
    UpdateSeverity severity = kSeverityUnknown;
    std::size_t pending = 0;
    std::size_t held = 0;
    std::size_t vulnerable = 0;
    std::string badge;
    std::string icon;
    std::string text;
    std::string tooltip;
    bool catalog_stale = false;
};

UpdateSummary summarise_updates(const CheckResult& result, std::int64_t now, int stale_days);

// Vulnerable packages that the plan upgrades or removes.
std::size_t count_fixed_vulnerable(const CheckResult& result);

std::string format_age(std::int64_t then, std::int64_t now);

} // namespace zd_pkg
