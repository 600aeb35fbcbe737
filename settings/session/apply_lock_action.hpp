#pragma once

// The window-less "--apply-lock": regenerates the idle configuration and the
// lock keys from lock.ini, without restarting swayidle.

#include <ostream>

namespace zd_settings {

// Prints "applied lock settings" on `out` and returns 0, or the reason on
// `err` and returns 1.
int apply_lock_settings_action(std::ostream& out, std::ostream& err);

}  // namespace zd_settings
