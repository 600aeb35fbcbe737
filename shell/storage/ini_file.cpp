/*
 * Reads and edits wf-config style INI text while keeping each untouched line byte for byte.
 * scan_lines groups physical lines into logical IniLine records (continuations joined, comments
 * cut, backslash escapes undone), and every reader and editor walks those records, so all of them
 * agree on section bounds. Edits copy the original physical lines of records they keep, and write
 * new lines through ini_format_line, whose escaping unescape_value undoes. ini_edit_file runs each
 * edit under the user file edit lock as a read, change, compare and write sequence, and skips the
 * write when the text comes out unchanged.
 */
#include "shell/storage/ini_file.hpp"

#include "shell/storage/safe_write.hpp"
#include "shell/storage/text.hpp"

#include <charconv>
#include <iterator>
#include <set>

namespace
{

// An empty text never matches.
bool starts_with_any(const std::string& text, const char *chars)
{
    return !text.empty() && std::string_view(chars).find(text[0]) != std::string_view::npos;
}

// Returns the first '#' not directly preceded by a backslash: in "a\#b#c" that is index 4.
std::size_t comment_start(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '#' && (i == 0 || text[i - 1] != '\\'))
            return i;
    }

    return std::string::npos;
}

std::string cut_comment(const std::string& text)
{
    return text.substr(0, comment_start(text));
}

// True for "a\" and "\", false for "a\\", whose last backslash is escaped.
bool ends_in_single_backslash(const std::string& text)
{
    std::size_t n = text.size();
    return n > 0 && text[n - 1] == '\\' && (n == 1 || text[n - 2] != '\\');
}

// Without '=' the whole trimmed text is the key.
std::string line_key(const std::string& trimmed)
{
    return trim_text(trimmed.substr(0, trimmed.find('=')));
}

// Removes the backslash before each '#', then one of a trailing pair: "a\#b\\" becomes "a#b\".
// This reverses ini_format_line.
std::string unescape_value(std::string value)
{
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i)
    {
        if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '#')
            continue;
        out += value[i];
    }

    std::size_t n = out.size();
    if (n >= 2 && out[n - 1] == '\\' && out[n - 2] == '\\')
        out.pop_back();
    return out;
}

// A physical line as wf-config takes it in: cut at its comment start, its
// trailing blanks removed. Leading blanks stay: a continued line keeps them.
std::string physical_text(const std::string& line)
{
    std::string text = cut_comment(line);
    std::size_t end = text.size();
    while (end > 0 && is_ascii_blank(text[end - 1]))
        --end;
    text.resize(end);
    return text;
}

// One logical line: a physical line with the lines that continue it. The
// reader and the editor both walk a file by these, so they agree on where a
// section starts and which lines belong to a value.
struct IniLine
{
    enum class Kind { blank, comment, header, key, other };

    Kind kind = Kind::blank;
    // [first, end) is the range of physical lines in the input that make up this logical line.
    std::size_t first = 0;
    std::size_t end = 0;
    // The section of a header, the key of a key line.
    std::string name;
    // The value of a key line, continued and unescaped.
    std::string value;
    // A line of text that is neither a header nor a key ("[" lines excluded).
    bool stray = false;
};

// A header is a line whose text is "[" + name + "]", the name taken as it
// stands, as wf-config reads it: "[ core ]" is not the section "core", and
// "[core] x" is no header at all.
bool is_header_text(const std::string& text)
{
    return text.size() >= 2 && text.front() == '[' && text.back() == ']';
}

// Joins lines as wf-config does: a line ending in a single backslash takes
// in the next line whatever it holds, a blank, comment or header line
// included, and the joined text alone decides what the line is.
std::vector<IniLine> scan_lines(const std::vector<std::string>& lines)
{
    std::vector<IniLine> scanned;
    for (std::size_t i = 0; i < lines.size();)
    {
        IniLine line;
        line.first = i;
        std::string joined = physical_text(lines[i++]);
        while (ends_in_single_backslash(joined))
        {
            joined.pop_back();
            // A last line ending in a backslash loses it and has nothing to join.
            if (i == lines.size())
                break;
            joined += physical_text(lines[i++]);
        }

        line.end = i;
        const std::string text = trim_text(joined);
        if (text.empty())
        {
            // With no text left after the comment cut, the first physical line decides: "  # note"
            // is a comment, "" is blank.
            const bool comment = starts_with_any(trim_text(lines[line.first]), "#");
            line.kind = comment ? IniLine::Kind::comment : IniLine::Kind::blank;
        } else if (starts_with_any(text, ";"))
        {
            line.kind = IniLine::Kind::comment;
        } else if (is_header_text(text))
        {
            line.kind = IniLine::Kind::header;
            // The name is what lies between the brackets, untrimmed.
            line.name = text.substr(1, text.size() - 2);
        } else if (is_ini_key_line(text))
        {
            line.kind = IniLine::Kind::key;
            line.name = line_key(text);
            // The value is everything after the first '=', trimmed and unescaped: "k = a\#b #
            // note" gives key "k" and value "a#b".
            line.value = unescape_value(trim_text(text.substr(text.find('=') + 1)));
        } else
        {
            // wf-config takes " = v" as a key without a name: not stray.
            line.kind = IniLine::Kind::other;
            line.stray = text[0] != '[' && text.find('=') == std::string::npos;
        }

        scanned.push_back(std::move(line));
    }

    return scanned;
}

