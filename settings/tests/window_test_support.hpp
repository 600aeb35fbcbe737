#pragma once

// The configuration the window tests run against: the sidebar metadata
// fixtures and private user files in a temporary home, exported through the
// environment for this process (restored afterwards) or listed for a child.

#include "shell/storage/tests/storage_test_support.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace window_test
{
using storage_test::ScopedEnv;
using storage_test::FifoWatchdog;
using storage_test::TempDir;
using storage_test::read_text;
using storage_test::write_text;

inline std::string fixtures_dir()
{
    const char *dir = std::getenv("ZD_SETTINGS_FIXTURES");
    return std::string(dir ? dir : "settings/tests/fixtures") + "/sidebar";
}

// Sections only the user file names: two output sections, never listed,
// and one section without metadata.
inline const char *const user_compositor_ini =
    "[core]\nvwidth = 4\n\n[output]\nmode = auto\n\n[output:HDMI-A-1]\nmode = 1920x1080\n\n"
    "[extra]\nlevel = 2\n";

class FixtureConfig
{
  public:
    FixtureConfig()
    {
        namespace fs = std::filesystem;
        fs::create_directories(home_.path() / ".config");
        fs::create_directories(home_.path() / ".local/share/zd-shell");
        fs::create_directory_symlink(fixtures_dir() + "/shell",
            home_.path() / ".local/share/zd-shell/metadata");
        write_text(compositor_ini(), user_compositor_ini);
        write_text(shell_ini(), "[launcher]\nmax_results = 12\n");
    }

    // The variables that point the settings storage at these files.
    std::vector<std::pair<std::string, std::string>> variables() const
    {
        return {
            {"HOME", home_.path().string()},
            {"XDG_CONFIG_HOME", home_ / ".config"},
            {"ZANDRE_PLUGIN_XML_PATH", fixtures_dir() + "/compositor"},
            {"ZANDRE_CONFIG_FILE", compositor_ini()},
            {"ZD_SHELL_CONFIG_FILE", shell_ini()},
            {"ZD_SHELL_JSON_CONFIG", home_ / ".config/zd-shell/config.json"},
        };
    }

    // Exports variables() until the returned guard goes.
    std::vector<std::unique_ptr<ScopedEnv>> export_environment() const
    {
        std::vector<std::unique_ptr<ScopedEnv>> guards;
        for (const auto& [name, value] : variables())
            guards.push_back(std::make_unique<ScopedEnv>(name.c_str(), value));
        return guards;
    }

    std::string compositor_ini() const
    {
        return home_ / ".config/zandre.ini";
    }

    std::string shell_ini() const
    {
        return home_ / ".config/zd-shell.ini";
    }

    const TempDir& home() const
    {
        return home_;
    }

  private:
    TempDir home_;
};
} // namespace window_test
