#pragma once

// The test seam of the presence queries: one process-wide record of readers
// that, when set, stand in for the system's sound status, integer sysctls and
// battery information. Fixture directories fill all three from files.
// Main thread only; the record is not guarded.

#include <functional>
#include <string>

namespace zd_shell {

struct PresenceHooks {
    // Empty members mean the real source; every query tests them before each read.
    std::function<std::string()> sndstat;
    std::function<bool(const char* name, int& value)> sysctl_int;
    std::function<std::string(int unit)> acpiconf;
};

PresenceHooks& presence_hooks();
void reset_presence_hooks();

// Makes all three readers read files of `dir`: "sndstat" whole, "sysctl" as
// "name=value" lines, "acpiconf-i<unit>.txt" per battery unit. False, with
// nothing changed, when `dir` is empty or not a directory (links followed) or
// its status cannot be read. Files are read anew at every query.
bool install_fixture_hooks(const std::string& dir);
// install_fixture_hooks of ZD_SHELL_TEST_PRESENCE_DIR; false when it is unset.
bool install_fixture_hooks_from_env();

// The whole file, or "" when it cannot be opened.
std::string read_text_file(const std::string& path);

// The integer at the start of `text` as C's atoi reads it (leading blanks and
// a sign, up to the first non-digit, 0 without digits), held to int's range.
int leading_int(const std::string& text);

// An integer sysctl through the hook when set, else from the system.
bool read_sysctl_int(const char* name, int& value);

}  // namespace zd_shell
