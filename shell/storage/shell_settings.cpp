#include "shell/storage/shell_settings.hpp"

#include "shell/storage/file_transaction.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/json_settings_store.hpp"
#include "shell/storage/settings_paths.hpp"
#include "shell/storage/text.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <iostream>
#include <optional>

namespace
{
const char *const shell_ini_header = "# User zd-shell preferences (created by Settings)\n";
const char *const compositor_ini_header = "# User Zandre preferences (created by Settings)\n";

// A last-good copy that cannot be used is about to be replaced: keep it.
// False, with why in `error`, when it could not be kept aside.
bool quarantine_unusable_last_good(FileTransaction& files, const std::string& path,
    std::string *error)
{
    const std::string copy = last_good_path(path);
    if (!regular_file_exists(copy))
        return true;
    std::string problem;
    std::string moved = quarantine_file(files, copy, "last-good failed validation", &problem);
    if (moved.empty() && regular_file_exists(copy))
    {
        std::cerr << "zd-shell:json: " << problem << std::endl;
        set_error(error, problem);
        return false;
    }
    if (!moved.empty())
    {
        files.after_commit([moved]
        {
            std::cerr << "zd-shell:json: quarantined last-good → " << moved << std::endl;
        });
    }
    return true;
}

// The document a save starts from: the recovered file, else the defaults.
// nullopt, with why in `error`, when that would write over a rejected file
// that could not be kept aside or rewritten.
std::optional<SettingsDocument> document_to_edit(FileTransaction& files, const std::string& path,
    std::string *error, JsonSource *source = nullptr)
{
    JsonLoadResult loaded = load_json_config_with_recovery(files, path);
    if (source)
        *source = loaded.ok ? loaded.source : JsonSource::none;
    if (!loaded.not_repaired.empty())
    {
        set_error(error, loaded.not_repaired);
        return std::nullopt;
    }
    if (loaded.ok)
        return std::move(loaded.document);
    if (loaded.left_in_place)
    {
        set_error(error, loaded.message);
        return std::nullopt;
    }
    if (!quarantine_unusable_last_good(files, path, error))
        return std::nullopt;
    SettingsDocument doc;
    doc.add_default_mcp_servers();
    return doc;
}

// config.json is gone but its last-good copy may still hold the user's
// settings: bring those back rather than writing defaults over them. A copy
// that is there but cannot be read stops it, named with why.
bool create_json_config(FileTransaction& files, const std::string& path, std::string *error)
{
    const std::string copy = last_good_path(path);
    const SettingsFileRead kept = read_settings_file(copy);
    if (!kept.problem.empty())
    {
        set_error(error, unreadable_file_sentence(copy, kept.problem));
        return false;
    }
    if (kept.present)
    {
        JsonLoadResult loaded = load_json_config_with_recovery(files, path);
        if (loaded.ok)
        {
            files.after_commit([]
            {
                std::cerr << "zd-shell:json: restored from last-good backup" << std::endl;
            });
            return save_json_config(files, path, loaded.document, error);
        }
        if (loaded.left_in_place)
        {
            set_error(error, loaded.message);
            return false;
        }
        if (!quarantine_unusable_last_good(files, path, error))
            return false;
    }
    return write_default_json_config(files, path, error);
}

// The first-run set-up as part of `files`, under the edit lock. Whatever
// state config.json is in, the INI files are made; why config.json could not
// be loaded, made, repaired or rewritten is said once they are there. Only
// something other than a file in its place that could not be replaced (a
// folder, a FIFO) stops before them.
bool set_up_settings_files(FileTransaction& files, const std::string& path, std::string *error)
{
    std::string json_problem;
    if (regular_file_exists(path))
    {
        JsonLoadResult loaded = load_json_config_with_recovery(files, path);
        if (!loaded.ok)
            json_problem = loaded.message.empty() ? "Could not load or repair config.json" :
                loaded.message;
        else
            json_problem = loaded.not_repaired;
    } else if (const SettingsFileRead there = read_settings_file(path); !there.problem.empty())
    {
        json_problem = unreadable_file_sentence(path, there.problem);
    } else
    {
        // Something other than a file in its place (a folder, a FIFO) stops
        // it here; where nothing is, not even its folder, the INI files are
        // made all the same.
        struct stat st{};
        const bool nothing_there = ::lstat(path.c_str(), &st) != 0 &&
            (errno == ENOENT || errno == ENOTDIR);
        std::string why;
        if (!create_json_config(files, path, &why))
        {
            if (!nothing_there)
            {
                set_error(error, why);
                return false;
            }
            json_problem = why.empty() ? "Could not create " + quote_text(path) + "." : why;
        }
    }

    IniEnsureResult shell = ensure_user_ini(user_shell_ini_path(), system_shell_ini_path(),
        shell_ini_header);
    if (!shell.ok)
    {
        set_error(error, shell.error);
        return false;
    }
    IniEnsureResult compositor = ensure_user_ini(user_compositor_ini_path(),
        system_compositor_ini_path(), compositor_ini_header);
    if (!compositor.ok)
    {
        set_error(error, compositor.error);
        return false;
    }
    if (!json_problem.empty())
    {
        set_error(error, json_problem);
        return false;
    }
    return true;
}

// Adds what a rollback could not put back to `error`.
void roll_back(FileTransaction& files, std::string *error)
{
    for (const std::string& left : files.rollback())
    {
        if (error)
            *error += (error->empty() ? "" : " ") + left + ".";
    }
}
} // namespace

