/*
 * Maps panel CSS theme ids to menu button icon ids through one fixed table, finds icon files on
 * disk, and builds a CSS theme's identity (id, CSS path, icon). `theme_menu_icon` and
 * `known_css_theme_ids` both read the table; `find_menu_icon` turns an icon id into a file path,
 * and `menu_icon_candidates` gives a list of names to try in order.
 */
#include "settings/appearance/theme_menu_icon.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace fs = std::filesystem;

namespace zd_shell {

namespace {

using IconRow = std::pair<const char *, const char *>;

// Theme id to menu icon id, in the order the themes were introduced.
const std::vector<IconRow>& menu_icon_table()
{
    // A function-local static, built once on first use; lookups scan it linearly and take the
    // first match.
    static const std::vector<IconRow> table = {
        {"default", "zandre"},
        {"win95", "win95-start"},
        {"system7", "system7-apple"},
        {"amiga-workbench", "amiga-wb"},
        {"crt-phosphor", "crt-node"},
        {"synthwave", "synth-grid"},
        {"solvey-cyberpunk", "neon-orb"},
        {"nord", "nord-circle"},
        {"dracula", "dracula-bat"},
        {"rose-pine", "rose-bloom"},
        {"tokyo-night", "tokyo-pulse"},
        {"catppuccin-mocha", "catppuccin-latte"},
        {"modern-glass", "glass-orb"},
        {"cde-solaris", "solaris-sun"},
        {"sgi-irix", "sgi-cube"},
        {"ibm-aix", "ibm-logo"},
        {"beos-haiku", "haiku-leaf"},
        {"nextstep", "nextstep-cube"},
        {"osx-aqua", "aqua-globe"},
        {"win-xp", "xp-flag"},
    };
    return table;
}

// The error-code overload makes a missing or unreadable path simply false instead of throwing.
bool is_regular(const std::string& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

} // namespace

std::string theme_menu_icon(const std::string& theme_id)
{
    for (const auto& [id, icon] : menu_icon_table())
    {
        if (theme_id == id)
            return icon;
    }
    return default_menu_icon;
}

std::string find_menu_icon(const std::string& icon_id, const std::string& icons_dir,
    const std::string& extra_icons_dir)
{
    // An empty icon id finds nothing without touching the disk.
    if (icon_id.empty())
        return {};

    std::vector<std::string> candidates;
    if (icon_id == default_menu_icon)
    {
        if (!icons_dir.empty())
        {
            // The default icon is looked for only in `icons_dir` itself, never in
            // `extra_icons_dir`; with icons_dir "/i" the first try is "/i/zandre.png".
            for (const char *tail : {"/zandre.png", "/zandre.svg", "/scalable/zandre.svg"})
                candidates.push_back(icons_dir + tail);
        }
    } else
    {
        std::vector<std::string> dirs;
        if (!icons_dir.empty())
            dirs.push_back(icons_dir + "/menu");
        if (!extra_icons_dir.empty())
            dirs.push_back(extra_icons_dir);
        for (const auto& dir : dirs)
        {
            // All three extensions are tried in one folder before the next: for "nord-circle" and
            // icons_dir "/i", "/i/menu/nord-circle.svg", ".png", ".svgz", then the extra folder.
            for (const char *extension : {".svg", ".png", ".svgz"})
                candidates.push_back(dir + "/" + icon_id + extension);
        }
    }

    // The first existing regular file in candidate order wins.
    const auto found = std::find_if(candidates.begin(), candidates.end(), is_regular);
    return found == candidates.end() ? std::string() : *found;
}

CssThemeIdentity css_theme_identity(const std::string& theme_id, const std::string& themes_dir)
{
    // Empty and "default" both mean the built-in look, with no CSS path.
    if (theme_id.empty() || theme_id == "default")
        return {"default", "", theme_menu_icon("default")};

    std::string css_path = themes_dir;
    // A slash is added only when missing: "/t" or "/t/" with "nord" give "/t/nord.css"; an empty
    // folder gives the relative "nord.css".
    if (!css_path.empty() && css_path.back() != '/')
        css_path += '/';
    css_path += theme_id + ".css";
    return {theme_id, css_path, theme_menu_icon(theme_id)};
}

CssThemeIdentity default_css_theme_identity()
{
    return css_theme_identity("default", "");
}

bool is_default_css_theme_identity(const CssThemeIdentity& identity)
{
    // All three fields must match; id "default" with a CSS path is not the default identity.
    return identity.id == "default" && identity.css_path.empty() &&
        identity.menu_icon == default_menu_icon;
}

std::vector<std::string> menu_icon_candidates(const std::string& theme_id)
{
    std::vector<std::string> names;
    for (const std::string& name : {theme_menu_icon(theme_id), std::string(default_menu_icon),
             std::string("view-app-grid-symbolic"), std::string("open-menu-symbolic"),
             std::string("applications-menu"), std::string("start-here"),
             std::string("application-x-executable")})
    {
        // Repeats are dropped, keeping the first: for "default" or an unknown id both leading
        // names are "zandre", leaving one.
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    return names;
}

std::vector<std::string> known_css_theme_ids()
{
    std::vector<std::string> ids;
    for (const auto& [id, icon] : menu_icon_table())
    {
        // The default row is left out; the rest keep table order.
        if (std::string(id) != "default")
            ids.push_back(id);
    }
    return ids;
}

} // namespace zd_shell
