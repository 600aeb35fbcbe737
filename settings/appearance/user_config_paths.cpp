#include "settings/appearance/user_config_paths.hpp"

#include "shell/storage/config_store.hpp"

namespace zd_shell {

UserConfigPaths user_config_paths()
{
    const std::string home = env_or_default("HOME", "");
    UserConfigPaths paths;
    paths.config_home = env_or_default("XDG_CONFIG_HOME", home + "/.config");
    paths.state_home = env_or_default("XDG_STATE_HOME", home + "/.local/state");
    paths.shell_ini = env_or_default("ZD_SHELL_CONFIG_FILE", paths.config_home + "/zd-shell.ini");
    paths.compositor_ini = env_or_default("ZANDRE_CONFIG_FILE",
        paths.config_home + "/zandre.ini");
    paths.json_config = env_or_default("ZD_SHELL_JSON_CONFIG",
        paths.config_home + "/zd-shell/config.json");
    return paths;
}

} // namespace zd_shell
