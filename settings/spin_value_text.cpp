#include "settings/spin_value_text.hpp"

#include "shell/storage/config_store.hpp"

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
} // namespace zd_settings
