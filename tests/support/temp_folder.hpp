// Where a test's temporary folders go: under $TMPDIR, which meson points into
// the build folder, so that even a test killed outright leaves nothing
// elsewhere; /tmp when TMPDIR is unset. A folder for sockets, whose paths
// must stay short, is a SocketFolder (socket_folder.hpp).
#pragma once

#include <cstdlib>
#include <string>

namespace zd_test {

// A mkdtemp pattern "BASE/PREFIX-XXXXXX".
inline std::string temp_pattern(const std::string& prefix)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && *tmp == '/' ? tmp : "/tmp";
    return base + "/" + prefix + "-XXXXXX";
}

}  // namespace zd_test
