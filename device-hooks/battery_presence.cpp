/*
 * Reads battery and mains-power state from FreeBSD's ACPI sysctls and from one acpiconf run per
 * battery unit, then turns them into one indicator status. read_batteries parses each unit's text
 * with parse_acpiconf and keeps only present batteries. battery_status first averages the
 * batteries through summarize_batteries, then picks the state, icon, urgency and tooltip from the
 * charging flag, the AC state and the capacity thresholds. battery_status reads no system state
 * itself; the caller passes it read_batteries() and ac_line_state(). Hooks can replace the
 * acpiconf text.
 */
#include "device-hooks/battery_presence.hpp"

#include "device-hooks/platform_sources.hpp"
#include "device-hooks/presence_hooks.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <sstream>

namespace zd_shell {
namespace {

// At 95% or more on AC power the battery counts as fully charged; below 8% on battery it is
// critical, and below 21% it is low, so 20% is low and 21% is not.
constexpr int full_threshold = 95;
constexpr int critical_below = 8;
constexpr int low_below = 21;
// Larger hour counts would not fit in minutes.
constexpr int max_hours = (INT_MAX - 59) / 60;

bool has(const std::string& text, const char* word)
{
    return text.find(word) != std::string::npos;
}

// The command's error output is discarded, so only its standard output is parsed.
std::string battery_text(int unit)
{
    const PresenceHooks& hooks = presence_hooks();
    if (hooks.acpiconf) {
        return hooks.acpiconf(unit);
    }
    return platform_command_output("/usr/sbin/acpiconf -i " + std::to_string(unit) +
                                   " 2>/dev/null");
}

// scanf's "%d": leading white space, an optional sign, then digits; false
// without digits or when the number does not fit an int.
bool scan_int(const std::string& text, std::size_t& pos, int& out)
{
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos++] == '-';
    }
    const std::size_t digits = pos;
    long long value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        value = value * 10 + (text[pos] - '0');
        // Magnitudes up to INT_MAX + 1 are let through here so that "-2147483648" can still fit
        // after the sign is applied.
        if (value > static_cast<long long>(INT_MAX) + 1) {
            return false;
        }
    }
    if (pos == digits) {
        return false;
    }
    value = negative ? -value : value;
    if (value > INT_MAX || value < INT_MIN) {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

// "H:MM" with H >= 0 and 0 <= MM <= 59 as minutes; -1 otherwise.
int parse_remaining_time(const std::string& value)
{
    std::size_t pos = 0;
    int hours = 0;
    int minutes = 0;
    // "1:30" gives 90; "1:75", "-1:00", "1" and "unknown" each give -1.
    if (!scan_int(value, pos, hours) || pos >= value.size() || value[pos++] != ':' ||
        !scan_int(value, pos, minutes) || hours < 0 || minutes < 0 || minutes > 59 ||
        hours > max_hours) {
        return -1;
    }
    return hours * 60 + minutes;
}

// A percentage as the tool printed it, kept to 0..100; below 0 is unknown.
int capacity_percent(const std::string& value)
{
    const int percent = leading_int(value);
    return percent < 0 ? -1 : std::min(percent, 100);
}

// Rounds to the nearest ten, half up: 44 gives 40, 45 gives 50, and an unknown -1 counts as 0.
int level_of(int percent)
{
    const int known = percent == -1 ? 0 : percent;
    return std::clamp((known + 5) / 10 * 10, 0, 100);
}

// 125 minutes prints as "2:05".
std::string clock_text(long long total_minutes)
{
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld", total_minutes / 60, total_minutes % 60);
    return text;
}

std::string battery_line(const BatteryInfo& battery)
{
    // Each line starts with its own newline so it can be appended to the tooltip; e.g. "\n
    // Battery 1 (X): 80%, charging", with "?" when the capacity is unknown.
    std::string line = "\n  Battery " + std::to_string(battery.unit);
    if (!battery.model.empty()) {
        line += " (" + battery.model + ")";
    }
    line += ": ";
    line += battery.capacity >= 0 ? std::to_string(battery.capacity) + "%" : "?";
    if (!battery.state.empty()) {
        line += ", " + battery.state;
    }
    return line;
}

}  // namespace

int ac_line_state()
{
    int value = 0;
    // Any nonzero acline value counts as on mains power.
    if (!read_sysctl_int("hw.acpi.acline", value)) {
        return -1;
    }
    return value != 0 ? 1 : 0;
}

bool battery_counts_present(int units, int life)
{
    return units > 0 && life >= 0;
}

bool battery_present()
{
    int units = 0;
    if (!read_sysctl_int("hw.acpi.battery.units", units)) {
        return false;
    }
    int life = -1;
    // An unreadable life value counts as -1, so batteries are reported only when units > 0 and the
    // life sysctl reads a value >= 0.
    if (!read_sysctl_int("hw.acpi.battery.life", life)) {
        life = -1;
    }
    return battery_counts_present(units, life);
}

