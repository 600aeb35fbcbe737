// Access control lists of test files, set and read by the real setfacl and
// getfacl (the "acl" package that scripts/install-deps installs).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "lacking.hpp"

namespace zd_test {

// Runs `argv` (found on PATH) with standard error discarded; its standard
// output, and whether it exited 0.
inline bool run_tool(const std::vector<std::string>& argv, std::string* output = nullptr)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0)
            text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return false;
    if (output)
        *output = text;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// setfacl with `options` (as "-m", "u:nobody:rw") on `path`; false when the
// tool or the file system refuses.
inline bool set_facl(const std::vector<std::string>& options, const std::string& path)
{
    std::vector<std::string> argv{"setfacl"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(path);
    return run_tool(argv);
}

// Why set_facl failed, as a case's skip says it: setfacl missing, or a file
// system that keeps no access lists.
inline std::string why_no_acl()
{
    return installed("setfacl") ? "the file system keeps no access lists" : lacking("setfacl");
}

// getfacl's listing of the file's ACL without its header, numeric ids; ""
// when it cannot be read.
inline std::string get_facl(const std::string& path)
{
    std::string listing;
    return run_tool({"getfacl", "-c", "-n", "-p", path}, &listing) ? listing : std::string();
}

}  // namespace zd_test
