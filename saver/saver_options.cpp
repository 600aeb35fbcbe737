/*
 * Parses the saver's command line and builds its usage text, which lists every saver style id.
 * Unknown words, and options given without a value, are ignored; --help stops parsing at once.
 */
#include "saver/saver_options.hpp"

#include "shell/saver-styles/saver_style.hpp"

#include <cctype>
#include <limits>

namespace zd_saver
{
// Reads like a base-10 strtol: leading whitespace, an optional sign, then digits up to the first
// non-digit. No digits give 0, and overflow saturates.
long read_seconds(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';

    constexpr long limit = std::numeric_limits<long>::max();
    long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
    {
        const int digit = text[i] - '0';
        // For example, with value 922337203685477580, digit 8 gives (limit−8)/10 =
        // 922337203685477579, which saturates. Digit 7 passes and gives exactly LONG_MAX.
        if (value > (limit - digit) / 10)
            return negative ? std::numeric_limits<long>::min() : limit;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

SaverOptions parse_saver_args(const std::vector<std::string>& words)
{
    SaverOptions options;
    for (std::size_t i = 0; i < words.size(); ++i)
    {
        const std::string& word = words[i];
        const bool has_value = i + 1 < words.size();
        if (word == "--help" || word == "-h")
        {
            options.help = true;
            return options;
        }
        if (word == "--preview")
            options.preview_mode = true;
        else if (word == "--style" && has_value)
            options.style_id = words[++i];
        else if (word == "--lock-after" && has_value)
            options.lock_after_seconds = read_seconds(words[++i]);
    }
    return options;
}

std::string saver_usage_text()
{
    std::string text = "usage: zd-saver [--style <id>] [--lock-after <seconds>] [--preview]\nstyles:";
    for (const auto& style : zd_shell::saver_styles())
        text += " " + style.id;
    return text + "\n";
}
} // namespace zd_saver
