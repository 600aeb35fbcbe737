/*
 * Builds everything the settings sidebar lists and decides which rows a search leaves visible. A
 * fixed table of curated pages is turned once into translated groups (sidebar_catalogue) and a
 * flat id-to-entry index (catalogue_search_index). Compositor and shell config sections become
 * SectionEntry values through collect_section_entries, minus those that have dedicated pages.
 * sidebar_rows then lays out curated groups first and Advanced categories after them.
 * sidebar_visibility maps each row id to shown or hidden for a query.
 */
#include "settings/sidebar_catalogue.hpp"

#include "settings/text_format.hpp"
#include "shell/storage/text.hpp"

#include <wayfire/config/xml.hpp>

#include <glibmm/ustring.h>

#include <algorithm>

namespace zd_settings
{
namespace
{
// One curated page in the fixed table; group, id, title and keywords are plain untranslated text,
// and only group and title are passed through translation.
struct CatalogueRow
{
    const char *group; // null: same group as the row before
    const char *id;
    const char *title;
    const char *keywords;
};

// The first group's title alone is looked up with a context.
const CatalogueRow catalogue_rows[] = {
    {"Connect", "network", "Wi-Fi & Network", "wifi wireless ethernet internet network vpn"},
    {"Alerts & Sound", "sound", "Sound",
     "sound audio volume speakers headphones microphone output input"},
    {"Look & Feel", "theme", "Theme",
     "theme look colours colors dark light appearance cyberpunk retro classic switch"},
    {nullptr, "desktop", "Wallpaper & Desktop", "desktop wallpaper background picture"},
    {nullptr, "panel", "Panel & Menu", "panel bar menu widgets app menu categories gear clock"},
    {nullptr, "dock", "Dock", "dock launcher"},
    {nullptr, "display", "Displays",
     "display monitor screen size resolution scale refresh arrangement"},
    {nullptr, "lock", "Screen Saver & Lock Screen",
     "lock screen saver screensaver password pin idle sleep blank"},
    {nullptr, "accessibility", "Accessibility", "accessibility zoom magnifier invert contrast"},
    {"Windows & Workspaces", "windows", "Window Behavior",
     "windows tile tiling snap grid switcher alt tab transparent"},
    {nullptr, "workspaces", "Workspaces", "workspaces desktops virtual expo swipe"},
    {nullptr, "effects", "Effects & Gestures",
     "effects animation wobbly cube blur fire fisheye shadows"},
    {"Security & People", "users", "Users", "users accounts people password administrator"},
    {"Input & Devices", "keyboard", "Keyboard & Shortcuts",
     "keyboard layout shortcuts keys repeat bindings"},
    {nullptr, "mouse", "Mouse & Touchpad", "mouse touchpad pointer scroll tap click"},
    {"System", "datetime", "Date & Time", "date time clock timezone"},
    {nullptr, "startup", "Startup Apps", "autostart startup login apps launch"},
    {nullptr, "session", "Power & Log Out", "power logout shutdown restart battery"},
};

// rfind starting at position 0 can only match at the very start, so this is a prefix test that
// never scans the rest of the text.
bool starts_with(const std::string& text, const char *prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The first non-empty category text from the section's node up to the top.
std::string inherited_category(xmlNode *node)
{
    // Walks parent links while they are element nodes, so it stops at the document node; a null
    // node returns "" at once.
    for (xmlNode *n = node; n && n->type == XML_ELEMENT_NODE; n = n->parent)
    {
        std::string category = xml_child_text(n, "category");
        if (!category.empty())
        {
            return category;
        }
    }

    return {};
}

// Title, name, category, description, then each registered option's name and its XML short text,
// casefolded as a whole so sidebar_visibility can compare it directly with a casefolded query.
std::string section_search_text(const SectionEntry& entry,
    const std::shared_ptr<wf::config::section_t>& section)
{
    std::string text = entry.title + " " + entry.name + " " + entry.category + " " +
        entry.description;
    if (section)
    {
        for (const auto& option : section->get_registered_options())
        {
            text += " " + option->get_name();
            const std::string short_text =
                xml_child_text(wf::config::xml::get_option_xml_node(option), "short");
            if (!short_text.empty())
            {
                text += " " + short_text;
            }
        }
    }

    return casefold(text);
}
} // namespace

const std::vector<SidebarGroup>& sidebar_catalogue()
{
    // Built on the first call and kept, so titles are translated with whatever language is active
    // then; a row with a null group joins the last group built.
    static const std::vector<SidebarGroup> groups = [] {
        std::vector<SidebarGroup> built;
        for (const auto& row : catalogue_rows)
        {
            if (row.group)
            {
                built.push_back({built.empty() ? tr_ctx("sidebar group", row.group) :
                    tr(row.group), {}});
            }

            built.back().entries.push_back({row.id, tr(row.title), row.keywords});
        }

        return built;
    }();
    return groups;
}

const std::vector<std::pair<std::string, SidebarEntry>>& catalogue_search_index()
{
    // Flattens the catalogue in its display order, keyed by page id, for the search pass in
    // sidebar_visibility.
    static const std::vector<std::pair<std::string, SidebarEntry>> index = [] {
        std::vector<std::pair<std::string, SidebarEntry>> built;
        for (const auto& group : sidebar_catalogue())
        {
            for (const auto& entry : group.entries)
            {
                built.emplace_back(entry.id, entry);
            }
        }

        return built;
    }();
    return index;
}

const std::vector<std::string>& category_order()
{
    // Categories named here come first in sidebar_rows, in this order; any others follow in byte
    // order.
    static const std::vector<std::string> order = {"General", "Accessibility", "Desktop",
        "Shell", "Effects", "Window Management", "Utility", "Other"};
    return order;
}

const std::set<std::string>& own_page_shell_sections()
{
    // Shell sections with their own curated pages; make_section_entry leaves them out of the
    // Advanced list.
    static const std::set<std::string> sections = {"panel", "dock", "background"};
    return sections;
}

bool is_output_section(const std::string& name)
{
    // Matches the bare "output" section and per-output ones such as "output:HDMI-A-1", which
    // make_section_entry skips for compositor sections.
    return name == "output" || starts_with(name, "output:");
}

std::string section_row_id(ConfigDomain domain, const std::string& name)
{
    // The prefix keeps equal names from the two domains apart: shell "panel" gives "s:panel",
    // compositor "panel" gives "w:panel".
    return (domain == ConfigDomain::shell ? "s:" : "w:") + name;
}

bool is_section_row_id(const std::string& id)
{
    return starts_with(id, "w:") || starts_with(id, "s:");
}

bool section_entry_less(const SectionEntry& a, const SectionEntry& b)
{
    // Falls back to the name so that two sections with the same shown title still sort in a fixed
    // order.
    if (a.title != b.title)
    {
        return a.title < b.title;
    }

    return a.name < b.name;
}

std::string casefold(const std::string& text)
{
    // GLib reads past the end of a cut-off sequence.
    return Glib::ustring(valid_utf8(text)).casefold().raw();
}

std::string entry_haystack(const SidebarEntry& entry)
{
    // The keywords appear both raw and translated, so an English keyword still finds a page in a
    // translated session; the title is already translated.
    return entry.title + " " + entry.keywords + " " + tr(entry.keywords.c_str());
}

bool entry_matches(const SidebarEntry& entry, const std::string& text)
{
    // An empty search text matches every entry, because find of "" returns 0.
    return casefold(entry_haystack(entry)).find(casefold(text)) != std::string::npos;
}

std::string category_display_text(const std::string& category)
{
    // Known category names get a translated display name; any other category is shown as stored,
    // untranslated.
    static const std::pair<const char*, const char*> names[] = {
        {"General", "General Settings"},
        {"Desktop", "Desktop Layouts"},
        {"Effects", "Visual Effects"},
        {"Accessibility", "Accessibility Options"},
        {"Window Management", "Window Behavior"},
        {"Shell", "Shell Settings"},
        {"Utility", "System Utilities"},
    };
    for (const auto& [stored, shown] : names)
    {
        if (category == stored)
        {
            return tr(shown);
        }
    }

    // Sections without a usable category all land under one heading.
    if (category.empty() || category == "Other" || category == "Uncategorized")
    {
        return tr("Additional Plugins");
    }

    return category;
}

std::string advanced_header_text(const std::string& text)
{
    // For example "Effects" becomes "Advanced · Visual Effects".
    return tr_compose("Advanced · %1", text);
}

std::optional<SectionEntry> make_section_entry(const ConfigStore& store, ConfigDomain domain,
    const std::string& name)
{
    const bool shell = domain == ConfigDomain::shell;
    // Sections with dedicated pages yield no entry, so they never get a second row under Advanced.
    if ((shell && own_page_shell_sections().count(name)) || (!shell && is_output_section(name)))
    {
        return std::nullopt;
    }

    const auto& manager = shell ? store.shell : store.compositor;
    const auto section = manager.get_section(name);
    xmlNode *node = section ? wf::config::xml::get_section_xml_node(section) : nullptr;

    SectionEntry entry;
    entry.domain = shell ? ConfigDomain::shell : ConfigDomain::compositor;
    entry.name = name;
    entry.title = xml_child_text(node, "short");
    // A section without short text shows its raw name as its title.
    if (entry.title.empty())
    {
        entry.title = name;
    }

    // Every shell section is filed under "Shell"; compositor sections take the nearest ancestor's
    // category, else "Other".
    if (shell)
    {
        entry.category = "Shell";
    } else
    {
        entry.category = inherited_category(node);
        if (entry.category.empty())
        {
            entry.category = "Other";
        }
    }

    entry.description = xml_child_text(node, "long");
    entry.row_id = section_row_id(entry.domain, name);
    entry.search_text = section_search_text(entry, section);
    return entry;
}

std::vector<SectionEntry> collect_section_entries(const ConfigStore& store)
{
    std::vector<SectionEntry> entries;
    // Compositor entries go first; stable_sort in sidebar_rows keeps that order when a title and
    // name tie across domains.
    for (const auto& name : store.compositor_section_names())
    {
        if (auto entry = make_section_entry(store, ConfigDomain::compositor, name))
        {
            entries.push_back(std::move(*entry));
        }
    }

    for (const auto& name : store.shell_section_names())
    {
        if (auto entry = make_section_entry(store, ConfigDomain::shell, name))
        {
            entries.push_back(std::move(*entry));
        }
    }

    return entries;
}

std::vector<SidebarRowSpec> sidebar_rows(const std::vector<SectionEntry>& sections,
    const std::function<bool(const SidebarEntry&)>& has_page)
{
    std::vector<SidebarRowSpec> rows;
    for (const auto& group : sidebar_catalogue())
    {
        std::vector<const SidebarEntry*> shown;
        for (const auto& entry : group.entries)
        {
            // A group in which has_page accepts no entry gets neither a header nor rows.
            if (has_page(entry))
            {
                shown.push_back(&entry);
            }
        }

        if (shown.empty())
        {
            continue;
        }

        // Header ids carry the translated group title, which sidebar_visibility matches the same
        // way.
        rows.push_back({SidebarRowKind::group_header, "grp:" + group.title, group.title, {}});
        for (const auto *entry : shown)
        {
            rows.push_back({SidebarRowKind::page, entry->id, entry->title, {}});
        }
    }

    // Categories in byte order; those of category_order are taken out first.
    std::map<std::string, std::vector<SectionEntry>> by_category;
    for (const auto& entry : sections)
    {
        by_category[entry.category].push_back(entry);
    }

    // For categories {"Zeta", "Other", "Effects"} this yields Effects, Other, Zeta: the listed
    // ones in category_order's order, then the rest from the map in byte order.
    std::vector<std::string> categories;
    for (const auto& category : category_order())
    {
        if (by_category.count(category))
        {
            categories.push_back(category);
        }
    }

    for (const auto& [category, entries] : by_category)
    {
        if (std::find(category_order().begin(), category_order().end(), category) ==
            category_order().end())
        {
            categories.push_back(category);
        }
    }

    for (const auto& category : categories)
    {
        auto& entries = by_category[category];
        // Sorting happens here, in place inside by_category, so the caller's section list keeps
        // its order.
        std::stable_sort(entries.begin(), entries.end(), section_entry_less);
        rows.push_back({SidebarRowKind::category_header, "hdr:" + category,
            advanced_header_text(category_display_text(category)), {}});
        for (const auto& entry : entries)
        {
            // Section page rows carry the section name as their subtitle, which curated page rows
            // leave empty.
            rows.push_back({SidebarRowKind::page, entry.row_id, entry.title, entry.name});
        }
    }

    return rows;
}

std::map<std::string, bool> sidebar_visibility(const std::vector<SectionEntry>& sections,
    const std::set<std::string>& page_rows, const std::vector<std::string>& header_rows,
    const std::string& search_text)
{
    // Casefolded once for the id and section checks; entry_matches casefolds the raw text itself.
    const std::string query = casefold(search_text);
    std::map<std::string, bool> visible;

    for (const auto& [id, entry] : catalogue_search_index())
    {
        // Only ids the caller actually placed in the list get a key, so the map never names rows
        // that do not exist.
        if (page_rows.count(id))
        {
            visible[id] = query.empty() || entry_matches(entry, search_text) ||
                id.find(query) != std::string::npos;
        }
    }

    std::set<std::string> categories_shown;
    for (const auto& entry : sections)
    {
        if (!page_rows.count(entry.row_id))
        {
            continue;
        }

        // search_text is already casefolded, so a plain substring search does.
        const bool shown = query.empty() || entry.search_text.find(query) != std::string::npos;
        visible[entry.row_id] = shown;
        if (shown)
        {
            categories_shown.insert(entry.category);
        }
    }

    for (const auto& name : header_rows)
    {
        if (starts_with(name, "hdr:"))
        {
            // Strips the four-character "hdr:" prefix; a category header stays shown only while
            // one of its sections matches.
            visible[name] = query.empty() || categories_shown.count(name.substr(4));
        } else if (starts_with(name, "grp:"))
        {
            // A group header is shown when any of its entries that is in the list is visible,
            // which with an empty query is every group that has a row.
            bool any = false;
            for (const auto& group : sidebar_catalogue())
            {
                if ("grp:" + group.title != name)
                {
                    continue;
                }

                for (const auto& entry : group.entries)
                {
                    auto it = visible.find(entry.id);
                    any = any || (page_rows.count(entry.id) && it != visible.end() && it->second);
                }
            }

            visible[name] = any;
        }
    }

    // Names in header_rows with neither prefix get no key at all.
    return visible;
}
} // namespace zd_settings