// Copies the original physical lines, not the joined text, so comments, escapes and layout survive
// an edit.
void copy_lines(const std::vector<std::string>& lines, const IniLine& line,
    std::vector<std::string>& out)
{
    // A line that continues would take the header in; a blank line between
    // them ends it.
    if (line.kind == IniLine::Kind::header)
        ini_break_continuation(out);
    out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(line.first),
        lines.begin() + static_cast<std::ptrdiff_t>(line.end));
}

// Why `key` would not read back as the same key, or "".
std::string ini_key_problem(const std::string& key)
{
    // Checks run in order and the first problem found is reported.
    if (key.empty() || trim_text(key) != key)
        return "it is empty or has blanks at its ends";
    if (key.find_first_of("\n\r") != std::string::npos)
        return "it contains a newline";
    if (key.find('=') != std::string::npos)
        return "it contains \"=\"";
    if (key.find('#') != std::string::npos)
        return "it contains \"#\", which starts a comment";
    if (starts_with_any(key, "[;"))
        return "it starts with \"[\", \"#\" or \";\"";
    return {};
}

// Why `section` would not read back as the same section, or "".
std::string ini_section_problem(const std::string& section)
{
    if (section.find_first_of("\n\r") != std::string::npos)
        return "it contains a newline";
    if (section.find('#') != std::string::npos)
        return "it contains \"#\", which starts a comment";
    return {};
}

// Rewrites one section for one call of edit. The first line of each given key inside a matching
// section is replaced by a formatted line, later lines of the same key are dropped, and keys never
// seen are appended at the end of the last matching section, or under a new header at the end of
// the file. written_ spans every section of that name, so each key is written exactly once.
// values_ is held by reference and must outlive the editor.
class SectionEditor
{
  public:
    SectionEditor(const std::string& section, const std::map<std::string, std::string>& values) :
        section_(section), values_(values)
    {}

    std::vector<std::string> edit(const std::vector<std::string>& lines)
    {
        bool in_section = false;
        bool skipping = false;
        for (const IniLine& line : scan_lines(lines))
        {
            if (line.kind == IniLine::Kind::header)
            {
                // Missing keys are added before the next header is copied, so they land inside the
                // section being left.
                if (in_section)
                    append_missing();
                in_section = line.name == section_;
                found_ = found_ || in_section;
                skipping = false;
                copy_lines(lines, line, out_);
                continue;
            }

            // Stray text right after a replaced key goes with it.
            if (skipping && line.stray)
                continue;
            // Only the run of stray lines directly after a replaced key is dropped; any other line
            // ends it.
            skipping = false;

            if (in_section && line.kind == IniLine::Kind::key && values_.count(line.name))
            {
                // A repeated key in the section is dropped without a new line, leaving one line
                // per key.
                if (!written_.count(line.name))
                    add(line.name);
                skipping = true;
                continue;
            }

            copy_lines(lines, line, out_);
        }

        // The matching section ran to the end of the file.
        if (in_section)
            append_missing();
        if (!found_)
        {
            // A blank line separates the new section from the existing text.
            if (!out_.empty() && !out_.back().empty())
                out_.push_back("");
            out_.push_back("[" + section_ + "]");
            append_missing();
        }

        // out_ is moved out, so an editor serves a single call.
        return std::move(out_);
    }

  private:
    void add(const std::string& key)
    {
        // Ends a backslash continuation on the previous line, so it cannot swallow the new key
        // line.
        ini_break_continuation(out_);
        out_.push_back(ini_format_line(key, values_.at(key)));
        written_.insert(key);
    }

    void append_missing()
    {
        // The map's order means missing keys are appended sorted by key.
        for (const auto& [key, value] : values_)
        {
            if (!written_.count(key))
                add(key);
        }
    }

