// What the logout menu's power and session actions can do on this computer
// for the current user, and the command line the panel should run for each.
// Main thread only; probes run synchronously and keep no state.
#pragma once

#include <memory>
#include <string>

namespace zd_settings {

class ZDPowerController {
public:
    enum Action : int {
        shutdown = 0,
        reboot = 1,
        suspend = 2,
        hibernate = 3,
        switch_user = 4,
    };

    struct Capability {
        bool available = false;  // the computer can do it at all
        bool permitted = false;  // this user can run `command`
        std::string command;     // empty when there is none
    };

    virtual ~ZDPowerController() = default;
    virtual Capability capability(Action action) const = 0;
};

std::unique_ptr<ZDPowerController> make_power_controller();

}  // namespace zd_settings
