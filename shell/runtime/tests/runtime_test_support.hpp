#pragma once

// The headless display of the runtime's GUI tests: registered once per test
// program, however many of its files need it.

#include "tests/support/headless_display.hpp"

namespace zd_test {

inline const bool runtime_display_ready = use_headless_display();

}  // namespace zd_test
