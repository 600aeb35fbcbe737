#include "settings/display/kanshi_config.hpp"

#include <fnmatch.h>
#include <wordexp.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <regex>

namespace fs = std::filesystem;

namespace zd_shell
{
namespace
{
// kanshi follows includes without limit; past this the reader gives up.
constexpr int include_depth_max = 16;
// Orders of outputs tried when judging how kanshi pairs them.
constexpr std::size_t pairing_outputs_max = 6;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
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
        word,
        quoted,
        open,
        close,
        newline,
        end,
        bad, // a quote kanshi would not close, or one glued to a word
    };
    Kind kind = Kind::end;
    std::string text;
    int line = 1;
};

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
                // A comment only where a token would start.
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
            // No escapes: the string ends at the next quote of its kind.
            const std::size_t end = text_.find(c, pos_ + 1);
            const std::size_t feed = text_.find('\n', pos_ + 1);
            if (end == std::string::npos || feed < end)
            {
                token.kind = Token::Kind::bad;
                return token;
            }
            token.kind = Token::Kind::quoted;
            token.text = text_.substr(pos_ + 1, end - pos_ - 1);
            pos_ = end + 1;
            if (pos_ < text_.size() && !is_blank(text_[pos_]) && text_[pos_] != '\n' &&
                text_[pos_] != '{' && text_[pos_] != '}')
                token.kind = Token::Kind::bad;
        } else
        {
            // Quotes and '#' inside a word are part of it.
            const std::size_t start = pos_;
            while (pos_ < text_.size() && !is_blank(text_[pos_]) && text_[pos_] != '\n' &&
                   text_[pos_] != '{' && text_[pos_] != '}')
                ++pos_;
            token.kind = Token::Kind::word;
            token.text = text_.substr(start, pos_ - start);
        }
        return token;
    }

    // The rest of the line as it stands, carriage return included, without
    // the blanks it starts with; the line feed is left for next().
    std::string rest_of_line()
    {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t'))
            ++pos_;
        const std::size_t feed = text_.find('\n', pos_);
        const std::size_t end = feed == std::string::npos ? text_.size() : feed;
        std::string rest = text_.substr(pos_, end - pos_);
        pos_ = end;
        return rest;
    }

  private:
    const std::string& text_;
    std::size_t pos_ = 0;
    int line_ = 1;
};

bool is_string(const Token& token)
{
    return token.kind == Token::Kind::word || token.kind == Token::Kind::quoted;
}

// The values kanshi 1.3 takes after each keyword of an output line.
bool output_argument_known(const std::string& key, const std::string& value)
{
    static const std::regex mode(R"(\d+x\d+(@\d+(\.\d+)?(Hz)?)?)");
    static const std::regex position(R"(-?\d+,-?\d+)");
    static const std::regex scale(R"(\d+(\.\d+)?(e[-+]?\d+)?)");
    static const std::vector<std::string> transforms = {"normal", "90", "180", "270", "flipped",
        "flipped-90", "flipped-180", "flipped-270"};
    if (key == "mode")
        return std::regex_match(value, mode);
    if (key == "position")
        return std::regex_match(value, position);
    if (key == "scale")
        return std::regex_match(value, scale);
    if (key == "transform")
        return std::find(transforms.begin(), transforms.end(), value) != transforms.end();
    return false;
}

bool output_arguments_known(const std::vector<std::string>& words)
{
    for (std::size_t i = 0; i < words.size(); ++i)
    {
        if (words[i] == "enable" || words[i] == "disable")
            continue;
        if (i + 1 >= words.size() || !output_argument_known(words[i], words[i + 1]))
            return false;
        ++i;
    }
    return true;
}

// The argument of an include line with its quotes taken off, as kanshi
// does before expanding it; nullopt when a quote is not closed.
std::optional<std::string> unquoted(const std::string& argument)
{
    std::string plain;
    for (std::size_t i = 0; i < argument.size(); ++i)
    {
        const char c = argument[i];
        if (c != '"' && c != '\'')
        {
            plain += c;
            continue;
        }
        const std::size_t end = argument.find(c, i + 1);
        if (end == std::string::npos)
            return std::nullopt;
        plain += argument.substr(i + 1, end - i - 1);
        i = end;
    }
    return plain;
}

