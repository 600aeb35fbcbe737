#include "settings/page_registry.hpp"

#include "settings/curated/curated_catalogue.hpp"
#include "settings/curated/friendly_page.hpp"
#include "settings/placeholder_page.hpp"
#include "settings/plugin/plugin_page.hpp"
#include "settings/settings_app.hpp"
#include "settings/startup/startup_page.hpp"

#include <gtkmm/scrolledwindow.h>

#include <map>

namespace zd_settings
{
namespace
{
std::string catalogue_title(const std::string& id)
{
    for (const auto& [entry_id, entry] : catalogue_search_index())
    {
        if (entry_id == id)
        {
            return entry.title;
        }
    }

    return id;
}

// The member holding the page of a dedicated id this build shows as a
// placeholder; null for other ids.
std::unique_ptr<PlaceholderPage> *placeholder_slot(SettingsApp& app, const std::string& id)
{
    using Slot = std::unique_ptr<PlaceholderPage> SettingsApp::*;
    static const std::map<std::string, Slot> slots = {
        {"display", &SettingsApp::display_page},
        {"theme", &SettingsApp::theme_page},
        {"lock", &SettingsApp::lock_page},
        {"panel", &SettingsApp::panel_page},
        {"desktop", &SettingsApp::desktop_page},
        {"dock", &SettingsApp::dock_page},
        {"sound", &SettingsApp::sound_page},
        {"network", &SettingsApp::network_page},
        {"session", &SettingsApp::session_page},
    };
    auto it = slots.find(id);
    return it == slots.end() ? nullptr : &(app.*(it->second));
}
} // namespace

const std::set<std::string>& dedicated_page_ids()
{
    static const std::set<std::string> ids = {"theme", "panel", "desktop", "dock", "display",
        "sound", "network", "session", "startup", "lock"};
    return ids;
}

bool has_curated_page(const SidebarEntry& entry)
{
    return dedicated_page_ids().count(entry.id) || find_curated_page_spec(entry.id);
}

bool reloads_on_show(const std::string& id)
{
    return id == "panel" || id == "desktop" || id == "dock" || id == "sound" ||
           id == "network" || id == "session";
}

std::unique_ptr<PluginPage> new_plugin_page(ConfigDomain domain, std::string section,
    std::string title, std::string description, std::string category)
{
    return std::make_unique<PluginPage>(domain, std::move(section), std::move(title),
        std::move(description), std::move(category));
}

void SettingsApp::ensure_curated_page(const std::string& id)
{
    if (!stack)
    {
        return;
    }

    if (!curated_pages.count(id))
    {
        for (const auto& spec : curated_page_specs())
        {
            if (spec.id != id)
            {
                continue;
            }

            auto page = std::make_unique<FriendlyPage>(spec);
            page->status_label = status_label;
            place_page(id, *page);
            curated_pages[id] = std::move(page);
            return;
        }
    }

    create_dedicated_page(id);
}

void SettingsApp::create_dedicated_page(const std::string& id)
{
    if (id == "startup")
    {
        if (!startup_page)
        {
            startup_page = std::make_unique<StartupPage>();
            startup_page->status_label = status_label;
            place_page(id, *startup_page);
        }

        return;
    }

    auto *slot = placeholder_slot(*this, id);
    if (slot && !*slot)
    {
        *slot = std::make_unique<PlaceholderPage>(catalogue_title(id));
        (*slot)->set_status_label(status_label);
        place_page(id, **slot);
    }
}

void SettingsApp::place_page(const std::string& id, Gtk::Widget& page)
{
    auto *scroller = dynamic_cast<Gtk::ScrolledWindow*>(stack->get_child_by_name(id));
    if (scroller)
    {
        scroller->set_child(page);
    }
}

void SettingsApp::refresh_on_show(const std::string& id)
{
    auto *slot = reloads_on_show(id) ? placeholder_slot(*this, id) : nullptr;
    if (slot && *slot)
    {
        (*slot)->load_from_config();
    }
}
} // namespace zd_settings
