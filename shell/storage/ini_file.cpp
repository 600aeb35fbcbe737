#include "shell/storage/ini_file.hpp"

#include "shell/storage/safe_write.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <set>

namespace
{

std::string quote_text(const std::string& text)
{
    return "\"" + text + "\"";
}

bool starts_with_any(const std::string& text, const char *chars)
{
    return !text.empty() && std::string_view(chars).find(text[0]) != std::string_view::npos;
}

bool is_blank_or_comment(const std::string& trimmed)
{
    return trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';';
}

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

bool ends_in_single_backslash(const std::string& text)
{
    std::size_t n = text.size();
    return n > 0 && text[n - 1] == '\\' && (n == 1 || text[n - 2] != '\\');
}

std::string header_name(const std::string& trimmed)
{
    std::size_t close = trimmed.find(']', 1);
    std::size_t end = close == std::string::npos ? trimmed.size() : close;
    return trim_text(trimmed.substr(1, end - 1));
}

std::string line_key(const std::string& trimmed)
{
    return trim_text(trimmed.substr(0, trimmed.find('=')));
}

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

// Why `key` would not read back as the same key, or "".
std::string ini_key_problem(const std::string& key)
{
    if (key.empty() || trim_text(key) != key)
        return "it is empty or has blanks at its ends";
    if (key.find_first_of("\n\r") != std::string::npos)
        return "it contains a newline";
    if (key.find('=') != std::string::npos)
        return "it contains \"=\"";
    if (starts_with_any(key, "[#;"))
        return "it starts with \"[\", \"#\" or \";\"";
    return {};
}

class SectionEditor
{
  public:
    SectionEditor(const std::string& section, const std::map<std::string, std::string>& values) :
        header_("[" + section + "]"), values_(values)
    {}

    std::vector<std::string> edit(const std::vector<std::string>& lines)
    {
        bool in_section = false;
        bool skipping = false;
        for (std::size_t i = 0; i < lines.size(); ++i)
        {
            const std::string& line = lines[i];
            std::string trimmed = trim_text(line);
            if (!trimmed.empty() && trimmed[0] == '[')
            {
                if (in_section)
                    append_missing();
                in_section = trimmed == header_;
                found_ = found_ || in_section;
                skipping = false;
                out_.push_back(line);
                continue;
            }

            if (skipping)
            {
                if (!is_blank_or_comment(trimmed) && !is_ini_key_line(trimmed))
                    continue;
                skipping = false;
            }

            if (in_section && is_ini_key_line(trimmed) && values_.count(line_key(trimmed)))
            {
                std::string key = line_key(trimmed);
                if (!written_.count(key))
                    add(key);
                skipping = ini_line_continues(line) ||
                    (i + 1 < lines.size() && is_stray_text(trim_text(lines[i + 1])));
                continue;
            }

            out_.push_back(line);
        }

        if (in_section)
            append_missing();
        if (!found_)
        {
            if (!out_.empty() && !out_.back().empty())
                out_.push_back("");
            out_.push_back(header_);
            append_missing();
        }

        return std::move(out_);
    }

  private:
    static bool is_stray_text(const std::string& trimmed)
    {
        return !trimmed.empty() && !starts_with_any(trimmed, "#;[") && !is_ini_key_line(trimmed);
    }

    void add(const std::string& key)
    {
        ini_break_continuation(out_);
        out_.push_back(ini_format_line(key, values_.at(key)));
        written_.insert(key);
    }

    void append_missing()
    {
        for (const auto& [key, value] : values_)
        {
            if (!written_.count(key))
                add(key);
        }
    }

    std::string header_;
    const std::map<std::string, std::string>& values_;
    std::set<std::string> written_;
    std::vector<std::string> out_;
    bool found_ = false;
};

} // namespace

std::vector<std::string> read_lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open())
        return lines;

    std::string line;
    while (std::getline(in, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
    }

    return lines;
}

bool is_ini_key_line(const std::string& trimmed)
{
    if (trimmed.empty() || starts_with_any(trimmed, "#;["))
        return false;
    std::size_t eq = trimmed.find('=');
    return eq != std::string::npos && !trim_text(trimmed.substr(0, eq)).empty();
}

