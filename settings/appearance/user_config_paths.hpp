#pragma once

// Where the current user's configuration and state files live, taken from
// the environment (an empty variable counts as unset) and
// settings_home_dir(). Paths are joined as plain text; nothing is normalised
// or checked. Without a home, what would be made from it is "".

#include <string>

namespace zd_shell {

struct UserConfigPaths
{
    std::string shell_ini;       // ZD_SHELL_CONFIG_FILE, else config_home/zd-shell.ini
    std::string compositor_ini;  // ZANDRE_CONFIG_FILE, else config_home/zandre.ini
    std::string config_home;     // XDG_CONFIG_HOME, else home/.config
    std::string state_home;      // XDG_STATE_HOME, else home/.local/state
    std::string json_config;     // ZD_SHELL_JSON_CONFIG, else config_home/zd-shell/config.json
};

UserConfigPaths user_config_paths();

} // namespace zd_shell
