#include "settings/appearance/theme_apply.hpp"

#include "settings/appearance/theme_apply_plan.hpp"
#include "settings/appearance/timed_command.hpp"
#include "shell/storage/file_transaction.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/json_settings_store.hpp"
#include "shell/storage/process_lock.hpp"
#include "shell/storage/safe_write.hpp"
#include "shell/storage/settings_document.hpp"
#include "shell/storage/settings_paths.hpp"
#include "shell/storage/shell_settings.hpp"
#include "shell/storage/text.hpp"
#include "shell/storage/user_file_edit_lock.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace fs = std::filesystem;

namespace zd_shell {

namespace {

constexpr const char *interface_schema = "org.gnome.desktop.interface";

// The waits of one apply or undo for its locks: together no longer than
// process_lock_wait(), and `waiting` told once, when the first lock another
// holder keeps sends it to wait.
class LockWaits
{
  public:
    explicit LockWaits(std::function<void()> waiting) :
        left_(process_lock_wait()), waiting_(std::move(waiting))
    {}

    // Takes `lock` (made from `args` and a limit) within what is left.
    template <typename Lock, typename... Args>
    void take(std::optional<Lock>& lock, const Args&... args)
    {
        lock.emplace(args..., std::chrono::milliseconds{0});
        if (!lock->busy() || left_ <= std::chrono::milliseconds{0})
            return;
        if (waiting_)
            std::exchange(waiting_, nullptr)();
        // A busy hold of the edit lock keeps its threads' half: let it go
        // before the wait.
        lock.reset();
        const auto start = std::chrono::steady_clock::now();
        lock.emplace(args..., left_);
        left_ -= std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
    }

  private:
    std::chrono::milliseconds left_;
    std::function<void()> waiting_;
};

// Held by an apply or an undo from the first look at the interface keys to
// the last one set, so that those of two processes take turns whole: the
// theme lock, or, where it is the edit lock's file (the configuration home
// is the home folder itself, or the keys are kept there), the edit lock for
// the whole span (a second lock of this process on that file would wait for
// the first).
class ThemeLock
{
  public:
    explicit ThemeLock(LockWaits& waits)
    {
        const std::string theme = settings_theme_lock_file();
        const std::string edits = settings_edit_lock_file();
        const std::string theme_folder = fs::path(theme).parent_path().string();
        const std::string edits_folder = fs::path(edits).parent_path().string();
        struct stat a, b;
        if (!theme.empty() && (theme == edits || (::stat(theme_folder.c_str(), &a) == 0 &&
            ::stat(edits_folder.c_str(), &b) == 0 && same_file(a, b))))
        {
            waits.take(edits_);
            failure_ = edits_->failure();
        } else
        {
            waits.take(folder_, theme);
            failure_ = folder_->failure();
        }
    }
    // Why it is not held; "" when it is.
    const std::string& failure() const
    {
        return failure_;
    }

