/*
 * Turns the device-hooks program's arguments into a CommandLine and makes hook directories
 * absolute. Arguments are read left to right: "--hooks-dir" may repeat and collects its values,
 * "--replay" and "--dry-run" set their fields, and "--list" or "--help" stop parsing at once. An
 * unknown option or a value option at the end yields a usage error naming it, keeping whatever
 * fields were set before it.
 */
#include "device-hooks/command_line.hpp"

#include <filesystem>

namespace zd_shell {

CommandLine parse_command_line(const std::vector<std::string>& args)
{
    CommandLine cmd;
    // Returns a copy of cmd with the error set, so fields parsed before the bad argument stay in
    // the result.
    auto refuse = [&cmd](const std::string& problem) {
        cmd.usage_error = true;
        cmd.usage_problem = problem;
        return cmd;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The value is simply the next argument, so "--hooks-dir --list" takes "--list" as a
        // directory.
        const bool has_value = i + 1 < args.size();
        if (arg == "--hooks-dir" || arg == "--replay") {
            if (!has_value) {
                return refuse(arg + " needs a value");
            }
            if (arg == "--hooks-dir") {
                cmd.hooks_dirs.push_back(args[++i]);
            } else {
                cmd.replay = true;
                cmd.replay_line = args[++i];
            }
        } else if (arg == "--list") {
            cmd.list = true;
            return cmd;
        } else if (arg == "--help") {
            cmd.help = true;
            return cmd;
        } else if (arg == "--dry-run") {
            cmd.dry_run = true;
        } else {
            return refuse("unknown option '" + arg + "'");
        }
    }
    return cmd;
}

bool absolute_hooks_dir(const std::string& dir, std::string& out, std::string& error)
{
    // An empty name names no directory; it must not turn into the current one.
    if (dir.empty()) {
        out = dir;
        return true;
    }
    std::error_code ec;
    // Resolved against the current directory; a failure returns the system's message through error
    // and leaves out unchanged.
    const std::filesystem::path path = std::filesystem::absolute(dir, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    out = path.string();
    return true;
}

}  // namespace zd_shell
