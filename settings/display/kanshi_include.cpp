#include "settings/display/kanshi_include.hpp"

#include "shell/storage/settings_paths.hpp"
#include "shell/storage/text.hpp"

#include <cstdlib>
#include <string_view>

namespace zd_shell
{
namespace
{
constexpr std::string_view include_keyword = "include";

bool is_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A byte the shell reads as itself anywhere in a word; so is every byte of
// a multi-byte character.
bool reads_as_itself(char c)
{
    return static_cast<unsigned char>(c) >= 0x80 || is_ascii_letter(c) || is_ascii_digit(c) ||
        std::string_view("/._-+,:@%=").find(c) != std::string_view::npos;
}

bool starts_name(char c)
{
    return c == '_' || is_ascii_letter(c);
}

// A blank between words; a line feed ends the line kanshi reads.
bool separates_words(char c)
{
    return c == ' ' || c == '\t';
}

// The value of the plain variable ($NAME or ${NAME}) whose '$' is at
// `at`, which moves past it; unset gives "". nullopt for every other use
// of '$'.
std::optional<std::string> variable_at(std::string_view text, std::size_t& at)
{
    std::size_t from = at + 1;
    const bool braced = from < text.size() && text[from] == '{';
    if (braced)
        ++from;
    if (from >= text.size() || !starts_name(text[from]))
        return std::nullopt;
    std::size_t end = from + 1;
    while (end < text.size() && (starts_name(text[end]) || is_ascii_digit(text[end])))
        ++end;
    if (braced && (end >= text.size() || text[end] != '}'))
        return std::nullopt;
    const std::string name(text.substr(from, end - from));
    at = braced ? end + 1 : end;
    const char *value = std::getenv(name.c_str());
    return std::string(value ? value : "");
}

// The words the shell makes of `text`, as wordexp does without running
// commands; nullopt where that takes more than quotes, backslashes, plain
// variables and "~": a command, arithmetic, a pattern, an operator on a
// variable, an unquoted value the shell would split or match, a character
// wordexp refuses, or quotes left open.
std::optional<std::vector<std::string>> shell_words(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    bool started = false; // anything of the word read, an empty expansion included
    bool field = false; // the word is one, even if empty ("")
    const auto end_word = [&]
    {
        if (field)
            words.push_back(word);
        word.clear();
        started = field = false;
    };
    for (std::size_t at = 0; at < text.size();)
    {
        const char c = text[at];
        if (separates_words(c))
        {
            end_word();
            ++at;
        } else if (c == '\\')
        {
            if (at + 1 >= text.size())
                return std::nullopt;
            // A backslash before a line feed joins the lines.
            if (text[at + 1] != '\n')
            {
                word += text[at + 1];
                field = true;
            }
            started = true;
            at += 2;
        } else if (c == '\'')
        {
            const std::size_t close = text.find('\'', at + 1);
            if (close == std::string_view::npos)
                return std::nullopt;
            word += text.substr(at + 1, close - at - 1);
            started = field = true;
            at = close + 1;
        } else if (c == '"')
        {
            started = field = true;
            for (++at;; )
            {
                if (at >= text.size() || text[at] == '`')
                    return std::nullopt;
                const char d = text[at];
                if (d == '"')
                {
                    ++at;
                    break;
                }
                if (d == '$')
                {
                    const auto value = variable_at(text, at);
                    if (!value)
                        return std::nullopt;
                    word += *value;
                } else if (d == '\\' && at + 1 < text.size() &&
                    std::string_view("$`\"\\\n").find(text[at + 1]) != std::string_view::npos)
                {
                    if (text[at + 1] != '\n')
                        word += text[at + 1];
                    at += 2;
                } else
                {
                    word += d;
                    ++at;
                }
            }
        } else if (c == '$')
        {
            const auto value = variable_at(text, at);
            // Unquoted, the value is split into words and matched as a
            // pattern.
            if (!value || value->find_first_of(" \t\n*?[") != std::string::npos ||
                std::getenv("IFS"))
                return std::nullopt;
            word += *value;
            started = true;
            field = field || !value->empty();
        } else if (c == '~' && !started)
        {
            // The home folder; another user's ("~name") is not looked up.
            if (at + 1 < text.size() && text[at + 1] != '/' && !separates_words(text[at + 1]))
                return std::nullopt;
            const std::optional<std::string> home = settings_home_dir();
            if (!home)
                return std::nullopt;
            word += *home;
            started = field = true;
            ++at;
        } else if (std::string_view("|&;<>(){}\n`*?[").find(c) != std::string_view::npos)
        {
            return std::nullopt;
        } else
        {
            word += c;
            started = field = true;
            ++at;
        }
    }
    end_word();
    return words;
}

// What kanshi expands for the include that is the first directive of the
// configuration; nullopt when that directive is something else.
std::optional<std::string> top_include_text(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();)
    {
        const std::size_t feed = text.find('\n', at);
        const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
        const std::string_view line = text.substr(at, end - at);
        std::size_t first = 0;
        while (first < line.size() && is_ascii_blank(line[first]))
            ++first;
        if (first == line.size() || line[first] == '#')
        {
            at = end + 1;
            continue;
        }
        std::size_t from = first + include_keyword.size();
        if (line.substr(first, include_keyword.size()) != include_keyword ||
            from >= line.size() || !is_ascii_blank(line[from]))
            return std::nullopt;
        while (from < line.size() && is_ascii_blank(line[from]))
            ++from;
        if (from == line.size())
            return std::nullopt;
        from += at;
        const char quote = text[from];
        if (quote != '"' && quote != '\'')
            return std::string(text.substr(from, end - from));
        // A quoted string, lines included, then the rest of its last line.
        const std::size_t close = text.find(quote, from + 1);
        if (close == std::string_view::npos)
            return std::nullopt;
        const std::size_t last_feed = text.find('\n', close);
        const std::size_t last_end = last_feed == std::string_view::npos ? text.size() : last_feed;
        return std::string(text.substr(from + 1, close - from - 1)) +
            std::string(text.substr(close + 1, last_end - close - 1));
    }
    return std::nullopt;
}
} // namespace

std::optional<std::string> kanshi_include_line(const std::string& path)
{
    if (path.empty() || escape_control_characters(path) != path || valid_utf8(path) != path)
        return std::nullopt;
    std::string line(include_keyword);
    line += ' ';
    for (const char c : path)
    {
        if (!reads_as_itself(c))
            line += '\\';
        line += c;
    }
    return line;
}

std::vector<std::string> kanshi_top_includes(const std::string& config_text)
{
    const std::optional<std::string> text = top_include_text(config_text);
    if (!text)
        return {};
    return shell_words(*text).value_or(std::vector<std::string>());
}
} // namespace zd_shell
