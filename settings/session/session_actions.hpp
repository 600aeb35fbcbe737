#pragma once

// The logout menu's buttons as the Power & session page stores them: the
// probed power actions (asked once per process), the stored commands merged
// over the detected ones, and the key map that is saved. No widgets; main
// thread only.

#include "settings/session/zd_power_controller.hpp"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zd_settings {

struct PowerActionEntry {
    ZDPowerController::Action action;
    const char* key;          // the [panel] key
    const char* title;        // untranslated
    const char* description;  // untranslated
};

// Shut down, Restart, Sleep, Hibernate, Switch user, in display order.
const std::vector<PowerActionEntry>& power_action_table();

using CapabilityProbe =
    std::function<ZDPowerController::Capability(ZDPowerController::Action)>;

// The answer for `action`, probed at most once per process.
ZDPowerController::Capability cached_capability(ZDPowerController::Action action,
    const CapabilityProbe& probe);

using ActionCommand = std::pair<std::string, std::string>;  // key, command

// For each (key, detected) pair: the stored value when not empty, else the
// detected command.
std::vector<ActionCommand> merge_action_commands(const std::vector<ActionCommand>& detected,
    const std::map<std::string, std::string>& stored);

struct SaveRefusal {
    bool ok = false;
    std::string message;  // translated; empty when ok
};

// Save-state codes: 0 loading, 1 not loaded yet, 2 ready, 3 no rows.
SaveRefusal save_refusal(int code);

struct ActionValue {
    std::string key;
    std::string command;
    bool shown = false;
};

// Each key to its command when shown, else to "" (a hidden button).
std::map<std::string, std::string> action_values_for_save(const std::vector<ActionValue>& rows);

}  // namespace zd_settings
