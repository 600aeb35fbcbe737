#include "settings/session/lock_settings.hpp"

#include "settings/session/private_file.hpp"
#include "shell/storage/config_store.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/settings_paths.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace zd_settings {

namespace {

constexpr const char* lock_section = "lock";
// swayidle keeps timeouts in milliseconds in an int.
constexpr long long max_idle_seconds = 2147483;
constexpr int fallback_saver_min = 10;

const char* bool_text(bool value)
{
    return value ? "true" : "false";
}

std::string config_home()
{
    std::string home = env_or_default("HOME", "");
    if (home.empty())
        home = password_home_dir();
    return env_or_default("XDG_CONFIG_HOME", home.empty() ? "" : home + "/.config");
}

std::string in_folder(const std::string& folder, const std::string& name)
{
    return folder.empty() ? std::string() : folder + name;
}

std::string effective_style(const LockSettings& settings, const std::string& theme_style)
{
    return settings.saver == "theme" ? theme_style : settings.saver;
}

bool set_save_error(std::string* error, const std::string& path)
{
    if (error)
        *error = "Couldn't save " + (path.empty() ? std::string("(no home folder)") : path) + ".";
    return false;
}

}  // namespace

LockPaths lock_settings_paths()
{
    const std::string home = config_home();
    LockPaths paths;
    paths.lock_ini = in_folder(home, "/zd-shell/lock.ini");
    paths.swayidle_config = in_folder(home, "/swayidle/config");
    paths.compositor_ini = env_or_default("ZANDRE_CONFIG_FILE", in_folder(home, "/zandre.ini"));
    paths.shell_ini = env_or_default("ZD_SHELL_CONFIG_FILE", in_folder(home, "/zd-shell.ini"));
    return paths;
}

LockSettings load_lock_settings(const std::string& path)
{
    LockSettings s;
    std::error_code ec;
    if (path.empty() || !fs::exists(fs::status(path, ec)))
        return s;

    s.saver_after_min = ini_get_int(path, lock_section, "saver_after_min", s.saver_after_min);
    s.screen_off_min = ini_get_int(path, lock_section, "screen_off_min", s.screen_off_min);
    s.lock_delay_min = ini_get_int(path, lock_section, "lock_delay_min", s.lock_delay_min);
    s.use_pin = ini_get_bool(path, lock_section, "use_pin", s.use_pin);
    if (std::string saver = ini_get(path, lock_section, "saver"); !saver.empty())
        s.saver = saver;
    s.lock_on_lid = ini_get_bool(path, lock_section, "lock_on_lid", s.lock_on_lid);
    s.show_clock = ini_get_bool(path, lock_section, "show_clock", s.show_clock);
    if (std::string wallpaper = ini_get(path, lock_section, "wallpaper");
        wallpaper == "desktop" || wallpaper == "theme")
        s.wallpaper = wallpaper;

    s.saver_after_min = std::max(s.saver_after_min, 0);
    s.screen_off_min = std::max(s.screen_off_min, 0);
    s.lock_delay_min = std::max(s.lock_delay_min, -1);
    return s;
}

std::string shell_single_quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

long long idle_seconds(long long minutes)
{
    return std::clamp(minutes * 60, 0LL, max_idle_seconds);
}

std::string swayidle_config_text(const LockSettings& settings, const std::string& theme_style)
{
    std::string style = effective_style(settings, theme_style);
    if (style.empty())
        style = "starfield";
    const bool saver = settings.saver_after_min >= 1 && style != "cube";
    const bool locker = settings.lock_delay_min >= 0 && (settings.saver_after_min == 0 || style == "cube");

    std::string line;
    if (saver) {
        std::string command = "zd-saver --style " + shell_single_quote(style);
        if (settings.lock_delay_min >= 0)
            command += " --lock-after " + std::to_string(idle_seconds(settings.lock_delay_min));
        line = "timeout " + std::to_string(idle_seconds(settings.saver_after_min)) + " " +
            shell_single_quote(command);
    } else if (locker) {
        const long long before = settings.saver_after_min > 0 ? settings.saver_after_min
                                                              : fallback_saver_min;
        line = "timeout " + std::to_string(idle_seconds(before + settings.lock_delay_min)) + " " +
            shell_single_quote("pgrep -U \"$(id -u)\" -x zd-locker || zd-locker");
    } else {
        return {};
    }

    return "# Written by zd-settings (Screen Saver & Lock Screen). Edits are replaced.\n"
           "# No suspend: nothing here sleeps or powers off the machine.\n" + line + "\n";
}

bool write_lock_ini(const LockPaths& paths, const LockSettings& s)
{
    const std::string text =
        "# Screen Saver & Lock Screen (zd-settings). Private to you (0600).\n"
        "[lock]\n"
        "saver_after_min = " + std::to_string(s.saver_after_min) + "\n"
        "screen_off_min = " + std::to_string(s.screen_off_min) + "\n"
        "lock_delay_min = " + std::to_string(s.lock_delay_min) + "\n"
        "use_pin = " + bool_text(s.use_pin) + "\n"
        "saver = " + s.saver + "\n"
        "lock_on_lid = " + bool_text(s.lock_on_lid) + "\n"
        "show_clock = " + bool_text(s.show_clock) + "\n"
        "wallpaper = " + s.wallpaper + "\n";
    return write_private_file(paths.lock_ini, text);
}

bool save_lock_settings(const LockPaths& paths, const LockSettings& settings,
    const std::string& theme_style, std::string* error)
{
    if (!write_lock_ini(paths, settings))
        return set_save_error(error, paths.lock_ini);

    const std::string text = swayidle_config_text(settings, theme_style);
    if (!write_private_file(paths.swayidle_config, text))
        return set_save_error(error, paths.swayidle_config);

    const std::string style = effective_style(settings, theme_style);
    const std::string& compositor = paths.compositor_ini;
    if (compositor.empty() || !ensure_private_file(compositor))
        return set_save_error(error, compositor);

    const bool cube_saver = style == "cube" && settings.saver_after_min > 0;
    const std::map<std::string, std::string> idle = {
        {"screensaver_timeout",
            cube_saver ? std::to_string(idle_seconds(settings.saver_after_min)) : "-1"},
        {"dpms_timeout", settings.screen_off_min > 0
                ? std::to_string(idle_seconds(settings.screen_off_min)) : "-1"},
    };
    if (!ini_set_values(compositor, "idle", idle))
        return set_save_error(error, compositor);

    if (!text.empty()) {
        if (!ini_set_value(compositor, "autostart", "lock_idle",
                "swayidle -w -C " + shell_single_quote(paths.swayidle_config)))
            return set_save_error(error, compositor);
    } else {
        ini_remove_key(compositor, "autostart", "lock_idle");
    }
    make_file_private(compositor);

    const std::string& shell = paths.shell_ini;
    if (shell.empty() || !ensure_private_file(shell))
        return set_save_error(error, shell);
    const std::map<std::string, std::string> locker = {
        {"password_enable", "true"},
        {"pin_enable", bool_text(settings.use_pin)},
        {"clock_enable", bool_text(settings.show_clock)},
        {"background_image", bool_text(settings.wallpaper == "desktop")},
    };
    if (!ini_set_values(shell, "locker", locker))
        return set_save_error(error, shell);
    make_file_private(shell);
    return true;
}

}  // namespace zd_settings
