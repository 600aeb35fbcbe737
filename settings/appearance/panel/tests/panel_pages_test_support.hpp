#pragma once

// Shared fixture of the page tests: a private HOME with the shell INI and
// config.json at their default places under it, and readers of what a save
// left in both files.

#include "shell/storage/config_store.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/json_settings_store.hpp"
#include "shell/storage/tests/storage_test_support.hpp"
#include "tests/support/headless_display.hpp"

#include <gtest/gtest.h>
#include <gtkmm/label.h>

#include <optional>
#include <string>

// Fontconfig's configuration, loaded on a font thread of the toolkit, is
// never freed; it is not ours to report.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace panel_test
{
namespace fs = std::filesystem;
using storage_test::ScopedEnv;
using storage_test::TempDir;
using storage_test::read_text;
using storage_test::write_text;

class PageFixture : public testing::Test
{
  public:
    // Once a live shell configuration is loaded, the pages keep only the
    // values it accepts; these tests run without one, whatever an earlier
    // test of the program loaded.
    PageFixture() { config_store().shell_loaded = false; }

    // The value of `key` in `section` of config.json; nullopt when absent.
    std::optional<std::string> json_value(const std::string& section, const std::string& key)
    {
        SettingsDocument doc;
        if (!parse_json_config_file(json, doc))
            return std::nullopt;
        auto sec = doc.sections.find(section);
        if (sec == doc.sections.end())
            return std::nullopt;
        auto it = sec->second.find(key);
        if (it == sec->second.end())
            return std::nullopt;
        return it->second;
    }

    // The value of `key` in `section` of the shell INI; nullopt when absent.
    std::optional<std::string> ini_value(const std::string& section, const std::string& key)
    {
        std::optional<std::string> value;
        for (const auto& [entry_key, entry_value] : ini_section_entries(ini, section))
        {
            if (entry_key == key)
                value = entry_value;
        }

        return value;
    }

    TempDir dir;
    ScopedEnv home{"HOME", dir.path().string()};
    ScopedEnv config_home{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnv shell_file{"ZD_SHELL_CONFIG_FILE", std::nullopt};
    ScopedEnv json_file{"ZD_SHELL_JSON_CONFIG", std::nullopt};
    ScopedEnv compositor_file{"ZANDRE_CONFIG_FILE", std::nullopt};
    ScopedEnv shell_debug{"ZD_SHELL_DEBUG", std::nullopt};
    ScopedEnv settings_debug{"ZD_SETTINGS_DEBUG", std::nullopt};
    std::string ini = dir / ".config/zd-shell.ini";
    std::string json = dir / ".config/zd-shell/config.json";
    Gtk::Label status;
};
} // namespace panel_test
