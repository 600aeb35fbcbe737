#pragma once

// The commands the compositor starts at log-in: the [autostart] section of
// the user's compositor INI file, less the shell's own entry.

#include "shell/storage/ini_file.hpp"

#include <string>
#include <vector>

namespace zd_settings
{
// The section of zd-shell.ini that lists the programs started with the session.
inline constexpr const char *autostart_section = "autostart";

// (key, command) pairs in file order, without autostart_zd_shell.
std::vector<IniEntry> read_autostart_entries(const std::string& ini_path);

// A key for a new command: the program's file name in lower-case letters,
// digits and "_"; "app" when that leaves nothing; "_2", "_3"... appended
// when `entries` already hold it.
std::string make_autostart_key(const std::string& command, const std::vector<IniEntry>& entries);
} // namespace zd_settings
