#pragma once

// Battery and mains-power presence for a panel indicator: FreeBSD's ACPI
// sysctls and battery information command, read through the presence hooks,
// and the one status an indicator shows. Main thread only.

#include <string>
#include <vector>

namespace zd_shell {

// One battery as its information text describes it.
struct BatteryInfo {
    int unit = 0;
    bool present = false;  // it reported a remaining capacity in percent
    int capacity = -1;
    std::string state;     // "discharging", "charging", "critical discharging", ...
    std::string model;
    int remaining_minutes = -1;
};

struct BatterySummary {
    int count = 0;        // present batteries
    int percent = -1;     // average known capacity
    bool charging = false;
};

// What a battery indicator shows.
struct BatteryStatus {
    bool present = false;
    std::string icon;      // "ombrix-battery-level-<0..100>[-charging]" or "ombrix-battery-full-charged"
    std::string urgency;   // "battery-critical", "battery-low" or ""
    std::string state;     // "charging", "ac", "charged", "discharging"; "" without battery
    int percent = -1;
    std::string tooltip;
};

// 1 on mains power, 0 on battery, -1 when unknown.
int ac_line_state();
bool battery_present();
bool battery_counts_present(int units, int life);

// The present batteries, in unit order; runs one information command per unit.
std::vector<BatteryInfo> read_batteries();
BatteryInfo parse_acpiconf(int unit, const std::string& text);
BatterySummary summarize_batteries(const std::vector<BatteryInfo>& batteries);
// Reads nothing: pass read_batteries() and ac_line_state().
BatteryStatus battery_status(const std::vector<BatteryInfo>& batteries, int ac_state);

}  // namespace zd_shell
