// Where the shell configuration and CSS come from, and their live reload.

#include "shell/runtime/css_loader.hpp"
#include "shell/runtime/inotify_seam.hpp"
#include "shell/runtime/theme_validators.hpp"
#include "shell/runtime/zandre_shell_app.hpp"
#include "shell/storage/apply_gate.hpp"
#include "shell/storage/config_store.hpp"
#include "shell/storage/json_settings_store.hpp"
#include "shell/storage/settings_paths.hpp"

#include <gdkmm/display.h>
#include <glibmm/main.h>
#include <gtkmm/stylecontext.h>
#include <wayfire/config/file.hpp>
#include <wayfire/config/types.hpp>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

namespace zd_shell {

// For "/home/u/.config/zd-shell.ini" this gives "/home/u/.config"; for a bare "zd-shell.ini",
// which has no directory part, it gives ".".
std::string config_dir_of(const std::string& path)
{
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// The kernel sends IN_IGNORED when it drops a watch, for example after the watched directory is
// deleted or its file system is unmounted.
bool is_ignored_event(std::uint32_t mask)
{
    return (mask & IN_IGNORED) != 0;
}

// A queue overflow means events were lost and any of them may have touched the file, so it always
// forces a reload. A dropped watch also forces one, because the directory may have been replaced.
bool event_needs_reload(std::uint32_t mask, bool matched)
{
    if (mask & IN_Q_OVERFLOW)
        return true;
    return matched || is_ignored_event(mask);
}

void make_config_dir(const std::string& dir)
{
    // As given: a ".." in it is walked, as every maker walks it.
    std::string path = dir;
    // Trailing slashes are removed, but a lone "/" is kept. Without this, "…/zd-shell/" would have
    // an empty filename() and miss the private-folder branch.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    // Only a folder whose last component is exactly "zd-shell" goes through make_private_folder;
    // every other folder goes through ensure_parent_folder with a trailing "/".
    if (fs::path(path).filename() == "zd-shell") {
        make_private_folder(path, nullptr);
        return;
    }
    ensure_parent_folder(path + "/", nullptr);
}

std::string ZandreShellApp::config_home()
{
    // An empty XDG_CONFIG_HOME is unset: never a path from "/".
    const std::optional<std::string> home = settings_home_dir();
    return env_or_default("XDG_CONFIG_HOME", home ? *home + "/.config" : std::string());
}

// The override is read on every call, so it only takes effect for calls made after
// on_config_option has stored it.
std::string ZandreShellApp::get_config_file()
{
    if (config_file_override)
        return *config_file_override;
    return config_home() + "/zd-shell.ini";
}

// An override is returned as given, with no folders created. Otherwise, with
// XDG_CONFIG_HOME=/h/.config, this creates /h/.config/zd-shell and its css folder and returns
// "/h/.config/zd-shell/css/" with its trailing slash.
std::string ZandreShellApp::get_css_dir()
{
    if (css_dir_override)
        return *css_dir_override;
    const std::string own_dir = config_home() + "/zd-shell";
    make_config_dir(own_dir);
    const std::string dir = own_dir + "/css/";
    ensure_parent_folder(dir, nullptr);
    return dir;
}

// Returning true accepts the option value.
bool ZandreShellApp::on_config_option(const Glib::ustring&, const std::string& value, bool)
{
    std::cout << "%%%%%%%%%%%%%%%%%%%%%%%" << std::endl;
    std::cout << "Using custom config file " << value << std::endl;
    config_file_override = value;
    return true;
}

bool ZandreShellApp::on_css_option(const Glib::ustring&, const std::string& value, bool)
{
    std::cout << "Using custom css directory " << value << std::endl;
    css_dir_override = value;
    return true;
}

// Directories are watched rather than files, so a file that is replaced, or that does not exist
// yet, is still seen; entry.file names the file within the directory so that unrelated files are
// filtered out. The CSS directory is not added to watch_list, so its events are never filtered.
// Any earlier entries are discarded first.
void ZandreShellApp::arm_watches()
{
    watch_list.clear();

    const auto watch_config_dir = [this](const std::string& path, bool quiet) {
        WatchEntry entry;
        entry.dir = config_dir_of(path);
        entry.file = fs::path(path).filename().string();
        entry.mask = config_watch_mask;
        // The directory is created before watching because inotify_add_watch fails on a path that
        // does not exist.
        make_config_dir(entry.dir);
        entry.wd = add_inotify_watch(config_inotify_fd, entry.dir, entry.mask);
        // A failed entry is not kept, so no event can ever match that file.
        if (entry.wd < 0) {
            if (!quiet)
                std::cerr << "zd-shell: cannot watch config dir \"" << entry.dir << "\"\n";
            return;
        }
        watch_list.push_back(entry);
    };
    // If the INI and the JSON file share a directory, inotify returns the same descriptor for the
    // second watch, and both entries then carry one wd that the handler matches by file name.
    watch_config_dir(get_config_file(), false);
    // The JSON watch is optional: a path that throws or comes back empty is skipped silently.
    try {
        const std::string json_path = json_config_path();
        if (!json_path.empty())
            watch_config_dir(json_path, true);
    } catch (...) {
    }
    try {
        add_inotify_watch(css_inotify_fd, get_css_dir(), css_watch_mask);
    } catch (...) {
    }

    // IO_HUP is included so a hang-up on the descriptor still reaches the handler.
    const auto conditions = Glib::IOCondition::IO_IN | Glib::IOCondition::IO_HUP;
    if (config_inotify_fd >= 0)
        config_io = Glib::signal_io().connect(
            sigc::mem_fun(*this, &ZandreShellApp::handle_config_inotify_event), config_inotify_fd,
            conditions);
    if (css_inotify_fd >= 0)
        css_io = Glib::signal_io().connect(
            sigc::mem_fun(*this, &ZandreShellApp::handle_css_inotify_event), css_inotify_fd,
            conditions);
}

// Every entry with the dropped wd is re-watched, which is why the loop continues instead of
// breaking. An entry whose re-watch fails keeps its old wd, so no event will match it again.
void ZandreShellApp::rearm_watch(int wd)
{
    for (auto& entry : watch_list) {
        if (entry.wd != wd)
            continue;
        make_config_dir(entry.dir);
        const int new_wd = add_inotify_watch(config_inotify_fd, entry.dir, entry.mask);
        if (new_wd < 0) {
            std::cerr << "zd-shell: cannot re-watch config dir \"" << entry.dir
                      << "\" — the panel stops reloading it\n";
            continue;
        }
        entry.wd = new_wd;
        gate_log("config_reload", "re-armed watch on " + entry.dir);
    }
}

// The return value true keeps the I/O source connected. One read takes as many whole records as
// fit in the buffer, and any number of matching events in that read leads to at most one scheduled
// reload.
bool ZandreShellApp::handle_config_inotify_event(Glib::IOCondition)
{
    const ssize_t got = read(config_inotify_fd, inotify_read_buffer, sizeof inotify_read_buffer);
    // On a non-blocking descriptor a read with nothing queued returns -1, so both -1 and 0 simply
    // wait for the next wakeup.
    if (got <= 0)
        return true;

    bool reload = false;
    const std::size_t length = static_cast<std::size_t>(got);
    std::size_t offset = 0;
    while (offset + sizeof(inotify_event) <= length) {
        inotify_event event;
        // The header is copied out, not cast in place, because a record can start at an offset
        // that is not aligned for inotify_event.
        std::memcpy(&event, inotify_read_buffer + offset, sizeof event);
        // A record is the header plus len name bytes, where len includes NUL padding. With a
        // 16-byte header and len 16, the record is 32 bytes.
        const std::size_t record = sizeof(inotify_event) + event.len;
        // A record cut off at the end of the buffer stops the parse instead of reading past the
        // end.
        if (offset + record > length)
            break;
        std::string name;
        if (event.len > 0) {
            const char *start = inotify_read_buffer + offset + sizeof(inotify_event);
            // strnlen drops the NUL padding, so "zd-shell.ini" with padding compares equal to the
            // stored name.
            name.assign(start, strnlen(start, event.len));
        }
        bool matched = false;
        // Events without a name, such as IN_IGNORED or an overflow with wd -1, never match a file;
        // they reach a reload only through event_needs_reload.
        if (!name.empty())
            for (const auto& entry : watch_list)
                if (entry.wd == event.wd && (entry.file.empty() || entry.file == name))
                    matched = true;
        if (is_ignored_event(event.mask))
            rearm_watch(event.wd);
        if (event_needs_reload(event.mask, matched))
            reload = true;
        offset += record;
    }
    if (reload)
        schedule_reload_config();
    return true;
}

// The queued events are drained without being parsed, so any change in the CSS directory schedules
// a CSS reload.
bool ZandreShellApp::handle_css_inotify_event(Glib::IOCondition)
{
    [[maybe_unused]] const ssize_t got =
        read(css_inotify_fd, inotify_read_buffer, sizeof inotify_read_buffer);
    schedule_reload(false, true);
    return true;
}

void ZandreShellApp::schedule_reload_config()
{
    schedule_reload(true, false);
    gate_log("config_reload", "scheduled in " + std::to_string(reload_delay_ms) + "ms");
}

// This is a debounce. The flags are OR-ed so an earlier request of either kind is never lost.
// Reconnecting the timer restarts the delay, so a burst of events runs one reload reload_delay_ms
// after the last event. The callback returns false, so it fires only once.
void ZandreShellApp::schedule_reload(bool config_changed, bool css_changed)
{
    pending_config_reload = pending_config_reload || config_changed;
    pending_css_reload = pending_css_reload || css_changed;
    reload_timer.disconnect();
    reload_timer = Glib::signal_timeout().connect(
        [this] {
            run_pending_reloads();
            return false;
        },
        reload_delay_ms);
}

void ZandreShellApp::run_pending_reloads()
{
    // The flags are copied and cleared before any reload runs, so a change that arrives during the
    // reload schedules a fresh run.
    const bool config_pending = pending_config_reload;
    const bool css_pending = pending_css_reload;
    pending_config_reload = pending_css_reload = false;
    // config_reload calls css_reload when css_path changed, which raises the count. For example,
    // if both kinds are pending and the count goes from 3 to 4, the second CSS reload is skipped.
    const unsigned css_reloads_before = css_reload_count;
    if (config_pending)
        config_reload();
    // A configuration reload that already swapped the CSS covers the CSS
    // change too.
    if (css_pending && css_reload_count == css_reloads_before)
        css_reload();
}

// JSON settings are applied on top of whatever the INI load left in config. Any exception is
// caught, so the INI values stay in effect.
void ZandreShellApp::overlay_json_settings()
{
    try {
        JsonLoadResult loaded = load_json_config_with_recovery(json_config_path());
        if (loaded.ok) {
            std::vector<std::string> warnings;
            apply_json_overrides(loaded.document, config, &warnings);
            for (const auto& warning : warnings)
                std::cerr << "zd-shell: config_reload warn: " << warning << "\n";
            if (gate_debug_enabled())
                for (const auto& warning : loaded.report.warnings)
                    std::cerr << "zd-shell:json soft: " << warning << "\n";
            // A line is written only when the JSON came from a fallback (the last good copy or the
            // baseline) rather than the file itself.
            if (loaded.source == JsonSource::last_good || loaded.source == JsonSource::baseline) {
                std::cerr << "zd-shell: config_reload JSON source="
                          << (loaded.source == JsonSource::last_good ? "last-good" : "baseline");
                if (!loaded.quarantined_path.empty())
                    std::cerr << " quarantined=" << loaded.quarantined_path;
                std::cerr << "\n";
            }
        } else if ((loaded.source != JsonSource::none || loaded.left_in_place) &&
            !loaded.message.empty()) {
            std::cerr << "zd-shell: config_reload json: " << loaded.message << "\n";
        }
    } catch (const std::exception& e) {
        std::cerr << "zd-shell: json config apply failed: " << e.what() << "\n";
    }
}

std::string ZandreShellApp::read_panel_css_path()
{
    auto option = std::dynamic_pointer_cast<wf::config::option_t<std::string>>(
        config.get_option("panel/css_path"));
    // The result is empty when the option is missing or does not hold a string, because the
    // dynamic_pointer_cast then gives null.
    return option ? option->get_value() : std::string();
}

// The order is fixed: INI options, then the JSON overlay, then on_config_reloaded, then the CSS
// check. The CSS check compares the option against css_path, the theme last actually swapped in.
void ZandreShellApp::config_reload()
{
    // This guards against a nested call, for example one made from on_config_reloaded.
    if (config_reload_busy) {
        gate_log("config_reload", "already busy — skip nested");
        return;
    }
    config_reload_busy = true;
    try {
        const std::string file = get_config_file();
        gate_log("config_reload", "begin file=" + file);
        const std::string old_css_path = css_path;
        // A missing file leaves the options as they are, as wf-config's own
        // file loading does; a FIFO or folder there is never opened by it.
        std::error_code missing;
        std::string read_error;
        // The error_code overload of exists cannot throw, and a missing file skips the INI load
        // altogether.
        if (fs::exists(file, missing) && !load_user_ini_options(config, file, read_error))
            std::cerr << "zd-shell:config_reload: cannot read \"" << file << "\": " << read_error
                      << "\n";
        overlay_json_settings();
        on_config_reloaded();
        const std::string new_css_path = read_panel_css_path();
        if (new_css_path == old_css_path) {
            gate_log("config_reload", "css_path unchanged — skip CSS reload");
        } else {
            gate_log("config_reload", "css_path changed \"" + old_css_path + "\" → \"" +
                                          new_css_path + "\" — reload CSS");
            css_reload();
        }
    } catch (const std::exception& e) {
        std::cerr << "zd-shell:config_reload: exception: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "zd-shell:config_reload: unknown exception\n";
    }
    // The flag is reset after both catch blocks, so an exception cannot leave later reloads
    // blocked.
    config_reload_busy = false;
    gate_log("config_reload", "end");
}

// Nothing is applied to the display here; a valid file only joins staged_css. An empty path counts
// as success and stages nothing.
bool ZandreShellApp::stage_css_file(const std::string& path, int priority)
{
    if (path.empty())
        return true;
    const GateResult verdict = validate_theme_css(path);
    if (!verdict.ok) {
        std::cerr << "zd-shell:css_reload: skip invalid \"" << path << "\" — "
                  << gate_summary(verdict) << "\n";
        return false;
    }
    auto provider = load_css_from_path(path);
    if (!provider) {
        std::cerr << "zd-shell:css_reload: load failed \"" << path << "\" — keep previous styles\n";
        return false;
    }
    staged_css.push_back({provider, priority});
    gate_log("css_reload", "staged " + path + " prio=" + std::to_string(priority));
    return true;
}

// Every provider is built first and the display is only touched once the base sheet has staged, so
// a failure before the swap keeps the current styles.
void ZandreShellApp::css_reload()
{
    if (css_reload_busy) {
        gate_log("css_reload", "reentrant call ignored");
        return;
    }
    css_reload_busy = true;
    // The count goes up even when the reload returns early, because run_pending_reloads only needs
    // to know that an attempt was made.
    ++css_reload_count;
    try {
        auto display = Gdk::Display::get_default();
        if (!display) {
            std::cerr << "zd-shell:css_reload: no Gdk display — skip\n";
            // Set by hand here because this return skips the reset at the end of the function.
            css_reload_busy = false;
            return;
        }
        staged_css.clear();
        // The base sheet from data_dir is required; without it the swap is abandoned.
        if (!stage_css_file(data_dir + "/css/default.css", base_css_priority)) {
            std::cerr << "zd-shell:css_reload: default.css failed — abort swap (keeping old "
                         "providers)\n";
            staged_css.clear();
            css_reload_busy = false;
            return;
        }
        try {
            // The user sheets in the CSS directory are staged one by one at user priority, and a
            // file that fails is skipped without affecting the others.
            for (const auto& entry : fs::directory_iterator(get_css_dir()))
                if (entry.path().extension() == ".css")
                    stage_css_file(entry.path().string(), user_css_priority);
        } catch (const std::exception& e) {
            std::cerr << "zd-shell:css_reload: css dir scan: " << e.what() << "\n";
        }
        const std::string theme_path = read_panel_css_path();
        // The theme named by panel/css_path is staged last, after the directory's sheets.
        if (!theme_path.empty() && !stage_css_file(theme_path, user_css_priority))
            std::cerr << "zd-shell:css_reload: custom theme invalid, applying base styles only "
                         "(not leaving panel unstyled)\n";

        for (const auto& provider : css_providers)
            Gtk::StyleContext::remove_provider_for_display(display, provider);
        css_providers.clear();
        for (const auto& staged : staged_css) {
            Gtk::StyleContext::add_provider_for_display(display, staged.provider,
                                                        staged.priority);
            css_providers.push_back(staged.provider);
        }
        staged_css.clear();
        // css_path records the option value even when the theme failed to stage, so config_reload
        // will not retry the same path until it changes.
        css_path = theme_path;
        gate_log("css_reload", "swap complete providers=" + std::to_string(css_providers.size()) +
                                   " css_path=\"" + css_path + "\"");
    } catch (const std::exception& e) {
        std::cerr << "zd-shell:css_reload: exception: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "zd-shell:css_reload: unknown exception\n";
    }
    // Clears anything left staged if an exception ended the swap part way through.
    staged_css.clear();
    css_reload_busy = false;
}

void ZandreShellApp::remove_css_providers()
{
    if (auto display = Gdk::Display::get_default())
        for (const auto& provider : css_providers)
            Gtk::StyleContext::remove_provider_for_display(display, provider);
    // The list is cleared even when there is no display to remove the providers from.
    css_providers.clear();
}

// Adds one provider on top of the current ones without removing any. Because it is recorded in
// css_providers, the next swap or remove_css_providers removes it as well.
void ZandreShellApp::load_custom_css_path(const std::string& path, int priority)
{
    auto display = Gdk::Display::get_default();
    if (!display || path.empty())
        return;
    const GateResult verdict = validate_theme_css(path);
    if (!verdict.ok) {
        std::cerr << "zd-shell: ignoring css_path \"" << path << "\" — " << gate_summary(verdict)
                  << "\n";
        return;
    }
    if (auto provider = load_css_from_path(path)) {
        Gtk::StyleContext::add_provider_for_display(display, provider, priority);
        css_providers.push_back(provider);
    } else {
        std::cerr << "zd-shell: ignoring css_path \"" << path
                  << "\" (not loaded); keeping prior styles\n";
    }
}

}  // namespace zd_shell
