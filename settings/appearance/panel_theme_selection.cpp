/*
 * Map a stored css_path to a listed theme and track the dropdown's choice. resolve_panel_theme
 * matches the id derived from the path against the list and marks a pending change when the chosen
 * id differs from the applied one. The load helper records the applied theme or custom path. The
 * save helper first rebuilds the path from the applied theme, then resolves.
 */
#include "settings/appearance/panel_theme_selection.hpp"

namespace zd_shell {

PanelThemeMatch resolve_panel_theme(const std::string& css_path,
    const std::vector<CssThemeEntry>& themes, const std::string& chosen_id,
    const PanelThemeSelection& selection)
{
    PanelThemeMatch match;
    const std::string id = css_theme_id_from_path(css_path);
    for (std::size_t i = 0; i < themes.size(); ++i)
    {
        if (themes[i].id == id)
        {
            match.index = static_cast<int>(i);
            match.theme_id = themes[i].id;
            break;
        }
    }

    // An empty path derives the id "default"; if that is not listed, the result has neither a
    // match nor a custom path.
    match.custom = match.index < 0 && !css_path.empty();
    // An empty choice is never pending; with "nord" applied and "win95" chosen, pending_id becomes
    // "win95".
    if (!chosen_id.empty() && chosen_id != selection.theme_id)
    {
        match.pending_id = chosen_id;
        match.pending = true;
    }
    return match;
}

PanelThemeMatch select_panel_theme_from_config(PanelThemeSelection& selection,
    const std::string& css_path, const std::vector<CssThemeEntry>& themes)
{
    PanelThemeMatch match = resolve_panel_theme(css_path, themes, selection.chosen_id, selection);
    selection.theme_id = match.theme_id;
    selection.custom_css_path = match.custom ? css_path : std::string();
    return match;
}

PanelThemeMatch prepare_panel_theme_save(PanelThemeSelection& selection,
    const std::vector<CssThemeEntry>& themes, const std::string& chosen_id)
{
    selection.chosen_id = chosen_id;
    std::string css_path = selection.custom_css_path;
    // A listed theme's path replaces the custom one; if the applied id is no longer listed, the
    // path is empty.
    if (!selection.theme_id.empty())
    {
        css_path.clear();
        for (const auto& theme : themes)
        {
            if (theme.id == selection.theme_id)
            {
                css_path = theme.css_path;
                break;
            }
        }
    }
    return resolve_panel_theme(css_path, themes, selection.chosen_id, selection);
}

} // namespace zd_shell
