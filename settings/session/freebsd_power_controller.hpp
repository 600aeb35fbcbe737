// The power capability probe for FreeBSD: fixed system paths, the "operator"
// and "wheel" groups, and doas or sudo for members of "wheel".
#pragma once

#include "settings/session/power_probe_hooks.hpp"
#include "settings/session/zd_power_controller.hpp"

namespace zd_settings {

class FreeBSDPowerController : public ZDPowerController {
public:
    explicit FreeBSDPowerController(PowerProbeHooks hooks = system_power_probe_hooks());
    ~FreeBSDPowerController() override = default;

    Capability capability(Action action) const override;

private:
    bool is_root() const;
    bool in_group(const std::string& group) const;
    // The command made runnable for this user, or "" when it cannot be.
    std::string with_privilege(const std::string& command) const;
    // The command behind "doas -n " or "sudo -n ", or "" when neither is installed.
    std::string through_helper(const std::string& command) const;
    // Whether the command's program is installed: an executable path, or a
    // name found on PATH. Nothing is run.
    bool program_installed(const std::string& command) const;

    Capability shutdown_or_reboot(const std::string& command) const;
    Capability suspend_capability() const;
    Capability switch_user_capability() const;

    PowerProbeHooks hooks_;
};

}  // namespace zd_settings
