/*
 * Checks a CSS file on disk before anything parses it, then builds GTK CSS providers from a file
 * or from text. load_css_from_path runs check_css_file first and only parses when every check
 * passed. Both loaders hook the provider's parsing-error signal for the duration of the load, so a
 * sheet with some bad rules is still returned with its warnings counted. A thrown Glib::Error or
 * any other exception gives a null provider.
 */
#include "shell/runtime/css_loader.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

namespace fs = std::filesystem;

namespace zd_shell {

// The checks run in a fixed order and the first failure decides the message: missing, not regular,
// size unreadable, empty, too large, cannot be opened.
CssFileCheck check_css_file(const std::string& path, bool allow_empty)
{
    CssFileCheck result;
    if (path.empty()) {
        result.ok = allow_empty;
        if (!allow_empty)
            result.error = "empty css path";
        return result;
    }

    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // A status error and a "not found" type are both reported as a missing path, so a permission
    // problem on a parent directory reads as "does not exist".
    if (ec || status.type() == fs::file_type::none || status.type() == fs::file_type::not_found) {
        result.error = "css path does not exist: " + path;
        return result;
    }
    // fs::status follows symbolic links, so a link to a regular file passes and a link to a
    // directory or a FIFO fails.
    if (!fs::is_regular_file(fs::status(path, ec)) || ec) {
        result.error = "css path is not a regular file: " + path;
        return result;
    }
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        result.error = "cannot stat css file: " + path;
        return result;
    }
    if (size == 0) {
        result.error = "css file is empty: " + path;
        return result;
    }
    // With the 2097152-byte limit, a 2097152-byte file passes and a 2097153-byte file is refused.
    if (size > css_file_max_bytes) {
        result.error = "css file too large (" + std::to_string(size) + " bytes): " + path;
        return result;
    }
    // The file is opened and closed right away only to prove it is readable, so an unreadable file
    // fails here rather than inside GTK.
    std::ifstream probe(path);
    if (!probe) {
        result.error = "css file not readable: " + path;
        return result;
    }
    probe.close();
    result.ok = true;
    return result;
}

Glib::RefPtr<Gtk::CssProvider> load_css_from_path(std::string path)
{
    const CssFileCheck check = check_css_file(path, false);
    if (!check.ok) {
        std::cerr << "zd-shell: skip CSS — " << check.error << "\n";
        return {};
    }
    try {
        auto provider = Gtk::CssProvider::create();
        // The counter sits in a shared_ptr so that the lambda's copy and this function read the
        // same count.
        auto warnings = std::make_shared<int>(0);
        auto connection = provider->signal_parsing_error().connect(
            [warnings, path](const Glib::RefPtr<const Gtk::CssSection>&, const Glib::Error& error) {
                ++*warnings;
                std::cerr << "zd-shell: CSS parse warning in " << path << ": " << error.what()
                          << "\n";
            });
        provider->load_from_path(path);
        // Disconnecting after the load keeps later parse errors on this provider from being logged
        // or counted against this load.
        connection.disconnect();
        if (*warnings > 0)
            std::cerr << "zd-shell: loaded " << path << " with " << *warnings
                      << " parse warning(s); applying partial styles\n";
        return provider;
    } catch (const Glib::Error& error) {
        std::cerr << "zd-shell: failed to load CSS " << path << ": " << error.what() << "\n";
    } catch (...) {
        std::cerr << "zd-shell: failed to load CSS at: " << path << "\n";
    }
    return {};
}

// Unlike the file loader, the text is neither size-checked nor checked for emptiness before
// parsing.
Glib::RefPtr<Gtk::CssProvider> load_css_from_string_safe(const std::string& css,
                                                         std::string* error)
{
    try {
        auto provider = Gtk::CssProvider::create();
        auto warnings = std::make_shared<int>(0);
        auto connection = provider->signal_parsing_error().connect(
            [warnings](const Glib::RefPtr<const Gtk::CssSection>&, const Glib::Error& e) {
                ++*warnings;
                std::cerr << "zd-shell: CSS string parse warning: " << e.what() << "\n";
            });
        provider->load_from_data(css);
        connection.disconnect();
        if (*warnings > 0 && error)
            *error = "css string had " + std::to_string(*warnings) + " parse warning(s)";
        return provider;
    } catch (const Glib::Error& e) {
        if (error)
            *error = e.what();
        std::cerr << "zd-shell: failed to load CSS string: " << e.what() << "\n";
    } catch (...) {
        if (error)
            *error = "unknown error loading css string";
        std::cerr << "zd-shell: failed to load CSS string\n";
    }
    return {};
}

}  // namespace zd_shell
