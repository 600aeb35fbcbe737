#include "settings/spin_value_text.hpp"

#include "shell/storage/config_store.hpp"

#include "shell/storage/text.hpp"

#include <gtkmm/adjustment.h>
#include <gtkmm/spinbutton.h>

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>

namespace zd_settings
{
namespace
{
// More would only bring back the noise of the binary value.
constexpr int max_decimals = 15;

// Decimal places of the step's shortest text: "0.05" has 2, "1e-05" has 5.
int decimals_of(double step)
{
    const std::string text = format_number_c(std::fabs(step));
    const auto exponent = text.find_first_of("eE");
    const auto mantissa_end = exponent == std::string::npos ? text.size() : exponent;
    const auto point = text.find('.');
    int decimals = point < mantissa_end ? static_cast<int>(mantissa_end - point - 1) : 0;
    if (exponent != std::string::npos)
    {
        const char *first = text.data() + exponent + 1;
        if (*first == '+')
            ++first;
        int power = 0;
        std::from_chars(first, text.data() + text.size(), power);
        decimals -= power;
    }

    return std::clamp(decimals, 0, max_decimals);
}
} // namespace

std::string spin_value_text(double value, double step, unsigned digits)
{
    if (!std::isfinite(value))
        return format_number_c(value);

    const int decimals = std::clamp(std::max(decimals_of(step), static_cast<int>(digits)), 0,
        max_decimals);
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(decimals) << value;
    std::string text = out.str();
    if (text.find('.') != std::string::npos)
    {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.')
            text.pop_back();
    }

    return text == "-0" ? "0" : text;
}

double shown_spin_value(double value, unsigned digits)
{
    if (!std::isfinite(value))
        return value;
    // A spin button shows at most 20 decimals.
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(static_cast<int>(std::min(digits, 20u))) << value;
    double shown = value;
    read_double_c(out.str(), shown);
    // No "-0" for -0.4.
    return shown == 0 ? 0 : shown;
}

int shown_whole_number(const Gtk::SpinButton& spin)
{
    return static_cast<int>(shown_spin_value(spin.get_value(), 0));
}

std::optional<double> read_typed_number(std::string_view text, std::string_view decimal_point)
{
    const std::string typed = trim_text(std::string(text));
    std::string c_text;
    std::size_t at = 0;
    if (at < typed.size() && (typed[at] == '-' || typed[at] == '+'))
    {
        if (typed[at] == '-')
            c_text += '-';
        ++at;
    }

    bool digits = false;
    bool point = false;
    while (at < typed.size())
    {
        const char c = typed[at];
        if (c >= '0' && c <= '9')
        {
            c_text += c;
            digits = true;
            ++at;
        } else if (!point && c == '.')
        {
            c_text += '.';
            point = true;
            ++at;
        } else if (!point && !decimal_point.empty() &&
                   typed.compare(at, decimal_point.size(), decimal_point) == 0)
        {
            c_text += '.';
            point = true;
            at += decimal_point.size();
        } else
        {
            return std::nullopt;
        }
    }

    double value = 0;
    if (!digits || read_double_c(c_text, value) != c_text.size())
        return std::nullopt;
    return value;
}

std::string user_decimal_point()
{
    locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (user == static_cast<locale_t>(0))
        return ".";
    const char *point = nl_langinfo_l(RADIXCHAR, user);
    std::string text = point && *point ? point : ".";
    freelocale(user);
    return text;
}

void read_typed_numbers(Gtk::SpinButton& spin)
{
    // GTK's own reading takes only "." and keeps whatever number starts the
    // text. Its error path announces the old value as changed, so text that
    // is no number is answered with the current value: GTK then only shows
    // it again. A typed value with more decimals than the spin shows would
    // show rounded but be saved as typed, so it is rounded here, once.
    spin.signal_input().connect([&spin](double& value) -> int
    {
        const auto adjustment = spin.get_adjustment();
        const auto typed = read_typed_number(spin.get_text().raw(), user_decimal_point());
        value = typed ? shown_spin_value(std::clamp(*typed, adjustment->get_lower(),
            adjustment->get_upper()), spin.get_digits()) : adjustment->get_value();
        return true;
    }, false);
}
} // namespace zd_settings
