#pragma once

// The system sources behind the presence queries when no fixture stands in:
// FreeBSD's integer and text sysctls, whole files and the output of a shell
// command. On other systems the sysctls read as missing. Each source can be
// replaced process-wide, so the FreeBSD paths run on any machine in tests.
// Main thread only.

#include <functional>
#include <string>

namespace zd_shell {

struct PlatformSources {
    // Empty members fall back to the real source.
    std::function<bool(const char* name, int& value)> sysctl_int;
    // The bytes the sysctl returned (at most 255); false when it cannot be read.
    std::function<bool(const char* name, std::string& bytes)> sysctl_text;
    std::function<std::string(const std::string& path)> read_file;
    std::function<std::string(const std::string& command)> command_output;
};

PlatformSources& platform_sources();

// A 4-byte integer sysctl; `value` is left alone when the read fails.
bool platform_sysctl_int(const char* name, int& value);
// A string sysctl read into a 256-byte buffer offered as 255 bytes, cut at
// its returned length and then at its first NUL byte.
bool platform_sysctl_text(const char* name, std::string& text);
std::string platform_read_file(const std::string& path);
// What `command` prints on standard output when run by the shell; the exit
// status is not looked at, and a command that cannot start gives "".
std::string platform_command_output(const std::string& command);

// The whole of `command`'s standard output through popen, read in pieces of
// at most 255 bytes.
std::string read_command_output(const std::string& command);

}  // namespace zd_shell