    std::string section_;
    const std::map<std::string, std::string>& values_;
    std::set<std::string> written_;
    std::vector<std::string> out_;
    bool found_ = false;
};

} // namespace

// A missing or unreadable file reads as no lines.
std::vector<std::string> read_lines(const std::string& path)
{
    return split_lines(read_user_file(path).value_or(std::string()));
}

bool is_ini_key_line(const std::string& trimmed)
{
    if (trimmed.empty() || starts_with_any(trimmed, "#;["))
        return false;
    std::size_t eq = trimmed.find('=');
    // "= v" has no key name, so it is not a key line.
    return eq != std::string::npos && !trim_text(trimmed.substr(0, eq)).empty();
}

bool ini_line_continues(const std::string& line)
{
    return ends_in_single_backslash(trim_text(cut_comment(trim_text(line))));
}

// Collects keys from every section with that name, in file order, duplicates included.
std::vector<IniEntry> ini_parse_section(const std::vector<std::string>& lines,
    const std::string& section)
{
    std::vector<IniEntry> entries;
    bool in_section = false;
    for (const IniLine& line : scan_lines(lines))
    {
        if (line.kind == IniLine::Kind::header)
            in_section = line.name == section;
        else if (in_section && line.kind == IniLine::Kind::key)
            entries.emplace_back(line.name, line.value);
    }

    return entries;
}

std::vector<IniEntry> ini_section_entries(const std::string& path, const std::string& section)
{
    return ini_parse_section(read_lines(path), section);
}

std::string ini_get(const std::string& path, const std::string& section, const std::string& key)
{
    std::string value;
    for (const auto& [entry_key, entry_value] : ini_section_entries(path, section))
    {
        // The last entry wins; a missing key and an empty value both give "".
        if (entry_key == key)
            value = entry_value;
    }

    return value;
}

bool ini_get_bool(const std::string& path, const std::string& section, const std::string& key,
    bool def)
{
    std::string value = ini_get(path, section, key);
    if (value.empty())
        return def;
    // Any other non-empty text, such as "0" or "maybe", is false.
    return value == "1" || value == "on" || value == "yes" || value == "true";
}

int ini_get_int(const std::string& path, const std::string& section, const std::string& key,
    int def)
{
    std::string value = ini_get(path, section, key);
    std::size_t pos = 0;
    while (pos < value.size() && is_ascii_blank(value[pos]))
        ++pos;
    // from_chars accepts no '+', so one is skipped; "+-3" keeps its '+' and so falls back to def.
    if (pos + 1 < value.size() && value[pos] == '+' && value[pos + 1] != '-')
        ++pos;

    int result = 0;
    const char *begin = value.data() + pos;
    auto [end, ec] = std::from_chars(begin, value.data() + value.size(), result, 10);
    // Out of range, empty or non-numeric text gives def; trailing text is ignored, so "12px" gives
    // 12.
    if (ec != std::errc() || end == begin)
        return def;
    return result;
}

std::string ini_value_problem(const std::string& value)
{
    // Trailing blanks are not refused, because ini_format_line drops them.
    if (!value.empty() && is_ascii_blank(value[0]))
        return "it starts with whitespace, which wf-config trims";
    if (value.find_first_of("\n\r") != std::string::npos)
        return "it contains a newline, but a value is one line";
    return {};
}

bool ini_value_round_trips(const std::string& value)
{
    return ini_value_problem(value).empty();
}

// Drops trailing blanks, escapes each '#' and doubles a final backslash so the line does not
// continue: key "k" with "a#b\" gives "k = a\#b\\".
std::string ini_format_line(const std::string& key, const std::string& value)
{
    std::size_t end = value.size();
    while (end > 0 && is_ascii_blank(value[end - 1]))
        --end;

    std::string written;
    for (std::size_t i = 0; i < end; ++i)
    {
        if (value[i] == '#')
            written += '\\';
        written += value[i];
    }

    if (!written.empty() && written.back() == '\\')
        written += '\\';
    return key + " = " + written;
}

void ini_break_continuation(std::vector<std::string>& out)
{
    // An empty line ends the continuation.
    if (!out.empty() && ini_line_continues(out.back()))
        out.push_back("");
}

