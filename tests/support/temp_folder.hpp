// Where a test's temporary folders go: under $TMPDIR, which meson points into
// the build folder, so that even a test killed outright leaves nothing
// elsewhere; /tmp when TMPDIR is unset or too long for the sockets the
// folder will hold.
#pragma once

#include <cstdlib>
#include <string>

namespace zd_test {

// A mkdtemp pattern "BASE/PREFIX-XXXXXX"; `room` is the length of the longest
// path the folder will hold below it (sockaddr_un takes 104 bytes on FreeBSD).
inline std::string temp_pattern(const std::string& prefix, std::size_t room = 32)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp == '/' ? tmp : "/tmp";
    if (base.size() + prefix.size() + 8 + room > 103)
        base = "/tmp";
    return base + "/" + prefix + "-XXXXXX";
}

}  // namespace zd_test
