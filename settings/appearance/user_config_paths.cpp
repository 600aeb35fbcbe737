/*
 * Builds the user's config and state paths. Each path comes from its environment variable when
 * that is set, else from the home directory or from config_home, so an overriding XDG_CONFIG_HOME
 * also moves the three files under it.
 */
#include "settings/appearance/user_config_paths.hpp"

#include "shell/storage/config_store.hpp"
#include "shell/storage/settings_paths.hpp"

namespace zd_shell {
namespace {

// `name` in `folder`; "" without a folder, never a path from "/".
std::string in_folder(const std::string& folder, const std::string& name)
{
    return folder.empty() ? std::string() : folder + "/" + name;
}

} // namespace

UserConfigPaths user_config_paths()
{
    const std::string home = settings_home_dir().value_or("");
    UserConfigPaths paths;
    paths.config_home = env_or_default("XDG_CONFIG_HOME", in_folder(home, ".config"));
    paths.state_home = env_or_default("XDG_STATE_HOME", in_folder(home, ".local/state"));
    // Built from the config_home already resolved above, so this assignment has to come after it.
    paths.shell_ini = env_or_default("ZD_SHELL_CONFIG_FILE",
        in_folder(paths.config_home, "zd-shell.ini"));
    paths.compositor_ini = env_or_default("ZANDRE_CONFIG_FILE",
        in_folder(paths.config_home, "zandre.ini"));
    paths.json_config = env_or_default("ZD_SHELL_JSON_CONFIG",
        in_folder(paths.config_home, "zd-shell/config.json"));
    return paths;
}

} // namespace zd_shell
