#pragma once

// The style sheets of the settings window: the shell's default sheet and,
// over it, the custom theme CSS the panel settings name, both added to the
// whole display. Main thread only.

#include <gtkmm/cssprovider.h>

#include <string>
#include <vector>

namespace zd_settings
{
// The shell's default sheet: "css/default.css" in the installed data folder.
std::string app_default_css_path();
inline constexpr unsigned app_default_css_priority = 600;
inline constexpr unsigned app_custom_css_priority = 800;

// Takes the sheets of the last reload off the display and adds them again;
// does nothing without a display.
void reload_app_css();
// reload_app_css with another default sheet.
void reload_app_css_from(const std::string& default_sheet);
// Loads the file and adds it to the display at `priority`; "" does nothing.
void add_app_css(const std::string& path, unsigned priority);
// The providers this process has on the display, in the order added.
const std::vector<Glib::RefPtr<Gtk::CssProvider>>& app_css_providers();
// The custom theme CSS path from config.json, else from the shell INI file.
std::string custom_app_css_path();
} // namespace zd_settings
