#include "settings/command_line.hpp"
#include "settings/settings_app.hpp"

int main(int argc, char **argv)
{
    return zd_settings::settings_main(argc, argv, [&](const std::string& page) {
        return zd_settings::SettingsApp::run_window(page, argv);
    });
}