bool ensure_settings_files(std::string *error)
{
    const auto edit_lock = lock_user_file_edits();
    const std::string path = json_config_path();
    if (path.empty())
    {
        set_error(error, json_config_no_home_error);
        return false;
    }
    if (!edit_lock.failure().empty())
    {
        set_error(error, edit_lock.failure());
        return false;
    }
    // What the set-up could do stays, also where a later step failed.
    FileTransaction files;
    const bool done = set_up_settings_files(files, path, error);
    files.commit();
    return done;
}

std::vector<std::string> settings_files_to_set_up()
{
    std::vector<std::string> missing;
    for (const std::string& path : {json_config_path(), user_shell_ini_path(),
             user_compositor_ini_path()})
    {
        struct stat st{};
        if (!path.empty() && ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
            missing.push_back(path);
    }
    return missing;
}

bool save_json_sections(const std::string& path,
    const std::map<std::string, ShellSectionValues>& sections, std::string *error)
{
    FileTransaction files;
    const bool saved = save_json_sections(files, path, sections, error);
    files.commit();
    return saved;
}

bool save_json_sections(FileTransaction& files, const std::string& path,
    const std::map<std::string, ShellSectionValues>& sections, std::string *error)
{
    if (sections.empty())
        return true;
    for (const auto& entry : sections)
    {
        if (!is_known_json_section(entry.first))
        {
            set_error(error, "unknown config section: " + entry.first);
            return false;
        }
    }

    std::optional<SettingsDocument> edited = document_to_edit(files, path, error);
    if (!edited)
        return false;
    SettingsDocument& doc = *edited;
    for (const auto& [section, values] : sections)
        for (const auto& [key, value] : values)
            doc.sections[section][key] = value;
    doc.source_path = path;
    return save_json_config(files, path, doc, error);
}

bool save_shell_settings(const std::string& section, const ShellSectionValues& values,
    std::string *error)
{
    if (json_config_path().empty())
    {
        set_error(error, json_config_no_home_error);
        return false;
    }
    // One lock from the set-up to the INI mirror: a file created or repaired
    // here is not replaced under another thread's edit.
    const auto edit_lock = lock_user_file_edits();
    if (!edit_lock.failure().empty())
    {
        set_error(error, edit_lock.failure());
        return false;
    }
    // The set-up, a repair of config.json included, the save and the INI
    // mirror are one change: a save that fails leaves the files as they were.
    const std::string path = json_config_path();
    FileTransaction files;
    std::string setup_error;
    if (!set_up_settings_files(files, path, &setup_error))
    {
        set_error(error, setup_error.empty() ? "Could not create your settings files." : setup_error);
        roll_back(files, error);
        return false;
    }

    JsonSource source = JsonSource::none;
    std::optional<SettingsDocument> edited = document_to_edit(files, path, error, &source);
    if (!edited)
    {
        roll_back(files, error);
        return false;
    }
    SettingsDocument& doc = *edited;
    if (source == JsonSource::last_good || source == JsonSource::baseline)
    {
        files.after_commit([source]
        {
            std::cerr << "zd-shell:settings: loaded JSON from "
                      << (source == JsonSource::last_good ? "last-good" : "baseline") << std::endl;
        });
    }
    // Sections other than the known four stay in memory only: the writer
    // never puts them in config.json.
    for (const auto& [key, value] : values)
        doc.sections[section][key] = value;
    doc.source_path = path;
    if (!save_json_config(files, path, doc, error))
    {
        roll_back(files, error);
        return false;
    }

    const std::string ini_path = user_shell_ini_path();
    if (ini_path.empty())
    {
        set_error(error, "HOME is not set; cannot write ~/.config/zd-shell.ini.");
        roll_back(files, error);
        return false;
    }
    IniEnsureResult ini = ensure_user_ini(ini_path, system_shell_ini_path(), shell_ini_header);
    if (!ini.ok)
    {
        set_error(error, ini.error);
        roll_back(files, error);
        return false;
    }
    std::string ini_error;
    const IniFileAccess access = ini_file_access(files);
    if (!ini_set_values(ini_path, section, values, &ini_error, &access))
    {
        set_error(error, ini_error.empty()
                ? "Could not update " + quote_text(ini_path) +
                    ". Check that the file and its folder are writable."
                : failure_at("Could not update", ini_path, ini_error));
        roll_back(files, error);
        return false;
    }
    files.commit();
    return true;
}
