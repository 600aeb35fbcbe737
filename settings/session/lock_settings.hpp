#pragma once

// The screen saver and lock choices kept in lock.ini, and the files derived
// from them: the swayidle configuration, the compositor's idle and autostart
// keys and the locker's keys in the shell INI. Stateless; any thread, one
// save at a time.

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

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
    std::string swayidle_config;  // ours, beside lock.ini
    std::string compositor_ini;
    std::string shell_ini;
    // The file swayidle reads by default: the user's own, never written.
    // Only one that an older save generated there and nobody edited since
    // is removed.
    std::string user_swayidle_config;
};

// XDG_CONFIG_HOME, HOME or the password database's home decide the folder;
// ZANDRE_CONFIG_FILE and ZD_SHELL_CONFIG_FILE move the two INI files.
LockPaths lock_settings_paths();

// Defaults for a missing or unreadable file; out-of-range values are clamped,
// a saver that is no known style and an unknown wallpaper become "theme".
LockSettings load_lock_settings(const std::string& path);

// `settings` with the rules of loading applied, so that what is saved reads
// back the same.
LockSettings normalised_lock_settings(LockSettings settings);

// `text` in single quotes for sh, each quote inside written as '\''.
std::string shell_single_quote(const std::string& text);

// Minutes as idle seconds, capped at what swayidle accepts.
long long idle_seconds(long long minutes);

// The swayidle configuration; "" when nothing is to run.
std::string swayidle_config_text(const LockSettings& settings, const std::string& theme_style);

// Writes the normalised settings; why it could not goes to `error` (may be
// null).
bool write_lock_ini(const LockPaths& paths, const LockSettings& settings,
    std::string* error = nullptr);

// Writes lock.ini, the swayidle configuration, the compositor keys and the
// locker keys in that order, all from the normalised settings; stops at the
// first failure with "Couldn't save PATH: REASON." in `error` (may be null),
// leaving the earlier files written.
bool save_lock_settings(const LockPaths& paths, const LockSettings& settings,
    const std::string& theme_style, std::string* error = nullptr);

// Whether `arguments` (byte for byte, as the process was started) are those
// of a swayidle running `paths.swayidle_config`, or still running the
// generated file a save removed from the user's place (while nothing is
// there). A swayidle of the user's own, with any other arguments, is not.
bool is_our_swayidle(const LockPaths& paths, const std::vector<std::string>& arguments);

// Ends (SIGTERM) every swayidle of user `uid` that is ours by
// is_our_swayidle, and no other process.
void end_our_swayidles(const LockPaths& paths, uid_t uid = ::geteuid());

// The command that starts swayidle with `paths.swayidle_config`; none when
// that file is empty or missing.
std::vector<std::string> swayidle_start_command(const LockPaths& paths);

}  // namespace zd_settings
