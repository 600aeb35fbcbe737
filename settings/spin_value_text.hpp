#pragma once

// The text a spin button's value is written as.

#include <string>

namespace zd_settings
{
// The shortest "C"-locale text of `value` rounded to as many decimals as
// `step` has, or as the spin button shows (`digits`) when that is more: steps
// of 0.1 added three times give "0.3", not the sum's floating-point noise.
std::string spin_value_text(double value, double step, unsigned digits);
} // namespace zd_settings