std::vector<BatteryInfo> read_batteries()
{
    std::vector<BatteryInfo> batteries;
    int units = 0;
    // A unit count that is unreadable, zero or negative runs no command at all.
    if (!read_sysctl_int("hw.acpi.battery.units", units) || units <= 0) {
        return batteries;
    }
    for (int unit = 0; unit < units; ++unit) {
        BatteryInfo battery = parse_acpiconf(unit, battery_text(unit));
        if (battery.present) {
            batteries.push_back(std::move(battery));
        }
    }
    return batteries;
}

BatteryInfo parse_acpiconf(int unit, const std::string& text)
{
    BatteryInfo battery;
    battery.unit = unit;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The key is the text before the first colon, untrimmed; the value skips spaces and tabs
        // after the colon, so "State:\tcharging" gives "charging".
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, colon);
        const auto start = line.find_first_not_of(" \t", colon + 1);
        const std::string value = start == std::string::npos ? "" : line.substr(start);
        if (key == "State") {
            battery.state = value;
            // "not present" ends parsing at once with capacity -1, so later lines cannot mark the
            // battery present.
            if (value == "not present") {
                battery.present = false;
                battery.capacity = -1;
                return battery;
            }
        } else if (key == "Model number") {
            battery.model = value;
        } else if (key == "Remaining time") {
            battery.remaining_minutes = parse_remaining_time(value);
        } else if (key == "Remaining capacity" && has(value, "%")) {
            battery.capacity = capacity_percent(value);
            battery.present = true;
        }
    }
    return battery;
}

BatterySummary summarize_batteries(const std::vector<BatteryInfo>& batteries)
{
    BatterySummary summary;
    long long capacity_sum = 0;
    int known = 0;
    for (const BatteryInfo& battery : batteries) {
        if (!battery.present) {
            continue;
        }
        ++summary.count;
        if (battery.capacity >= 0) {
            capacity_sum += battery.capacity;
            ++known;
        }
        // "discharging" contains "charging", so it is excluded explicitly; "critical discharging"
        // therefore does not count as charging.
        if (has(battery.state, "charging") && !has(battery.state, "discharging")) {
            summary.charging = true;
        }
    }
    if (known > 0) {
        // An integer average of the known capacities only: 80 and 45 give 62, and a battery of
        // unknown capacity does not pull the average down.
        summary.percent = static_cast<int>(capacity_sum / known);
    }
    return summary;
}

BatteryStatus battery_status(const std::vector<BatteryInfo>& batteries, int ac_state)
{
    const BatterySummary summary = summarize_batteries(batteries);
    BatteryStatus status;
    if (summary.count == 0) {
        return status;
    }
    status.present = true;
    status.percent = summary.percent;

    bool critical_state = false;
    // Wide enough for the times of many batteries added up.
    long long total_minutes = -1;
    for (const BatteryInfo& battery : batteries) {
        if (!battery.present) {
            continue;
        }
        critical_state = critical_state || has(battery.state, "critical");
        if (battery.remaining_minutes >= 0) {
            total_minutes = std::max(total_minutes, 0LL) + battery.remaining_minutes;
        }
    }

    status.icon = "ombrix-battery-level-" + std::to_string(level_of(summary.percent));
    const std::string percent_text =
        summary.percent == -1 ? "?" : std::to_string(summary.percent) + "%";
    // An unknown percent counts as 0 here, so an unknown battery on AC power shows "ac", not
    // "charged".
    const int measured = summary.percent == -1 ? 0 : summary.percent;
    const bool known = summary.percent != -1;

    std::string text;
    if (summary.charging) {
        status.state = "charging";
        status.icon += "-charging";
        text = "Charging";
    } else if (ac_state == 1) {
        if (measured < full_threshold) {
            status.state = "ac";
            text = "Plugged in, not charging";
        } else {
            status.state = "charged";
            // The full-charged icon replaces the level icon built above.
            status.icon = "ombrix-battery-full-charged";
            text = "Fully charged, on AC power";
        }
    } else {
        status.state = "discharging";
        text = "On battery";
        if (total_minutes >= 0) {
            text += ", " + clock_text(total_minutes) + " remaining";
        }
        // A state containing "critical" makes the battery critical even when the percent is
        // unknown; urgency is set only while discharging.
        if ((known && summary.percent < critical_below) || critical_state) {
            status.urgency = "battery-critical";
        } else if (known && summary.percent < low_below) {
            status.urgency = "battery-low";
        }
    }

    // The percent text and the state text are joined by a fixed separator; with two or more
    // present batteries, one line per battery follows.
    status.tooltip = "Battery " + percent_text + " \xE2\x80\x94 " + text;
    if (summary.count >= 2) {
        for (const BatteryInfo& battery : batteries) {
            if (battery.present) {
                status.tooltip += battery_line(battery);
            }
        }
    }
    return status;
}

}  // namespace zd_shell
