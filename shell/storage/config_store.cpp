/*
 * Loads and edits two wf-config configurations, the compositor's and the shell's, each built from
 * metadata XML, system defaults and a user INI; the shell's is also overlaid with config.json.
 * Compositor edits are staged: set_compositor_option applies a value to the live option, adds it
 * to pending and keeps the first previous value in previous_values. save_compositor_changes then
 * checks, locks, backs up and writes the staged values one section at a time, and clears both maps
 * on success. Shell edits go straight to the live option, or to disk through
 * set_and_save_shell_option. load_configs must run first, since it sets the paths and both
 * managers.
 */
#include "shell/storage/config_store.hpp"

#include "shell/storage/ini_file.hpp"
#include "shell/storage/json_settings_store.hpp"
#include "shell/storage/metadata_configuration.hpp"
#include "shell/storage/safe_write.hpp"
#include "shell/storage/settings_document.hpp"
#include "shell/storage/settings_paths.hpp"
#include "shell/storage/shell_settings.hpp"
#include "shell/storage/text.hpp"

#include <wayfire/config/file.hpp>
#include <wayfire/config/xml.hpp>
#include <wayfire/util/log.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <glibmm/ustring.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <locale>
#include <sstream>

namespace fs = std::filesystem;
using zd_settings::ConfigDomain;

