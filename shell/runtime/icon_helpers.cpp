/*
 * Finds an icon or a picture for an application id and loads or inverts pixbufs. icon_mappings is
 * filled from the running shell's configuration by load_icon_mappings and is then read by
 * set_image_from_app_id. That function tries each whitespace-separated word of the id in turn: a
 * configured mapping, then the display's icon theme, then a desktop file found by
 * icon_from_desktop_file. Picture paths, whether given directly or taken from a mapping, are shown
 * only when they name a regular file within the size limit.
 */
#include "shell/runtime/icon_helpers.hpp"

#include "shell/runtime/zandre_shell_app.hpp"

#include <gdkmm/display.h>
#include <giomm/desktopappinfo.h>
#include <gtkmm/icontheme.h>

#include <glibmm/fileutils.h>

#include <cctype>
#include <filesystem>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;

namespace zd_shell {

// Shared by every caller in the process; the map is only ever added to or overwritten, so a
// mapping removed from the configuration stays until the process ends.
std::map<std::string, std::string> icon_mappings;

namespace {

const std::string mapping_prefix = "icon_mapping_";
const std::string kde_prefix = "org.kde.";

// Only the first character is looked at: "/usr/share/pixmaps/a.png" and "~/a.png" count as paths,
// while "firefox" counts as an icon name.
bool is_picture_path(const std::string& text)
{
    return !text.empty() && (text[0] == '/' || text[0] == '~');
}

// Only a regular file of bounded size is handed to the image loader: the id
// comes from other programs and may name a device or a huge file.
bool show_picture_file(Gtk::Image& image, const std::string& path)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || ec)
        return false;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size > app_picture_max_bytes)
        return false;
    image.set(path);
    return true;
}

}  // namespace

// Does nothing when no shell application is running or the section does not exist.
void load_icon_mappings(const std::string& section_name)
{
    ZandreShellApp *app = ZandreShellApp::get();
    if (!app)
        return;
    auto section = app->config.get_section(section_name);
    if (!section)
        return;
    for (const auto& option : section->get_registered_options()) {
        const std::string name = option->get_name();
        // rfind with a start position of 0 only tests the prefix, so the option
        // "icon_mapping_firefox" stores its value under the key "firefox".
        if (name.rfind(mapping_prefix, 0) == 0)
            icon_mappings[name.substr(mapping_prefix.size())] = option->get_value_str();
    }
}

// Every word is fully tried before the next one. For "foo Bar", "foo" is checked in the mappings,
// the theme and the desktop files before "Bar" is checked at all.
bool set_image_from_app_id(Gtk::Image& image, const Glib::ustring& app_id)
{
    const std::string id = app_id.raw();
    if (id.empty())
        return false;
    if (is_picture_path(id))
        return show_picture_file(image, id);

    std::istringstream words(id);
    std::string word;
    while (words >> word) {
        if (auto it = icon_mappings.find(word); it != icon_mappings.end()) {
            // A mapping to a picture that fails the file checks returns false at once; the theme
            // and desktop files are not tried for that word.
            if (is_picture_path(it->second))
                return show_picture_file(image, it->second);
            image.set_from_icon_name(it->second);
            return true;
        }
        auto display = Gdk::Display::get_default();
        if (display && Gtk::IconTheme::get_for_display(display)->has_icon(word)) {
            image.set_from_icon_name(word);
            return true;
        }
        if (auto icon = icon_from_desktop_file(word)) {
            image.set_from_icon_name(icon->to_string());
            return true;
        }
    }
    return false;
}

// Up to eight desktop ids are tried. For "Dolphin" the order is "Dolphin", "Dolphin.desktop",
// "dolphin", "dolphin.desktop", and then the same four with "org.kde." in front.
Glib::RefPtr<Gio::Icon> icon_from_desktop_file(const std::string& app_id)
{
    const std::string names[] = {app_id, to_lower(app_id)};
    for (const std::string& prefix : {std::string(), kde_prefix})
        for (const auto& name : names)
            for (const char *suffix : {"", ".desktop"}) {
                auto info = Gio::DesktopAppInfo::create(prefix + name + suffix);
                if (info)
                    return info->get_icon();
            }
    return {};
}

std::string to_lower(std::string text)
{
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

Glib::RefPtr<Gdk::Pixbuf> load_pixbuf(const std::string& path, int size)
{
    try {
        // The final true keeps the aspect ratio, so a 200×100 file loaded at size 50 comes out as
        // 50×25.
        return Gdk::Pixbuf::create_from_file(path, size, size, true);
    } catch (const Glib::FileError&) {
        std::cerr << "Error loading file: " << path << "\n";
    } catch (const Gdk::PixbufError&) {
        std::cerr << "Pixbuf error: " << path << "\n";
    } catch (...) {
        std::cerr << "Failed to load: " << path << "\n";
    }
    return {};
}

void invert_pixbuf(const Glib::RefPtr<Gdk::Pixbuf>& picture)
{
    if (!picture)
        return;
    const int width = picture->get_width();
    const int height = picture->get_height();
    const int channels = picture->get_n_channels();
    const int stride = picture->get_rowstride();
    guint8 *pixels = picture->get_pixels();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows are addressed through the row stride rather than width × channels, because rows
            // can carry padding at their end.
            guint8 *p = pixels + static_cast<std::ptrdiff_t>(y) * stride + x * channels;
            // Only the first three channels are complemented, so a value of 200 becomes 55; a
            // fourth alpha channel is left alone.
            for (int c = 0; c < 3 && c < channels; ++c)
                p[c] = static_cast<guint8>(~p[c]);
        }
}

}  // namespace zd_shell
