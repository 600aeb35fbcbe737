/*
 * Plain data behind the logout-menu buttons: a fixed table of power actions in display order, a
 * process-wide capability cache, the merge of stored over detected commands, the verdict for a
 * save-state code and the map that is saved. The page reads the table and cache while building
 * rows, merges on load, and uses the last two when saving.
 */
#include "settings/session/session_actions.hpp"

#include "settings/text_format.hpp"

namespace zd_settings {

const std::vector<PowerActionEntry>& power_action_table()
{
    static const std::vector<PowerActionEntry> table = {
        {ZDPowerController::shutdown, "shutdown_command", "Shut down",
            "Turn the computer completely off"},
        {ZDPowerController::reboot, "reboot_command", "Restart", "Reboot the computer"},
        {ZDPowerController::suspend, "suspend_command", "Sleep",
            "Pause and use little power (wake with a key)"},
        {ZDPowerController::hibernate, "hibernate_command", "Hibernate",
            "Save state to disk and power off"},
        {ZDPowerController::switch_user, "switchuser_command", "Switch user",
            "Go to the login screen for another person"},
    };
    return table;
}

ZDPowerController::Capability cached_capability(ZDPowerController::Action action,
    const CapabilityProbe& probe)
{
    // Keyed by action only: the first answer is kept for the rest of the process, so later calls
    // that pass a different probe never reach it.
    static std::map<ZDPowerController::Action, ZDPowerController::Capability> cache;
    if (auto found = cache.find(action); found != cache.end())
        return found->second;
    const ZDPowerController::Capability answer = probe(action);
    cache.emplace(action, answer);
    return answer;
}

std::vector<ActionCommand> merge_action_commands(const std::vector<ActionCommand>& detected,
    const std::map<std::string, std::string>& stored)
{
    std::vector<ActionCommand> merged;
    merged.reserve(detected.size());
    for (const auto& [key, command] : detected) {
        const auto found = stored.find(key);
        // An empty stored value counts as unset: stored "" over detected "X" yields "X", while
        // stored "Y" over detected "X" yields "Y".
        merged.emplace_back(key,
            found != stored.end() && !found->second.empty() ? found->second : command);
    }
    return merged;
}

SaveRefusal save_refusal(int code)
{
    // Codes 0 (loading) and 2 (ready) pass with no message; 1, 3 and any other code refuse with a
    // translated reason.
    switch (code) {
    case 0:
    case 2:
        return {true, {}};
    case 1:
        return {false,
            tr("The session actions did not finish loading — nothing was saved.")};
    case 3:
        return {false, tr("There are no session actions to save.")};
    default:
        return {false, tr("The session settings were not saved.")};
    }
}

std::map<std::string, std::string> action_values_for_save(const std::vector<ActionValue>& rows)
{
    std::map<std::string, std::string> values;
    for (const ActionValue& row : rows)
        values[row.key] = row.shown ? row.command : std::string();
    return values;
}

}  // namespace zd_settings
