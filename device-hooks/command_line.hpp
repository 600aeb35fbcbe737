#pragma once

#include <string>
#include <vector>

namespace zd_shell {

struct CommandLine {
    bool usage_error = false;
    // What the usage error did not understand, naming the argument.
    std::string usage_problem;
    bool help = false;  // arguments after "--help" are not read
    bool list = false;  // arguments after "--list" are not read
    bool dry_run = false;
    // Set by "--replay", even with an empty line: replay mode always ends.
    bool replay = false;
    std::string replay_line;
    std::vector<std::string> hooks_dirs;
};

inline constexpr const char* usage_text =
    "usage: ombrix-device-hooks [--hooks-dir DIR]... [--list|--dry-run|--replay LINE]";

// `args` excludes the program name. Options match whole and case-sensitively.
CommandLine parse_command_line(const std::vector<std::string>& args);

// Makes a relative directory absolute against the current directory, so the
// file that is checked is the file that runs (hooks start in "/").
bool absolute_hooks_dir(const std::string& dir, std::string& out, std::string& error);

}  // namespace zd_shell
