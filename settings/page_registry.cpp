/*
 * Creates SettingsApp's sidebar pages lazily. ensure_curated_page builds a plain-language
 * FriendlyPage from its spec on the first request; otherwise it falls through to
 * create_dedicated_page, which fills the matching unique_ptr member once and hands it the status
 * label. A newly created page goes inside the stack child of the same name, but only when that
 * child is a ScrolledWindow. refresh_on_show reloads some existing pages each time they are shown
 * and skips pages not yet created. The destructor is defined here so the unique_ptr members can
 * delete complete page types.
 */
#include "settings/page_registry.hpp"

#include "settings/appearance/panel/dock_page.hpp"
#include "settings/appearance/panel/network_page.hpp"
#include "settings/appearance/panel/panel_page.hpp"
#include "settings/appearance/theme_page/theme_page.hpp"
#include "settings/curated/curated_catalogue.hpp"
#include "settings/curated/friendly_page.hpp"
#include "settings/desktop/page/desktop_page.hpp"
#include "settings/display/page/display_page.hpp"
#include "settings/app_css.hpp"
#include "settings/plugin/plugin_page.hpp"
#include "settings/session/lock_page.hpp"
#include "settings/session/session_page.hpp"
#include "settings/settings_app.hpp"
#include "settings/sound/sound_page.hpp"
#include "settings/startup/startup_page.hpp"

#include <gtkmm/scrolledwindow.h>

#include <map>

namespace zd_settings
{
namespace
{
// Creates the page in `slot` when it has none: `make` builds it, `equip`
// hands it the status label and whatever else it needs. True when created.
template <typename Page, typename Make, typename Equip>
bool create_once(std::unique_ptr<Page>& slot, Make make, Equip equip)
{
    // An existing page is neither rebuilt nor re-equipped, so it keeps its state and callbacks
    // across shows.
    if (slot)
        return false;
    // `make` is either construct<Page> or a page's own factory such as new_sound_page.
    slot = make();
    equip(*slot);
    return true;
}

template <typename Page>
std::unique_ptr<Page> construct()
{
    return std::make_unique<Page>();
}
} // namespace

const std::set<std::string>& dedicated_page_ids()
{
    // A function-local static, built once on the first call and shared afterwards.
    static const std::set<std::string> ids = {"theme", "panel", "desktop", "dock", "display",
        "sound", "network", "session", "startup", "lock"};
    return ids;
}

bool has_curated_page(const SidebarEntry& entry)
{
    // True when either the dedicated set or the curated specs know the id.
    return dedicated_page_ids().count(entry.id) || find_curated_page_spec(entry.id);
}

std::unique_ptr<PluginPage> new_plugin_page(ConfigDomain domain, std::string section,
    std::string title, std::string description, std::string category)
{
    return std::make_unique<PluginPage>(domain, std::move(section), std::move(title),
        std::move(description), std::move(category));
}

// Here, where every page type is complete.
SettingsApp::~SettingsApp() = default;

void SettingsApp::ensure_curated_page(const std::string& id)
{
    // Without the stack there is nowhere to place a page, so nothing is created.
    if (!stack)
    {
        return;
    }

    // When a curated page already exists, or no spec matches, the call goes on to
    // create_dedicated_page. That call does nothing for an id that is not dedicated.
    if (!curated_pages.count(id))
    {
        for (const auto& spec : curated_page_specs())
        {
            if (spec.id != id)
            {
                continue;
            }

            auto page = std::make_unique<FriendlyPage>(spec);
            page->set_status_label(status_label);
            // Placed before being moved into the map. Moving the unique_ptr keeps the object's
            // address, so the placed reference stays valid.
            place_page(id, *page);
            curated_pages[id] = std::move(page);
            return;
        }
    }

    create_dedicated_page(id);
}

void SettingsApp::create_dedicated_page(const std::string& id)
{
    Gtk::Label *label = status_label;
    auto by_setter = [label](auto& page) { page.set_status_label(label); };
    // Replaces the page's callback so that every theme or panel change reloads the application
    // CSS.
    auto css_follows = [](std::function<void()>& callback) { callback = [] { reload_app_css(); }; };

    bool created = false;
    // Stays null for an unknown id, but created then stays false, so place_page never receives it.
    Gtk::Widget *page = nullptr;
    if (id == "startup")
    {
        created = create_once(startup_page, construct<StartupPage>, by_setter);
        page = startup_page.get();
    }
    else if (id == "display")
    {
        created = create_once(display_page, construct<DisplayPage>, by_setter);
        page = display_page.get();
    }
    else if (id == "theme")
    {
        created = create_once(theme_page, construct<ThemePage>, [&](ThemePage& theme) {
            by_setter(theme);
            css_follows(theme.on_theme_changed);
        });
        page = theme_page.get();
    }
    else if (id == "panel")
    {
        created = create_once(panel_page, construct<PanelPage>, [&](PanelPage& panel) {
            by_setter(panel);
            css_follows(panel.on_panel_changed);
        });
        page = panel_page.get();
    }
    else if (id == "lock")
    {
        created = create_once(lock_page, construct<LockPage>, by_setter);
        page = lock_page.get();
    }
    else if (id == "desktop")
    {
        created = create_once(desktop_page, construct<DesktopPage>, by_setter);
        page = desktop_page.get();
    }
    else if (id == "dock")
    {
        created = create_once(dock_page, construct<DockPage>, by_setter);
        page = dock_page.get();
    }
    else if (id == "sound")
    {
        // These three pages are built by their own factory functions instead of construct.
        created = create_once(sound_page, new_sound_page, by_setter);
        page = sound_page.get();
    }
    else if (id == "network")
    {
        created = create_once(network_page, new_network_page, by_setter);
        page = network_page.get();
    }
    else if (id == "session")
    {
        created = create_once(session_page, new_session_page, by_setter);
        page = session_page.get();
    }

    if (created)
        place_page(id, *page);
}

void SettingsApp::place_page(const std::string& id, Gtk::Widget& page)
{
    // A missing child or one that is not a ScrolledWindow gives null, and the page is then left
    // unplaced.
    auto *scroller = dynamic_cast<Gtk::ScrolledWindow*>(stack->get_child_by_name(id));
    if (scroller)
    {
        scroller->set_child(page);
    }
}

void SettingsApp::refresh_on_show(const std::string& id)
{
    // Only these six pages reload on show; the others keep what they read when built. The session
    // page reloads its saved actions rather than calling load_from_config.
    if (id == "panel" && panel_page)
        panel_page->load_from_config();
    else if (id == "desktop" && desktop_page)
        desktop_page->load_from_config();
    else if (id == "dock" && dock_page)
        dock_page->load_from_config();
    else if (id == "sound" && sound_page)
        sound_page->load_from_config();
    else if (id == "network" && network_page)
        network_page->load_from_config();
    else if (id == "session" && session_page)
        session_page->load_saved_actions();
}
} // namespace zd_settings
