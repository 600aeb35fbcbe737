#include "shell/storage/text.hpp"

#include <charconv>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <system_error>
#if defined(__FreeBSD__) || defined(__APPLE__)
#include <xlocale.h>
#endif

bool is_ascii_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string trim_text(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_ascii_blank(text[begin]))
        ++begin;
    while (end > begin && is_ascii_blank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::size_t read_double_c(std::string_view text, double& value)
{
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
    double parsed = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec != std::errc() || !std::isfinite(parsed))
        return 0;
    value = parsed;
    return static_cast<std::size_t>(end - text.data());
#else
    return read_double_c_strtod(text, value);
#endif
}

std::size_t read_double_c_strtod(std::string_view text, double& value)
{
    // Only what from_chars would read: a sign, digits, a point and an
    // exponent; strtod alone would also take blanks, "+", hex and "inf".
    std::size_t length = 0;
    if (length < text.size() && text[length] == '-')
        ++length;
    while (length < text.size() &&
           ((text[length] >= '0' && text[length] <= '9') || text[length] == '.' ||
            text[length] == 'e' || text[length] == 'E' ||
            ((text[length] == '+' || text[length] == '-') && length > 0 &&
             (text[length - 1] == 'e' || text[length - 1] == 'E'))))
    {
        ++length;
    }

    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (length == 0 || c_locale == static_cast<locale_t>(0))
        return 0;

    const std::string number(text.substr(0, length));
    char *end = nullptr;
    errno = 0;
    const double parsed = strtod_l(number.c_str(), &end, c_locale);
    if (end == number.c_str() || errno == ERANGE || !std::isfinite(parsed))
        return 0;
    value = parsed;
    return static_cast<std::size_t>(end - number.c_str());
}

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size())
    {
        const auto end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}
