#pragma once

// The write path of the shell's settings: config.json first, then the user
// zd-shell.ini mirror, and the first-run set-up every save runs before it.

#include <map>
#include <string>

using ShellSectionValues = std::map<std::string, std::string>;

class FileTransaction;

// Makes config.json (restored from its last-good copy when only that is
// left), the user zd-shell.ini and the user zandre.ini exist, in that order.
// A config.json that fails its checks and could not be rewritten fails it
// too, with why, once the INI files are there. A config.json or last-good
// copy that is there but cannot be read fails it at once, named with why,
// and nothing is written.
bool ensure_settings_files(std::string *error = nullptr);

// Replaces the given keys of known sections in the JSON file at |path|; other
// keys stay. An empty map touches nothing.
bool save_json_sections(const std::string& path,
    const std::map<std::string, ShellSectionValues>& sections, std::string *error = nullptr);
// The same as part of `files`.
bool save_json_sections(FileTransaction& files, const std::string& path,
    const std::map<std::string, ShellSectionValues>& sections, std::string *error = nullptr);

// Saves one section: config.json (validated, read back, last-good copy), and
// only after that succeeded the same keys into the user zd-shell.ini.
bool save_shell_settings(const std::string& section, const ShellSectionValues& values,
    std::string *error = nullptr);
