/*
 * Holds the process-wide presence hooks and can point them at a fixture directory, so presence
 * queries read files instead of the system. install_fixture_hooks replaces the sndstat, sysctl and
 * acpiconf hooks with readers of files under that directory, read again on every call.
 * read_sysctl_int uses the sysctl hook when it is set and the platform reader otherwise, and
 * leading_int parses the fixture values.
 */
#include "device-hooks/presence_hooks.hpp"

#include "device-hooks/platform_sources.hpp"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zd_shell {
namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value of the first "name=value" line whose name is exactly `name`.
bool fixture_sysctl(const std::string& path, const char* name, int& value)
{
    std::istringstream lines(read_text_file(path));
    std::string line;
    while (std::getline(lines, line)) {
        const auto equals = line.find('=');
        // compare checks the text before '=' against the whole name, so "a.b=1" does not match the
        // name "a".
        if (equals == std::string::npos || line.compare(0, equals, name) != 0) {
            continue;
        }
        value = leading_int(line.substr(equals + 1));
        return true;
    }
    return false;
}

}  // namespace

PresenceHooks& presence_hooks()
{
    static PresenceHooks hooks;
    return hooks;
}

void reset_presence_hooks()
{
    // Assigning a default object empties every hook, including any set by install_fixture_hooks.
    presence_hooks() = PresenceHooks{};
}

bool install_fixture_hooks(const std::string& dir)
{
    if (dir.empty()) {
        return false;
    }
    // Reached from static initialisers: a failed status query is an answer,
    // never an exception.
    std::error_code error;
    const auto status = std::filesystem::status(dir, error);
    if (error || !std::filesystem::is_directory(status)) {
        return false;
    }
    PresenceHooks& hooks = presence_hooks();
    // Each lambda holds its own copy of dir, so the hooks stay valid after the caller's string is
    // gone.
    hooks.sndstat = [dir] { return read_text_file(dir + "/sndstat"); };
    hooks.sysctl_int = [dir](const char* name, int& value) {
        return fixture_sysctl(dir + "/sysctl", name, value);
    };
    hooks.acpiconf = [dir](int unit) {
        return read_text_file(dir + "/acpiconf-i" + std::to_string(unit) + ".txt");
    };
    return true;
}

bool install_fixture_hooks_from_env()
{
    const char* dir = std::getenv("ZD_SHELL_TEST_PRESENCE_DIR");
    return dir != nullptr && install_fixture_hooks(dir);
}

std::string read_text_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "";
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int leading_int(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && is_blank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping at INT_MAX + 1 keeps the sum from overflowing and still lets "-2147483648"
        // reach INT_MIN, while "99999999999" ends as INT_MAX. Text without digits gives 0.
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT_MAX) {
        return INT_MAX;
    }
    return static_cast<int>(value < INT_MIN ? INT_MIN : value);
}

bool read_sysctl_int(const char* name, int& value)
{
    const PresenceHooks& hooks = presence_hooks();
    return hooks.sysctl_int ? hooks.sysctl_int(name, value) : platform_sysctl_int(name, value);
}

}  // namespace zd_shell
