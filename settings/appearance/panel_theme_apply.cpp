#include "settings/appearance/panel_theme_apply.hpp"

#include "shell/storage/ini_file.hpp"
#include "shell/storage/safe_write.hpp"
#include "shell/storage/text.hpp"

#include <sstream>

namespace zd_settings
{
namespace
{
bool starts_with(const std::string& text, const char *prefix)
{
    return text.rfind(prefix, 0) == 0;
}
} // namespace

std::string read_panel_css_path(const std::string& ini_path)
{
    // Not waiting on a FIFO there; what cannot be read reads as empty.
    std::istringstream in(read_user_file(ini_path).value_or(std::string()));
    std::string result;
    bool in_panel = false;
    std::string line;
    while (std::getline(in, line))
    {
        const std::string trimmed = trim_text(line);
        if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';')
            continue;
        if (trimmed[0] == '[')
        {
            // A header that only begins with "[panel]" still opens the section.
            in_panel = starts_with(trimmed, "[panel]");
            continue;
        }

        // A prefix test: css_path_old counts too.
        const auto equals = trimmed.find('=');
        if (in_panel && starts_with(trimmed, "css_path") && equals != std::string::npos)
            result = trim_text(trimmed.substr(equals + 1));
    }

    return result;
}

bool write_panel_css_path(const std::string& ini_path, const std::string& css_path)
{
    return ini_set_value(ini_path, "panel", "css_path", css_path);
}
} // namespace zd_settings
