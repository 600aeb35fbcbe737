#pragma once

// The icon of the panel's menu button that comes with each panel CSS theme,
// and where its file is looked for.

#include <string>
#include <vector>

namespace zd_shell {

inline constexpr const char *default_menu_icon = "zandre";

// The theme's menu icon id; a theme outside the table gets "zandre".
std::string theme_menu_icon(const std::string& theme_id);

// Path of the first icon file found, or "". "zandre" lives in `icons_dir`
// itself; every other icon in `icons_dir` + "/menu", then `extra_icons_dir`.
std::string find_menu_icon(const std::string& icon_id, const std::string& icons_dir,
    const std::string& extra_icons_dir);

struct CssThemeIdentity
{
    std::string id;
    std::string css_path;
    std::string menu_icon;
};

CssThemeIdentity css_theme_identity(const std::string& theme_id, const std::string& themes_dir);
CssThemeIdentity default_css_theme_identity();
bool is_default_css_theme_identity(const CssThemeIdentity& identity);

// The theme's icon, "zandre", then generic menu icon names; no repeats.
std::vector<std::string> menu_icon_candidates(const std::string& theme_id);

// The non-default theme ids of the table, in table order.
std::vector<std::string> known_css_theme_ids();

} // namespace zd_shell
