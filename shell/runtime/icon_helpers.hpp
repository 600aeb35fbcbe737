#pragma once

// Icons and pictures for the shell's GUI programs: an icon for an
// application id (overrides from the configuration, the icon theme, the
// application's desktop file), pictures loaded at a size, colour inversion.
// GTK main thread only.

#include <gdkmm/pixbuf.h>
#include <giomm/icon.h>
#include <gtkmm/image.h>

#include <cstdint>
#include <map>
#include <string>

namespace zd_shell {

// Application id → picture path (begins with "/" or "~") or icon name.
extern std::map<std::string, std::string> icon_mappings;

// Largest picture file shown for an application id or a mapping.
inline constexpr std::uintmax_t app_picture_max_bytes = 8 * 1024 * 1024;

// Adds the "icon_mapping_<id>" options of `section` of the running shell
// program's configuration; earlier entries are replaced, never removed.
void load_icon_mappings(const std::string& section);

// True when something was set on the image; the image is untouched otherwise.
bool set_image_from_app_id(Gtk::Image& image, const Glib::ustring& app_id);

// The icon of the first desktop file found for `app_id` (as given, then
// lower-cased, each without and with ".desktop", then the same behind the
// KDE prefix); null when none exists.
Glib::RefPtr<Gio::Icon> icon_from_desktop_file(const std::string& app_id);

std::string to_lower(std::string text);

// The file scaled to fit size × size, aspect kept; null on failure.
Glib::RefPtr<Gdk::Pixbuf> load_pixbuf(const std::string& path, int size);

// Complements red, green and blue in place; alpha stays.
void invert_pixbuf(const Glib::RefPtr<Gdk::Pixbuf>& picture);

}  // namespace zd_shell
