#pragma once

// Apply gate: checks that run before a change reaches the live desktop, a
// one-line summary of their verdict, and the gate's log on standard error.

#include <string>
#include <vector>


struct GateResult
{
    bool ok = false;
    std::vector<std::string> reasons;
    std::vector<std::string> warnings;
};

// "ok", "ok-with-warnings | warn: ..." or "BLOCKED | reason | ... | warn: ...".
std::string gate_summary(const GateResult& result);

// ZD_SHELL_DEBUG, else ZD_SETTINGS_DEBUG, set and not starting with "0".
bool gate_debug_enabled();

// Trace line "zd-shell:gate[scope]: message" while debugging is on; a null
// scope prints as "?".
void gate_log(const char *scope, const std::string& message);

// Refusals are always written; approvals only while debugging is on.
void gate_log_decision(const char *scope, const GateResult& result);

// Refuses when the compositor's Wayland socket cannot be found.
GateResult check_live_compositor();
