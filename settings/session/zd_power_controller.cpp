/*
 * Makes the controller this build uses: always a default-constructed FreeBSDPowerController.
 */
#include "settings/session/zd_power_controller.hpp"

#include "settings/session/freebsd_power_controller.hpp"

namespace zd_settings {

std::unique_ptr<ZDPowerController> make_power_controller()
{
    return std::make_unique<FreeBSDPowerController>();
}

}  // namespace zd_settings
