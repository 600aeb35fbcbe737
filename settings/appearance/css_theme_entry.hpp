#pragma once

// Panel CSS themes: discovery in the theme folders, the identification
// header of each file, display names and order, the theme id a stored
// css_path names, and two preview colours picked from a theme's CSS.

#include "settings/appearance/installed_share_dir.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zd_shell {

inline constexpr const char *system_css_theme_dir = "/usr/local/share/zd-shell/themes";
inline constexpr const char *system_theme_icons_dir = "/usr/local/share/zd-shell/icons";

struct CssThemeEntry
{
    std::string id;
    std::string name;
    std::string css_path;  // empty for the default theme
    std::string era;       // lower case; empty when the header names none
};

// By id; always holds the built-in "default" entry.
using CssThemeMap = std::map<std::string, CssThemeEntry>;

CssThemeEntry default_css_theme_entry();

// The complete themes of the data folder (and the system folder) and of the
// user folder, which may be "". Themes without their CSS file or menu icon
// are left out.
CssThemeMap discover_themes(const std::string& data_dir, const std::string& user_dir);

// Adds the ".css" themes of one folder. A user folder's theme replaces one of
// the same id only when its file is newer.
void scan_css_theme_dir(CssThemeMap& themes, const std::string& dir, bool is_user_dir);

// Default first, then modern, then themes of any other era, then retro;
// each group by name.
std::vector<CssThemeEntry> order_css_themes(const CssThemeMap& themes);

// "sgi-irix" gives "SGI IRIX", "crt_phosphor" gives "CRT Phosphor".
std::string css_theme_display_name(const std::string& id);

// The four themes whose display name is fixed, whatever their header says.
const std::map<std::string, std::string>& css_theme_fixed_names();

// The value of "key=" in a header text, up to "*", ",", "/" or ";"; "".
std::string theme_header_value(const std::string& header, const std::string& key);

// Whether the theme's CSS file and menu icon are installed.
bool theme_artifacts(const std::string& id, const std::string& css_path,
    const std::string& icons_dir, const std::string& extra_icons_dir);

// True for "" and "default".
bool is_default_theme_id(const std::string& id);

// The theme id a stored css_path names: the file name without its folder and
// last extension; "default" for an empty value.
std::string css_theme_id_from_path(const std::string& value);

// (primary, accent) colours as written in the file ("#" and six hex digits);
// the accent falls back to the primary; both "" when the file cannot be read.
std::pair<std::string, std::string> css_preview_colours(const std::string& css_path);
std::string css_primary_colour(const std::string& css_path);

} // namespace zd_shell
