#pragma once

// Between the Panel page's theme dropdown and the stored css_path: which
// listed theme a path names, and whether a save must apply another theme.
// No files, no widgets.

#include "settings/appearance/css_theme_entry.hpp"

#include <string>
#include <vector>

namespace zd_shell {

struct PanelThemeSelection
{
    std::string theme_id;         // the listed theme currently applied
    std::string chosen_id;        // handed in from the dropdown at the last save
    std::string custom_css_path;  // the configured path when no listed theme matches
};

struct PanelThemeMatch
{
    std::string theme_id;
    int index = -1;        // position in the ordered list; -1 when none matched
    bool custom = false;   // a non-empty path that matches no listed theme
    std::string pending_id;
    bool pending = false;  // the chosen id differs from the applied one
};

PanelThemeMatch resolve_panel_theme(const std::string& css_path,
    const std::vector<CssThemeEntry>& themes, const std::string& chosen_id,
    const PanelThemeSelection& selection);

// At load: remembers the applied theme (or the custom path).
PanelThemeMatch select_panel_theme_from_config(PanelThemeSelection& selection,
    const std::string& css_path, const std::vector<CssThemeEntry>& themes);

// At save: records the choice and tells whether it is a pending change.
PanelThemeMatch prepare_panel_theme_save(PanelThemeSelection& selection,
    const std::vector<CssThemeEntry>& themes, const std::string& chosen_id);

} // namespace zd_shell
