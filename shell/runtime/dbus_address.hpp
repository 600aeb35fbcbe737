#pragma once

// The value of a D-Bus address key ("unix:path=VALUE"): the bus daemon and
// its clients refuse any byte outside [-0-9A-Za-z_/.\*] unless it is
// written as %XX, so a path with a space or a letter outside ASCII goes
// escaped. Header-only: the test helpers use it without the library.

#include "shell/storage/text.hpp"

#include <string>

namespace zd_shell
{
inline std::string dbus_address_escape(const std::string& text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= 'a' && byte <= 'z') || byte == '-' || byte == '_' || byte == '/' ||
            byte == '.' || byte == '\\' || byte == '*')
        {
            out += c;
        } else
        {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        }
    }
    return out;
}

// `value` with its %XX escapes decoded; a '%' not followed by two hex
// digits stays as it is.
inline std::string dbus_address_unescape(const std::string& value)
{
    const auto digit = hex_digit_value;
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i)
    {
        if (value[i] == '%' && i + 2 < value.size() && digit(value[i + 1]) >= 0 &&
            digit(value[i + 2]) >= 0)
        {
            out += static_cast<char>(digit(value[i + 1]) * 16 + digit(value[i + 2]));
            i += 2;
        } else
        {
            out += value[i];
        }
    }
    return out;
}
} // namespace zd_shell
