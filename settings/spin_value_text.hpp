#pragma once

// The text a spin button's value is written as, and how text typed into a
// spin button is read.

#include <optional>
#include <string>
#include <string_view>

namespace Gtk
{
class SpinButton;
}

namespace zd_settings
{
// The shortest "C"-locale text of `value` rounded to as many decimals as
// `step` has, or as the spin button shows (`digits`) when that is more: steps
// of 0.1 added three times give "0.3", not the sum's floating-point noise.
std::string spin_value_text(double value, double step, unsigned digits);

// `value` as a spin button with `digits` decimals shows it, read back: 7.6
// with 0 digits is 8, and a half goes to the even neighbour (2.5 is 2), as
// the toolkit's printf-style text rounds it.
double shown_spin_value(double value, unsigned digits);

// The whole number a spin button without decimals shows.
int shown_whole_number(const Gtk::SpinButton& spin);

// A number typed as an optional sign, digits and at most one decimal
// separator, which is "." or `decimal_point`; surrounding blanks are
// ignored. Nothing for any other text ("abc", "1,2,3", "", "1e3").
std::optional<double> read_typed_number(std::string_view text, std::string_view decimal_point);

// The decimal separator of the user's locale. The program's own number
// locale stays "C", so this one is taken from the environment.
std::string user_decimal_point();

// Makes `spin` read typed text with read_typed_number and the user's decimal
// separator, clamped to its range and rounded to the decimals it shows, so
// the value it holds is the one it shows. Text that is no number leaves the
// value as it was (no value-changed) and shows it again. Every spin button of
// the program gets this.
void read_typed_numbers(Gtk::SpinButton& spin);
} // namespace zd_settings