namespace
{

const char *const compositor_ini_header = "# User Zandre preferences (created by Settings)\n";
// System defaults that sit beneath the user INI; reread_user_file also reads them to decide which
// options still exist.
const char *const compositor_defaults_ini = "/usr/local/etc/zandre/defaults.ini";
const char *const shell_defaults_ini = "/usr/local/etc/zandre/zd-shell-defaults.ini";

// ("core", "plugins") gives "core/plugins", the address form get_option takes and error messages
// show.
std::string address_of(const std::string& section, const std::string& option)
{
    return section + "/" + option;
}

// Looked up in the "zd-shell" text domain, then %1.. filled in.
std::string tr_compose(const char *format, const std::string& arg1)
{
    return Glib::ustring::compose(g_dgettext("zd-shell", format), arg1).raw();
}

std::string tr_compose(const char *format, const std::string& arg1, const std::string& arg2)
{
    return Glib::ustring::compose(g_dgettext("zd-shell", format), arg1, arg2).raw();
}

// Whether writing `sections` into the file would change its bytes; true when
// it cannot be read (the write then reports why).
bool edits_change_file(const std::string& path, const OptionValueMap& sections)
{
    const std::optional<std::string> text = read_user_file(path);
    if (!text)
        return true;
    std::vector<std::string> lines = split_lines(*text);
    // Applies every section's edits to the lines in memory, then compares the whole text; setting
    // a value to what the file already holds gives identical bytes.
    for (const auto& [section, options] : sections)
        lines = ini_set_values_in(lines, section, options);
    return join_lines(lines) != *text;
}

// Sets `option` to `text` unless it refuses it or would clamp it to a bound
// (the page would then show one value while the file holds another).
bool set_live_value(wf::config::option_base_t& option, const std::string& text)
{
    return option_accepts_value(option, text) && option.set_value_str(text);
}

std::vector<std::string> sorted_section_names(const wf::config::config_manager_t& manager)
{
    // Null section pointers are skipped; the names come out sorted whatever order the manager
    // keeps.
    std::vector<std::string> names;
    for (const auto& section : manager.get_all_sections())
    {
        if (section)
            names.push_back(section->get_name());
    }

    std::sort(names.begin(), names.end());
    return names;
}

long long now_ms()
{
    using namespace std::chrono;
    // Wall-clock milliseconds since the epoch, used as the numeric backup suffix, so sorting by
    // number orders backups by when they were taken.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Sets the values of config.json on `shell`. The sentence naming it and why
// when it is there but could not be read, or, where it gives no values, its
// last-good copy that could not be read; else "".
std::string overlay_json_config(wf::config::config_manager_t& shell, const std::string& path)
{
    // An unreadable config.json stops here, before any of its values reach `shell`.
    if (const SettingsFileRead file = read_settings_file(path); !file.problem.empty())
        return unread_settings_file_sentence(path, file.problem);
    SettingsDocument document;
    if (parse_json_config_file(path, document, nullptr))
    {
        apply_json_overrides(document, shell, nullptr);
        return {};
    }
    const std::string copy = last_good_path(path);
    if (const SettingsFileRead file = read_settings_file(copy); !file.problem.empty())
        return unread_settings_file_sentence(copy, file.problem);
    return {};
}

bool is_directory_throwing(const std::string& path)
{
    // Throws for anything but "not found", which load_configs reports.
    return fs::is_directory(fs::path(path));
}

bool section_has_key(const std::vector<std::string>& lines, const std::string& section,
    const std::string& key)
{
    const auto entries = ini_parse_section(lines, section);
    return std::any_of(entries.begin(), entries.end(),
        [&](const IniEntry& entry) { return entry.first == key; });
}

// Options missing from the user file go back to their defaults; options that
// have no metadata and that neither file holds any more are dropped, as a
// fresh load would not have them. A file that cannot be read changes nothing.
void reread_user_file(wf::config::config_manager_t& manager, const std::string& user_file,
    const std::string& system_file, std::string& error)
{
    if (!load_user_ini_options(manager, user_file, error))
        return;

    const auto user_lines = read_lines(user_file);
    const auto system_lines = read_lines(system_file);
    for (const auto& section : manager.get_all_sections())
    {
        const std::string name = section->get_name();
        for (const auto& option : section->get_registered_options())
        {
            // An option is dropped only when all three hold: no metadata node, no key in the user
            // file, no key in the system file. Options with metadata are never dropped here.
            if (!wf::config::xml::get_option_xml_node(option) &&
                !section_has_key(user_lines, name, option->get_name()) &&
                !section_has_key(system_lines, name, option->get_name()))
                section->unregister_option(option);
        }
    }
}

// Builds a configuration from its metadata, its system defaults and the user
// file; an empty one, with why in `error`, when the user file cannot be read.
wf::config::config_manager_t build_user_configuration(const std::vector<std::string>& xml_dirs,
    const std::string& defaults_file, const std::string& user_file, std::string& error)
{
    // An unreadable user file yields a default-constructed manager with no sections; callers tell
    // this case by the non-empty error.
    auto manager = build_metadata_configuration(xml_dirs, defaults_file);
    if (!load_user_ini_options(manager, user_file, error))
        return {};
    return manager;
}

} // namespace

bool load_user_ini_options(wf::config::config_manager_t& manager, const std::string& path,
    std::string& error)
{
    // Cleared first, so after a true return the error is empty; on failure it holds the reader's
    // reason and the manager is left untouched.
    error.clear();
    std::string problem;
    const std::optional<std::string> text = read_user_file(path, &problem);
    if (!text)
    {
        error = problem;
        return false;
    }

    wf::config::load_configuration_options_from_string(manager, *text, path);
    return true;
}

std::string unread_settings_file_sentence(const std::string& path, const std::string& reason)
{
    return tr_compose(
        "Could not read %1: %2. Its settings are not shown and the file is left as it is.",
        valid_utf8(path), valid_utf8(reason));
}

void route_config_log_to_stderr()
{
    // Only error-level messages, without colour codes.
    wf::log::initialize_logging(std::cerr, wf::log::LOG_LEVEL_ERROR, wf::log::LOG_COLOR_MODE_OFF);
}

ConfigStore& config_store()
{
    // A single store for the process, constructed on the first call.
    static ConfigStore store;
    return store;
}

std::string env_or_default(const char *name, const std::string& def)
{
    const char *value = std::getenv(name);
    // An empty value counts as unset, e.g. XDG_CONFIG_HOME="" falls back to the home folder.
    return value && value[0] != '\0' ? std::string(value) : def;
}

std::string xdg_config_file(const std::string& name)
{
    std::string config_home = env_or_default("XDG_CONFIG_HOME", "");
    if (!config_home.empty())
        return config_home + "/" + name;
    // Never a bare name: that would write into whatever folder we run in.
    std::optional<std::string> home = settings_home_dir();
    // An empty path when no home folder is known.
    return home ? *home + "/.config/" + name : std::string();
}

std::string settings_compositor_ini_path()
{
    // ZANDRE_CONFIG_FILE wins; else $XDG_CONFIG_HOME/zandre.ini; else .config/zandre.ini in the
    // home folder.
    return env_or_default("ZANDRE_CONFIG_FILE", xdg_config_file("zandre.ini"));
}

std::string settings_shell_ini_path()
{
    return env_or_default("ZD_SHELL_CONFIG_FILE", xdg_config_file("zd-shell.ini"));
}

std::string compositor_metadata_dir()
{
    // Only the first colon-separated entry: "/a:/b" gives "/a", and a leading colon gives "".
    std::string paths = env_or_default("ZANDRE_PLUGIN_XML_PATH", "");
    if (paths.empty())
        return "/usr/local/share/zandre/metadata";
    return paths.substr(0, paths.find(':'));
}

std::vector<std::string> compositor_metadata_dirs()
{
    std::vector<std::string> dirs;
    std::string paths = env_or_default("ZANDRE_PLUGIN_XML_PATH", "");
    std::size_t start = 0;
    // Splits on ':' and skips empty pieces, e.g. "/a::/b:" gives /a and /b; the `<=` lets the
    // piece after the last colon be read.
    while (!paths.empty() && start <= paths.size())
    {
        std::size_t end = paths.find(':', start);
        if (end == std::string::npos)
            end = paths.size();
        if (end > start)
            dirs.push_back(paths.substr(start, end - start));
        start = end + 1;
    }

    // Always appended last: the built-in folder when the variable is unset or empty, otherwise the
    // variable's first entry.
    dirs.push_back(compositor_metadata_dir());
    return dirs;
}

std::string shell_metadata_dir()
{
    const std::string system_dir = "/usr/local/share/zd-shell/metadata";
    // Errors other than absence, such as denied access, throw filesystem_error; load_configs turns
    // that into the "Could not look at the folder" sentence.
    if (is_directory_throwing(system_dir))
        return system_dir;

    if (const auto home = settings_home_dir())
    {
        std::string user_dir = *home + "/.local/share/zd-shell/metadata";
        if (is_directory_throwing(user_dir))
            return user_dir;
    }

    // When neither is a directory, the system path is returned anyway.
    return system_dir;
}

void ConfigStore::load_configs()
{
    // Paths are read from the environment again on every load, and staged edits and old reasons
    // are dropped before both managers are rebuilt.
    compositor_ini_path = settings_compositor_ini_path();
    shell_ini_path = settings_shell_ini_path();
    json_path = json_config_path();
    pending.clear();
    compositor_read_error.clear();
    shell_read_error.clear();
    shell_source_problem.clear();

    try
    {
        compositor = build_user_configuration(compositor_metadata_dirs(),
            compositor_defaults_ini, compositor_ini_path, compositor_read_error);
        // Loaded only when the user INI could be read; an exception also leaves it false.
        compositor_loaded = compositor_read_error.empty();
        if (!compositor_loaded)
            std::cerr << "zd-settings: zandre config load failed: " << compositor_ini_path
                      << ": " << compositor_read_error << "\n";
    } catch (const std::exception& e)
    {
        std::cerr << "zd-settings: zandre config load failed: " << e.what() << "\n";
        compositor_loaded = false;
    }

    try
    {
        shell = build_user_configuration({shell_metadata_dir()}, shell_defaults_ini,
            shell_ini_path, shell_read_error);
        shell_loaded = shell_read_error.empty();
        if (!shell_loaded)
            std::cerr << "zd-settings: shell config load failed: " << shell_ini_path << ": "
                      << shell_read_error << "\n";
        else
            shell_source_problem = overlay_json_config(shell, json_path);
    } catch (const fs::filesystem_error& e)
    {
        shell_source_problem = tr_compose(
            "Could not look at the folder %1: %2. The shell's settings are not shown.",
            valid_utf8(e.path1().string()), valid_utf8(e.code().message()));
        std::cerr << "zd-settings: shell config load failed: " << shell_source_problem << "\n";
        shell_loaded = false;
    } catch (const std::exception& e)
    {
        std::cerr << "zd-settings: shell config load failed: " << e.what() << "\n";
        shell_loaded = false;
    }
}

void ConfigStore::reload_user_values()
{
    pending.clear();
    if (compositor_loaded)
        reread_user_file(compositor, compositor_ini_path, compositor_defaults_ini,
            compositor_read_error);
    if (shell_loaded)
    {
        reread_user_file(shell, shell_ini_path, shell_defaults_ini, shell_read_error);
        shell_source_problem = overlay_json_config(shell, json_path);
    }
}

std::shared_ptr<wf::config::option_base_t> ConfigStore::find_option(ConfigDomain domain,
    const std::string& section, const std::string& option) const
{
    // Any domain other than compositor reads the shell manager.
    const auto& manager = domain == ConfigDomain::compositor ? compositor : shell;
    return manager.get_option(address_of(section, option));
}

std::vector<std::string> ConfigStore::compositor_section_names() const
{
    return sorted_section_names(compositor);
}

std::vector<std::string> ConfigStore::shell_section_names() const
{
    return sorted_section_names(shell);
}

std::string ConfigStore::read_problem(ConfigDomain domain) const
{
    const bool compositor_domain = domain == ConfigDomain::compositor;
    const std::string& reason = compositor_domain ? compositor_read_error : shell_read_error;
    // Without a read error the compositor reports "" while the shell reports its config.json or
    // folder sentence.
    if (reason.empty())
        return compositor_domain ? std::string() : shell_source_problem;
    return unread_settings_file_sentence(compositor_domain ? compositor_ini_path : shell_ini_path,
        reason);
}

bool ConfigStore::set_compositor_option(const std::string& section, const std::string& option,
    const std::string& value, std::string *error)
{
    const std::string address = address_of(section, option);
    // Checked before the live option is touched, so such a value never reaches memory or pending.
    if (!ini_value_round_trips(value))
    {
        set_error(error, tr_compose(
            "rejected value for %1: wf-config cannot read the value back unchanged.", address));
        return false;
    }

    std::string previous;
    // An option with no live entry is still staged, with an empty previous value.
    if (auto live = find_option(ConfigDomain::compositor, section, option))
    {
        previous = live->get_value_str();
        if (!set_live_value(*live, value))
        {
            set_error(error, tr_compose("rejected value for %1", address));
            return false;
        }
    }

    auto& section_pending = pending[section];
    // Only the value from before the first unsaved edit is kept: edits a to b to c store "a", so a
    // revert restores a, not b.
    if (!section_pending.count(option))
        previous_values[section][option] = previous;
    section_pending[option] = value;
    return true;
}

bool ConfigStore::set_option(ConfigDomain domain, const std::string& section,
    const std::string& option, const std::string& value, std::string *error)
{
    if (domain == ConfigDomain::compositor)
        return set_compositor_option(section, option, value, error);

    // Shell options must exist, and nothing is staged: the new value lives only in memory until
    // something saves it.
    auto live = find_option(domain, section, option);
    if (!live)
    {
        set_error(error, tr_compose("the option %1 is gone", address_of(section, option)));
        return false;
    }

    if (!set_live_value(*live, value))
    {
        set_error(error, tr_compose("rejected value for %1", address_of(section, option)));
        return false;
    }

    return true;
}

std::string ConfigStore::check_pending_changes()
{
    std::string first;
    // Drops each staged value that no longer round-trips, reverting its live option, and removes
    // sections left empty. Returns the first such address in iteration order, or "" when all pass.
    for (auto section_it = pending.begin(); section_it != pending.end();)
    {
        auto& options = section_it->second;
        for (auto it = options.begin(); it != options.end();)
        {
            if (ini_value_round_trips(it->second))
            {
                ++it;
                continue;
            }

            if (first.empty())
                first = address_of(section_it->first, it->first);
            revert_option(section_it->first, it->first);
            it = options.erase(it);
        }

        section_it = options.empty() ? pending.erase(section_it) : std::next(section_it);
    }

    return first;
}

void ConfigStore::revert_option(const std::string& section, const std::string& option)
{
    auto section_it = previous_values.find(section);
    if (section_it == previous_values.end())
        return;
    auto it = section_it->second.find(option);
    if (it == section_it->second.end())
        return;

    // The saved value is erased either way, so a second revert of the same option does nothing.
    if (auto live = find_option(ConfigDomain::compositor, section, option))
        live->set_value_str(it->second);
    section_it->second.erase(it);
}

void ConfigStore::discard_change(const std::string& section, const std::string& option)
{
    // Live value first, then the staged entry; an emptied section is removed, so
    // pending_change_count and the empty check in the save stay right.
    revert_option(section, option);
    auto it = pending.find(section);
    if (it == pending.end())
        return;
    it->second.erase(option);
    if (it->second.empty())
        pending.erase(it);
}

std::size_t ConfigStore::pending_change_count() const
{
    std::size_t count = 0;
    for (const auto& [section, options] : pending)
        count += options.size();
    return count;
}

bool ConfigStore::save_compositor_changes(std::string *error)
{
    // With nothing staged the note is put in error, yet the call reports success.
    if (pending.empty())
    {
        set_error(error, "nothing to save (no changes)");
        return true;
    }

    // The user INI must exist before it is compared, backed up and written.
    IniEnsureResult ensured = ensure_user_ini(compositor_ini_path, system_compositor_ini_path(),
        compositor_ini_header);
    if (!ensured.ok)
    {
        set_error(error, ensured.error);
        return false;
    }

    // A refused value is reverted and unstaged, and the save stops with the other values still
    // staged.
    std::string refused = check_pending_changes();
    if (!refused.empty())
    {
        set_error(error, tr_compose(
            "rejected value for %1: wf-config cannot read the value back unchanged.", refused));
        return false;
    }

    // Under one lock from the comparison to the last write, so that the
    // backups hold the file each write started from.
    const auto edit_lock = lock_user_file_edits();
    if (!edit_lock.failure().empty())
    {
        set_error(error, edit_lock.failure());
        return false;
    }
    // Edits that leave the bytes unchanged count as saved: nothing is backed up or written.
    if (!edits_change_file(compositor_ini_path, pending))
    {
        pending.clear();
        previous_values.clear();
        return true;
    }

    // Only a regular file is backed up; the INI editor refuses anything else
    // with a reason and leaves it as it is.
    std::error_code ec;
    if (fs::is_regular_file(compositor_ini_path, ec))
    {
        // Whole or not at all, with the file's owner, group, mode and ACL.
        std::string backup = compositor_ini_path + ".bak-" + std::to_string(now_ms());
        std::string why;
        if (!copy_file_atomically(compositor_ini_path, backup, &why))
        {
            set_error(error, tr_compose("backup failed: %1", why));
            return false;
        }

        // A failure here is ignored, and its "last" suffix is not all digits, so prune_backups
        // never counts this copy.
        copy_file_atomically(compositor_ini_path, compositor_ini_path + ".bak-last", nullptr);
    }

    // One write per section; on a failure, sections written earlier stay on disk while pending
    // still lists them.
    for (const auto& [section, options] : pending)
    {
        std::string write_error;
        if (ini_set_values(compositor_ini_path, section, options, &write_error))
            continue;

        // Three wordings: no reason given; a reason that already names the file, so only the
        // section and the reason; otherwise failure_at joins the prefix, the path and the reason.
        std::string message = write_error.empty() ?
            tr_compose("Could not write section [%1] to \"%2\". Check that the file is writable.",
                section, compositor_ini_path) :
            names_file(write_error, compositor_ini_path) ?
            tr_compose("Could not write section [%1]: %2", section,
                without_period(write_error)) + "." :
            failure_at(tr_compose("Could not write section [%1] to", section),
                compositor_ini_path, write_error);
        check_pending_changes();
        set_error(error, message);
        return false;
    }

    pending.clear();
    previous_values.clear();
    // Keeps only the five newest numbered backups.
    prune_backups(compositor_ini_path, 5);
    return true;
}

bool ConfigStore::set_and_save_shell_option(const std::string& section, const std::string& option,
    const std::string& value, std::string *error)
{
    // When the option is not loaded, the value goes straight to save_shell_settings.
    if (auto live = find_option(ConfigDomain::shell, section, option))
    {
        // Saving a value the live option refuses would put a setting on disk
        // that the shell never shows.
        if (!set_live_value(*live, value))
        {
            set_error(error, tr_compose("rejected value for %1", address_of(section, option)));
            return false;
        }
    }

    return save_shell_settings(section, {{option, value}}, error);
}

bool ConfigStore::set_plugin_enabled(const std::string& plugin, bool enabled, std::string *error)
{
    // Live core/plugins first, else the value in the user file.
    std::string current;
    if (auto live = find_option(ConfigDomain::compositor, "core", "plugins"))
        current = live->get_value_str();
    else
        current = ini_get(compositor_ini_path, "core", "plugins");

    std::vector<std::string> items = split_list_value(current);
    bool listed = std::find(items.begin(), items.end(), plugin) != items.end();
    // Enabling a listed plugin changes nothing; disabling removes every copy, so "a b a" without a
    // becomes "b".
    if (enabled && !listed)
        items.push_back(plugin);
    else if (!enabled && listed)
        items.erase(std::remove(items.begin(), items.end(), plugin), items.end());

    if (!set_compositor_option("core", "plugins", join_list_value(items), error))
        return false;
    // Saves every staged compositor edit, not only this one.
    return save_compositor_changes(error);
}

std::vector<std::string> list_numbered_backups(const std::string& file)
{
    fs::path file_path(file);
    // A bare file name is looked up in the current directory.
    fs::path folder = file_path.has_parent_path() ? file_path.parent_path() : fs::path(".");
    const std::string prefix = file_path.filename().string() + ".bak-";

    std::vector<std::pair<long long, std::string>> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    {
        std::string name = it->path().filename().string();
        // Needs the prefix plus a non-empty, all-digit suffix, so "zandre.ini.bak-last" and
        // "zandre.ini.bak-" are skipped.
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;

        std::string rest = name.substr(prefix.size());
        if (!std::all_of(rest.begin(), rest.end(), [] (char c) { return c >= '0' && c <= '9'; }))
            continue;

        long long number = 0;
        auto [end, parse_ec] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
        // Digit runs too large for long long fail to parse and are skipped.
        if (parse_ec != std::errc() || end != rest.data() + rest.size())
            continue;
        found.emplace_back(number, it->path().string());
    }

    // Ascending by number, then by path; with millisecond suffixes the oldest comes first.
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& [number, path] : found)
        paths.push_back(std::move(path));
    return paths;
}

