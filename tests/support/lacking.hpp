// A case that cannot run for a program or service this machine lacks skips
// saying so in one form:
//     GTEST_SKIP() << zd_test::lacking("Xvfb");
// scripts/count-tests.py counts such a skip as failed under CI=true, which
// installs everything the tests need, and names what was missing.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace zd_test {

// The skip message for a case that needs `what` ("needs WHAT, which this
// machine lacks"); `what` names the program, service or package.
inline std::string lacking(std::string_view what)
{
    return "needs " + std::string(what) + ", which this machine lacks";
}

// Whether `program` can be run: a path as given, a bare name as found on
// PATH.
inline bool installed(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return ::access(program.c_str(), X_OK) == 0;
    const char *path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (true) {
        const std::size_t colon = rest.find(':');
        std::string folder(rest.substr(0, colon));
        if (folder.empty())
            folder = ".";
        if (::access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
        if (colon == std::string_view::npos)
            return false;
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace zd_test
