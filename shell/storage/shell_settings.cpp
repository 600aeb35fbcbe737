#include "shell/storage/shell_settings.hpp"

#include "shell/storage/file_transaction.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/json_settings_store.hpp"
#include "shell/storage/settings_paths.hpp"
#include "shell/storage/text.hpp"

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
// that could not be kept aside.
std::optional<SettingsDocument> document_to_edit(FileTransaction& files, const std::string& path,
    std::string *error, JsonSource *source = nullptr)
{
    JsonLoadResult loaded = load_json_config_with_recovery(files, path);
    if (source)
        *source = loaded.ok ? loaded.source : JsonSource::none;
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
// settings: bring those back rather than writing defaults over them.
bool create_json_config(const std::string& path, std::string *error)
{
    if (regular_file_exists(last_good_path(path)))
    {
        JsonLoadResult loaded = load_json_config_with_recovery(path);
        if (loaded.ok)
        {
            std::cerr << "zd-shell:json: restored from last-good backup" << std::endl;
            return save_json_config(path, loaded.document, error);
        }
        if (loaded.left_in_place)
        {
            set_error(error, loaded.message);
            return false;
        }
        FileTransaction files;
        const bool kept = quarantine_unusable_last_good(files, path, error);
        files.commit();
        if (!kept)
            return false;
    }
    return write_default_json_config(path, error);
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

    // A config.json that stays broken is said, once the INI files are there.
    std::string not_repaired;
    if (regular_file_exists(path))
    {
        JsonLoadResult loaded = load_json_config_with_recovery(path);
        if (!loaded.ok)
        {
            set_error(error,
                loaded.message.empty() ? "Could not load or repair config.json" : loaded.message);
            return false;
        }
        not_repaired = loaded.not_repaired;
    } else if (const SettingsFileRead there = read_settings_file(path); !there.problem.empty())
    {
        set_error(error, unreadable_file_sentence(path, there.problem));
        return false;
    } else if (!create_json_config(path, error))
    {
        return false;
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
    if (!not_repaired.empty())
    {
        set_error(error, not_repaired);
        return false;
    }
    return true;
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
    std::string setup_error;
    if (!ensure_settings_files(&setup_error))
    {
        set_error(error, setup_error.empty() ? "Could not create your settings files." : setup_error);
        return false;
    }

    const std::string path = json_config_path();
    JsonSource source = JsonSource::none;
    FileTransaction json_files;
    std::optional<SettingsDocument> edited = document_to_edit(json_files, path, error, &source);
    if (!edited)
    {
        json_files.commit();
        return false;
    }
    SettingsDocument& doc = *edited;
    if (source == JsonSource::last_good || source == JsonSource::baseline)
    {
        std::cerr << "zd-shell:settings: loaded JSON from "
                  << (source == JsonSource::last_good ? "last-good" : "baseline") << std::endl;
    }
    // Sections other than the known four stay in memory only: the writer
    // never puts them in config.json.
    for (const auto& [key, value] : values)
        doc.sections[section][key] = value;
    doc.source_path = path;
    const bool saved = save_json_config(json_files, path, doc, error);
    json_files.commit();
    if (!saved)
        return false;

    const std::string ini_path = user_shell_ini_path();
    if (ini_path.empty())
    {
        set_error(error, "HOME is not set; cannot write ~/.config/zd-shell.ini.");
        return false;
    }
    IniEnsureResult ini = ensure_user_ini(ini_path, system_shell_ini_path(), shell_ini_header);
    if (!ini.ok)
    {
        set_error(error, ini.error);
        return false;
    }
    std::string ini_error;
    if (!ini_set_values(ini_path, section, values, &ini_error))
    {
        const std::string lead = "Saved preferences to JSON, but could not update " + quote_text(ini_path);
        set_error(error, ini_error.empty()
                ? lead + ". Check that the file and its folder are writable."
                : lead + ": " + ini_error);
        return false;
    }
    return true;
}
