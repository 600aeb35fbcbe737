// zd-shell-pkg-updates: tells the panel which package updates are pending.
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "pkg-updates/checker_cli.hpp"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    zd_pkg::CheckerOptions options;
    std::string problem;
    if (!zd_pkg::parse_checker_arguments(args, options, problem)) {
        const std::string text = "zd-shell-pkg-updates: " + problem + "\n" + zd_pkg::kUsage;
        std::fputs(text.c_str(), stderr);
        return 2;
    }
    if (options.help) {
        std::fputs(zd_pkg::kUsage, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // An ignored SIGCHLD is inherited from the parent and would hide pkg's
    // exit status.
    std::signal(SIGCHLD, SIG_DFL);
    std::string out;
    const int status = zd_pkg::run_checker(options, [] { return static_cast<std::int64_t>(std::time(nullptr)); },
                                           [] { return zd_pkg::check_updates(zd_pkg::kLiveCheckTimeout); },
                                           out);
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0)
        return 1;
    return status;
}
