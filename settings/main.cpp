/*
 * Starts zd-settings: takes the share directory from the environment, sends the config log to
 * standard error, then calls settings_main with a callback that opens the window on the requested
 * page.
 */
#include "settings/appearance/installed_share_dir.hpp"
#include "settings/command_line.hpp"
#include "settings/settings_app.hpp"
#include "shell/storage/config_store.hpp"

int main(int argc, char **argv)
{
    zd_shell::set_installed_share_dir_source(&zd_shell::data_dir_from_environment);
    route_config_log_to_stderr();
    return zd_settings::settings_main(argc, argv, [&](const std::string& page) {
        return zd_settings::SettingsApp::run_window(page, argv);
    });
}
