// State of the last package upgrade, from the log the privileged helper writes.
#pragma once

#include <string>
#include <string_view>

namespace zd_pkg {

enum UpgradeState : int {
    kUpgradeNone = 0,
    kUpgradeRunning = 1,
    kUpgradeSucceeded = 2,
    kUpgradeFailed = 3,
    kUpgradeHeld = 4,
};

struct UpgradeLogState {
    UpgradeState state = kUpgradeNone;
    int rc = -1;
    std::string last_line;

    bool operator==(const UpgradeLogState&) const = default;
};

// ZD_SHELL_PKG_UPGRADE_LOG, else the helper's log.
std::string upgrade_log_path();

// Reads at most the last 64 KiB of the log.
UpgradeLogState read_upgrade_log();

// `recent`: the log changed less than half an hour ago, so a run without a
// finish marker may still be going.
UpgradeLogState parse_upgrade_log(std::string_view text, bool recent);

} // namespace zd_pkg
