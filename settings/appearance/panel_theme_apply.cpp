/*
 * Read and write the css_path key of the shell INI's [panel] section through the shared INI
 * helpers.
 */
#include "settings/appearance/panel_theme_apply.hpp"

#include "shell/storage/ini_file.hpp"

namespace zd_settings
{
std::string read_panel_css_path(const std::string& ini_path)
{
    return ini_get(ini_path, "panel", "css_path");
}

bool write_panel_css_path(const std::string& ini_path, const std::string& css_path,
    std::string *error)
{
    return ini_set_value(ini_path, "panel", "css_path", css_path, error);
}
} // namespace zd_settings