std::string canonical_or_same(const std::string& path)
{
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(path, ec);
    return ec ? path : canonical.string();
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
        reading.reason = reason;
        return false;
    }

    bool unsure_line(const std::string& file, int line)
    {
        return stop(KanshiConfigReading::Stop::unsure,
            "kanshi may not read line " + std::to_string(line) + " of " + file);
    }

    bool walk_text(const std::string& text, const std::string& file)
    {
        Lexer lexer(text);
        for (;;)
        {
            const Token token = lexer.next();
            if (token.kind == Token::Kind::end)
                return true;
            if (token.kind == Token::Kind::newline)
                continue;
            if (token.kind == Token::Kind::word && token.text == "include")
            {
                if (!walk_include(lexer.rest_of_line(), file, token.line))
                    return false;
                continue;
            }
            std::string name;
            if (token.kind == Token::Kind::word && token.text == "profile")
            {
                Token after = lexer.next();
                if (is_string(after))
                {
                    name = after.text;
                    after = lexer.next();
                }
                if (after.kind != Token::Kind::open)
                    return unsure_line(file, after.line);
            } else if (token.kind != Token::Kind::open)
            {
                return unsure_line(file, token.line);
            }
            if (!walk_profile(lexer, file, token.line, name))
                return false;
        }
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
            if (token.kind == Token::Kind::word && token.text == "exec")
            {
                lexer.rest_of_line();
                continue;
            }
            if (token.kind != Token::Kind::word || token.text != "output")
                return unsure_line(file, token.line);
            const Token criterion = lexer.next();
            if (!is_string(criterion))
                return unsure_line(file, criterion.line);
            std::vector<std::string> arguments;
            Token argument = lexer.next();
            for (; is_string(argument); argument = lexer.next())
                arguments.push_back(argument.text);
            if (argument.kind != Token::Kind::newline || !output_arguments_known(arguments))
                return unsure_line(file, argument.line);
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

    bool walk_include(const std::string& argument, const std::string& file, int line)
    {
        const std::string where = "line " + std::to_string(line) + " of " + file;
        const std::optional<std::string> plain = unquoted(argument);
        if (argument.empty() || !plain)
            return unsure_line(file, line);
        if (plain->find("$(") != std::string::npos || plain->find('`') != std::string::npos)
            return stop(KanshiConfigReading::Stop::unsure, where + " includes what a command prints");
        wordexp_t words;
        const int expanded = ::wordexp(plain->c_str(), &words, WRDE_NOCMD | WRDE_UNDEF);
        if (expanded == WRDE_BADVAL)
        {
            return stop(KanshiConfigReading::Stop::unsure,
                where + " names a variable that is not set here");
        }
        if (expanded != 0)
        {
            if (expanded == WRDE_NOSPACE)
                ::wordfree(&words);
            return stop(KanshiConfigReading::Stop::refused,
                "kanshi cannot expand the include on " + where);
        }
        std::vector<std::string> paths(words.we_wordv, words.we_wordv + words.we_wordc);
        ::wordfree(&words);
        if (paths.empty())
            return unsure_line(file, line);
        for (const std::string& path : paths)
        {
            if (!walk_included(path, file, where))
                return false;
        }
        return true;
    }

    bool walk_included(const std::string& path, const std::string& file, const std::string& where)
    {
        if (!fs::path(path).is_absolute())
        {
            return stop(KanshiConfigReading::Stop::unsure,
                where + " includes " + path + ", whose folder depends on where kanshi runs");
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
        const std::optional<std::string> text = read_ ? read_(path) : std::nullopt;
        if (!text)
        {
            return stop(KanshiConfigReading::Stop::refused,
                "cannot read " + path + ", which " + file + " includes");
        }
        return walk(*text, path);
    }

    const std::vector<DisplayOutput>& connected_;
    const KanshiFileReader& read_;
    std::vector<std::string> stack_; // the files being read, outermost first
};
} // namespace

KanshiFit kanshi_criterion_fit(const std::string& criterion, const DisplayOutput& output,
    std::string *doubt)
{
    if (is_lone_wildcard(criterion) || criterion == output.name)
        return KanshiFit::yes;
    const std::string identifier = make_model_serial(output);
    if (criterion.find('*') != std::string::npos)
    {
        // kanshi 1.3 reads it literally, later releases as a pattern.
        if (::fnmatch(criterion.c_str(), output.name.c_str(), 0) != 0 &&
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