  private:
    std::optional<ProcessLock> folder_;
    std::optional<UserFileEditLock> edits_;
    std::string failure_;
};

// The edit lock for the files of an apply or undo, within what the theme
// lock's wait left; "" when had, else why not.
std::string lock_files(LockWaits& waits, std::optional<UserFileEditLock>& edits)
{
    waits.take(edits);
    return edits->failure();
}

// alacritty colour files are a few kilobytes; anything larger is no theme.
constexpr std::size_t terminal_file_max_bytes = 1024 * 1024;

// Snapshot sections: what each edited key held before the apply, and the
// keys that did not exist, by the role of their file.
constexpr const char *before_prefix = "before:";
constexpr const char *absent_section = "absent";
constexpr const char *gsettings_section = "gsettings";
// A value that an INI line cannot hold as it stands (a line break, blanks at
// either end) is kept in hexadecimal under this prefix of its section.
constexpr const char *encoded_prefix = "hex:";

// The files an apply edits, named by role in the snapshot so that an undo
// writes to the same files.
struct ThemeFile
{
    std::string role;
    std::string path;
};

std::vector<ThemeFile> theme_files(const UserConfigPaths& paths)
{
    return {
        {"shell", paths.shell_ini},
        {"current", theme_current_path(paths)},
        {"compositor", paths.compositor_ini},
        {"gtk-3.0", gtk_settings_path(paths, "gtk-3.0")},
        {"gtk-4.0", gtk_settings_path(paths, "gtk-4.0")},
    };
}

// Every section a plan edits, whichever file holds it.
const std::vector<std::string>& plan_sections()
{
    static const std::vector<std::string> sections = {"panel", "background", "theme", "input",
        "Settings"};
    return sections;
}

std::string role_of(const std::vector<ThemeFile>& files, const std::string& path)
{
    for (const auto& file : files)
    {
        if (file.path == path)
            return file.role;
    }
    return {};
}

bool set_error(std::string *error, const std::string& text)
{
    if (error)
        *error = text;
    return false;
}

bool is_regular_file(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

// Why what is at `path` cannot be looked at (a folder on its way that
// cannot be searched); "" when it can, or when nothing is there.
std::string unreachable_reason(const std::string& path)
{
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) == 0 || errno == ENOENT || errno == ENOTDIR)
        return {};
    return std::strerror(errno);
}

using FileSections = std::map<std::string, std::map<std::string, std::map<std::string,
    std::string>>>;

bool stores_verbatim(const std::string& value)
{
    return ini_value_round_trips(value) && (value.empty() || !is_ascii_blank(value.back()));
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<std::string> hex_decoded(const std::string& hex)
{
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string value;
    for (std::size_t i = 0; i < hex.size(); i += 2)
    {
        const int high = hex_digit(hex[i]);
        const int low = hex_digit(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        value += static_cast<char>(high * 16 + low);
    }
    return value;
}

// The snapshot's entries of one section in file order, then its encoded
// ones decoded.
std::vector<IniEntry> snapshot_entries(const std::string& snapshot, const std::string& section)
{
    std::vector<IniEntry> entries = ini_section_entries(snapshot, section);
    for (const auto& [key, hex] : ini_section_entries(snapshot, encoded_prefix + section))
    {
        if (const auto value = hex_decoded(hex))
            entries.emplace_back(key, *value);
    }
    return entries;
}

std::string snapshot_value(const std::string& snapshot, const std::string& section,
    const std::string& key)
{
    for (const auto& [name, value] : snapshot_entries(snapshot, section))
    {
        if (name == key)
            return value;
    }
    return {};
}

// INI snapshot text in the order given. Every value is kept: one that a
// line cannot hold goes to the section's encoded twin.
class SnapshotText
{
  public:
    void add(const std::string& section, const std::string& key, const std::string& value)
    {
        if (stores_verbatim(value))
            lines_of(section).push_back(ini_format_line(key, value));
        else
            lines_of(encoded_prefix + section).push_back(ini_format_line(key, hex_encode(value)));
    }

    std::string text() const
    {
        std::string text;
        for (const auto& [section, lines] : sections_)
        {
            text += "[" + section + "]\n";
            for (const auto& line : lines)
                text += line + "\n";
        }
        return text;
    }

  private:
    std::vector<std::string>& lines_of(const std::string& section)
    {
        auto found = std::find_if(sections_.begin(), sections_.end(), [&] (const auto& entry)
        {
            return entry.first == section;
        });
        if (found == sections_.end())
            found = sections_.insert(sections_.end(), {section, {}});
        return found->second;
    }

    std::vector<std::pair<std::string, std::vector<std::string>>> sections_;
};

bool has_key(const std::string& path, const std::string& section, const std::string& key)
{
    const auto entries = ini_section_entries(path, section);
    return std::any_of(entries.begin(), entries.end(), [&] (const IniEntry& entry)
    {
        return entry.first == key;
    });
}

// "gsettings get" of every key the apply will set; a hanging or missing
// gsettings ends the capture.
std::vector<IniEntry> capture_interface_values(const std::vector<InterfaceCommand>& commands)
{
    std::vector<IniEntry> values;
    for (const auto& command : commands)
    {
        std::string output;
        const TimedCommandResult run = run_timed_command(
            {command[0], "get", command[2], command[3]}, interface_command_limit(), &output);
        if (!run.started || run.timed_out)
            break;
        output = trim_text(output);
        if (run.exit_status == 0 && !output.empty())
            values.emplace_back(command[3], output);
    }
    return values;
}

std::string build_snapshot(const UserConfigPaths& paths, const std::vector<ThemeFileEdit>& plan,
    const std::vector<IniEntry>& interface_values)
{
    const std::string gtk3 = gtk_settings_path(paths, "gtk-3.0");
    SnapshotText snapshot;
    snapshot.add("theme", "bundle", current_theme_id(paths));
    snapshot.add("panel", "css_path", configured_shell_value(paths, "panel", "css_path",
        ini_get(paths.shell_ini, "panel", "css_path")));
    snapshot.add("background", "image", configured_shell_value(paths, "background", "image",
        ini_get(paths.shell_ini, "background", "image")));
    snapshot.add("gtk", "theme", ini_get(gtk3, "Settings", "gtk-theme-name"));
    snapshot.add("gtk", "icon_theme", ini_get(gtk3, "Settings", "gtk-icon-theme-name"));
    snapshot.add("gtk", "cursor_theme", ini_get(paths.compositor_ini, "input", "cursor_theme"));
    snapshot.add("gtk", "cursor_size", ini_get(paths.compositor_ini, "input", "cursor_size"));

    const auto files = theme_files(paths);
    for (const auto& edit : plan)
    {
        const std::string place = role_of(files, edit.file) + "/" + edit.section;
        if (has_key(edit.file, edit.section, edit.key))
            snapshot.add(before_prefix + place, edit.key, ini_get(edit.file, edit.section, edit.key));
        else
            snapshot.add(absent_section, place + "/" + edit.key, "yes");
    }
    for (const auto& [key, value] : interface_values)
        snapshot.add(gsettings_section, key, value);
    return snapshot.text();
}

std::string not_written(const std::string& path, const std::string& why)
{
    return failure_at("could not write", path, why);
}

// Puts one file back as the snapshot recorded it: the keys it held get their
// old values, the keys it lacked are removed. What could not be written, or
// "".
std::string restore_file(const std::string& snapshot, const ThemeFile& file,
    const IniFileAccess& access)
{
    const auto absent = ini_section_entries(snapshot, absent_section);
    for (const auto& section : plan_sections())
    {
        const std::string place = file.role + "/" + section;
        std::map<std::string, std::string> values;
        for (const auto& [key, value] : snapshot_entries(snapshot, before_prefix + place))
            values[key] = value;
        std::string why;
        if (!ini_set_values(file.path, section, values, &why, &access))
            return not_written(file.path, why);

        const std::string prefix = place + "/";
        for (const auto& [name, value] : absent)
        {
            if (name.rfind(prefix, 0) == 0 &&
                !ini_remove_key(file.path, section, name.substr(prefix.size()), &why, &access))
            {
                return not_written(file.path, why);
            }
        }
    }
    return {};
}

// Best effort: a colour file that cannot be copied, or that no save may
// write, is not worth a failed apply.
void copy_terminal_colours(FileTransaction& files, const ThemeBundle& bundle,
    const UserConfigPaths& paths)
{
    const std::string target = terminal_colour_path(paths);
    if (!is_regular_file(bundle.terminal) || !user_file_refusal(target).empty())
        return;
    const auto content = read_user_file(bundle.terminal, nullptr, terminal_file_max_bytes);
    if (content)
        files.write(target, *content, nullptr);
}

// Every INI file an apply writes: the snapshot, then the plan's files.
std::vector<std::string> written_theme_files(const UserConfigPaths& paths,
    const std::vector<ThemeFileEdit>& plan)
{
    std::vector<std::string> files{theme_previous_path(paths)};
    for (const auto& edit : plan)
    {
        if (std::find(files.begin(), files.end(), edit.file) == files.end())
            files.push_back(edit.file);
    }
    return files;
}

// Every file an apply must be able to write, config.json with its last-good
// copy included.
std::vector<std::string> apply_files(const UserConfigPaths& paths,
    const std::vector<ThemeFileEdit>& plan)
{
    const std::string json_path = theme_json_path(paths);
    std::vector<std::string> files = written_theme_files(paths, plan);
    files.push_back(json_path);
    files.push_back(last_good_path(json_path));
    return files;
}

// Why the first of `files` may not be written, else "". The terminal colour
// file, written only at best, stops the apply only when it is something
// replacing it would destroy (a FIFO, a folder, a socket).
std::string first_refusal(const std::vector<std::string>& files, const std::string& terminal)
{
    for (const auto& file : files)
    {
        if (std::string refusal = user_file_refusal(file); !refusal.empty())
            return refusal;
    }
    struct stat st;
    if (!terminal.empty() && ::lstat(terminal.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISLNK(st.st_mode))
    {
        return terminal + " is not a regular file";
    }
    return {};
}

// The snapshot, the plan and config.json: what could not be written, or ""
// when all were.
std::string write_theme_files(FileTransaction& files, const UserConfigPaths& paths,
    const std::vector<ThemeFileEdit>& plan, const std::vector<ThemeJsonEdit>& json_edits,
    const std::vector<IniEntry>& interface_values)
{
    // The snapshot is written whole before anything else: an undo must
    // never restore values that were not captured.
    const std::string snapshot_path = theme_previous_path(paths);
    std::string why;
    if (!files.write(snapshot_path, build_snapshot(paths, plan, interface_values), &why))
        return not_written(snapshot_path, why);

    FileSections grouped;
    for (const auto& edit : plan)
        grouped[edit.file][edit.section][edit.key] = edit.value;
    const IniFileAccess access = ini_file_access(files);
    for (const auto& [file, sections] : grouped)
    {
        for (const auto& [section, values] : sections)
        {
            if (!ini_set_values(file, section, values, &why, &access))
                return not_written(file, why);
        }
    }

    const std::string json_path = theme_json_path(paths);
    std::map<std::string, ShellSectionValues> json_sections;
    for (const auto& edit : json_edits)
        json_sections[edit.section][edit.key] = edit.value;
    if (!save_json_sections(files, json_path, json_sections, &why))
        return not_written(json_path, why);
    return {};
}

// Without a home (and no XDG folder in its place) every path of the plan
// would start at "/".
constexpr const char *no_folders_sentence =
    "Config path is empty (HOME / XDG_CONFIG_HOME not set).";

bool has_folders(const UserConfigPaths& paths)
{
    return !paths.config_home.empty() && !paths.state_home.empty();
}

// `failure`, then what the rollback could not put back.
std::string rolled_back(const std::string& failure, FileTransaction& files)
{
    std::string text = without_period(failure);
    for (const auto& left : files.rollback())
        text += "; " + without_period(left);
    return text + ".";
}

} // namespace

std::string current_theme_id(const UserConfigPaths& paths)
{
    return ini_get(theme_current_path(paths), "theme", "bundle");
}

std::vector<InterfaceCommand> desktop_interface_commands(const ThemeBundle& bundle)
{
    std::vector<InterfaceCommand> commands;
    auto add = [&] (const char *key, const std::string& value)
    {
        commands.push_back({"gsettings", "set", interface_schema, key, value});
    };
    if (!bundle.gtk_theme.empty())
        add("gtk-theme", bundle.gtk_theme);
    if (!bundle.icon_theme.empty())
        add("icon-theme", bundle.icon_theme);
    if (!bundle.cursor_theme.empty())
    {
        add("cursor-theme", bundle.cursor_theme);
        add("cursor-size", std::to_string(bundle.cursor_size));
    }
    add("color-scheme", bundle.variant == "light" ? "prefer-light" : "prefer-dark");
    return commands;
}

std::chrono::milliseconds interface_command_limit()
{
    const char *text = std::getenv("ZD_INTERFACE_COMMAND_LIMIT_MS");
    long long ms = 0;
    if (text)
    {
        const char *end = text + std::strlen(text);
        const auto [at, ec] = std::from_chars(text, end, ms);
        if (ec != std::errc() || at != end)
            ms = 0;
    }
    return std::max(interface_command_time_limit, std::chrono::milliseconds(ms));
}

void run_interface_commands(const std::vector<InterfaceCommand>& commands,
    std::chrono::milliseconds time_limit)
{
    for (const auto& command : commands)
    {
        // A missing gsettings, or one stuck on the session bus, ends the run.
        const TimedCommandResult run = run_timed_command(command, time_limit);
        if (!run.started || run.timed_out)
            return;
    }
}

std::string configured_shell_value(const UserConfigPaths& paths, const std::string& section,
    const std::string& key, const std::string& fallback)
{
    SettingsDocument document;
    if (!load_json_config_file(theme_json_path(paths), document))
        return fallback;
    return json_setting_or_default(document, section, key, fallback);
}

bool theme_undo_available(const UserConfigPaths& paths)
{
    const std::string snapshot = theme_previous_path(paths);
    if (!unreachable_reason(snapshot).empty())
        return true;
    return is_regular_file(snapshot) &&
        (!read_user_file(snapshot) || has_key(snapshot, "theme", "bundle"));
}

bool apply_theme_bundle(const ThemeBundle& bundle, const UserConfigPaths& paths,
    bool with_gsettings, std::string *error, const std::function<void()>& waiting)
{
    if (!is_valid_theme_id(bundle.id))
        return set_error(error, "invalid theme id");
    if (!has_folders(paths))
        return set_error(error, no_folders_sentence);
    LockWaits waits(waiting);
    const ThemeLock theme_lock(waits);
    if (!theme_lock.failure().empty())
        return set_error(error, theme_lock.failure());

    std::vector<ThemeFileEdit> plan = theme_apply_plan(bundle, paths);
    std::vector<ThemeJsonEdit> json_edits = theme_json_edits(bundle);
    if (!is_regular_file(bundle.wallpaper))
    {
        std::erase_if(plan, [] (const ThemeFileEdit& edit) { return edit.key == "image"; });
        std::erase_if(json_edits, [] (const ThemeJsonEdit& edit) { return edit.key == "image"; });
    }
    const bool copy_terminal = is_regular_file(bundle.terminal);

    // A file that would stop the apply stops it before anything runs.
    const std::vector<std::string> checked = apply_files(paths, plan);
    const std::string terminal = copy_terminal ? terminal_colour_path(paths) : "";
    if (std::string refusal = first_refusal(checked, terminal); !refusal.empty())
        return set_error(error, refusal);

    // Asked before the files are locked: a stuck gsettings must not hold up
    // the saves of the other pages.
    const std::vector<InterfaceCommand> commands = desktop_interface_commands(bundle);
    const std::vector<IniEntry> interface_values = with_gsettings ?
        capture_interface_values(commands) : std::vector<IniEntry>();

    {
        // Holds the other saves of this program off until it ends.
        std::optional<UserFileEditLock> edits;
        if (std::string failure = lock_files(waits, edits); !failure.empty())
            return set_error(error, failure);
        FileTransaction files;
        if (std::string refusal = first_refusal(checked, terminal); !refusal.empty())
            return set_error(error, refusal);
        if (std::string failure = write_theme_files(files, paths, plan, json_edits,
                interface_values); !failure.empty())
        {
            return set_error(error, rolled_back(failure, files));
        }
        copy_terminal_colours(files, bundle, paths);
        files.commit();
    }

    if (with_gsettings)
        run_interface_commands(commands);
    return true;
}

bool revert_theme_bundle(const UserConfigPaths& paths, bool with_gsettings, std::string *error,
    const std::function<void()>& waiting)
{
    if (!has_folders(paths))
        return set_error(error, no_folders_sentence);
    LockWaits waits(waiting);
    const ThemeLock theme_lock(waits);
    if (!theme_lock.failure().empty())
        return set_error(error, theme_lock.failure());
    const std::string snapshot = theme_previous_path(paths);
    const std::string json_path = theme_json_path(paths);
    const auto theme = theme_files(paths);
    std::vector<std::string> checked{snapshot, json_path, last_good_path(json_path)};
    for (const auto& file : theme)
        checked.push_back(file.path);

    std::optional<UserFileEditLock> edits;
    if (std::string failure = lock_files(waits, edits); !failure.empty())
        return set_error(error, failure);
    FileTransaction files;
    // One that cannot be read, or looked at, may be there all the same: say so.
    if (std::string problem = unreachable_reason(snapshot); !problem.empty() ||
        (is_regular_file(snapshot) && !read_user_file(snapshot, &problem)))
    {
        return set_error(error, "could not read " + snapshot + ": " + problem);
    }
    if (!theme_undo_available(paths))
        return set_error(error, "nothing to revert");
    if (std::string refusal = first_refusal(checked, ""); !refusal.empty())
        return set_error(error, refusal);

    const IniFileAccess access = ini_file_access(files);
    // The shell INI and the current theme first, so the panel and the
    // current theme agree with config.json as soon as that is written.
    for (std::size_t i = 0; i < 2; ++i)
    {
        if (std::string failure = restore_file(snapshot, theme[i], access); !failure.empty())
            return set_error(error, rolled_back(failure, files));
    }

    std::map<std::string, ShellSectionValues> json_sections;
    json_sections["panel"]["css_path"] = snapshot_value(snapshot, "panel", "css_path");
    if (std::string image = snapshot_value(snapshot, "background", "image"); !image.empty())
        json_sections["background"]["image"] = image;
    std::string json_error;
    if (!save_json_sections(files, json_path, json_sections, &json_error))
        return set_error(error, rolled_back(not_written(json_path, json_error), files));

    for (std::size_t i = 2; i < theme.size(); ++i)
    {
        if (std::string failure = restore_file(snapshot, theme[i], access); !failure.empty())
            return set_error(error, rolled_back(failure, files));
    }

    std::vector<InterfaceCommand> commands;
    for (const auto& [key, value] : snapshot_entries(snapshot, gsettings_section))
        commands.push_back({"gsettings", "set", interface_schema, key, value});

    if (std::string why; !files.remove(snapshot, &why))
        return set_error(error, rolled_back("could not remove " + snapshot + ": " + why, files));
    files.commit();
    if (with_gsettings)
        run_interface_commands(commands);
    return true;
}

} // namespace zd_shell
