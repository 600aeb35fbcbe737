#pragma once

// Reading and editing INI settings files in the dialect wf-config reads.
// Nothing is cached: every call reads the file again, and every edit is one
// ini_edit_file: under the edit lock, the whole file is rewritten through
// write_user_file_atomically, keeping every line the edit does not change.

#include "shell/storage/text.hpp"
#include "shell/storage/user_file_edit_lock.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using IniEntry = std::pair<std::string, std::string>;

// How an edit reaches its file, for writers that bring their own file access.
// Without `read` the file reads as empty; without `write` the edit fails.
struct IniFileAccess
{
    // The whole text; "" when nothing is at the path; nullopt when something
    // is there that cannot be read (`problem`, which may be null, says why).
    std::function<std::optional<std::string>(const std::string& path, std::string *problem)> read;
    // Replaces the file with `text`; false on failure (`error` may be null).
    std::function<bool(const std::string& path, const std::string& text, std::string *error)>
        write;
};

// The one read-modify-write of a user settings file: under
// lock_user_file_edits(), reads the file's lines (carriage returns at their
// ends dropped), lets `edit` change them and writes them back, each line
// ended by "\n". When `edit` returns false, or the text would be the file's
// own bytes, nothing is written. A file that exists but cannot be read is
// never replaced. Without `access` the file is read directly and written
// with write_user_file_atomically. `error` may be null.
using IniLinesEdit = std::function<bool(std::vector<std::string>& lines)>;
bool ini_edit_file(const std::string& path, const IniLinesEdit& edit, std::string *error = nullptr,
    const IniFileAccess *access = nullptr);

// The value of the last entry of `key` in `section`; "" when there is none.
std::string ini_get(const std::string& path, const std::string& section, const std::string& key);
// "1", "on", "yes", "true" give true; empty gives `def`; anything else false.
bool ini_get_bool(const std::string& path, const std::string& section, const std::string& key,
    bool def);
// The leading decimal integer of the value; `def` when there is none or it is
// out of range.
int ini_get_int(const std::string& path, const std::string& section, const std::string& key,
    int def);
// Every entry of every occurrence of `section`, duplicates included, in file order.
std::vector<IniEntry> ini_section_entries(const std::string& path, const std::string& section);

// Why `value` cannot be stored unchanged, or "".
std::string ini_value_problem(const std::string& value);
bool ini_value_round_trips(const std::string& value);

// Sets every key of `values` in `section`: in place where the key stands,
// appended at the end of the section, or in a new section at the end. A
// section, key or value that would not read back unchanged (to us and to
// wf-config) is refused and the file is left alone. `error` may be null;
// `access` as for ini_edit_file.
bool ini_set_values(const std::string& path, const std::string& section,
    const std::map<std::string, std::string>& values, std::string *error = nullptr,
    const IniFileAccess *access = nullptr);
bool ini_set_value(const std::string& path, const std::string& section, const std::string& key,
    const std::string& value, std::string *error = nullptr);
// The edit of ini_set_values on lines already read, without its checks.
std::vector<std::string> ini_set_values_in(const std::vector<std::string>& lines,
    const std::string& section, const std::map<std::string, std::string>& values);

// Removes every entry of `key` in `section`; true when nothing needed writing
// or the rewrite succeeded. `error` and `access` as for ini_edit_file.
bool ini_remove_key(const std::string& path, const std::string& section, const std::string& key,
    std::string *error = nullptr, const IniFileAccess *access = nullptr);

// The lines with the first occurrence of `section` replaced by its header
// and `body` (lines as they are to be written), later occurrences dropped
// with every line that belongs to them, or, without one, the section
// appended after an empty line. Sections and the lines of a value are
// recognised as the reader does.
std::vector<std::string> ini_replace_section(const std::vector<std::string>& lines,
    const std::string& section, const std::vector<std::string>& body);

// Building blocks of the operations above.
// The file's lines as ini_edit_file reads them; none when nothing readable
// is there (a FIFO is not waited on).
std::vector<std::string> read_lines(const std::string& path);
std::vector<IniEntry> ini_parse_section(const std::vector<std::string>& lines,
    const std::string& section);
bool is_ini_key_line(const std::string& trimmed);
bool ini_line_continues(const std::string& line);
std::string ini_format_line(const std::string& key, const std::string& value);
void ini_break_continuation(std::vector<std::string>& out);
