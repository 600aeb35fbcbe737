#pragma once

// The panel's theme: the `css_path` key of the [panel] section of the shell
// INI file, and applying a panel CSS theme by id to it and to config.json.

#include <string>

namespace zd_settings
{
// The `css_path` value of the file's [panel] section as the INI reader and
// wf-config read it; "" when the file, the section or the key is missing.
std::string read_panel_css_path(const std::string& ini_path);

// Sets `css_path` in the [panel] section through the INI editor, under its
// edit lock: in place, else at the end of the section, else in a new
// section; every other line stays, carriage returns dropped. False when the
// file exists but cannot be read, when the INI format cannot carry the path
// (a line break, leading blanks), or when the write fails; `error` (may be
// null) then gets the reason.
bool write_panel_css_path(const std::string& ini_path, const std::string& css_path,
    std::string *error = nullptr);

// Resolves the theme through discovery in `data_dir` and `user_dir`, lets
// the apply gate check it, then stores its CSS path in the INI file and in
// config.json. `error` (may be null) gets the reason of a failure.
// Defined in the appearance library (zd_settings_appearance_dep).
bool apply_theme_pack(const std::string& theme_id, const std::string& ini_path,
    const std::string& data_dir, const std::string& user_dir, std::string *error = nullptr);
} // namespace zd_settings
