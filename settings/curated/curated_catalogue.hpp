#pragma once

// The plain-language pages of the settings window as data: each page is a
// list of friendly rows, each mapping one control onto one compositor option
// or onto one compositor plugin. People's texts are English here and
// translated when shown; sections, options and choice values never are.

#include <string>
#include <vector>

namespace zd_settings
{
enum class CuratedRowKind : int
{
    plugin_toggle = 0, // adds `section` to or removes it from core/plugins
    toggle = 1,
    number = 2,
    choice = 3,
    key_binding = 4,
    text = 5,
    heading = 6, // only `label` is used
};

struct CuratedChoice
{
    std::string value; // written to the option
    std::string label;
};

struct CuratedRow
{
    CuratedRowKind kind = CuratedRowKind::heading;
    // For plugin_toggle the plugin name (its section and its word in the
    // plugin list); empty for heading.
    std::string section;
    // Empty for plugin_toggle and heading.
    std::string option;
    std::string label;
    std::string hint; // tooltip; usually empty
    // Range and step of a number row.
    double min = 0;
    double max = 0;
    double step = 1.0;
    std::vector<CuratedChoice> choices; // choice rows, display order
};

struct CuratedPageSpec
{
    std::string id; // sidebar id
    std::string title;
    std::string subtitle;
    std::vector<CuratedRow> rows;
};

// The six pages: keyboard, mouse, workspaces, windows, effects,
// accessibility. Built on first use; never modified.
const std::vector<CuratedPageSpec>& curated_page_specs();
// The first spec whose id equals `id` exactly; null when none does.
const CuratedPageSpec *find_curated_page_spec(const std::string& id);
} // namespace zd_settings
