/*
 * Keeps three constant tables as function-local statics built on first use: the widget catalogue,
 * the ids the bar can show and the four screen edges. Translated views of them are derived on each
 * call. is_known_panel_widget is the shared filter: both the addable items and sanitize_widgets go
 * through it, so a catalogue row whose id it rejects is never offered. All lookups are linear
 * scans.
 */
#include "settings/appearance/panel/panel_widget_catalogue.hpp"

#include "settings/text_format.hpp"
#include "shell/storage/apply_gate.hpp"
#include "shell/storage/text.hpp"

#include <algorithm>

namespace zd_settings
{
namespace
{
const std::vector<std::pair<std::string, std::string>>& position_table()
{
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"top", "Top of screen"},
        {"bottom", "Bottom of screen"},
        {"left", "Left side"},
        {"right", "Right side"},
    };
    return table;
}

bool starts_with(const std::string& text, const std::string& prefix)
{
    // compare at position 0 does not throw; a text shorter than the prefix compares unequal, so
    // "spa" does not count as starting with "spacing".
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string join(const std::vector<std::string>& words)
{
    std::string out;
    for (const auto& word : words)
    {
        if (!out.empty())
            out += ' ';
        out += word;
    }

    return out;
}

const PanelWidgetEntry *find_row(const std::string& id)
{
    const auto& rows = panel_widget_catalogue();
    auto it = std::find_if(rows.begin(), rows.end(),
        [&](const PanelWidgetEntry& row) { return row.id == id; });
    // The pointer addresses the static table, so it stays valid after the call; nullptr means the
    // id has no row.
    return it == rows.end() ? nullptr : &*it;
}
} // namespace

const std::vector<PanelWidgetEntry>& panel_widget_catalogue()
{
    static const std::vector<PanelWidgetEntry> rows = {
        {"menu", "\U0001F5A5\uFE0F Applications menu", "Start menu / app launcher"},
        {"launchers", "\U0001F680 Pinned apps", "Shortcuts you pin on the bar"},
        {"window-list", "\U0001F4C4 Open windows", "Buttons for running apps"},
        {"workspace-switcher", "\U0001F9F1 Workspaces", "Switch virtual desktops"},
        {"volume", "\U0001F50A Volume", "Speaker / headphone volume"},
        {"mixer", "\U0001F39B\uFE0F Audio mixer", "Per-app volume"},
        {"network", "\U0001F4F6 Network", "Wi\u2011Fi / Ethernet status"},
        {"battery", "\U0001F50B Battery", "Laptop charge"},
        {"clock", "\U0001F4C5 Clock & Calendar", "Time and calendar"},
        {"settings", "\u2699\uFE0F Settings", "Opens Ombrix Settings"},
        {"tray", "\U0001F4E5 System tray", "Background app icons"},
        {"notifications", "\U0001F514 Notifications", "Notification center"},
        {"brightness", "\u2600\uFE0F Brightness", "Screen brightness"},
        {"language", "\U0001F310 Keyboard layout", "Input language"},
        {"weather", "\U0001F324\uFE0F Weather", "Weather"},
        {"command-output", "\U0001F4BB Custom readout", "Output of a shell command"},
        {"spacing4", "\u2194\uFE0F Small gap", "Spacer between widgets"},
        {"spacing8", "\u2194\uFE0F Medium gap", "Larger spacer"},
        {"separator", "\u2796 Separator", "Visual divider"},
    };
    return rows;
}

std::vector<PanelWidgetEntry> available_catalogue_items()
{
    std::vector<PanelWidgetEntry> items;
    for (const auto& row : panel_widget_catalogue())
    {
        // "mixer" and "weather" have rows but are neither in known_panel_widgets nor spacing- or
        // separator-prefixed, so they are left out here.
        if (is_known_panel_widget(row.id))
            items.push_back({row.id, tr(row.label.c_str()), tr(row.description.c_str())});
    }

    return items;
}

std::string catalogue_description(const std::string& id)
{
    const PanelWidgetEntry *row = find_row(id);
    return row ? tr(row->description.c_str()) : std::string();
}

std::string widget_display_label(const std::string& id)
{
    // Examples: "spacing4" has a row and gets its label; "spacing12" has none and becomes "Gap
    // (spacing12)"; "pkg-updates" and "system-menu" are known but have no row, so they show as
    // their ids.
    if (const PanelWidgetEntry *row = find_row(id))
        return tr(row->label.c_str());
    if (starts_with(id, "spacing"))
        return tr_compose("Gap (%1)", id);
    return id;
}

std::vector<std::string> known_panel_widgets()
{
    return {"battery", "brightness", "clock", "command-output", "language", "launchers", "menu",
        "network", "notifications", "pkg-updates", "separator", "settings", "spacing4", "spacing8",
        "system-menu", "tray", "volume", "window-list", "workspace-switcher"};
}

bool is_known_panel_widget(const std::string& id)
{
    if (id.empty() || id == "none")
        return true;
    // The length test needs at least one character after "spacing": "spacing" alone falls through
    // to the list and is rejected, while "spacing12" passes.
    if (starts_with(id, "spacing") && id.size() > std::string("spacing").size())
        return true;
    if (starts_with(id, "separator"))
        return true;
    // The list is rebuilt on every call.
    const auto known = known_panel_widgets();
    return std::find(known.begin(), known.end(), id) != known.end();
}

std::string sanitize_widgets(const std::string& widgets)
{
    std::vector<std::string> kept;
    std::vector<std::string> dropped;
    std::size_t pos = 0;
    // Example: "clock  foo none tray" keeps clock and tray, logs foo as dropped, discards none
    // without logging it, and gives "clock tray".
    while (pos < widgets.size())
    {
        while (pos < widgets.size() && is_ascii_blank(widgets[pos]))
            ++pos;
        std::size_t end = pos;
        while (end < widgets.size() && !is_ascii_blank(widgets[end]))
            ++end;
        if (end > pos)
        {
            std::string word = widgets.substr(pos, end - pos);
            if (word != "none")
                (is_known_panel_widget(word) ? kept : dropped).push_back(std::move(word));
        }

        pos = end;
    }

    if (!dropped.empty())
        gate_log("sanitize_widgets", "dropped unavailable: " + join(dropped));
    // Empty or all-blank input, or input whose words were all dropped or "none", gives "none".
    return kept.empty() ? "none" : join(kept);
}

std::string position_label(const std::string& position)
{
    for (const auto& [id, label] : position_table())
    {
        if (id == position)
            return tr(label.c_str());
    }

    // An unknown position comes back as given, untranslated, so position_error_message still names
    // it.
    return position;
}

std::vector<std::pair<std::string, std::string>> panel_positions()
{
    std::vector<std::pair<std::string, std::string>> positions;
    for (const auto& [id, label] : position_table())
        positions.emplace_back(id, tr(label.c_str()));
    return positions;
}
} // namespace zd_settings
