#pragma once

// File checks in front of every CSS sheet put on screen, and the two loaders
// that count parse problems instead of refusing a partly valid sheet. Neither
// loader adds the provider to a display: the caller picks where and at which
// priority.

#include <gtkmm/cssprovider.h>

#include <cstdint>
#include <string>

namespace zd_shell {

// Largest CSS file accepted, in bytes.
inline constexpr std::uintmax_t css_file_max_bytes = 2097152;

struct CssFileCheck
{
    bool ok = false;
    std::string error;  // empty when ok
};

// Empty path → ok == allow_empty. Otherwise the file must exist, be regular
// (links followed), non-empty, at most css_file_max_bytes and readable.
CssFileCheck check_css_file(const std::string& path, bool allow_empty);

// Checks and loads a file; null on failure (one line on standard error).
// Parse warnings are logged and counted; the partial sheet is still returned.
Glib::RefPtr<Gtk::CssProvider> load_css_from_path(std::string path);

// Loads CSS text; null on failure. `error`, when given, is written only on
// parse warnings or failure.
Glib::RefPtr<Gtk::CssProvider> load_css_from_string_safe(const std::string& css,
                                                         std::string* error = nullptr);

}  // namespace zd_shell