bool ini_set_values(const std::string& path, const std::string& section,
    const std::map<std::string, std::string>& values, std::string *error,
    const IniFileAccess *access)
{
    // An empty map succeeds without reading the file.
    if (values.empty())
        return true;

    if (std::string problem = ini_section_problem(section); !problem.empty())
    {
        if (error)
            *error = "Cannot write section " + quote_text(section) +
                ": wf-config cannot read it back unchanged, because " + problem + ".";
        return false;
    }

    // Every key and value is checked before anything is read, so one bad pair means nothing is
    // written.
    for (const auto& [key, value] : values)
    {
        std::string problem = ini_key_problem(key);
        if (!problem.empty())
        {
            if (error)
                *error = "Cannot write key " + quote_text(key) +
                    ": wf-config cannot read it back unchanged, because " + problem + ".";
            return false;
        }

        problem = ini_value_problem(value);
        if (!problem.empty())
        {
            if (error)
                *error = "Cannot write " + quote_text(key) +
                    ": wf-config cannot read the value back unchanged, because " + problem + ".";
            return false;
        }
    }

    return ini_edit_file(path, [&] (std::vector<std::string>& lines)
    {
        lines = ini_set_values_in(lines, section, values);
        // Always reports a change; ini_edit_file still skips the write when the text comes out
        // unchanged.
        return true;
    }, error, access);
}

std::vector<std::string> ini_set_values_in(const std::vector<std::string>& lines,
    const std::string& section, const std::map<std::string, std::string>& values)
{
    return SectionEditor(section, values).edit(lines);
}

bool ini_set_value(const std::string& path, const std::string& section, const std::string& key,
    const std::string& value, std::string *error)
{
    return ini_set_values(path, section, {{key, value}}, error);
}

// Drops every line of the key in every section of that name, together with its continuation lines.
// When nothing matched, the edit returns false and nothing is written.
bool ini_remove_key(const std::string& path, const std::string& section, const std::string& key,
    std::string *error, const IniFileAccess *access)
{
    return ini_edit_file(path, [&] (std::vector<std::string>& lines)
    {
        std::vector<std::string> out;
        std::string current;
        bool dropped = false;
        for (const IniLine& line : scan_lines(lines))
        {
            if (line.kind == IniLine::Kind::header)
            {
                current = line.name;
            } else if (current == section && line.kind == IniLine::Kind::key && line.name == key)
            {
                dropped = true;
                continue;
            }

            copy_lines(lines, line, out);
        }

        lines = std::move(out);
        return dropped;
    }, error, access);
}

// The first section with this name gets the new header and body; it and every later section of the
// same name lose their old lines. Without such a section, the new one is appended after a blank
// line.
std::vector<std::string> ini_replace_section(const std::vector<std::string>& lines,
    const std::string& section, const std::vector<std::string>& body)
{
    const std::string header = "[" + section + "]";
    std::vector<std::string> out;
    bool replaced = false;
    bool skipping = false;
    for (const IniLine& line : scan_lines(lines))
    {
        if (line.kind == IniLine::Kind::header)
        {
            skipping = line.name == section;
            if (skipping && !replaced)
            {
                ini_break_continuation(out);
                out.push_back(header);
                out.insert(out.end(), body.begin(), body.end());
                replaced = true;
            }
            if (skipping)
                continue;
        }

        if (!skipping)
            copy_lines(lines, line, out);
    }

    if (!replaced)
    {
        if (!out.empty() && !out.back().empty())
            out.push_back("");
        out.push_back(header);
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

bool ini_edit_file(const std::string& path, const IniLinesEdit& edit, std::string *error,
    const IniFileAccess *access)
{
    // The lock covers the read, the edit and the write, so no other save can fall between them.
    const auto edit_lock = lock_user_file_edits();
    if (!edit_lock.failure().empty())
    {
        if (error)
            *error = edit_lock.failure();
        return false;
    }
    std::string problem;
    // An access without a read function starts from empty text.
    const std::optional<std::string> text =
        access ? (access->read ? access->read(path, &problem) : std::string()) :
                 read_user_file(path, &problem);
    if (!text)
    {
        if (error)
            *error = "Cannot read " + quote_text(path) + " to update it" +
                (problem.empty() ? "." : ": " + problem + ".");
        return false;
    }

    std::vector<std::string> lines = split_lines(*text);
    // An edit that declines is still a success, and nothing is written.
    if (!edit(lines))
        return true;

    // A file that would come out byte for byte the same keeps its inode and
    // time stamps: the compositor and the shell reload on every replacement.
    const std::string content = join_lines(lines);
    if (content == *text)
        return true;

    std::string write_error;
    // An access without a write function makes the write fail.
    const bool written = access ? (access->write && access->write(path, content, &write_error)) :
                                  write_user_file_atomically(path, content, &write_error);
    if (written)
        return true;

    if (error)
        *error = failure_at("Could not write", path, write_error);
    return false;
}
