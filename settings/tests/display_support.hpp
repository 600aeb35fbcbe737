#pragma once

// The headless display of the settings widget tests: one for the program,
// however many of its files use it.

#include "tests/support/headless_display.hpp"

namespace settings_test
{
inline const bool display_ready = zd_test::use_headless_display();
} // namespace settings_test
