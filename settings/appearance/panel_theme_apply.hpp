#pragma once

// The panel's theme: the `css_path` key of the [panel] section of the shell
// INI file.

#include <string>

namespace zd_settings
{
// The `css_path` value of the file's [panel] section; "" when the file, the
// section or the key is missing. The last matching line wins.
std::string read_panel_css_path(const std::string& ini_path);
} // namespace zd_settings
