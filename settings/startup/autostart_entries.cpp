/*
 * Reads the user's autostart commands and makes INI keys for new ones. read_autostart_entries
 * takes the section's pairs from ini_section_entries and drops the shell's own key, and
 * make_autostart_key turns a command's program file name into a key, numbered against the given
 * entries so it does not collide.
 */
#include "settings/startup/autostart_entries.hpp"

#include <algorithm>
#include <cctype>
#include <set>

namespace zd_settings
{
namespace
{
const char *const shell_key = "autostart_zd_shell";

// The program's file name: the first word after its last "/".
std::string program_name(const std::string& command)
{
    // Only a space ends the word, so a leading space leaves it empty and a tab stays inside it:
    // "x\tsomething" keeps the whole text here.
    const std::string word = command.substr(0, command.find(' '));
    const auto slash = word.rfind('/');
    return slash == std::string::npos ? word : word.substr(slash + 1);
}

std::string key_text(const std::string& name)
{
    std::string key;
    for (const char c : name)
    {
        const auto byte = static_cast<unsigned char>(c);
        // Each run of other bytes becomes one "_", and none is put before the first letter or
        // digit: "-a.b..c-" gives "a_b_c_".
        if (std::isalnum(byte))
            key += static_cast<char>(std::tolower(byte));
        else if (!key.empty() && key.back() != '_')
            key += '_';
    }

    return key;
}

bool has_key(const std::vector<IniEntry>& entries, const std::string& key)
{
    return std::any_of(entries.begin(), entries.end(),
        [&](const IniEntry& entry) { return entry.first == key; });
}
} // namespace

std::vector<IniEntry> read_autostart_entries(const std::string& ini_path)
{
    static const std::set<std::string> skipped = {shell_key};
    std::vector<IniEntry> entries = ini_section_entries(ini_path, autostart_section);
    std::erase_if(entries, [](const IniEntry& entry) { return skipped.count(entry.first) > 0; });
    return entries;
}

std::string make_autostart_key(const std::string& command, const std::vector<IniEntry>& entries)
{
    std::string key = key_text(program_name(command));
    // The shell's own key is never handed out, so a new command cannot hide behind the entry
    // read_autostart_entries drops.
    if (key.empty() || key == shell_key)
        key = "app";
    if (!has_key(entries, key))
        return key;
    // The first free number from 2 is taken, not the highest plus one: with mutt and mutt_3
    // present, mutt gets mutt_2.
    for (int n = 2;; ++n)
    {
        const std::string numbered = key + "_" + std::to_string(n);
        if (!has_key(entries, numbered))
            return numbered;
    }
}
} // namespace zd_settings
