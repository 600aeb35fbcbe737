#include "settings/display/kanshi_config.hpp"

#include "shell/storage/text.hpp"

#include <wordexp.h>

#include <filesystem>
#include <string_view>

namespace fs = std::filesystem;

namespace zd_shell
{
namespace
{
// kanshi itself follows include cycles until it fails; we stop here.
constexpr int include_depth_max = 16;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// The words of a line as kanshi's reader splits them: blanks separate
// words, a double-quoted string is one word, '{' and '}' stand alone and
// '#' outside quotes starts a comment.
std::vector<std::string> line_words(std::string_view line)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size())
    {
        const char c = line[i];
        if (is_blank(c))
        {
            ++i;
        } else if (c == '#')
        {
            break;
        } else if (c == '{' || c == '}')
        {
            words.emplace_back(1, c);
            ++i;
        } else if (c == '"')
        {
            const std::size_t end = line.find('"', i + 1);
            const std::size_t stop = end == std::string_view::npos ? line.size() : end;
            words.emplace_back(line.substr(i + 1, stop - i - 1));
            i = stop + 1;
        } else
        {
            std::size_t end = i;
            while (end < line.size() && !is_blank(line[end]) && line[end] != '{' &&
                   line[end] != '}' && line[end] != '"' && line[end] != '#')
                ++end;
            words.emplace_back(line.substr(i, end - i));
            i = end;
        }
    }
    return words;
}

// The argument of an include line, which kanshi hands whole to wordexp
// (a '#' in it is not a comment), or nullopt for any other line.
std::optional<std::string> include_argument(const std::string& line)
{
    std::size_t start = 0;
    while (start < line.size() && is_blank(line[start]))
        ++start;
    constexpr std::string_view keyword = "include";
    if (line.compare(start, keyword.size(), keyword) != 0)
        return std::nullopt;
    const std::size_t after = start + keyword.size();
    if (after >= line.size() || (line[after] != ' ' && line[after] != '\t'))
        return std::nullopt;
    return trim_text(line.substr(after));
}

std::string make_model_serial(const DisplayOutput& output)
{
    return output.make + " " + output.model + " " +
        (output.serial.empty() ? std::string("Unknown") : output.serial);
}

