#pragma once

// The headless display of a test program whose files each need it: included
// by each of them, it is registered once for the whole program.

#include "tests/support/headless_display.hpp"

namespace zd_test
{
inline const bool shared_display_ready = use_headless_display();
} // namespace zd_test
