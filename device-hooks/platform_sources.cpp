/*
 * Routes sysctl, file and command reads through the process-wide PlatformSources: a member that is
 * set is called, and an empty one falls back to the real source. The real sysctl readers work only
 * on FreeBSD and report failure elsewhere. Text results from either path are trimmed the same way,
 * so replacement and real sources behave alike.
 */
#include "device-hooks/platform_sources.hpp"

#include "device-hooks/presence_hooks.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(__FreeBSD__)
#include <sys/types.h>
#include <sys/sysctl.h>
#endif

namespace zd_shell {
namespace {

constexpr std::size_t sysctl_buffer_size = 256;
constexpr std::size_t command_chunk_size = 255;

bool real_sysctl_int(const char* name, int& value)
{
#if defined(__FreeBSD__)
    int read = 0;
    std::size_t length = sizeof read;
    // A length other than four bytes is treated as failure, so a sysctl of another size never
    // lands in value.
    if (::sysctlbyname(name, &read, &length, nullptr, 0) != 0 || length != sizeof read) {
        return false;
    }
    value = read;
    return true;
#else
    (void)name;
    (void)value;
    return false;
#endif
}

bool real_sysctl_text(const char* name, std::string& bytes)
{
#if defined(__FreeBSD__)
    char buffer[sysctl_buffer_size] = {};
    std::size_t length = sysctl_buffer_size - 1;
    if (::sysctlbyname(name, buffer, &length, nullptr, 0) != 0) {
        return false;
    }
    bytes.assign(buffer, std::min(length, sysctl_buffer_size - 1));
    return true;
#else
    (void)name;
    (void)bytes;
    return false;
#endif
}

}  // namespace

PlatformSources& platform_sources()
{
    // A function-local static, created on first use and shared by every caller for the life of the
    // process.
    static PlatformSources sources;
    return sources;
}

bool platform_sysctl_int(const char* name, int& value)
{
    const PlatformSources& sources = platform_sources();
    return sources.sysctl_int ? sources.sysctl_int(name, value) : real_sysctl_int(name, value);
}

bool platform_sysctl_text(const char* name, std::string& text)
{
    const PlatformSources& sources = platform_sources();
    std::string bytes;
    const bool ok = sources.sysctl_text ? sources.sysctl_text(name, bytes)
                                        : real_sysctl_text(name, bytes);
    if (!ok) {
        return false;
    }
    // A replacement source may return more than 255 bytes, so the same cap applies here; after
    // that, "abc\0def" becomes "abc".
    if (bytes.size() > sysctl_buffer_size - 1) {
        bytes.resize(sysctl_buffer_size - 1);
    }
    text = bytes.substr(0, bytes.find('\0'));
    return true;
}

std::string platform_read_file(const std::string& path)
{
    const PlatformSources& sources = platform_sources();
    return sources.read_file ? sources.read_file(path) : read_text_file(path);
}

std::string platform_command_output(const std::string& command)
{
    const PlatformSources& sources = platform_sources();
    return sources.command_output ? sources.command_output(command) : read_command_output(command);
}

std::string read_command_output(const std::string& command)
{
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "";
    }
    std::string output;
    char chunk[command_chunk_size];
    std::size_t read = 0;
    while ((read = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        output.append(chunk, read);
    }
    ::pclose(pipe);
    return output;
}

}  // namespace zd_shell
