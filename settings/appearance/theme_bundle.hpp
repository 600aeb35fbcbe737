#pragma once

// One complete desktop look, read from a ".theme" pack file or made from a
// panel CSS theme that has no pack, and the one rule every theme id follows.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zd_shell {

struct ThemeBundle
{
    std::string id;
    std::string name;
    std::string era;      // "modern" or "retro"
    std::string variant;  // "dark" or "light"
    std::vector<std::string> aliases;
    std::string source;   // path of the pack file; empty for a CSS theme
    std::string css;      // panel CSS file; empty is the built-in look
    std::string gtk_theme;
    std::string icon_theme;
    std::string cursor_theme;
    int cursor_size = 24;  // always within 16..256
    std::string font;
    std::string wallpaper;
    std::string terminal;  // alacritty colour file
    std::string screensaver;
    std::string sddm;
    std::string lookandfeel;
    std::string license_summary;
    std::string license_notes;
    bool user_pack = false;  // the pack came from the user's bundle folder
};

// 1 to 64 characters: a digit or lower-case ASCII letter, then digits,
// lower-case letters and "-".
bool is_valid_theme_id(const std::string& id);

// Reads and validates a pack. `css_theme_dirs` (system first) are searched,
// last to first, for a "pack:" panel CSS id. On failure `error` (may be null)
// gets the reason and nothing is returned.
std::optional<ThemeBundle> parse_theme_pack(const std::string& path,
    const std::vector<std::string>& css_theme_dirs, std::string *error = nullptr);

// A minimal dark bundle for a panel CSS theme without a pack; the id is not
// checked.
ThemeBundle bundle_from_css_theme(const std::string& id, const std::string& name,
    const std::string& era, const std::string& css_path);

// A pack's content: section name to key to value.
using PackSections = std::map<std::string, std::map<std::string, std::string>>;

// The value, or "" when the section or the key is missing.
std::string pack_value(const PackSections& sections, const std::string& section,
    const std::string& key);

// A pack-relative path: refused when any element is "..", kept when it has a
// root, else joined to `pack_dir`; lexically normalised. `out` is cleared
// first; a refusal sets `error` to `context` + ": '..' not allowed: " + raw.
bool resolve_pack_path(const std::string& raw, const std::string& pack_dir, std::string& out,
    std::string& error, const std::string& context);

} // namespace zd_shell
