/*
 * Keeps the screen saver and lock choices in lock.ini and derives the other files from them.
 * Loading applies defaults and normalisation. Saving normalises again, takes the user file edit
 * lock, and writes lock.ini, a swayidle configuration, the compositor's idle and autostart keys
 * and the shell's locker keys in turn. swayidle_config_text turns the choices into at most one
 * shell-quoted timeout line. The parsing helpers read such a line back so that a generated file at
 * the user's own swayidle location can be recognised and removed. is_our_swayidle and
 * end_our_swayidles find swayidle processes started with these files, so that a caller can stop
 * them before starting a new one with swayidle_start_command.
 */
#include "settings/session/lock_settings.hpp"

#include "settings/session/private_file.hpp"
#include "settings/session/user_processes.hpp"
#include "shell/storage/config_store.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/safe_write.hpp"
#include "shell/storage/settings_paths.hpp"
#include "shell/storage/text.hpp"
#include "shell/storage/unique_fd.hpp"
#include "shell/storage/user_file_edit_lock.hpp"
#include "shell/saver-styles/saver_style.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string_view>

namespace fs = std::filesystem;

namespace zd_settings {

namespace {

constexpr const char* lock_section = "lock";
// swayidle keeps timeouts in milliseconds in an int.
constexpr long long max_idle_seconds = 2147483;
// This is the saver time assumed when the saver is "never" but the lock still needs a timeout.
constexpr int fallback_saver_min = 10;
// The same text is used to recognise earlier generated files, so files written with any other
// header are never treated as ours.
constexpr const char* swayidle_header =
    "# Written by zd-settings (Screen Saver & Lock Screen). Edits are replaced.\n"
    "# No suspend: nothing here sleeps or powers off the machine.\n";
// pgrep -x matches the exact name among the user's processes, so a second locker starts only when
// none is running.
constexpr const char* locker_command = "pgrep -U \"$(id -u)\" -x zd-locker || zd-locker";

const char* bool_text(bool value)
{
    return value ? "true" : "false";
}

std::string config_home()
{
    // With no home found and XDG_CONFIG_HOME unset, the result is "" and every derived path is
    // empty.
    const std::string home = settings_home_dir().value_or("");
    return env_or_default("XDG_CONFIG_HOME", home.empty() ? "" : home + "/.config");
}

std::string in_folder(const std::string& folder, const std::string& name)
{
    // An empty folder yields an empty path rather than one rooted at "/".
    return folder.empty() ? std::string() : folder + name;
}

std::string effective_style(const LockSettings& settings, const std::string& theme_style)
{
    return settings.saver == "theme" ? theme_style : settings.saver;
}

bool is_saver_style(const std::string& id)
{
    const auto& styles = zd_shell::saver_styles();
    return std::any_of(styles.begin(), styles.end(),
        [&](const zd_shell::SaverStyle& style) { return style.id == id; });
}

// Reads one word as shell_single_quote writes it, from `pos` on.
bool read_quoted_word(const std::string& text, std::size_t& pos, std::string& word)
{
    // The word must start with a quote at `pos`; otherwise nothing is read.
    if (pos >= text.size() || text[pos] != '\'')
        return false;
    // For example, with `'it'\''s'` the loop reads "it", sees `\''`, adds a quote, reads "s" and
    // stops. `word` is then "it's" and `pos` is just past the final quote.
    for (++pos;;) {
        const std::size_t close = text.find('\'', pos);
        if (close == std::string::npos)
            return false;
        word += text.substr(pos, close - pos);
        pos = close + 1;
        // Anything other than an escaped quote after the closing quote ends the word.
        if (text.compare(pos, 3, "\\''") != 0)
            return true;
        word += '\'';
        pos += 3;
    }
}

bool is_digits(std::string_view text)
{
    // An empty string is not digits, so "--lock-after " with no number is refused.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether `command` is a saver command that swayidle_config_text writes.
bool is_generated_saver_command(const std::string& command)
{
    // Only the two forms written at the saver command are accepted: the quoted style alone, or
    // followed by " --lock-after N".
    const std::string prefix = "zd-saver --style ";
    std::size_t pos = prefix.size();
    std::string style;
    if (command.compare(0, pos, prefix) != 0 || !read_quoted_word(command, pos, style))
        return false;
    const std::string_view rest = std::string_view(command).substr(pos);
    const std::string_view lock_after = " --lock-after ";
    return rest.empty() ||
        (rest.substr(0, lock_after.size()) == lock_after && is_digits(rest.substr(lock_after.size())));
}

// Whether `text` is a file that an older save generated at the user's place:
// our two comment lines and one timeout line of ours, nothing else.
bool is_generated_swayidle_text(const std::string& text)
{
    const std::string header = swayidle_header;
    const std::string prefix = "timeout ";
    // The text must be the header, exactly one line and a trailing newline.
    if (text.compare(0, header.size(), header) != 0 || text.empty() || text.back() != '\n')
        return false;
    // This strips the header and the final newline, leaving the single timeout line.
    const std::string line = text.substr(header.size(), text.size() - header.size() - 1);
    if (line.find('\n') != std::string::npos || line.compare(0, prefix.size(), prefix) != 0)
        return false;
    // The seconds field must be all digits, then one space, then the quoted command, which must
    // end the line.
    const std::size_t space = line.find(' ', prefix.size());
    if (space == std::string::npos ||
        !is_digits(std::string_view(line).substr(prefix.size(), space - prefix.size())))
        return false;
    std::size_t pos = space + 1;
    std::string command;
    return read_quoted_word(line, pos, command) && pos == line.size() &&
        (command == locker_command || is_generated_saver_command(command));
}

// Removes the user's swayidle file when it is one we generated there: a
// regular file of ours, never through a link, unchanged since.
void retire_generated_swayidle_config(const std::string& path)
{
    if (path.empty())
        return;
    constexpr off_t largest_generated = 4096;
    // O_NOFOLLOW makes a symlink fail to open, and O_NONBLOCK keeps a FIFO at the path from
    // blocking the open.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    // Only a regular file owned by the effective user, of at most 4096 bytes, is considered.
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid() || st.st_size > largest_generated)
        return;
    // Reading one byte more than fstat reported exposes a file that grew since; any count other
    // than st_size gives up.
    std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
    const ssize_t got = ::read(fd.get(), text.data(), text.size());
    if (got != st.st_size)
        return;
    text.resize(static_cast<std::size_t>(got));
    struct stat named {};
    // The lstat identity check makes sure the path still names the file that was read before it is
    // removed.
    if (is_generated_swayidle_text(text) && ::lstat(path.c_str(), &named) == 0 &&
        named.st_dev == st.st_dev && named.st_ino == st.st_ino)
        remove_file_entry(path);
}

// "Couldn't save PATH: REASON." ("Couldn't save PATH." without a reason).
bool set_save_error(std::string* error, const std::string& path, const std::string& reason = {})
{
    // For example, this gives "Couldn't save /home/u/.config/zd-shell/lock.ini: Permission
    // denied." It always returns false, so callers can return its result directly.
    if (error)
        *error = "Couldn't save " + (path.empty() ? std::string("(no home folder)") : path) +
            (reason.empty() ? "." : ": " + without_period(reason) + ".");
    return false;
}

}  // namespace

LockPaths lock_settings_paths()
{
    const std::string home = config_home();
    LockPaths paths;
    paths.lock_ini = in_folder(home, "/zd-shell/lock.ini");
    paths.swayidle_config = in_folder(home, "/zd-shell/swayidle.conf");
    paths.user_swayidle_config = in_folder(home, "/swayidle/config");
    // The two environment variables win even when no home was found.
    paths.compositor_ini = env_or_default("ZANDRE_CONFIG_FILE", in_folder(home, "/zandre.ini"));
    paths.shell_ini = env_or_default("ZD_SHELL_CONFIG_FILE", in_folder(home, "/zd-shell.ini"));
    return paths;
}

LockSettings load_lock_settings(const std::string& path)
{
    LockSettings s;
    std::error_code ec;
    // A missing file or no home gives the defaults. status() with an error code reports trouble as
    // "not existing" instead of throwing.
    if (path.empty() || !fs::exists(fs::status(path, ec)))
        return s;

    // Each key falls back to its own default, so one bad key does not reset the others.
    s.saver_after_min = ini_get_int(path, lock_section, "saver_after_min", s.saver_after_min);
    s.screen_off_min = ini_get_int(path, lock_section, "screen_off_min", s.screen_off_min);
    s.lock_delay_min = ini_get_int(path, lock_section, "lock_delay_min", s.lock_delay_min);
    s.use_pin = ini_get_bool(path, lock_section, "use_pin", s.use_pin);
    if (std::string saver = ini_get(path, lock_section, "saver"); !saver.empty())
        s.saver = saver;
    s.lock_on_lid = ini_get_bool(path, lock_section, "lock_on_lid", s.lock_on_lid);
    s.show_clock = ini_get_bool(path, lock_section, "show_clock", s.show_clock);
    // The wallpaper is read as it stands; normalisation turns anything but "desktop" into "theme".
    s.wallpaper = ini_get(path, lock_section, "wallpaper");
    return normalised_lock_settings(std::move(s));
}

LockSettings normalised_lock_settings(LockSettings s)
{
    // Negative minutes become 0 (never), and a lock delay below -1 becomes -1; for example, -5
    // becomes -1. Large values are capped later by idle_seconds.
    s.saver_after_min = std::max(s.saver_after_min, 0);
    s.screen_off_min = std::max(s.screen_off_min, 0);
    s.lock_delay_min = std::max(s.lock_delay_min, -1);
    if (s.saver != "theme" && !is_saver_style(s.saver))
        s.saver = "theme";
    if (s.wallpaper != "desktop")
        s.wallpaper = "theme";
    return s;
}

std::string shell_single_quote(const std::string& text)
{
    // For example, it's becomes 'it'\''s'.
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
    // For example, 5 gives 300, 100000 gives 6000000 which is capped to 2147483, and a negative
    // value gives 0.
    return std::clamp(minutes * 60, 0LL, max_idle_seconds);
}

std::string swayidle_config_text(const LockSettings& settings, const std::string& theme_style)
{
    std::string style = effective_style(settings, theme_style);
    // An empty theme style falls back to "starfield".
    if (style.empty())
        style = "starfield";
    // The cube saver is not run by swayidle; the compositor's screensaver_timeout starts it, as
    // set in save_lock_settings.
    const bool saver = settings.saver_after_min >= 1 && style != "cube";
    // A locker-only line is written when swayidle runs no saver (saver "never", or cube) and
    // locking is not "never".
    const bool locker = settings.lock_delay_min >= 0 && (settings.saver_after_min == 0 || style == "cube");

    std::string line;
    if (saver) {
        // The style is quoted inside the command, and the whole command is quoted again. With 10
        // minutes, delay 5 and starfield, the line is timeout 600 'zd-saver --style
        // '\''starfield'\'' --lock-after 300'.
        std::string command = "zd-saver --style " + shell_single_quote(style);
        if (settings.lock_delay_min >= 0)
            command += " --lock-after " + std::to_string(idle_seconds(settings.lock_delay_min));
        line = "timeout " + std::to_string(idle_seconds(settings.saver_after_min)) + " " +
            shell_single_quote(command);
    } else if (locker) {
        // The lock delay counts from when the saver would start. With the saver at "never" and a
        // delay of 5, this gives idle_seconds(15) = 900. With cube at 10 and a delay of 1, it
        // gives 660.
        const long long before = settings.saver_after_min > 0 ? settings.saver_after_min
                                                              : fallback_saver_min;
        line = "timeout " + std::to_string(idle_seconds(before + settings.lock_delay_min)) + " " +
            shell_single_quote(locker_command);
    } else {
        // With saver "never" and lock "never", the text is "", which leaves an empty swayidle
        // file.
        return {};
    }

    return swayidle_header + line + "\n";
}

bool write_lock_ini(const LockPaths& paths, const LockSettings& settings, std::string* error)
{
    // Normalising here makes the file read back as the same settings.
    const LockSettings s = normalised_lock_settings(settings);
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
    return write_private_file(paths.lock_ini, text, error);
}

bool save_lock_settings(const LockPaths& paths, const LockSettings& given,
    const std::string& theme_style, std::string* error)
{
    const LockSettings settings = normalised_lock_settings(given);
    // One hold over every file of the save: without the lock nothing is written.
    const auto edit_lock = lock_user_file_edits();
    if (!edit_lock.failure().empty()) {
        if (error)
            *error = edit_lock.failure();
        return false;
    }
    std::string why;
    if (!write_lock_ini(paths, settings, &why))
        return set_save_error(error, paths.lock_ini, why);

    const std::string text = swayidle_config_text(settings, theme_style);
    // An empty text is still written, so the old line is cleared; swayidle_start_command treats an
    // empty file as nothing to run.
    if (!write_private_file(paths.swayidle_config, text, &why))
        return set_save_error(error, paths.swayidle_config, why);

    const std::string style = effective_style(settings, theme_style);
    const std::string& compositor = paths.compositor_ini;
    // An empty path yields "Couldn't save (no home folder)."
    if (compositor.empty() || !ensure_private_file(compositor, &why))
        return set_save_error(error, compositor, why);

    // -1 turns a compositor timeout off. For example, screen_off_min 30 gives dpms_timeout 1800.
    const bool cube_saver = style == "cube" && settings.saver_after_min > 0;
    const std::map<std::string, std::string> idle = {
        {"screensaver_timeout",
            cube_saver ? std::to_string(idle_seconds(settings.saver_after_min)) : "-1"},
        {"dpms_timeout", settings.screen_off_min > 0
                ? std::to_string(idle_seconds(settings.screen_off_min)) : "-1"},
    };
    if (!ini_set_values(compositor, "idle", idle, &why))
        return set_save_error(error, compositor, why);

    // The compositor autostarts swayidle with our file only when there is a line to run; otherwise
    // the key is removed.
    if (!text.empty()) {
        if (!ini_set_value(compositor, "autostart", "lock_idle",
                "swayidle -w -C " + shell_single_quote(paths.swayidle_config), &why))
            return set_save_error(error, compositor, why);
    } else {
        ini_remove_key(compositor, "autostart", "lock_idle");
    }
    make_file_private(compositor);
    // This runs only after the compositor points at our own file, so a generated file at the
    // user's place is no longer needed.
    retire_generated_swayidle_config(paths.user_swayidle_config);

    const std::string& shell = paths.shell_ini;
    if (shell.empty() || !ensure_private_file(shell, &why))
        return set_save_error(error, shell, why);
    // password_enable is always true, so the password keeps working when a PIN is enabled.
    const std::map<std::string, std::string> locker = {
        {"password_enable", "true"},
        {"pin_enable", bool_text(settings.use_pin)},
        {"clock_enable", bool_text(settings.show_clock)},
        {"background_image", bool_text(settings.wallpaper == "desktop")},
    };
    if (!ini_set_values(shell, "locker", locker, &why))
        return set_save_error(error, shell, why);
    make_file_private(shell);
    return true;
}

bool is_our_swayidle(const LockPaths& paths, const std::vector<std::string>& arguments)
{
    // The arguments must be exactly program, -w, -C and one path, the form that
    // swayidle_start_command and the autostart key produce.
    if (arguments.size() != 4 || arguments[1] != "-w" || arguments[2] != "-C")
        return false;
    const std::string& program = arguments[0];
    // The program may be the bare name or any path ending in /swayidle.
    if (program != "swayidle" && !program.ends_with("/swayidle"))
        return false;
    const std::string& config = arguments[3];
    if (config.empty())
        return false;
    if (config == paths.swayidle_config)
        return true;
    // One still running the generated file a save removed from the user's
    // place; while the user has a file there, it is theirs.
    struct stat st {};
    // It counts only while nothing exists at the user's path; errno must be ENOENT, not some other
    // lstat failure.
    return !paths.user_swayidle_config.empty() && config == paths.user_swayidle_config &&
        ::lstat(config.c_str(), &st) != 0 && errno == ENOENT;
}

void end_our_swayidles(const LockPaths& paths, uid_t uid)
{
    // Each matching process gets SIGTERM; results of kill are not checked.
    for (const UserProcess& process : processes_of_user(uid))
        if (is_our_swayidle(paths, process.arguments))
            ::kill(process.pid, SIGTERM);
}

std::vector<std::string> swayidle_start_command(const LockPaths& paths)
{
    struct stat st {};
    // A missing file or an empty one (nothing to run) yields no command.
    if (::stat(paths.swayidle_config.c_str(), &st) != 0 || st.st_size == 0)
        return {};
    return {"swayidle", "-w", "-C", paths.swayidle_config};
}

}  // namespace zd_settings