std::size_t prune_backups(const std::string& file, std::size_t keep)
{
    std::vector<std::string> backups = list_numbered_backups(file);
    std::size_t removed = 0;
    // Removes all but the last `keep`: with 7 backups and keep 5, indexes 0 and 1 go; keep 0
    // removes all.
    for (std::size_t i = 0; i + keep < backups.size(); ++i)
    {
        // From its folder as the writer walks it.
        if (remove_file_entry(backups[i]) == 0)
            ++removed;
    }

    // Counts only removals that returned 0; failures are not retried.
    return removed;
}

std::string format_number_c(double value)
{
    std::string text;
    // Tries 1 to 17 significant digits and returns the shortest text that reads back as the same
    // double: 0.1 at precision 1, 1.0/3 at 16. The classic locale keeps '.' as the decimal point
    // whatever the user's locale, and NaN never compares equal, so it yields the 17-digit text.
    for (int precision = 1; precision <= 17; ++precision)
    {
        std::ostringstream out;
        out.imbue(std::locale::classic());
        out.precision(precision);
        out << value;
        text = out.str();

        std::istringstream in(text);
        in.imbue(std::locale::classic());
        double back = 0;
        in >> back;
        if (back == value)
            return text;
    }

    return text;
}

std::vector<std::string> split_list_value(const std::string& text)
{
    std::vector<std::string> items;
    std::string item;
    for (char c : text)
    {
        // Tab, newline, space and comma all separate items, and runs of them collapse: "a, b\n,c"
        // gives a, b, c, and empty input gives no items.
        if (c == '\t' || c == '\n' || c == ' ' || c == ',')
        {
            if (!item.empty())
                items.push_back(std::move(item));
            item.clear();
        } else
        {
            item += c;
        }
    }

    if (!item.empty())
        items.push_back(std::move(item));
    return items;
}

std::string join_list_value(const std::vector<std::string>& items)
{
    // Joins with single spaces, which split_list_value reads back as the same items when none of
    // them holds a separator.
    std::string text;
    for (const auto& item : items)
    {
        if (!text.empty())
            text += ' ';
        text += item;
    }

    return text;
}
