// Paths written into what other programs parse: a D-Bus address, a shell
// command line. Checkouts live at paths with spaces and letters outside ASCII.
#pragma once

#include <string>

namespace zd_test {

// A value of a D-Bus address ("unix:path=VALUE"): the daemon and the library
// refuse any byte outside [-0-9A-Za-z_/.\*] unless it is written as %XX.
inline std::string dbus_address_value(const std::string& text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= 'a' && byte <= 'z') || byte == '-' || byte == '_' || byte == '/' ||
            byte == '.' || byte == '\\' || byte == '*') {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        }
    }
    return out;
}

// One word of a shell command line, whatever it holds.
inline std::string shell_word(const std::string& text)
{
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace zd_test
