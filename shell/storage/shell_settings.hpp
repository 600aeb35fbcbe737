#pragma once

// The write path of the shell's settings: config.json first, then the user
// zd-shell.ini mirror, and the first-run set-up every save runs before it.

#include <map>
#include <string>
#include <vector>

using ShellSectionValues = std::map<std::string, std::string>;

class FileTransaction;

// Makes config.json (restored from its last-good copy when only that is
// left), the user zd-shell.ini and the user zandre.ini exist, in that order.
// Whatever state config.json is in, the INI files are made: a config.json
// that fails its checks and could not be repaired or rewritten, one that is
// there but cannot be read, or a missing one that could not be made (its
// folder a file, its last-good copy unreadable) fails it, with why, once
// they are there; a rejected or unreadable file is never written over. Only
// something other than a file in its place (a folder, a FIFO) stops before
// the INI files.
bool ensure_settings_files(std::string *error = nullptr);
// The files of that set-up that are not there yet, in its order.
std::vector<std::string> settings_files_to_set_up();

// Replaces the given keys of known sections in the JSON file at |path|; other
// keys stay. An empty map touches nothing. A config.json that fails its
// checks and could not be rewritten fails it: nothing is saved over it.
bool save_json_sections(const std::string& path,
    const std::map<std::string, ShellSectionValues>& sections, std::string *error = nullptr);
// The same as part of `files`.
bool save_json_sections(FileTransaction& files, const std::string& path,
    const std::map<std::string, ShellSectionValues>& sections, std::string *error = nullptr);

// Saves one section: config.json (validated, read back, last-good copy), and
// only after that succeeded the same keys into the user zd-shell.ini. Both
// are one change: a save that fails at either leaves config.json, its
// last-good copy and zd-shell.ini as they were, a repair of config.json by
// its set-up included.
bool save_shell_settings(const std::string& section, const ShellSectionValues& values,
    std::string *error = nullptr);
