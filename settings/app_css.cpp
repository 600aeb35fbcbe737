/*
 * Keeps the settings window's style sheets on the default display. A static list records each
 * provider that was added, so a reload can remove exactly those before it adds the default sheet
 * and then the custom theme sheet at the higher priority. The custom path comes from the panel
 * css_path in config.json when that file loads, and from the shell INI file otherwise. It is added
 * only after validate_theme_css passes. Load and validation failures go to standard error, and the
 * window keeps whatever sheets did load.
 */
#include "settings/app_css.hpp"

#include "settings/appearance/installed_share_dir.hpp"
#include "settings/appearance/panel_theme_apply.hpp"
#include "shell/runtime/css_loader.hpp"
#include "shell/runtime/theme_validators.hpp"
#include "shell/storage/config_store.hpp"
#include "shell/storage/json_settings_store.hpp"
#include "shell/storage/settings_document.hpp"

#include <gdkmm/display.h>
#include <gtkmm/stylecontext.h>

#include <iostream>

namespace zd_settings
{
namespace
{
std::vector<Glib::RefPtr<Gtk::CssProvider>>& providers()
{
    // Function-local static: it is created on first use and holds a reference to each provider so
    // the provider can be removed later.
    static std::vector<Glib::RefPtr<Gtk::CssProvider>> list;
    return list;
}
} // namespace

const std::vector<Glib::RefPtr<Gtk::CssProvider>>& app_css_providers()
{
    return providers();
}

void add_app_css(const std::string& path, unsigned priority)
{
    if (path.empty())
        return;
    auto provider = zd_shell::load_css_from_path(path);
    if (!provider)
    {
        std::cerr << "zd-settings: failed to load CSS " << path << "\n";
        return;
    }

    if (auto display = Gdk::Display::get_default())
    {
        Gtk::StyleContext::add_provider_for_display(display, provider, priority);
        // Recorded only after it was really added to a display, so a reload never removes a
        // provider that was not added.
        providers().push_back(provider);
    }
}

std::string custom_app_css_path()
{
    const ConfigStore& store = config_store();
    // An empty stored INI path falls back to the settings' own INI path.
    const std::string ini_path = store.shell_ini_path.empty() ? settings_shell_ini_path() :
        store.shell_ini_path;
    const std::string ini_value = read_panel_css_path(ini_path);

    SettingsDocument document;
    // Without a loadable config.json the INI value is returned as it is.
    if (!load_json_config_file(json_config_path(), document))
        return ini_value;
    return json_setting_or_default(document, "panel", "css_path", ini_value,
        store.shell_loaded ? &store.shell : nullptr);
}

void reload_app_css_from(const std::string& default_sheet)
{
    auto display = Gdk::Display::get_default();
    if (!display)
        return;
    // The providers are removed from the display before the list is cleared; dropping the
    // references alone would leave the sheets applied.
    for (const auto& provider : providers())
        Gtk::StyleContext::remove_provider_for_display(display, provider);
    providers().clear();

    // The default sheet is added even when no custom path is set.
    add_app_css(default_sheet, app_default_css_priority);
    const std::string custom = custom_app_css_path();
    if (custom.empty())
        return;
    const GateResult gate = zd_shell::validate_theme_css(custom);
    if (gate.ok)
        add_app_css(custom, app_custom_css_priority);
    else
        std::cerr << "zd-settings: custom theme validation failed: " << gate_summary(gate) << "\n";
}

std::string app_default_css_path()
{
    return zd_shell::installed_share_dir() + "/css/default.css";
}

void reload_app_css()
{
    reload_app_css_from(app_default_css_path());
}
} // namespace zd_settings
