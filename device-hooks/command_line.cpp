#include "device-hooks/command_line.hpp"

#include <filesystem>

namespace zd_shell {

CommandLine parse_command_line(const std::vector<std::string>& args)
{
    CommandLine cmd;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool has_value = i + 1 < args.size();
        if (arg == "--hooks-dir" && has_value) {
            cmd.hooks_dirs.push_back(args[++i]);
        } else if (arg == "--list") {
            cmd.list = true;
            return cmd;
        } else if (arg == "--dry-run") {
            cmd.dry_run = true;
        } else if (arg == "--replay" && has_value) {
            cmd.replay = true;
            cmd.replay_line = args[++i];
        } else {
            cmd.usage_error = true;
            return cmd;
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
    const std::filesystem::path path = std::filesystem::absolute(dir, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    out = path.string();
    return true;
}

}  // namespace zd_shell
