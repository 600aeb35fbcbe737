// Helpers of the session tests that share one program.
#pragma once

#include "tests/support/headless_display.hpp"

namespace zd_session_test
{
// One headless display for every GTK test of the program.
inline const bool display_ready = zd_test::use_headless_display();
} // namespace zd_session_test