bool ini_line_continues(const std::string& line)
{
    return ends_in_single_backslash(trim_text(cut_comment(trim_text(line))));
}

std::vector<IniEntry> ini_parse_section(const std::vector<std::string>& lines,
    const std::string& section)
{
    std::vector<IniEntry> entries;
    bool in_section = false;
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        std::string trimmed = trim_text(lines[i]);
        if (is_blank_or_comment(trimmed))
            continue;
        if (trimmed[0] == '[')
        {
            in_section = header_name(trimmed) == section;
            continue;
        }

        if (!in_section || !is_ini_key_line(trimmed))
            continue;

        std::size_t eq = trimmed.find('=');
        std::string value = trim_text(cut_comment(trimmed.substr(eq + 1)));
        bool continues = ends_in_single_backslash(value);
        if (continues)
            value.pop_back();
        while (continues && i + 1 < lines.size())
        {
            std::string next = trim_text(cut_comment(lines[i + 1]));
            if (next.empty() || starts_with_any(next, "#;["))
                break;
            ++i;
            continues = ends_in_single_backslash(next);
            if (continues)
                next.pop_back();
            value += next;
        }

        entries.emplace_back(line_key(trimmed), unescape_value(trim_text(value)));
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
    return value == "1" || value == "on" || value == "yes" || value == "true";
}

int ini_get_int(const std::string& path, const std::string& section, const std::string& key,
    int def)
{
    std::string value = ini_get(path, section, key);
    std::size_t pos = 0;
    while (pos < value.size() && is_ascii_blank(value[pos]))
        ++pos;
    if (pos + 1 < value.size() && value[pos] == '+' && value[pos + 1] != '-')
        ++pos;

    int result = 0;
    const char *begin = value.data() + pos;
    auto [end, ec] = std::from_chars(begin, value.data() + value.size(), result, 10);
    if (ec != std::errc() || end == begin)
        return def;
    return result;
}

std::string ini_value_problem(const std::string& value)
{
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
    if (!out.empty() && ini_line_continues(out.back()))
        out.push_back("");
}

bool write_lines(const std::string& path, const std::vector<std::string>& lines,
    std::string *error)
{
    std::string content;
    for (const auto& line : lines)
    {
        content += line;
        content += '\n';
    }

    return write_user_file_atomically(path, content, error);
}

bool ini_set_values(const std::string& path, const std::string& section,
    const std::map<std::string, std::string>& values, std::string *error)
{
    if (values.empty())
        return true;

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

    std::vector<std::string> out = SectionEditor(section, values).edit(read_lines(path));
    std::string write_error;
    if (write_lines(path, out, &write_error))
        return true;

    if (error)
        *error = write_error.empty() ? "Could not write " + quote_text(path) + "." :
            "Could not write " + quote_text(path) + ": " + write_error;
    return false;
}

bool ini_set_value(const std::string& path, const std::string& section, const std::string& key,
    const std::string& value, std::string *error)
{
    return ini_set_values(path, section, {{key, value}}, error);
}

bool ini_remove_key(const std::string& path, const std::string& section, const std::string& key)
{
    std::vector<std::string> lines = read_lines(path);
    if (lines.empty())
        return true;

    std::vector<std::string> out;
    std::string current;
    bool dropped = false;
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        std::string trimmed = trim_text(lines[i]);
        if (!trimmed.empty() && trimmed[0] == '[')
        {
            current = header_name(trimmed);
            out.push_back(lines[i]);
            continue;
        }

        if (current == section && is_ini_key_line(trimmed) && line_key(trimmed) == key)
        {
            dropped = true;
            bool continues = ini_line_continues(lines[i]);
            while (continues && i + 1 < lines.size())
            {
                std::string next = trim_text(cut_comment(lines[i + 1]));
                if (next.empty() || starts_with_any(next, "#;["))
                    break;
                ++i;
                continues = ini_line_continues(lines[i]);
            }

            continue;
        }

        out.push_back(lines[i]);
    }

    return !dropped || write_lines(path, out, nullptr);
}
