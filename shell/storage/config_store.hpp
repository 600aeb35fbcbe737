#pragma once

// The process-wide store of the two live configurations (compositor and
// shell, both wf-config managers), the user file paths, and the compositor
// changes that are set in memory but not yet saved. Main thread only.
// Like the other storage helpers these live at global scope; only
// ConfigDomain is in zd_settings.

#include <wayfire/config/config-manager.hpp>
#include <wayfire/config/option.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zd_settings
{
// Any value other than compositor is taken as shell.
enum class ConfigDomain : int
{
    compositor = 0,
    shell = 1,
};
} // namespace zd_settings

using OptionValueMap = std::map<std::string, std::map<std::string, std::string>>;

class ConfigStore
{
  public:
    wf::config::config_manager_t compositor;
    wf::config::config_manager_t shell;
    std::string compositor_ini_path;
    std::string shell_ini_path;
    std::string json_path;
    bool compositor_loaded = false;
    bool shell_loaded = false;
    // section -> option -> value text, both ordered byte-wise
    OptionValueMap pending;
    OptionValueMap previous_values;
    // Why the user INI file of each configuration was left unread at the
    // last load or reload (something other than a regular file is there, or
    // it cannot be read); "" when it was read or is missing. After a load
    // that configuration is empty and its `_loaded` flag false.
    std::string compositor_read_error;
    std::string shell_read_error;
    // The sentence naming what else the shell's settings come from and why
    // it was left unread at the last load or reload (the folder of its
    // option metadata, or config.json, whose values are then not shown);
    // "" when nothing was.
    std::string shell_source_problem;

    // Sets the paths and rebuilds both configurations; drops pending changes.
    void load_configs();
    // Reads the user files of the loaded configurations again into the live
    // options, without parsing the metadata again (wf-config never frees
    // it); drops pending changes. The paths stay those of the last load.
    void reload_user_values();

    std::shared_ptr<wf::config::option_base_t> find_option(zd_settings::ConfigDomain domain,
        const std::string& section, const std::string& option) const;
    std::vector<std::string> compositor_section_names() const;
    std::vector<std::string> shell_section_names() const;
    // The sentence naming the user file of `domain` and why it was left
    // unread; "" when it was read.
    std::string read_problem(zd_settings::ConfigDomain domain) const;

    // Checks and sets a compositor option and records it as pending.
    bool set_compositor_option(const std::string& section, const std::string& option,
        const std::string& value, std::string *error = nullptr);
    // Compositor: set_compositor_option. Shell: the live option only.
    bool set_option(zd_settings::ConfigDomain domain, const std::string& section,
        const std::string& option, const std::string& value, std::string *error);
    // Reverts and drops pending values that cannot be stored; the address of
    // the first one, or "".
    std::string check_pending_changes();
    void revert_option(const std::string& section, const std::string& option);
    // Reverts a change and drops it from `pending`, so that no later save
    // writes it (used after its own save failed).
    void discard_change(const std::string& section, const std::string& option);
    std::size_t pending_change_count() const;
    // Backs up the user compositor INI and writes every pending change; a
    // save that would leave its bytes as they are touches no file.
    bool save_compositor_changes(std::string *error = nullptr);
    // Sets the live shell option and saves the key through save_shell_settings.
    bool set_and_save_shell_option(const std::string& section, const std::string& option,
        const std::string& value, std::string *error);
    // Adds the plugin to, or removes it from, core/plugins, then saves.
    bool set_plugin_enabled(const std::string& plugin, bool enabled, std::string *error);
};

// The single store, built on first use.
ConfigStore& config_store();

// Sets the options of `manager` from the user INI file at `path`, read by
// the settings-file reader's rules: only a regular file is read, without
// waiting on a FIFO; a missing one reads as empty (every option back to its
// default). False, with why in `error`, when something else is there;
// `manager` is then left as it was.
bool load_user_ini_options(wf::config::config_manager_t& manager, const std::string& path,
    std::string& error);
// "Could not read <path>: <reason>. ..." for a settings file the window
// leaves out.
std::string unread_settings_file_sentence(const std::string& path, const std::string& reason);

// Sends wf-config's log lines to standard error (it writes to standard
// output otherwise). Programs call this once at start-up.
void route_config_log_to_stderr();

std::string settings_compositor_ini_path();
std::string settings_shell_ini_path();
// The variable's value when set and not empty, else `def`.
std::string env_or_default(const char *name, const std::string& def);
// `name` in the user's configuration folder; empty when no home folder is known.
std::string xdg_config_file(const std::string& name);
std::string compositor_metadata_dir();
// Every folder the compositor's plugin metadata is read from, in order.
std::vector<std::string> compositor_metadata_dirs();
// The folder of the shell's option metadata; a folder that cannot be looked
// at throws std::filesystem::filesystem_error naming it.
std::string shell_metadata_dir();

// Numbered backups (file + ".bak-" + milliseconds) of `file`, oldest first.
std::vector<std::string> list_numbered_backups(const std::string& file);
// Removes the oldest numbered backups beyond `keep`; how many went.
std::size_t prune_backups(const std::string& file, std::size_t keep);

// Shortest "C" locale text that reads back as the same number.
std::string format_number_c(double value);
std::vector<std::string> split_list_value(const std::string& text);
std::string join_list_value(const std::vector<std::string>& items);
