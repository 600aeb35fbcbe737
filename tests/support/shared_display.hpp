#pragma once

// The headless display of a test program whose files each need it: included
// by each of them, it is registered once for the whole program. The program
// fails when it leaves a widget made with new that nothing holds or deletes.

#include "tests/support/headless_display.hpp"

namespace zd_test
{
inline const bool shared_display_ready =
    use_headless_display({.cairo_renderer = true, .check_widgets = true});
} // namespace zd_test
