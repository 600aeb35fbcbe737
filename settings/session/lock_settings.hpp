#pragma once

// The screen saver and lock choices kept in lock.ini, and the files derived
// from them: the swayidle configuration, the compositor's idle and autostart
// keys and the locker's keys in the shell INI. Stateless; any thread, one
// save at a time.

#include <string>

namespace zd_settings {

struct LockSettings {
    int saver_after_min = 10;   // 0: never
    int screen_off_min = 30;    // 0: never
    int lock_delay_min = 0;     // after the saver starts; -1: never lock
    bool use_pin = false;
    std::string saver = "theme";  // a saver style id, or "theme"
    bool lock_on_lid = true;      // kept in lock.ini only
    bool show_clock = true;
    std::string wallpaper = "theme";  // "theme" or "desktop"
};

// Empty paths mean that no home folder could be found.
struct LockPaths {
    std::string lock_ini;
    std::string swayidle_config;
    std::string compositor_ini;
    std::string shell_ini;
};

// XDG_CONFIG_HOME, HOME or the password database's home decide the folder;
// ZANDRE_CONFIG_FILE and ZD_SHELL_CONFIG_FILE move the two INI files.
LockPaths lock_settings_paths();

// Defaults for a missing or unreadable file; out-of-range values are clamped.
LockSettings load_lock_settings(const std::string& path);

// `text` in single quotes for sh, each quote inside written as '\''.
std::string shell_single_quote(const std::string& text);

// Minutes as idle seconds, capped at what swayidle accepts.
long long idle_seconds(long long minutes);

// The swayidle configuration; "" when nothing is to run.
std::string swayidle_config_text(const LockSettings& settings, const std::string& theme_style);

bool write_lock_ini(const LockPaths& paths, const LockSettings& settings);

// Writes lock.ini, the swayidle configuration, the compositor keys and the
// locker keys in that order; stops at the first failure with "Couldn't save
// PATH." in `error` (may be null), leaving the earlier files written.
bool save_lock_settings(const LockPaths& paths, const LockSettings& settings,
    const std::string& theme_style, std::string* error = nullptr);

}  // namespace zd_settings
