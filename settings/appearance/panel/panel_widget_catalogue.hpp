#pragma once

// What the settings program knows about the items of the panel bar: the
// widget ids the bar can show, their on-screen names, which of them are
// offered for adding, how a stored widget list is cleaned, and the names of
// the four screen edges. Constant tables and pure text functions; texts are
// translated when they are handed out.

#include <string>
#include <utility>
#include <vector>

namespace zd_settings
{
// One catalogue row. Label and description are message ids of "zd-shell".
struct PanelWidgetEntry
{
    std::string id;
    std::string label;
    std::string description;
};

// The 19 rows, untranslated.
const std::vector<PanelWidgetEntry>& panel_widget_catalogue();
// The rows the bar can show, in table order, translated.
std::vector<PanelWidgetEntry> available_catalogue_items();
// Translated description of the row of `id`; "" when there is none.
std::string catalogue_description(const std::string& id);
// Translated row label, "Gap (<id>)" for an unlisted spacing id, else the id.
std::string widget_display_label(const std::string& id);

// The ids the bar can show, sorted by byte value.
std::vector<std::string> known_panel_widgets();
// "", "none", "spacing" plus anything, "separator" plus anything, or a known id.
bool is_known_panel_widget(const std::string& id);
// The words of `widgets` the bar can show, in order, joined by single spaces;
// "none" when no word is left. Dropped words go to the gate log.
std::string sanitize_widgets(const std::string& widgets);

// Translated name of "top", "bottom", "left" or "right"; other text unchanged.
std::string position_label(const std::string& position);
// (id, translated label) of the four edges: top, bottom, left, right.
std::vector<std::pair<std::string, std::string>> panel_positions();
} // namespace zd_settings