// Kuhn's augmenting path: criterion `c` takes an output, moving earlier
// takers along when they can match another.
bool assign(std::size_t c, const std::vector<std::vector<bool>>& fits,
    std::vector<int>& taker, std::vector<bool>& seen)
{
    for (std::size_t o = 0; o < taker.size(); ++o)
    {
        if (!fits[c][o] || seen[o])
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

class FirstMatchWalk
{
  public:
    FirstMatchWalk(const std::string& wanted, const std::vector<DisplayOutput>& connected,
        const KanshiFileReader& read) :
        connected_(connected), read_(read)
    {
        std::error_code ec;
        wanted_ = fs::weakly_canonical(wanted, ec);
        if (ec)
            wanted_.clear();
    }

    std::optional<KanshiFirstMatch> walk(const std::string& text, const std::string& file,
        int depth) const
    {
        bool in_profile = false;
        std::string name;
        std::vector<std::string> criteria;
        for (const std::string& line : split_lines(text))
        {
            std::vector<std::string> words;
            if (!in_profile)
            {
                if (const auto argument = include_argument(line))
                {
                    if (auto found = walk_include(*argument, file, depth))
                        return found;
                    continue;
                }
                words = line_words(line);
                // "profile [NAME] {" or an unnamed "{", and what follows the brace.
                if (words.empty() || (words[0] != "profile" && words[0] != "{"))
                    continue;
                std::size_t brace = 0;
                while (brace < words.size() && words[brace] != "{")
                    ++brace;
                if (brace == words.size())
                    continue;
                name = words[0] == "profile" && brace == 2 ? words[1] : std::string();
                criteria.clear();
                in_profile = true;
                words.erase(words.begin(), words.begin() + static_cast<long>(brace) + 1);
            } else
            {
                words = line_words(line);
            }
            if (words.empty())
                continue;
            if (words[0] == "}")
            {
                in_profile = false;
                if (kanshi_profile_could_match(criteria, connected_))
                {
                    KanshiFirstMatch found;
                    found.kind = KanshiFirstMatch::Kind::profile;
                    found.file = file;
                    found.profile = name;
                    return found;
                }
            } else if (words[0] == "output" && words.size() > 1)
            {
                criteria.push_back(words[1]);
            }
        }
        return std::nullopt;
    }

  private:
    std::optional<KanshiFirstMatch> walk_include(const std::string& argument,
        const std::string& file, int depth) const
    {
        for (const std::string& path : kanshi_include_paths(argument))
        {
            KanshiFirstMatch found;
            found.file = file;
            std::error_code ec;
            if (!wanted_.empty() && fs::weakly_canonical(path, ec) == wanted_ && !ec)
            {
                found.kind = KanshiFirstMatch::Kind::include;
                return found;
            }
            found.included = path;
            if (depth >= include_depth_max)
            {
                found.kind = KanshiFirstMatch::Kind::too_deep;
                return found;
            }
            const std::optional<std::string> text = read_ ? read_(path) : std::nullopt;
            if (!text)
            {
                found.kind = KanshiFirstMatch::Kind::unreadable;
                return found;
            }
            if (auto inner = walk(*text, path, depth + 1))
                return inner;
        }
        return std::nullopt;
    }

    fs::path wanted_;
    const std::vector<DisplayOutput>& connected_;
    const KanshiFileReader& read_;
};
} // namespace

bool kanshi_criterion_could_match(const std::string& criterion, const DisplayOutput& output)
{
    // kanshi 1.3 takes only a whole "*"; later releases also match a part of
    // a name around one. Either way a '*' may match this output.
    if (criterion.find('*') != std::string::npos || criterion == output.name)
        return true;
    // Connector names hold no blank: anything else names a monitor.
    if (criterion.find(' ') == std::string::npos)
        return false;
    // Without make and model nothing rules the monitor out.
    if (output.make.empty() && output.model.empty())
        return true;
    return criterion == make_model_serial(output) || criterion == output.description;
}

bool kanshi_profile_could_match(const std::vector<std::string>& criteria,
    const std::vector<DisplayOutput>& connected)
{
    if (criteria.size() != connected.size() || criteria.empty())
        return false;
    std::vector<std::vector<bool>> fits(criteria.size(),
        std::vector<bool>(connected.size(), false));
    for (std::size_t c = 0; c < criteria.size(); ++c)
    {
        for (std::size_t o = 0; o < connected.size(); ++o)
            fits[c][o] = kanshi_criterion_could_match(criteria[c], connected[o]);
    }
    std::vector<int> taker(connected.size(), -1);
    for (std::size_t c = 0; c < criteria.size(); ++c)
    {
        std::vector<bool> seen(connected.size(), false);
        if (!assign(c, fits, taker, seen))
            return false;
    }
    return true;
}

std::vector<std::string> kanshi_include_paths(const std::string& argument)
{
    std::vector<std::string> paths;
    wordexp_t words;
    if (::wordexp(argument.c_str(), &words, WRDE_NOCMD) != 0)
        return paths;
    for (std::size_t i = 0; i < words.we_wordc; ++i)
        paths.emplace_back(words.we_wordv[i]);
    ::wordfree(&words);
    return paths;
}

KanshiFirstMatch kanshi_first_match(const std::string& text, const std::string& file,
    const std::string& wanted, const std::vector<DisplayOutput>& connected,
    const KanshiFileReader& read)
{
    const FirstMatchWalk walk(wanted, connected, read);
    if (auto found = walk.walk(text, file, 0))
        return *found;
    return {};
}
} // namespace zd_shell
