// Paths written into what other programs parse: a D-Bus address, a shell
// command line. Checkouts live at paths with spaces and letters outside ASCII.
#pragma once

#include "shell/runtime/dbus_address.hpp"

#include <string>

namespace zd_test {

// A value of a D-Bus address ("unix:path=VALUE"), escaped as the daemon and
// the library read it.
inline std::string dbus_address_value(const std::string& text)
{
    return zd_shell::dbus_address_escape(text);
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
