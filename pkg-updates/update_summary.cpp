/*
 * Judges a check result for the panel. summarise_updates picks the severity, icon, badge, status
 * line and a multi-line tooltip. It uses count_fixed_vulnerable to say how many advisories the
 * plan clears and format_age to give the catalogue's age. A failed check returns early in the
 * error state with pending and held left at zero. severity_name maps the severity to the word the
 * report writes.
 */
#include "pkg-updates/update_summary.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace zd_pkg {
namespace {

std::string packages_have(std::size_t n)
{
    // For example, n = 1 gives "1 installed package has" and n = 3 gives "3 installed packages
    // have".
    return std::to_string(n) + " installed package" + (n == 1 ? " has" : "s have");
}

} // namespace

const char* severity_name(int severity)
{
    switch (severity) {
    case kSeverityUnknown: return "unknown";
    case kSeverityCurrent: return "current";
    case kSeverityUpdates: return "updates";
    case kSeveritySecurity: return "security";
    case kSeverityError: return "error";
    default: return "?";
    }
}

std::size_t count_fixed_vulnerable(const CheckResult& result)
{
    // The advisory list is short and the plan may be long: look each plan
    // name up among the sorted advisory names instead of sorting the plan.
    std::vector<std::pair<std::string, bool>> names; // name, fixed
    names.reserve(result.vulnerable.size());
    for (const std::string& package : result.vulnerable)
        names.emplace_back(strip_version(package), false);
    std::sort(names.begin(), names.end());
    for (const PlanEntry& entry : result.entries) {
        // Only upgrades and removals count as clearing an advisory; installs, downgrades and
        // reinstalls do not.
        if (entry.kind != kUpgrade && entry.kind != kRemove)
            continue;
        auto it = std::lower_bound(names.begin(), names.end(), entry.name,
                                   [](const auto& item, const std::string& name) { return item.first < name; });
        // Every advisory entry whose name strips to the same package is marked, so the result
        // counts advisory entries, not distinct packages. The !it->second test stops early only
        // when an earlier plan entry of that name has already marked them all.
        for (; it != names.end() && it->first == entry.name && !it->second; ++it)
            it->second = true;
    }
    return static_cast<std::size_t>(
        std::count_if(names.begin(), names.end(), [](const auto& item) { return item.second; }));
}

std::string format_age(std::int64_t then, std::int64_t now)
{
    // A time of zero or below means the catalogue was never refreshed.
    if (then <= 0)
        return "never";
    const std::int64_t age = now - then;
    // Each band rounds to the nearest unit, so every unit starts at 2. For example, 90 s gives
    // (90+30)/60 = 2 min, 5400 s gives (5400+1800)/3600 = 2 h, and 129600 s gives
    // (129600+43200)/86400 = 2 days.
    if (age <= 89)
        return "just now";
    if (age <= 5399)
        return std::to_string((age + 30) / 60) + " min ago";
    if (age <= 129599)
        return std::to_string((age + 1800) / 3600) + " h ago";
    return std::to_string((age + 43200) / 86400) + " days ago";
}

UpdateSummary summarise_updates(const CheckResult& result, std::int64_t now, int stale_days)
{
    UpdateSummary s;
    s.vulnerable = result.vulnerable.size();
    // An mtime of 0 always counts as stale. The product is taken in 64 bits; with 3 days, anything
    // older than 259200 s is stale.
    s.catalog_stale = result.catalog_mtime == 0 ||
                      now - result.catalog_mtime > static_cast<std::int64_t>(stale_days) * 86400;

    if (!result.ok) {
        s.severity = kSeverityError;
        s.icon = "ombrix-updates-error-symbolic";
        s.text = "Can't check for updates";
        s.tooltip = s.text + ": " + (result.error.empty() ? std::string("unknown error") : result.error);
        if (s.vulnerable > 0)
            s.tooltip += "\n" + packages_have(s.vulnerable) + " security advisories";
        return s;
    }

    s.pending = result.entries.size();
    s.held = held_count(result);
    // Advisories outrank pending updates, even when the plan is empty.
    if (s.vulnerable > 0) {
        s.severity = kSeveritySecurity;
        s.icon = "ombrix-updates-security-symbolic";
    } else if (s.pending > 0) {
        s.severity = kSeverityUpdates;
        s.icon = "ombrix-updates-available-symbolic";
    } else {
        s.severity = kSeverityCurrent;
        s.icon = "ombrix-updates-current-symbolic";
    }

    // For example, 100 pending updates show "99+". With nothing pending and no advisories there is
    // no badge.
    if (s.pending > 0)
        s.badge = s.pending < 100 ? std::to_string(s.pending) : "99+";
    else if (s.vulnerable > 0)
        s.badge = "!";

    s.text = s.pending > 0
                 ? std::to_string(s.pending) + (s.pending == 1 ? " update" : " updates") + " available"
                 : "Software is up to date";

    std::string& tip = s.tooltip;
    tip = s.text;
    const std::size_t upgrades = count_actions(result, kUpgrade);
    // The upgrade count is shown only when the plan also holds other kinds of action.
    if (upgrades > 0 && upgrades != s.pending)
        tip += " (" + std::to_string(upgrades) + " upgrades)";
    if (!result.download.empty())
        tip += ", " + result.download + " to download";
    if (s.vulnerable > 0) {
        tip += "\nSecurity: " + packages_have(s.vulnerable) + " advisories";
        if (const std::size_t fixed = count_fixed_vulnerable(result); fixed > 0)
            tip += " (" + std::to_string(fixed) + " fixed by these updates)";
    } else if (!result.audit_ok && !result.audit_error.empty()) {
        tip += "\n" + result.audit_error;
    }
    if (s.held > 0)
        tip += "\n" + std::to_string(s.held) + " held for the system update (kernel, drivers, base)";
    tip += "\nCatalogue ";
    tip += result.catalog_mtime != 0 ? "refreshed " + format_age(result.catalog_mtime, now)
                                     : std::string("never refreshed");
    if (s.catalog_stale)
        tip += " \u2014 may be out of date";
    return s;
}

} // namespace zd_pkg
