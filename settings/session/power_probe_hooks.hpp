// The system look-ups behind the power capability probe, replaceable in tests.
#pragma once

#include <functional>
#include <string>

namespace zd_settings {

struct PowerProbeHooks {
    std::function<bool()> is_root;                                // effective user id 0
    std::function<bool(const std::string& group)> in_group;      // root counts as a member
    std::function<bool(const std::string& path)> executable;     // a regular file we may execute
    std::function<std::string()> search_path;                    // the PATH value, "" when unset
};

PowerProbeHooks system_power_probe_hooks();

}  // namespace zd_settings
