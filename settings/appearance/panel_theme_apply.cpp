#include "settings/appearance/panel_theme_apply.hpp"

#include "settings/appearance/readable_file.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/safe_write.hpp"
#include "shell/storage/text.hpp"

#include <fstream>
#include <vector>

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
    std::ifstream in(ini_path);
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
    // A line break would smuggle further lines into the file.
    if (css_path.find_first_of("\n\r") != std::string::npos)
        return false;
    if (!zd_shell::file_missing_or_readable(ini_path))
        return false;

    const std::string new_line = "css_path = " + css_path;
    const std::vector<std::string> lines = read_lines(ini_path);
    std::vector<std::string> out;
    bool in_panel = false;
    bool panel_seen = false;
    bool done = false;
    for (const auto& line : lines)
    {
        const std::string trimmed = trim_text(line);
        if (starts_with(trimmed, "["))
        {
            in_panel = trimmed == "[panel]";
            panel_seen = panel_seen || in_panel;
        } else if (in_panel && starts_with(trimmed, "css_path"))
        {
            // The first css_path line of the panel section takes the new
            // value; a repeated one goes. Other sections keep theirs.
            if (!done)
                out.push_back(new_line);
            done = true;
            continue;
        }
        out.push_back(line);
    }

    if (!done && !panel_seen)
    {
        out.push_back("[panel]");
        out.push_back(new_line);
    } else if (!done)
    {
        for (auto it = out.begin(); it != out.end(); ++it)
        {
            if (trim_text(*it) == "[panel]")
            {
                out.insert(it + 1, new_line);
                break;
            }
        }
    }

    std::string text;
    for (const auto& line : out)
        text += line + "\n";
    return write_user_file(ini_path, text);
}
} // namespace zd_settings
