/*
 * Reads theme packs, small INI files, into ThemeBundle values and checks their fields.
 * read_pack_sections splits the text into section and key maps, and pack_value looks keys up, with
 * "" meaning absent. parse_theme_pack then fills the bundle: ids are checked against a lowercase
 * pattern, file paths are resolved against the pack's folder, "pack:" CSS ids are looked up in the
 * theme folders, and toolkit names are validated. bundle_from_css_theme builds a bundle for a bare
 * CSS theme that has no pack file.
 */
#include "settings/appearance/theme_bundle.hpp"

#include "shell/storage/safe_write.hpp"
#include "shell/storage/text.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace zd_shell {

namespace {

constexpr std::size_t max_theme_id_length = 64;
constexpr std::size_t max_name_length = 128;
constexpr int default_cursor_size = 24;
constexpr int min_cursor_size = 16;
constexpr int max_cursor_size = 256;

// Only ASCII digits and lowercase letters; the locale plays no part.
bool is_id_lead(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
}

// GTK, icon, pointer, font, login and look-and-feel names: at most 128 bytes,
// no control byte, no "/" and no backslash.
bool is_valid_name(const std::string& name)
{
    // An empty name passes, so keys that are absent stay valid.
    if (name.size() > max_name_length)
        return false;
    for (char c : name)
    {
        // Compared unsigned, so the bytes of UTF-8 names (128 and above) are accepted rather than
        // read as negative.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || c == '/' || c == '\\')
            return false;
    }
    return true;
}

std::string pack_line_error(const std::string& path, std::size_t line, const char *what)
{
    return path + ":" + std::to_string(line) + ": " + what;
}

bool read_pack_sections(const std::string& path, PackSections& sections, std::string& error)
{
    // Opened without blocking: a FIFO in the packs' folder reads as no pack.
    std::error_code ec;
    const auto text = fs::exists(path, ec) ? read_user_file(path) : std::nullopt;
    if (!text)
    {
        error = "cannot read " + path;
        return false;
    }
    std::istringstream in(*text);

    std::string section;
    bool named_section = false;
    std::string raw;
    // One-based physical line numbers, counting blank and comment lines, so error messages point
    // at the real line.
    std::size_t number = 0;
    while (std::getline(in, raw))
    {
        ++number;
        const std::string line = trim_text(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[')
        {
            // A lone "[" fails the closing test; "[]" or "[  ]" parses but leaves no named
            // section, so any key after it is an error.
            if (line.back() != ']' || line.size() < 2)
            {
                error = pack_line_error(path, number, "bad section");
                return false;
            }
            section = trim_text(line.substr(1, line.size() - 2));
            named_section = !section.empty();
            continue;
        }

        const auto equals = line.find('=');
        if (equals == std::string::npos || !named_section)
        {
            error = pack_line_error(path, number, "expected key=value in a section");
            return false;
        }
        // Later duplicates of a key overwrite earlier ones, and repeated sections merge into one
        // map. Everything after the first '=' is the value, so "a = b=c" gives key a and value
        // b=c.
        sections[section][trim_text(line.substr(0, equals))] = trim_text(line.substr(equals + 1));
    }

    // getline also stops at the end of the text; bad() tells a stream failure apart from that
    // normal end.
    if (in.bad())
    {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

// strtol-like: leading blanks and a sign, digits up to the first other byte.
std::optional<int> leading_int(const std::string& text)
{
    const char *begin = text.c_str();
    char *end = nullptr;
    // errno is reset first so that a stale ERANGE from an earlier call is not taken for overflow;
    // the range check covers a long wider than int. " 12px" gives 12, "px" gives nothing.
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return std::nullopt;
    return static_cast<int>(value);
}

// The panel CSS file of a "pack:" id: the last CSS theme folder that has it.
std::string find_pack_css(const std::string& id, const std::vector<std::string>& css_theme_dirs)
{
    // Walked from the back, so a folder listed later overrides an earlier one that has the same
    // file.
    for (auto dir = css_theme_dirs.rbegin(); dir != css_theme_dirs.rend(); ++dir)
    {
        const fs::path candidate = fs::path(*dir) / (id + ".css");
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec))
            return candidate.string();
    }
    return {};
}

} // namespace

bool is_valid_theme_id(const std::string& id)
{
    // Ids are 1 to 64 bytes of lowercase letters, digits and '-', never starting with '-':
    // "dark-2" passes, "Dark" and "-x" fail.
    if (id.empty() || id.size() > max_theme_id_length || !is_id_lead(id[0]))
        return false;
    for (char c : id)
    {
        if (!is_id_lead(c) && c != '-')
            return false;
    }
    return true;
}

std::string pack_value(const PackSections& sections, const std::string& section,
    const std::string& key)
{
    // A missing section and a missing key both give "", which callers treat as unset.
    const auto found = sections.find(section);
    if (found == sections.end())
        return {};
    const auto value = found->second.find(key);
    return value == found->second.end() ? std::string() : value->second;
}

bool resolve_pack_path(const std::string& raw, const std::string& pack_dir, std::string& out,
    std::string& error, const std::string& context)
{
    // out is cleared first, so neither an empty value nor a failure leaves an earlier result in
    // it.
    out.clear();
    if (raw.empty())
        return true;

    const fs::path value(raw);
    for (const auto& element : value)
    {
        // Any '..' element fails, even one that would normalise away, as in "a/../b".
        if (element == "..")
        {
            error = context + ": '..' not allowed: " + raw;
            return false;
        }
    }

    // Rooted paths are kept as they are; others are joined to the pack's folder: "./img/bg.png" in
    // "/packs" becomes "/packs/img/bg.png".
    const fs::path joined = value.has_root_directory() ? value : fs::path(pack_dir) / value;
    out = joined.lexically_normal().string();
    return true;
}

ThemeBundle bundle_from_css_theme(const std::string& id, const std::string& name,
    const std::string& era, const std::string& css_path)
{
    ThemeBundle bundle;
    bundle.id = id;
    bundle.name = name.empty() ? id : name;
    // Era is normalised, so anything but "retro" is modern, and a bare CSS theme is always dark.
    bundle.era = era == "retro" ? "retro" : "modern";
    bundle.variant = "dark";
    bundle.css = css_path;
    return bundle;
}

std::optional<ThemeBundle> parse_theme_pack(const std::string& path,
    const std::vector<std::string>& css_theme_dirs, std::string *error)
{
    std::string message;
    // Every failure goes through here, so error, when given, receives the message and the result
    // is empty.
    auto fail = [&] (const std::string& text) -> std::optional<ThemeBundle>
    {
        if (error)
            *error = text;
        return std::nullopt;
    };

    PackSections sections;
    if (!read_pack_sections(path, sections, message))
        return fail(message);

    ThemeBundle bundle;
    bundle.source = path;
    bundle.id = pack_value(sections, "theme", "id");
    if (bundle.id.empty())
        bundle.id = fs::path(path).stem().string();
    if (!is_valid_theme_id(bundle.id))
        return fail(path + ": invalid id '" + bundle.id + "'");

    bundle.name = pack_value(sections, "theme", "name");
    if (bundle.name.empty())
        bundle.name = bundle.id;
    bundle.era = pack_value(sections, "theme", "era") == "retro" ? "retro" : "modern";
    bundle.variant = pack_value(sections, "theme", "variant") == "light" ? "light" : "dark";

    std::istringstream words(pack_value(sections, "theme", "aliases"));
    // Aliases are split on whitespace; ones equal to the id or not valid ids are dropped without
    // an error, while duplicates are kept.
    for (std::string word; words >> word;)
    {
        if (word != bundle.id && is_valid_theme_id(word))
            bundle.aliases.push_back(word);
    }

    const std::string pack_dir = fs::path(path).parent_path().string();
    const std::string css = pack_value(sections, "panel", "css");
    // rfind from position 0 tests for the "pack:" prefix, so "pack:amber" looks for amber.css in
    // the theme folders.
    if (css.rfind("pack:", 0) == 0)
    {
        // The id names a file in the theme folders: it must not be a path.
        const std::string css_id = css.substr(5);
        if (!is_valid_theme_id(css_id))
            return fail(path + ": invalid panel pack id '" + css_id + "'");
        bundle.css = find_pack_css(css_id, css_theme_dirs);
        if (bundle.css.empty())
            return fail(path + ": panel pack not found: " + css);
    } else if (!resolve_pack_path(css, pack_dir, bundle.css, message, "panel.css"))
    {
        return fail(path + ": " + message);
    }

    if (!resolve_pack_path(pack_value(sections, "wallpaper", "path"), pack_dir, bundle.wallpaper,
            message, "wallpaper") ||
        !resolve_pack_path(pack_value(sections, "terminal", "alacritty"), pack_dir,
            bundle.terminal, message, "terminal"))
    {
        return fail(path + ": " + message);
    }

    bundle.gtk_theme = pack_value(sections, "gtk", "theme");
    bundle.icon_theme = pack_value(sections, "gtk", "icon_theme");
    bundle.cursor_theme = pack_value(sections, "gtk", "cursor_theme");
    bundle.font = pack_value(sections, "gtk", "font");
    // An invalid name in [gtk] fails the whole pack.
    for (const std::string *name : {&bundle.gtk_theme, &bundle.icon_theme, &bundle.cursor_theme,
             &bundle.font})
    {
        if (!is_valid_name(*name))
            return fail(path + ": bad name in [gtk]");
    }

    bundle.cursor_size = default_cursor_size;
    const std::string size = pack_value(sections, "gtk", "cursor_size");
    // Only the leading digits count and the result is clamped: "12px" gives 16 and "300" gives
    // 256, while empty or non-numeric text keeps 24.
    if (const auto value = leading_int(size); !size.empty() && value)
        bundle.cursor_size = std::clamp(*value, min_cursor_size, max_cursor_size);

    bundle.screensaver = pack_value(sections, "screensaver", "id");
    // An invalid screensaver id is cleared rather than failing the pack, as are the login and
    // look-and-feel names below.
    if (!is_valid_theme_id(bundle.screensaver))
        bundle.screensaver.clear();
    bundle.sddm = pack_value(sections, "login", "sddm");
    if (!is_valid_name(bundle.sddm))
        bundle.sddm.clear();
    bundle.lookandfeel = pack_value(sections, "plasma", "lookandfeel");
    if (!is_valid_name(bundle.lookandfeel))
        bundle.lookandfeel.clear();
    // License text is copied as it is, with no checks.
    bundle.license_summary = pack_value(sections, "license", "summary");
    bundle.license_notes = pack_value(sections, "license", "notes");
    return bundle;
}

} // namespace zd_shell
