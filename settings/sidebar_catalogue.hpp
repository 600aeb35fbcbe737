#pragma once

// What the settings sidebar lists and how the search narrows it: the catalogue
// of everyday pages, one entry per configuration section below it, the row
// layout (groups, category headers, order) and the visibility of every row for
// a search text. No widgets here: SettingsApp builds and hides rows from these.

#include "shell/storage/config_store.hpp"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zd_settings
{
struct SidebarEntry
{
    std::string id;       // page id and sidebar row name
    std::string title;    // translated
    std::string keywords; // space-separated, untranslated
};

struct SidebarGroup
{
    std::string title; // translated
    std::vector<SidebarEntry> entries;
};

// The seven groups of everyday pages, built on first use.
const std::vector<SidebarGroup>& sidebar_catalogue();
// Every catalogue entry with its id, groups and entries in order.
const std::vector<std::pair<std::string, SidebarEntry>>& catalogue_search_index();

// One configuration section listed in the sidebar.
struct SectionEntry
{
    ConfigDomain domain = ConfigDomain::compositor;
    std::string name;
    std::string title;
    std::string category;
    std::string description;
    std::string row_id;
    std::string search_text; // casefolded
};

// Categories whose headers come first, in this order.
const std::vector<std::string>& category_order();
// Shell sections edited on pages of their own, never listed as sections.
const std::set<std::string>& own_page_shell_sections();

// "output" and every "output:..." section: edited on the Displays page.
bool is_output_section(const std::string& name);
// "s:" + name for the shell, "w:" + name for the compositor.
std::string section_row_id(ConfigDomain domain, const std::string& name);
// A "w:" or "s:" row id rather than a page id.
bool is_section_row_id(const std::string& id);
// By title, then by name, both byte-wise.
bool section_entry_less(const SectionEntry& a, const SectionEntry& b);

// Unicode case folding of UTF-8 text.
std::string casefold(const std::string& text);
// Title, keywords and translated keywords, space-separated.
std::string entry_haystack(const SidebarEntry& entry);
bool entry_matches(const SidebarEntry& entry, const std::string& text);

// The header text of a category: "Advanced · " and its display name.
std::string category_display_text(const std::string& category);
std::string advanced_header_text(const std::string& text);

// The sidebar entry of a section of the store's live configurations; none
// for sections with pages of their own.
std::optional<SectionEntry> make_section_entry(const ConfigStore& store, ConfigDomain domain,
    const std::string& name);
// Every listed section: compositor sections by name, then shell sections.
std::vector<SectionEntry> collect_section_entries(const ConfigStore& store);

enum class SidebarRowKind
{
    group_header,
    category_header,
    page,
};

struct SidebarRowSpec
{
    SidebarRowKind kind = SidebarRowKind::page;
    std::string name;     // "grp:"/"hdr:" + text for headers, page or section row id
    std::string text;     // header label text or page title
    std::string subtitle; // section name of a section row, else empty
};

// Every sidebar row in order: the groups of catalogue entries that have a
// page, then the sections under their category headers.
std::vector<SidebarRowSpec> sidebar_rows(const std::vector<SectionEntry>& sections,
    const std::function<bool(const SidebarEntry&)>& has_page);

// Whether each existing row should be shown for `search_text`: page rows
// named in `page_rows`, headers named in `header_rows`. Headers of other
// kinds are left out of the result (their visibility stays as it is).
std::map<std::string, bool> sidebar_visibility(const std::vector<SectionEntry>& sections,
    const std::set<std::string>& page_rows, const std::vector<std::string>& header_rows,
    const std::string& search_text);
} // namespace zd_settings
