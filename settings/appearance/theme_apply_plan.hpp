#pragma once

// The configuration edits that applying a theme bundle makes, as data,
// before anything is written.

#include "settings/appearance/theme_bundle.hpp"
#include "settings/appearance/user_config_paths.hpp"

#include <string>
#include <vector>

namespace zd_shell {

struct ThemeFileEdit
{
    std::string file;
    std::string section;
    std::string key;
    std::string value;
};

struct ThemeJsonEdit
{
    std::string section;
    std::string key;
    std::string value;
};

// Shell INI, theme-current.ini, compositor INI, then the GTK 3 and GTK 4
// settings files.
std::vector<ThemeFileEdit> theme_apply_plan(const ThemeBundle& bundle,
    const UserConfigPaths& paths);

// The keys of config.json that mirror the shell INI edits.
std::vector<ThemeJsonEdit> theme_json_edits(const ThemeBundle& bundle);

// The GTK settings file of "gtk-3.0" or "gtk-4.0".
std::string gtk_settings_path(const UserConfigPaths& paths, const std::string& folder);
std::string theme_current_path(const UserConfigPaths& paths);
std::string theme_previous_path(const UserConfigPaths& paths);
// json_config, or config_home + "/zd-shell/config.json" when that is empty.
std::string theme_json_path(const UserConfigPaths& paths);
std::string terminal_colour_path(const UserConfigPaths& paths);

} // namespace zd_shell
