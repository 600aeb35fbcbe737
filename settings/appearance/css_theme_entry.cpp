/*
 * Builds the list of panel CSS themes from the theme folders and reads enough of each CSS file to
 * name and preview it. scan_css_theme_dir turns each .css file into an entry, taking id, name and
 * era from its comment header, with the fixed names taking precedence over the header. merge_entry
 * decides which folder wins for a shared id, and discover_themes then drops each theme whose CSS
 * or menu icon theme_artifacts cannot find. order_css_themes gives the display order,
 * css_theme_id_from_path maps a stored path back to an id, and css_preview_colours scans a sheet's
 * first lines for two colours.
 */
#include "settings/appearance/css_theme_entry.hpp"

#include "settings/appearance/theme_menu_icon.hpp"
#include "shell/storage/apply_gate.hpp"
#include "shell/storage/safe_write.hpp"
#include "shell/storage/text.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string_view>

namespace fs = std::filesystem;

namespace zd_shell {

namespace {

// Only the first 40 lines are searched for a header, so a marker further down is never seen.
constexpr int header_lines = 40;
// The preview colours come from at most the first 600 lines.
constexpr int preview_lines = 600;
// The header and preview lines come from at most this much of a file: the
// shell loads no larger style sheet.
constexpr std::size_t head_bytes = 2 * 1024 * 1024;
// Matched anywhere in a line, so it may sit after a comment opener on the same line.
constexpr const char *header_marker = "zd-shell-theme:";

// rfind from position 0 can match only at the start, so the rest of the text is never scanned.
bool starts_with(const std::string& text, const char *prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// Only A to Z change; every other byte, UTF-8 bytes included, stays as it is.
std::string lower_ascii(std::string text)
{
    for (char& c : text)
    {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The error_code overload gives false instead of throwing when the path cannot be checked.
bool is_directory(const std::string& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool is_regular(const std::string& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The comment header at the top of a theme file: a "zd-shell-theme:" marker
// line with id=, name= and era=, or "* Name:" and "* Era:" lines.
void read_theme_header(std::istream& in, CssThemeEntry& entry)
{
    std::string line;
    for (int number = 1; number <= header_lines && std::getline(in, line); ++number)
    {
        const auto marker = line.find(header_marker);
        if (marker != std::string::npos)
        {
            const std::string header = line.substr(marker + std::string(header_marker).size());
            if (std::string id = theme_header_value(header, "id"); !id.empty())
                entry.id = id;
            if (std::string name = theme_header_value(header, "name"); !name.empty())
                entry.name = name;
            if (std::string era = theme_header_value(header, "era"); !era.empty())
                entry.era = lower_ascii(era);
            continue;
        }

        const std::string trimmed = trim_text(line);
        if (starts_with(trimmed, "/*"))
            continue;
        // Only these two spellings of each key count. The value is everything after the first
        // colon, trimmed, and may be empty.
        if (starts_with(trimmed, "* Name:") || starts_with(trimmed, "* name:"))
            entry.name = trim_text(trimmed.substr(trimmed.find(':') + 1));
        else if (starts_with(trimmed, "* Era:") || starts_with(trimmed, "* era:"))
            entry.era = lower_ascii(trim_text(trimmed.substr(trimmed.find(':') + 1)));
        if (trimmed.find("*/") != std::string::npos)
            return;
    }
}

std::optional<fs::file_time_type> modified_time(const std::string& path)
{
    std::error_code ec;
    const auto time = fs::last_write_time(path, ec);
    if (ec)
        return std::nullopt;
    return time;
}

void merge_entry(CssThemeMap& themes, CssThemeEntry entry, bool is_user_dir)
{
    const auto existing = themes.find(entry.id);
    if (existing == themes.end())
    {
        themes.emplace(entry.id, std::move(entry));
        return;
    }
    // A later entry from an installed folder always replaces an earlier one, so the last installed
    // folder scanned wins.
    if (!is_user_dir)
    {
        existing->second = std::move(entry);
        return;
    }

    // A user's copy replaces an installed theme only when it is newer.
    const auto ours = modified_time(entry.css_path);
    const auto theirs = modified_time(existing->second.css_path);
    // Equal times, or a time that cannot be read, keep the existing entry.
    if (ours && theirs && *ours > *theirs)
        existing->second = std::move(entry);
}

std::string theme_icons_dir(const std::string& data_dir)
{
    // Icons next to the data folder are preferred; otherwise the installed icons folder is used.
    const std::string beside = data_dir + "/../icons";
    return is_directory(beside) ? beside : installed_share_dir() + "/icons";
}

// 0.7 x (largest - smallest) + 0.3 x largest of the three channels: colourful
// and bright colours score high, greys low.
double accent_score(const std::string& colour)
{
    // The caller must pass "#" and six hex digits. For example, "#FF8000" gives channels 1.0, 0.50
    // and 0, so 0.7 x 1.0 + 0.3 x 1.0 = 1.0, while "#808080" gives 0 + 0.3 x 0.502 = 0.15.
    double channels[3];
    for (int i = 0; i < 3; ++i)
    {
        const std::string pair = colour.substr(1 + 2 * static_cast<std::size_t>(i), 2);
        channels[i] = static_cast<double>(std::strtol(pair.c_str(), nullptr, 16)) / 255.0;
    }
    const double largest = std::max({channels[0], channels[1], channels[2]});
    const double smallest = std::min({channels[0], channels[1], channels[2]});
    return 0.7 * (largest - smallest) + 0.3 * largest;
}

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_word_byte(char c)
{
    return is_hex_digit(c) || (c >= 'g' && c <= 'z') || (c >= 'G' && c <= 'Z') || c == '_';
}

// "#" and six hex digits at `pos`.
bool is_hex_colour_at(const std::string& line, std::size_t pos)
{
    // The bound check comes first, so pos at or near the end returns false without reading past
    // the line.
    if (pos + 7 > line.size() || line[pos] != '#')
        return false;
    return std::all_of(line.begin() + static_cast<std::ptrdiff_t>(pos) + 1,
        line.begin() + static_cast<std::ptrdiff_t>(pos) + 7, is_hex_digit);
}

// The colour of the first "background-color:" that is followed, after
// blanks, by "#" and six hex digits; "" when none is.
std::string background_colour(const std::string& line)
{
    constexpr std::string_view key = "background-color:";
    // Searching again from at + 1 tries later keys when one has no hex value: "background-color:
    // red; background-color: #112233" gives "#112233".
    for (auto at = line.find(key); at != std::string::npos; at = line.find(key, at + 1))
    {
        std::size_t pos = at + key.size();
        while (pos < line.size() && is_ascii_blank(line[pos]))
            ++pos;
        if (is_hex_colour_at(line, pos))
            return line.substr(pos, 7);
    }
    return {};
}

// Every "#" and six hex digits that ends a word (so no eight-digit colour),
// left to right.
std::vector<std::string> word_colours(const std::string& line)
{
    std::vector<std::string> colours;
    for (auto at = line.find('#'); at != std::string::npos; at = line.find('#', at + 1))
    {
        // The byte after the six digits must be absent or not a letter, digit or "_". So
        // "#11223344" and "#112233aa" are skipped, while "#112233;" counts.
        if (is_hex_colour_at(line, at) && (at + 7 == line.size() || !is_word_byte(line[at + 7])))
            colours.push_back(line.substr(at, 7));
    }
    return colours;
}

} // namespace

CssThemeEntry default_css_theme_entry()
{
    // The fields are in the order id, name, css_path, era, so the default has no CSS path and no
    // era.
    return {"default", "Default Theme", "", ""};
}

const std::map<std::string, std::string>& css_theme_fixed_names()
{
    static const std::map<std::string, std::string> names = {
        {"osx-aqua", "Candy Gel"},
        {"win-xp", "Meadow Blue"},
        {"ibm-aix", "Unix Workstation"},
        {"sgi-irix", "Visual Workstation"},
    };
    return names;
}

std::string theme_header_value(const std::string& header, const std::string& key)
{
    const auto start = header.find(key + "=");
    if (start == std::string::npos)
        return {};
    const auto value = start + key.size() + 1;
    const auto end = header.find_first_of("*,/;", value);
    return trim_text(header.substr(value, end == std::string::npos ? std::string::npos :
        end - value));
}

std::string css_theme_display_name(const std::string& id)
{
    static const std::map<std::string, std::string> spelled = {
        {"cde", "CDE"}, {"aix", "AIX"}, {"sgi", "SGI"}, {"ibm", "IBM"}, {"crt", "CRT"},
        {"irix", "IRIX"}, {"beos", "BeOS"}, {"win95", "Windows 95"},
    };

    std::string name;
    std::string word;
    // Each word is lowered, then replaced by its fixed spelling or given an upper-case first
    // letter, so "my-cde_theme" gives "My CDE Theme". Repeated separators make empty words, which
    // add nothing.
    auto flush = [&] ()
    {
        if (word.empty())
            return;
        word = lower_ascii(word);
        if (const auto special = spelled.find(word); special != spelled.end())
            word = special->second;
        else if (word[0] >= 'a' && word[0] <= 'z')
            word[0] = static_cast<char>(word[0] - 'a' + 'A');
        if (!name.empty())
            name += ' ';
        name += word;
        word.clear();
    };
    for (char c : id)
    {
        if (c == '-' || c == '_')
            flush();
        else
            word += c;
    }
    // Adds the last word, which no separator follows.
    flush();
    return name;
}

void scan_css_theme_dir(CssThemeMap& themes, const std::string& dir, bool is_user_dir)
{
    if (!is_directory(dir))
        return;

    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // An entry that cannot be read is skipped; a failing listing ends the
    // folder quietly.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    {
        const fs::path& path = it->path();
        std::error_code type_ec;
        // Only regular files whose extension is exactly ".css" count. The check follows symlinks,
        // and an error in the check skips the entry.
        if (!fs::is_regular_file(path, type_ec) || path.extension() != ".css")
            continue;

        const std::string stem = path.stem().string();
        CssThemeEntry entry{stem, css_theme_display_name(stem), path.string(), ""};
        // A file that cannot be read keeps the id and name made from its file name.
        if (const auto head = read_user_file_head(path.string(), head_bytes))
        {
            std::istringstream in(*head);
            read_theme_header(in, entry);
        }

        const auto& fixed = css_theme_fixed_names();
        // The fixed names are looked up by the id the header may have changed, and they take
        // precedence over any header name.
        if (const auto name = fixed.find(entry.id); name != fixed.end())
            entry.name = name->second;
        // The marker form never sets an empty name, but "* Name:" with nothing after it does; the
        // name is then built from the id.
        if (entry.name.empty())
            entry.name = css_theme_display_name(entry.id);
        // A file whose id is "default" never replaces the built-in entry.
        if (entry.id == "default")
            continue;
        merge_entry(themes, std::move(entry), is_user_dir);
    }
}

CssThemeMap discover_themes(const std::string& data_dir, const std::string& user_dir)
{
    CssThemeMap found;
    // The built-in default is added first, so it exists even when no folder holds any theme.
    found.emplace("default", default_css_theme_entry());
    scan_css_theme_dir(found, data_dir, false);
    // The installed folder is skipped when it is the data folder, so it is not scanned twice.
    if (const std::string system_dir = installed_share_dir() + "/themes"; data_dir != system_dir)
        scan_css_theme_dir(found, system_dir, false);
    // The user folder is scanned last, so its newer files can replace installed themes.
    if (!user_dir.empty())
        scan_css_theme_dir(found, user_dir, true);

    const std::string icons_dir = theme_icons_dir(data_dir);
    CssThemeMap complete;
    for (auto& [id, entry] : found)
    {
        // The default is kept without a check. Entries are moved into a new map rather than erased
        // while iterating, which leaves found with moved-from values.
        if (id == "default" || theme_artifacts(id, entry.css_path, icons_dir, ""))
            complete.emplace(id, std::move(entry));
        else
            gate_log("discover_themes", "omit incomplete theme " + id);
    }
    return complete;
}

std::vector<CssThemeEntry> order_css_themes(const CssThemeMap& themes)
{
    std::vector<CssThemeEntry> modern;
    std::vector<CssThemeEntry> other;
    std::vector<CssThemeEntry> retro;
    for (const auto& [id, entry] : themes)
    {
        if (id == "default")
            continue;
        // The era must match exactly. Any other era, or none, places the theme between the modern
        // and retro groups.
        if (entry.era == "modern")
            modern.push_back(entry);
        else if (entry.era == "retro")
            retro.push_back(entry);
        else
            other.push_back(entry);
    }

    std::vector<CssThemeEntry> ordered;
    if (const auto fallback = themes.find("default"); fallback != themes.end())
        ordered.push_back(fallback->second);
    for (auto *group : {&modern, &other, &retro})
    {
        // Names compare byte by byte, so upper-case names sort before lower-case ones; themes with
        // equal names have no fixed order.
        std::sort(group->begin(), group->end(), [] (const auto& a, const auto& b)
        {
            return a.name < b.name;
        });
        ordered.insert(ordered.end(), group->begin(), group->end());
    }
    return ordered;
}

bool theme_artifacts(const std::string& id, const std::string& css_path,
    const std::string& icons_dir, const std::string& extra_icons_dir)
{
    constexpr const char *scope = "theme_artifacts";
    // The default theme has no CSS path, so only its menu icon is checked.
    if (is_default_theme_id(id))
    {
        const std::string icon = find_menu_icon(default_menu_icon, icons_dir, extra_icons_dir);
        if (icon.empty())
            gate_log(scope, "default theme missing zandre icon under " + icons_dir);
        return !icon.empty();
    }

    // is_regular follows links, so a symlink to a regular CSS file passes.
    if (css_path.empty() || !is_regular(css_path))
    {
        gate_log(scope, "missing CSS for " + id + " path=" + css_path);
        return false;
    }

    const std::string icon_id = theme_menu_icon(id);
    const std::string icon = find_menu_icon(icon_id, icons_dir, extra_icons_dir);
    if (icon.empty())
    {
        gate_log(scope, "REFUSE present theme " + id + " — missing menu icon id=" + icon_id);
        return false;
    }
    gate_log(scope, "complete " + id + " css=" + css_path + " icon=" + icon);
    return true;
}

bool is_default_theme_id(const std::string& id)
{
    // The empty id counts as the default, matching what css_theme_id_from_path gives for an empty
    // value.
    return id.empty() || id == "default";
}

std::string css_theme_id_from_path(const std::string& value)
{
    std::size_t end = value.size();
    // Trailing spaces, tabs and line ends are cut; at the front, only spaces and tabs are cut.
    while (end > 0 && std::string_view(" \t\n\r").find(value[end - 1]) != std::string_view::npos)
        --end;
    std::size_t begin = 0;
    while (begin < end && (value[begin] == ' ' || value[begin] == '\t'))
        ++begin;

    std::string name = value.substr(begin, end - begin);
    // Either slash separates folders, so "themes\crt.css" and "/x/crt.css" both give "crt".
    if (const auto slash = name.find_last_of("/\\"); slash != std::string::npos)
        name = name.substr(slash + 1);
    // dot > 0 keeps a leading dot, so ".hidden" stays ".hidden", while "crt.min.css" gives
    // "crt.min".
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0)
        name = name.substr(0, dot);
    // A value such as "/" leaves an empty name, which also becomes "default".
    return name.empty() || name == "default" ? std::string("default") : name;
}

std::pair<std::string, std::string> css_preview_colours(const std::string& css_path)
{
    // Read without blocking: a pack may name any path as its style sheet.
    const auto head = read_user_file_head(css_path, head_bytes);
    if (!head)
        return {};
    std::istringstream in(*head);

    // primary is the first valid background colour. accent is the word colour with the highest
    // score; the comparison is strict, so on a tie the earliest colour wins.
    std::string primary;
    std::string accent;
    // Scores are never negative, so the first colour found always becomes the accent.
    double best = -1.0;
    std::string line;
    for (int number = 0; number < preview_lines && std::getline(in, line); ++number)
    {
        if (primary.empty())
            primary = background_colour(line);

        for (const auto& colour : word_colours(line))
        {
            const double score = accent_score(colour);
            if (score > best)
            {
                best = score;
                accent = colour;
            }
        }
    }

    if (accent.empty())
        accent = primary;
    return {primary, accent};
}

std::string css_primary_colour(const std::string& css_path)
{
    return css_preview_colours(css_path).first;
}

} // namespace zd_shell
