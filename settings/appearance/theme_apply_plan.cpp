/*
 * Turns a theme bundle into data: an ordered list of INI key edits (file, section, key, value) and
 * a matching list of config.json edits, plus the file paths they target, all built from the
 * UserConfigPaths roots. Nothing is read or written here; the lists only describe what an apply
 * will change.
 */
#include "settings/appearance/theme_apply_plan.hpp"

namespace zd_shell {

std::string gtk_settings_path(const UserConfigPaths& paths, const std::string& folder)
{
    return paths.config_home + "/" + folder + "/settings.ini";
}

std::string theme_current_path(const UserConfigPaths& paths)
{
    return paths.state_home + "/zd-shell/theme-current.ini";
}

std::string theme_previous_path(const UserConfigPaths& paths)
{
    return paths.state_home + "/zd-shell/theme-previous.ini";
}

std::string theme_json_path(const UserConfigPaths& paths)
{
    return paths.json_config.empty() ? paths.config_home + "/zd-shell/config.json" :
        paths.json_config;
}

std::string terminal_colour_path(const UserConfigPaths& paths)
{
    return paths.config_home + "/alacritty/ombrix-theme.toml";
}

std::vector<ThemeFileEdit> theme_apply_plan(const ThemeBundle& bundle,
    const UserConfigPaths& paths)
{
    // An empty cursor theme drops every cursor edit, in the compositor INI and in both GTK files,
    // so a cursor size is never written on its own.
    const bool cursor = !bundle.cursor_theme.empty();
    const std::string cursor_size = std::to_string(bundle.cursor_size);
    std::vector<ThemeFileEdit> plan;
    // Written even when css is empty, unlike the wallpaper, which is added only when set.
    plan.push_back({paths.shell_ini, "panel", "css_path", bundle.css});
    if (!bundle.wallpaper.empty())
        plan.push_back({paths.shell_ini, "background", "image", bundle.wallpaper});
    plan.push_back({theme_current_path(paths), "theme", "bundle", bundle.id});
    if (cursor)
    {
        plan.push_back({paths.compositor_ini, "input", "cursor_theme", bundle.cursor_theme});
        plan.push_back({paths.compositor_ini, "input", "cursor_size", cursor_size});
    }

    // Each GTK folder gets the same keys in the same order. A bundle with wallpaper, cursor, GTK
    // and icon themes yields 5 + 2 × 5 = 15 edits; one with only css yields 4.
    for (const char *folder : {"gtk-3.0", "gtk-4.0"})
    {
        const std::string file = gtk_settings_path(paths, folder);
        if (!bundle.gtk_theme.empty())
            plan.push_back({file, "Settings", "gtk-theme-name", bundle.gtk_theme});
        if (!bundle.icon_theme.empty())
            plan.push_back({file, "Settings", "gtk-icon-theme-name", bundle.icon_theme});
        if (cursor)
        {
            plan.push_back({file, "Settings", "gtk-cursor-theme-name", bundle.cursor_theme});
            plan.push_back({file, "Settings", "gtk-cursor-theme-size", cursor_size});
        }
        // Any variant other than "light" counts as dark, including an empty one.
        plan.push_back({file, "Settings", "gtk-application-prefer-dark-theme",
            bundle.variant == "light" ? "false" : "true"});
    }
    return plan;
}

std::vector<ThemeJsonEdit> theme_json_edits(const ThemeBundle& bundle)
{
    std::vector<ThemeJsonEdit> edits{{"panel", "css_path", bundle.css}};
    if (!bundle.wallpaper.empty())
        edits.push_back({"background", "image", bundle.wallpaper});
    return edits;
}

} // namespace zd_shell
