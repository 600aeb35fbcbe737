#include "settings/display/kanshi_config.hpp"

#include "shell/storage/text.hpp"

#include <fnmatch.h>
#include <locale.h>
#include <wordexp.h>

#include <algorithm>
#include <cfloat>
#include <filesystem>
#include <locale>
#include <numeric>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace zd_shell
{
namespace
{
// kanshi follows includes without limit; past this the reader gives up.
constexpr int include_depth_max = 16;
// Orders of outputs tried when judging how kanshi pairs them.
constexpr std::size_t pairing_outputs_max = 6;

// Switches the calling thread to the "C" locale, which kanshi never leaves,
// for as long as it lives: patterns then match and sort bytes (each "?" one
// byte, matches in byte order) whatever the user's locale. Other threads
// keep theirs. Where wordexp hands the words to sh (FreeBSD), sh takes the
// locale from the environment, as it does for kanshi.
class KanshiLocaleScope
{
  public:
    KanshiLocaleScope() : previous_(c_locale() ? ::uselocale(c_locale()) : locale_t(0)) {}
    ~KanshiLocaleScope()
    {
        if (previous_)
            ::uselocale(previous_);
    }
    KanshiLocaleScope(const KanshiLocaleScope&) = delete;
    KanshiLocaleScope& operator=(const KanshiLocaleScope&) = delete;

    // False when the "C" locale could not be had, and the thread's stays.
    bool active() const
    {
        return previous_ != locale_t(0);
    }

  private:
    static locale_t c_locale()
    {
        static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
        return c;
    }

    const locale_t previous_;
};

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

bool is_name_character(char c)
{
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The first variable other than HOME that a shell expands in `argument`
// ("$NAME", "${NAME...}", "$1", "$$"), or "" when there is none. kanshi
// takes them from the environment it was started with, which is not ours.
std::string environment_variable_named(const std::string& argument)
{
    bool in_single = false;
    bool in_double = false;
    for (std::size_t i = 0; i < argument.size(); ++i)
    {
        const char c = argument[i];
        if (in_single)
        {
            in_single = c != '\'';
            continue;
        }
        if (c == '\\')
        {
            ++i;
            continue;
        }
        if (c == '\'' && !in_double)
            in_single = true;
        else if (c == '"')
            in_double = !in_double;
        if (c != '$' || i + 1 >= argument.size())
            continue;
        std::size_t from = i + 1;
        if (argument[from] == '{')
            ++from;
        std::size_t to = from;
        while (to < argument.size() && is_name_character(argument[to]))
            ++to;
        // A lone digit or a special parameter ($$, $?, $#, ...) counts too.
        if (to == from && from < argument.size() && !is_blank(argument[from]) &&
            argument[from] != '/' && argument[from] != '"')
            to = from + 1;
        const std::string name = argument.substr(from, to - from);
        if (!name.empty() && name != "HOME")
            return name;
    }
    return {};
}

std::string make_model_serial(const DisplayOutput& output)
{
    return output.make + " " + output.model + " " +
        (output.serial.empty() ? std::string("Unknown") : output.serial);
}

bool is_lone_wildcard(const std::string& criterion)
{
    return criterion == "*";
}

// Each criterion takes the first free output in `order` that fits.
bool pairs_greedily(const std::vector<std::size_t>& criteria, const std::vector<std::size_t>& order,
    const std::vector<std::vector<KanshiFit>>& fits)
{
    std::vector<bool> taken(order.size(), false);
    for (const std::size_t c : criteria)
    {
        bool paired = false;
        for (const std::size_t o : order)
        {
            if (!taken[o] && fits[c][o] == KanshiFit::yes)
            {
                taken[o] = true;
                paired = true;
                break;
            }
        }
        if (!paired)
            return false;
    }
    return true;
}

// Kuhn's augmenting path over the pairs that may fit.
bool assign(std::size_t c, const std::vector<std::vector<KanshiFit>>& fits,
    std::vector<int>& taker, std::vector<bool>& seen)
{
    for (std::size_t o = 0; o < taker.size(); ++o)
    {
        if (fits[c][o] == KanshiFit::no || seen[o])
            continue;
        seen[o] = true;
        if (taker[o] < 0 || assign(static_cast<std::size_t>(taker[o]), fits, taker, seen))
        {
            taker[o] = static_cast<int>(c);
            return true;
        }
    }
    return false;
}

bool may_pair_all(const std::vector<std::vector<KanshiFit>>& fits, std::size_t outputs)
{
    std::vector<int> taker(outputs, -1);
    for (std::size_t c = 0; c < fits.size(); ++c)
    {
        std::vector<bool> seen(outputs, false);
        if (!assign(c, fits, taker, seen))
            return false;
    }
    return true;
}

// Each line fits one output for certain and nothing else, and no two lines
// the same one: no order changes the pairing.
bool pairs_one_to_one(const std::vector<std::vector<KanshiFit>>& fits)
{
    std::vector<bool> taken(fits.empty() ? 0 : fits[0].size(), false);
    for (const auto& line : fits)
    {
        if (std::count(line.begin(), line.end(), KanshiFit::no) + 1 !=
            static_cast<std::ptrdiff_t>(line.size()))
            return false;
        const auto fit = std::find(line.begin(), line.end(), KanshiFit::yes);
        if (fit == line.end() || taken[static_cast<std::size_t>(fit - line.begin())])
            return false;
        taken[static_cast<std::size_t>(fit - line.begin())] = true;
    }
    return true;
}

// Pairs under every order of the outputs, which the compositor chooses.
// kanshi keeps a profile's lines last first, lone wildcards after them.
bool always_pairs(const std::vector<std::string>& criteria,
    const std::vector<std::vector<KanshiFit>>& fits, std::size_t outputs)
{
    if (pairs_one_to_one(fits))
        return true;
    if (outputs > pairing_outputs_max)
        return false;
    std::vector<std::size_t> lines;
    std::vector<std::size_t> wild;
    for (std::size_t c = criteria.size(); c-- > 0;)
        (is_lone_wildcard(criteria[c]) ? wild : lines).push_back(c);
    lines.insert(lines.end(), wild.rbegin(), wild.rend());
    std::vector<std::size_t> order(outputs);
    std::iota(order.begin(), order.end(), 0);
    do
    {
        if (!pairs_greedily(lines, order, fits))
            return false;
    } while (std::next_permutation(order.begin(), order.end()));
    return true;
}

// --- the text as kanshi's lexer splits it ---------------------------------

struct Token
{
    enum class Kind
    {
        string, // a word or a quoted string: kanshi takes either as a keyword
        open,
        close,
        newline,
        end,
        unclosed, // a quote that the file does not close
        too_long, // a string longer than kanshi_string_max
    };
    Kind kind = Kind::end;
    std::string text;
    int line = 1;
};

// Splits as kanshi 1.3 does: blanks as C's isspace() (CR included) apart
// from the line feed, '#' opens a comment only where a token would start,
// a word runs to a blank, a line feed, '{' or '}' and keeps any quote in
// it, and a quoted string runs to the next quote of its kind, line feeds
// and all, without escapes.
class Lexer
{
  public:
    explicit Lexer(const std::string& text) : text_(text) {}

    Token next()
    {
        while (pos_ < text_.size())
        {
            const char c = text_[pos_];
            if (is_blank(c))
            {
                ++pos_;
            } else if (c == '#')
            {
                while (pos_ < text_.size() && text_[pos_] != '\n')
                    ++pos_;
            } else
            {
                break;
            }
        }
        Token token;
        token.line = line_;
        if (pos_ >= text_.size())
            return token;
        const char c = text_[pos_];
        if (c == '\n')
        {
            ++pos_;
            ++line_;
            token.kind = Token::Kind::newline;
        } else if (c == '{' || c == '}')
        {
            ++pos_;
            token.kind = c == '{' ? Token::Kind::open : Token::Kind::close;
        } else if (c == '"' || c == '\'')
        {
            read_quoted(c, token);
        } else
        {
            const std::size_t start = pos_;
            while (pos_ < text_.size() && !is_blank(text_[pos_]) && text_[pos_] != '\n' &&
                   text_[pos_] != '{' && text_[pos_] != '}')
                ++pos_;
            token.text = text_.substr(start, pos_ - start);
            token.kind = token.text.size() > kanshi_string_max ? Token::Kind::too_long :
                                                                 Token::Kind::string;
        }
        return token;
    }

    // The rest of the line right after the last token, as it stands
    // (blanks and carriage return included); the line feed is left for
    // next().
    std::string rest_of_line()
    {
        const std::size_t feed = text_.find('\n', pos_);
        const std::size_t end = feed == std::string::npos ? text_.size() : feed;
        std::string rest = text_.substr(pos_, end - pos_);
        pos_ = end;
        return rest;
    }

    // Whether the text ends right here, with no line feed after the last
    // token.
    bool at_end() const
    {
        return pos_ >= text_.size();
    }

  private:
    void read_quoted(char quote, Token& token)
    {
        const std::size_t start = ++pos_;
        while (pos_ < text_.size() && text_[pos_] != quote)
        {
            if (pos_ - start >= kanshi_string_max)
            {
                token.kind = Token::Kind::too_long;
                return;
            }
            if (text_[pos_] == '\n')
                ++line_;
            ++pos_;
        }
        if (pos_ >= text_.size())
        {
            token.kind = Token::Kind::unclosed;
            return;
        }
        token.kind = Token::Kind::string;
        token.text = text_.substr(start, pos_ - start);
        ++pos_;
    }

    const std::string& text_;
    std::size_t pos_ = 0;
    int line_ = 1;
};

// The values kanshi 1.3 certainly takes after each keyword of an output
// line. Numbers stay far from where kanshi's conversions overflow.
bool output_argument_known(const std::string& key, const std::string& value)
{
    static const std::regex mode(R"(\d{1,9}x\d{1,9}(@\d{1,9}(\.\d{1,9})?(Hz)?)?)");
    static const std::regex position(R"(-?\d{1,9},-?\d{1,9})");
    static const std::vector<std::string> transforms = {"normal", "90", "180", "270", "flipped",
        "flipped-90", "flipped-180", "flipped-270"};
    if (key == "mode")
        return std::regex_match(value, mode);
    if (key == "position")
        return std::regex_match(value, position);
    if (key == "scale")
        return kanshi_reads_scale(value);
    if (key == "transform")
        return std::find(transforms.begin(), transforms.end(), value) != transforms.end();
    return false;
}

// kanshi reads these values as numbers, which clears errno.
bool reads_number(const std::vector<std::string>& words)
{
    return std::any_of(words.begin(), words.end(), [] (const std::string& word)
        { return word == "mode" || word == "position" || word == "scale"; });
}

// Whether an include's argument holds a pattern in a folder name: glob(3)
// then looks for the rest of the path in each folder the pattern matches,
// and one without it (or a link to nothing) leaves errno set. A quoted
// pattern character counts too.
bool pattern_in_folder(const std::string& argument)
{
    bool pattern = false;
    char quote = 0;
    bool escaped = false;
    for (const char c : argument)
    {
        if (escaped)
            escaped = false;
        else if (quote)
            quote = c == quote ? 0 : quote;
        else if (c == '\\')
            escaped = true;
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == ' ' || c == '\t' || c == '\n')
            pattern = false;
        if (c == '*' || c == '?' || c == '[')
            pattern = true;
        else if (c == '/' && pattern)
            return true;
    }
    return false;
}

// Why a carriage return stands in `path`, or "".
std::string carriage_return_note(const std::string& path)
{
    return path.find('\r') == std::string::npos ? std::string() :
        " (\\x0d is the carriage return of a Windows line end, which kanshi keeps)";
}

bool only_control_characters(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [] (char c)
        { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The first argument kanshi may not take, or "" when it takes them all.
std::string unknown_output_argument(const std::vector<std::string>& words)
{
    for (std::size_t i = 0; i < words.size(); ++i)
    {
        if (words[i] == "enable" || words[i] == "disable")
            continue;
        if (i + 1 >= words.size())
            return words[i];
        if (!output_argument_known(words[i], words[i + 1]))
            return words[i] + " " + words[i + 1];
        ++i;
    }
    return {};
}

std::string canonical_or_same(const std::string& path)
{
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(path, ec);
    return ec ? path : canonical.string();
}

// Why kanshi may not read a token where `expected` must stand.
std::string missing_string(const Token& token, const std::string& expected)
{
    if (token.kind == Token::Kind::unclosed)
        return "a quote on it is not closed";
    if (token.kind == Token::Kind::open || token.kind == Token::Kind::close)
    {
        return std::string("it has ") + (token.kind == Token::Kind::open ? "{" : "}") +
            " where kanshi expects " + expected;
    }
    return "it ends where kanshi expects " + expected;
}

class ConfigurationWalk
{
  public:
    ConfigurationWalk(const std::vector<DisplayOutput>& connected, const KanshiFileReader& read) :
        connected_(connected), read_(read)
    {
    }

    KanshiConfigReading reading;

    // False once the walk stopped.
    bool walk(const std::string& text, const std::string& file)
    {
        stack_.push_back(canonical_or_same(file));
        const bool read_on = walk_text(text, file);
        stack_.pop_back();
        return read_on;
    }

  private:
    bool stop(KanshiConfigReading::Stop how, const std::string& reason)
    {
        reading.stop = how;
        reading.reason = escape_control_characters(reason);
        return false;
    }

    bool unsure_line(const std::string& file, int line, const std::string& why)
    {
        return stop(KanshiConfigReading::Stop::unsure,
            "kanshi may not read line " + std::to_string(line) + " of " + file + ": " + why);
    }

    bool too_long(const std::string& file, int line)
    {
        return stop(KanshiConfigReading::Stop::refused,
            "line " + std::to_string(line) + " of " + file + " holds a string longer than the " +
                std::to_string(kanshi_string_max) + " bytes kanshi reads");
    }

    // Stops at a token that is no string; true when it is one.
    bool expect_string(const Token& token, const std::string& file, const std::string& what)
    {
        if (token.kind == Token::Kind::string)
            return true;
        if (token.kind == Token::Kind::too_long)
            return too_long(file, token.line);
        return unsure_line(file, token.line, missing_string(token, what));
    }

    bool walk_text(const std::string& text, const std::string& file)
    {
        if (const std::size_t nul = text.find('\0'); nul != std::string::npos)
        {
            const auto line =
                std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n');
            return unsure_line(file, static_cast<int>(line) + 1, "it holds a NUL byte");
        }
        Lexer lexer(text);
        for (;;)
        {
            const Token token = lexer.next();
            if (token.kind == Token::Kind::end)
                return walk_end(file);
            if (token.kind == Token::Kind::newline)
                continue;
            if (token.kind == Token::Kind::string && token.text == "include")
            {
                if (!walk_include(lexer, file, token.line))
                    return false;
                continue;
            }
            std::string name;
            if (token.kind == Token::Kind::string && token.text == "profile")
            {
                Token after = lexer.next();
                if (after.kind == Token::Kind::string)
                {
                    name = after.text;
                    after = lexer.next();
                }
                if (after.kind == Token::Kind::too_long)
                    return too_long(file, after.line);
                if (after.kind == Token::Kind::unclosed || after.kind == Token::Kind::close)
                    return unsure_line(file, after.line, missing_string(after, "the profile's {"));
                if (after.kind != Token::Kind::open)
                {
                    return unsure_line(file, after.line,
                        "the profile's { does not follow its name on the same line");
                }
            } else if (token.kind == Token::Kind::too_long)
            {
                return too_long(file, token.line);
            } else if (token.kind != Token::Kind::open)
            {
                return unsure_line(file, token.line, token.kind == Token::Kind::string ?
                    "it starts with \"" + token.text + "\", which is neither profile nor include" :
                    missing_string(token, "a profile or an include"));
            }
            if (!walk_profile(lexer, file, token.line, name))
                return false;
        }
    }

    // kanshi takes errno still set at the end of a file as a read error.
    // `on_include`: the file ends on an include line, which kanshi reads to
    // that end before it reads the files the line names.
    bool walk_end(const std::string& file, bool on_include = false)
    {
        if (unsettled_.empty())
            return true;
        return stop(KanshiConfigReading::Stop::unsure,
            "expanding the include on " + unsettled_ + " can leave an error code set, and "
            "kanshi then takes the end of " + file + " as a read error unless a mode, position "
            "or scale comes before it" + (on_include ? " (its last line, an include with no line "
            "feed after it, reaches that end before kanshi reads the files it names)" : ""));
    }

    bool walk_profile(Lexer& lexer, const std::string& file, int line, const std::string& name)
    {
        std::vector<std::string> criteria;
        for (;;)
        {
            const Token token = lexer.next();
            if (token.kind == Token::Kind::newline)
                continue;
            if (token.kind == Token::Kind::close)
                break;
            if (token.kind == Token::Kind::end)
                return unsure_line(file, line, "the profile it starts is never closed");
            if (token.kind == Token::Kind::string && token.text == "exec")
            {
                if (!walk_exec(lexer, file))
                    return false;
                continue;
            }
            if (token.kind == Token::Kind::too_long)
                return too_long(file, token.line);
            if (token.kind != Token::Kind::string || token.text != "output")
            {
                return unsure_line(file, token.line, token.kind == Token::Kind::string ?
                    "\"" + token.text + "\" stands in a profile, where kanshi reads only output "
                    "and exec lines" : missing_string(token, "an output or exec line"));
            }
            const Token criterion = lexer.next();
            if (!expect_string(criterion, file, "the monitor's name"))
                return false;
            std::vector<std::string> arguments;
            Token argument = lexer.next();
            for (; argument.kind == Token::Kind::string; argument = lexer.next())
                arguments.push_back(argument.text);
            if (argument.kind == Token::Kind::too_long)
                return too_long(file, argument.line);
            if (argument.kind != Token::Kind::newline)
            {
                return unsure_line(file, argument.line, argument.kind == Token::Kind::end ?
                    "the profile it is in is never closed" :
                    missing_string(argument, "the output line to end"));
            }
            if (const std::string unknown = unknown_output_argument(arguments); !unknown.empty())
            {
                return unsure_line(file, criterion.line, "its output line holds \"" + unknown +
                    "\", which this reader does not know kanshi to take");
            }
            if (reads_number(arguments))
                unsettled_.clear();
            criteria.push_back(criterion.text);
        }
        KanshiProfileEntry entry;
        entry.file = file;
        entry.line = line;
        entry.name = name;
        entry.fit = kanshi_profile_fit(criteria, connected_, &entry.doubt);
        reading.profiles.push_back(std::move(entry));
        return true;
    }

    // kanshi runs the first string after "exec" with the rest of its line.
    bool walk_exec(Lexer& lexer, const std::string& file)
    {
        const Token first = lexer.next();
        if (!expect_string(first, file, "the command to run"))
            return false;
        const std::string command = first.text + lexer.rest_of_line();
        if (command.size() > kanshi_string_max)
            return too_long(file, first.line);
        if (command.empty())
            return unsure_line(file, first.line, "its exec line runs an empty command");
        return true;
    }

    // kanshi expands the first string after "include" with the rest of its
    // line, as a shell would, and reads every file it names.
    bool walk_include(Lexer& lexer, const std::string& file, int line)
    {
        const Token first = lexer.next();
        if (!expect_string(first, file, "the file to include"))
            return false;
        const std::string argument = first.text + lexer.rest_of_line();
        if (argument.size() > kanshi_string_max)
            return too_long(file, line);
        if (lexer.at_end() && !walk_end(file, true))
            return false;
        const std::string where = "line " + std::to_string(line) + " of " + file;
        const std::string command = where + " includes what a command prints";
        if (argument.find("$(") != std::string::npos || argument.find('`') != std::string::npos)
            return stop(KanshiConfigReading::Stop::unsure, command);
        wordexp_t words;
        int expanded = 0;
        {
            const KanshiLocaleScope as_kanshi;
            if (!as_kanshi.active())
            {
                return stop(KanshiConfigReading::Stop::unsure,
                    "the include on " + where + " cannot be expanded here in the C locale, "
                    "which kanshi expands it in");
            }
            // WRDE_NOCMD only in case a command slipped past the check above.
            expanded = ::wordexp(argument.c_str(), &words, WRDE_NOCMD | WRDE_UNDEF);
        }
        if (expanded == WRDE_BADVAL)
        {
            return stop(KanshiConfigReading::Stop::unsure,
                where + " names a variable that is not set here; kanshi refuses it unless it is "
                        "set where kanshi runs");
        }
        if (expanded == WRDE_CMDSUB)
            return stop(KanshiConfigReading::Stop::unsure, command);
        if (expanded != 0)
        {
            if (expanded == WRDE_NOSPACE)
                ::wordfree(&words);
            return stop(KanshiConfigReading::Stop::refused,
                "kanshi cannot expand the include on " + where);
        }
        std::vector<std::string> paths(words.we_wordv, words.we_wordv + words.we_wordc);
        ::wordfree(&words);
        // Expanded here, it says nothing of kanshi's expansion.
        if (const std::string name = environment_variable_named(argument); !name.empty())
        {
            return stop(KanshiConfigReading::Stop::unsure,
                where + " names $" + name + ", whose value kanshi takes from the environment "
                    "it was started in, which zd-settings cannot see");
        }
        if (pattern_in_folder(argument))
            unsettled_ = where;
        for (std::size_t i = 0; i < paths.size(); ++i)
        {
            // A word after the file the line names: a blank left it apart.
            const bool after_file = i > 0 || first.text.empty();
            if (!walk_included(paths[i], where, after_file))
                return false;
        }
        return true;
    }

    // Why the answer depends on where kanshi runs, which is where it looks
    // for the relative `path`.
    static std::string relative_include(const std::string& path, const std::string& where,
        bool after_file)
    {
        const std::string elsewhere = " as one more file to include, from the folder it runs "
            "in, and refuses the whole configuration unless there is one";
        if (after_file && path.front() == '#')
        {
            return where + " has a comment after the file it includes, but kanshi takes " +
                path + elsewhere;
        }
        if (after_file && only_control_characters(path))
        {
            return where + " has " + path + " after the file it includes, which kanshi takes" +
                elsewhere + carriage_return_note(path);
        }
        return where + " includes " + path + ", whose folder depends on where kanshi runs" +
            carriage_return_note(path);
    }

    bool walk_included(const std::string& path, const std::string& where, bool after_file)
    {
        if (path.empty())
        {
            return stop(KanshiConfigReading::Stop::refused,
                where + " includes a file with an empty name, which kanshi cannot open");
        }
        if (!fs::path(path).is_absolute())
        {
            return stop(KanshiConfigReading::Stop::unsure,
                relative_include(path, where, after_file));
        }
        if (std::find(stack_.begin(), stack_.end(), canonical_or_same(path)) != stack_.end())
        {
            // kanshi follows the loop until it crashes.
            return stop(KanshiConfigReading::Stop::refused,
                path + " includes itself through " + where);
        }
        if (stack_.size() > static_cast<std::size_t>(include_depth_max))
        {
            return stop(KanshiConfigReading::Stop::unsure,
                where + " includes files more than " + std::to_string(include_depth_max) +
                    " deep, further than this reader follows");
        }
        const KanshiIncludedFile included =
            read_ ? read_(path) : KanshiIncludedFile{std::nullopt, {}};
        if (!included.doubt.empty())
        {
            return stop(KanshiConfigReading::Stop::unsure,
                where + " includes " + path + ", which " + included.doubt);
        }
        if (!included.text)
        {
            return stop(KanshiConfigReading::Stop::refused,
                "cannot read " + path + ", which " + where + " includes" +
                    carriage_return_note(path));
        }
        return walk(*included.text, path);
    }

    const std::vector<DisplayOutput>& connected_;
    const KanshiFileReader& read_;
    std::vector<std::string> stack_; // the files being read, outermost first
    // The include whose expansion may have left errno set ("line N of
    // FILE"), until kanshi reads a number; "" when it cannot be set.
    std::string unsettled_;
};
} // namespace

bool kanshi_reads_scale(const std::string& text)
{
    static const std::regex plain(R"(\d{1,9}(\.\d{1,9})?(e[-+]?\d{1,2})?)");
    if (!std::regex_match(text, plain))
        return false;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double value = 0;
    if (!(in >> value))
        return false;
    // kanshi refuses what its conversion to float flags as out of range.
    return value == 0 || (value >= FLT_MIN && value <= FLT_MAX);
}

KanshiFit kanshi_criterion_fit(const std::string& criterion, const DisplayOutput& output,
    std::string *doubt)
{
    if (is_lone_wildcard(criterion) || criterion == output.name)
        return KanshiFit::yes;
    const std::string identifier = make_model_serial(output);
    if (criterion.find('*') != std::string::npos)
    {
        // kanshi 1.3 reads it literally, later releases as a pattern.
        const KanshiLocaleScope as_kanshi;
        if (as_kanshi.active() && ::fnmatch(criterion.c_str(), output.name.c_str(), 0) != 0 &&
            ::fnmatch(criterion.c_str(), identifier.c_str(), 0) != 0)
            return KanshiFit::no;
        if (doubt)
            *doubt = "kanshi versions read the pattern " + criterion + " differently";
        return KanshiFit::maybe;
    }
    // Connector names hold no blank: anything else names a monitor, by
    // make, model and serial alone.
    if (criterion.find(' ') == std::string::npos)
        return KanshiFit::no;
    if (output.make.empty() || output.model.empty())
    {
        if (doubt)
        {
            *doubt = "wlr-randr reported no make and model for " + output.name +
                ", which \"" + criterion + "\" may name";
        }
        return KanshiFit::maybe;
    }
    return criterion == identifier ? KanshiFit::yes : KanshiFit::no;
}

KanshiFit kanshi_profile_fit(const std::vector<std::string>& criteria,
    const std::vector<DisplayOutput>& connected, std::string *doubt)
{
    if (criteria.size() != connected.size() || criteria.empty())
        return KanshiFit::no;
    std::vector<std::vector<KanshiFit>> fits(criteria.size());
    std::string first_doubt;
    for (std::size_t c = 0; c < criteria.size(); ++c)
    {
        for (const auto& output : connected)
        {
            std::string why;
            fits[c].push_back(kanshi_criterion_fit(criteria[c], output, &why));
            if (first_doubt.empty())
                first_doubt = why;
        }
    }
    if (!may_pair_all(fits, connected.size()))
        return KanshiFit::no;
    if (always_pairs(criteria, fits, connected.size()))
        return KanshiFit::yes;
    if (doubt)
    {
        *doubt = first_doubt.empty() ?
            "whether kanshi pairs its lines with the monitors depends on their order" :
            first_doubt;
    }
    return KanshiFit::maybe;
}

KanshiConfigReading read_kanshi_configuration(const std::string& text, const std::string& file,
    const std::vector<DisplayOutput>& connected, const KanshiFileReader& read)
{
    ConfigurationWalk walk(connected, read);
    walk.walk(text, file);
    return walk.reading;
}
} // namespace zd_shell
