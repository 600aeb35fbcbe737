/*
 * Reports, for each power action, whether FreeBSD offers it, whether this user may run it, and the
 * command to run. Every probe goes through the PowerProbeHooks in hooks_, which cover root, group
 * membership, executables and PATH, so nothing is run and tests can swap the hooks. Shutdown and
 * reboot share one probe, suspend picks zzz or acpiconf, and switching users requires dm-tool.
 */
#include "settings/session/freebsd_power_controller.hpp"

#include <utility>

namespace zd_settings {

namespace {

const std::string shutdown_path = "/sbin/shutdown";

std::string first_word(const std::string& command)
{
    // Gives the text before the first space, or the whole command when there is none, because
    // substr clamps npos. For example, "acpiconf -s 3" gives "acpiconf".
    return command.substr(0, command.find(' '));
}

}  // namespace

FreeBSDPowerController::FreeBSDPowerController(PowerProbeHooks hooks) : hooks_(std::move(hooks)) {}

bool FreeBSDPowerController::is_root() const
{
    return hooks_.is_root();
}

bool FreeBSDPowerController::in_group(const std::string& group) const
{
    return hooks_.in_group(group);
}

std::string FreeBSDPowerController::through_helper(const std::string& command) const
{
    // doas is preferred over sudo, and "-n" makes either fail instead of asking for a password. An
    // empty result means no helper, which callers treat as not permitted.
    if (hooks_.executable("/usr/local/bin/doas") || hooks_.executable("/usr/bin/doas"))
        return "doas -n " + command;
    if (hooks_.executable("/usr/local/bin/sudo") || hooks_.executable("/usr/bin/sudo"))
        return "sudo -n " + command;
    return {};
}

std::string FreeBSDPowerController::with_privilege(const std::string& command) const
{
    if (command.empty())
        return {};
    // Root runs the command as given. A bare name with no '/' is returned unchanged, as is an
    // executable path; only a path this user cannot execute goes through doas or sudo.
    if (is_root())
        return command;
    const std::string program = first_word(command);
    if (program.find('/') == std::string::npos || hooks_.executable(program))
        return command;
    return through_helper(command);
}

bool FreeBSDPowerController::program_installed(const std::string& command) const
{
    const std::string program = first_word(command);
    if (program.empty())
        return false;
    if (program.find('/') != std::string::npos)
        return hooks_.executable(program);
    // Only absolute PATH entries: an empty or relative one names whatever
    // folder the settings program happens to run in.
    const std::string path = hooks_.search_path();
    std::size_t start = 0;
    // The <= lets the loop visit the empty field after a trailing ':', and start = end + 1 then
    // passes the end. For "/bin:usr:", only /bin is checked; "usr" and the final empty field are
    // skipped.
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string dir = path.substr(start, end - start);
        if (!dir.empty() && dir.front() == '/' && hooks_.executable(dir + "/" + program))
            return true;
        start = end + 1;
    }
    return false;
}

ZDPowerController::Capability FreeBSDPowerController::shutdown_or_reboot(
    const std::string& command) const
{
    Capability result;
    // With /sbin/shutdown executable, or "operator" membership, the command runs as given. "wheel"
    // alone makes the action available but needs doas or sudo; with neither, it is available yet
    // not permitted.
    const bool direct = hooks_.executable(shutdown_path) || in_group("operator");
    result.available = direct || in_group("wheel");
    if (direct) {
        result.command = command;
        result.permitted = true;
    } else if (result.available) {
        result.command = with_privilege(command);
        result.permitted = !result.command.empty();
    }
    return result;
}

// Suspending needs root or the "operator" group (FreeBSD's /dev/acpi is
// writable by that group); members of "wheel" go through doas or sudo.
ZDPowerController::Capability FreeBSDPowerController::suspend_capability() const
{
    Capability result;
    std::string command;
    // zzz is preferred, with "acpiconf -s 3" as the fallback; with neither, the default Capability
    // means unavailable.
    if (hooks_.executable("/usr/sbin/zzz") || program_installed("zzz"))
        command = "zzz";
    else if (hooks_.executable("/usr/sbin/acpiconf") || program_installed("acpiconf"))
        command = "acpiconf -s 3";
    else
        return result;
    result.available = true;
    if (in_group("operator"))
        result.command = command;
    else if (in_group("wheel"))
        result.command = through_helper(command);
    // A "wheel" member without doas or sudo, or a user in neither group, gets an empty command:
    // available but not permitted.
    result.permitted = !result.command.empty();
    return result;
}

// The stored command is dm-tool's; a computer with only gdm-control can
// switch users, but not through that command.
ZDPowerController::Capability FreeBSDPowerController::switch_user_capability() const
{
    Capability result;
    // program_installed looks only at the first word, so the arguments here are not checked.
    const bool dm_tool = program_installed("dm-tool list-seats");
    result.available = dm_tool || program_installed("gdm-control --list-sessions");
    if (dm_tool) {
        result.command = "dm-tool switch-to-greeter";
        result.permitted = true;
    }
    return result;
}

ZDPowerController::Capability FreeBSDPowerController::capability(Action action) const
{
    switch (action) {
    case shutdown:
        return shutdown_or_reboot("/sbin/shutdown -p now");
    case reboot:
        return shutdown_or_reboot("/sbin/shutdown -r now");
    case suspend:
        return suspend_capability();
    case hibernate:
        // Hibernate is never offered here; the empty Capability means unavailable.
        return {};
    case switch_user:
        return switch_user_capability();
    }
    // Reached only for an Action value outside the listed cases.
    return {};
}

}  // namespace zd_settings
