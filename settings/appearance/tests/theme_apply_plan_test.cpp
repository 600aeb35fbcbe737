// The user's configuration paths from the environment, and the edits a theme
// apply plans.

#include "settings/appearance/theme_apply_plan.hpp"

#include "settings/appearance/tests/appearance_test_support.hpp"
#include "shell/storage/settings_paths.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace zd_shell;
using appearance_test::ScopedEnv;

namespace
{

using Env = std::map<std::string, std::optional<std::string>>;

// The paths for HOME=/h and the other variables unset, but for `changes`.
UserConfigPaths paths_with(const Env& changes)
{
    // HOME=/h with every other variable unset. Entries in `changes` replace these by name.
    Env env = {{"HOME", "/h"}, {"XDG_CONFIG_HOME", std::nullopt},
        {"XDG_STATE_HOME", std::nullopt}, {"ZD_SHELL_CONFIG_FILE", std::nullopt},
        {"ZANDRE_CONFIG_FILE", std::nullopt}, {"ZD_SHELL_JSON_CONFIG", std::nullopt}};
    for (const auto& [name, value] : changes)
        env[name] = value;
    // The scopes live until return, so user_config_paths() reads the changed environment. The old
    // values come back when `scoped` is destroyed after the result is built.
    std::vector<std::unique_ptr<ScopedEnv>> scoped;
    for (const auto& [name, value] : env)
        scoped.push_back(std::make_unique<ScopedEnv>(name.c_str(), value));
    return user_config_paths();
}

TEST(UserConfigPaths, FromTheEnvironment)
{
    UserConfigPaths paths = paths_with({});
    EXPECT_EQ(paths.config_home, "/h/.config");
    EXPECT_EQ(paths.state_home, "/h/.local/state");
    EXPECT_EQ(paths.shell_ini, "/h/.config/zd-shell.ini");
    EXPECT_EQ(paths.compositor_ini, "/h/.config/zandre.ini");
    EXPECT_EQ(paths.json_config, "/h/.config/zd-shell/config.json");

    // Empty XDG variables count as unset and fall back under HOME.
    paths = paths_with({{"XDG_CONFIG_HOME", ""}, {"XDG_STATE_HOME", ""}});
    EXPECT_EQ(paths.config_home, "/h/.config");
    EXPECT_EQ(paths.state_home, "/h/.local/state");

    // No path normalisation: "/x/" plus "/zd-shell.ini" keeps the double slash.
    paths = paths_with({{"XDG_CONFIG_HOME", "/x/"}, {"XDG_STATE_HOME", "/s"}});
    EXPECT_EQ(paths.shell_ini, "/x//zd-shell.ini");
    EXPECT_EQ(paths.json_config, "/x//zd-shell/config.json");
    EXPECT_EQ(paths.state_home, "/s");

    // The three file variables name the files directly. config_home still comes from
    // XDG_CONFIG_HOME.
    paths = paths_with({{"XDG_CONFIG_HOME", "/x"}, {"ZD_SHELL_CONFIG_FILE", "/o/shell.ini"},
        {"ZANDRE_CONFIG_FILE", "/o/zandre.ini"}, {"ZD_SHELL_JSON_CONFIG", "/o/c.json"}});
    EXPECT_EQ(paths.shell_ini, "/o/shell.ini");
    EXPECT_EQ(paths.compositor_ini, "/o/zandre.ini");
    EXPECT_EQ(paths.json_config, "/o/c.json");
    EXPECT_EQ(paths.config_home, "/x");

    // No HOME, or an empty one: the account's home, never "/".
    for (const std::optional<std::string>& home :
             {std::optional<std::string>(), std::optional<std::string>("")})
    {
        // Unset or empty HOME both fall back to the account's home from password_home_dir().
        paths = paths_with({{"HOME", home}});
        EXPECT_EQ(paths.config_home, password_home_dir() + "/.config");
        EXPECT_EQ(paths.state_home, password_home_dir() + "/.local/state");
    }
}

// Flattens each edit to "file [section] key=value", so a whole plan compares as one ordered vector
// of strings.
std::vector<std::string> edit_lines(const std::vector<ThemeFileEdit>& plan)
{
    std::vector<std::string> lines;
    for (const auto& edit : plan)
        lines.push_back(edit.file + " [" + edit.section + "] " + edit.key + "=" + edit.value);
    return lines;
}

// In field order: shell_ini, compositor_ini, config_home, state_home, json_config. State files go
// under /s, the GTK files under /c.
const UserConfigPaths paths{"/c/zd-shell.ini", "/c/zandre.ini", "/c", "/s", "/c/zd-shell/config.json"};

TEST(ThemeApplyPlan, MinimalBundle)
{
    // With only an id, the plan still clears css_path. An empty variant writes the dark preference
    // as true.
    ThemeBundle bundle;
    bundle.id = "x";
    EXPECT_EQ(edit_lines(theme_apply_plan(bundle, paths)), (std::vector<std::string>{
        "/c/zd-shell.ini [panel] css_path=",
        "/s/zd-shell/theme-current.ini [theme] bundle=x",
        "/c/gtk-3.0/settings.ini [Settings] gtk-application-prefer-dark-theme=true",
        "/c/gtk-4.0/settings.ini [Settings] gtk-application-prefer-dark-theme=true",
    }));
    // Without a wallpaper, config.json receives only css_path.
    ASSERT_EQ(theme_json_edits(bundle).size(), 1u);
    EXPECT_EQ(theme_json_edits(bundle)[0].key, "css_path");
}

TEST(ThemeApplyPlan, FullBundle)
{
    ThemeBundle bundle;
    bundle.id = "night";
    bundle.variant = "light";
    bundle.css = "/t/night.css";
    bundle.wallpaper = "/w/sky.png";
    bundle.gtk_theme = "Adwaita";
    bundle.icon_theme = "Papirus";
    bundle.cursor_theme = "Bibata";
    bundle.cursor_size = 32;
    EXPECT_EQ(edit_lines(theme_apply_plan(bundle, paths)), (std::vector<std::string>{
        "/c/zd-shell.ini [panel] css_path=/t/night.css",
        "/c/zd-shell.ini [background] image=/w/sky.png",
        "/s/zd-shell/theme-current.ini [theme] bundle=night",
        "/c/zandre.ini [input] cursor_theme=Bibata",
        "/c/zandre.ini [input] cursor_size=32",
        "/c/gtk-3.0/settings.ini [Settings] gtk-theme-name=Adwaita",
        "/c/gtk-3.0/settings.ini [Settings] gtk-icon-theme-name=Papirus",
        "/c/gtk-3.0/settings.ini [Settings] gtk-cursor-theme-name=Bibata",
        "/c/gtk-3.0/settings.ini [Settings] gtk-cursor-theme-size=32",
        "/c/gtk-3.0/settings.ini [Settings] gtk-application-prefer-dark-theme=false",
        "/c/gtk-4.0/settings.ini [Settings] gtk-theme-name=Adwaita",
        "/c/gtk-4.0/settings.ini [Settings] gtk-icon-theme-name=Papirus",
        "/c/gtk-4.0/settings.ini [Settings] gtk-cursor-theme-name=Bibata",
        "/c/gtk-4.0/settings.ini [Settings] gtk-cursor-theme-size=32",
        "/c/gtk-4.0/settings.ini [Settings] gtk-application-prefer-dark-theme=false",
    }));
    const auto json = theme_json_edits(bundle);
    // The second JSON edit is the wallpaper, after css_path.
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[1].section + "/" + json[1].key + "=" + json[1].value,
        "background/image=/w/sky.png");

    bundle.variant = "Light";
    // "Light" with a capital is not the light variant, so the last edit, GTK 4's dark preference,
    // is "true" again.
    EXPECT_EQ(theme_apply_plan(bundle, paths).back().value, "true");
    bundle.cursor_theme.clear();
    // 15 edits minus 6: without a cursor theme, the compositor's cursor_theme and cursor_size go,
    // and so do both GTK files' cursor name and size.
    EXPECT_EQ(theme_apply_plan(bundle, paths).size(), 9u);
}

TEST(ThemeApplyPlan, StatePaths)
{
    EXPECT_EQ(theme_previous_path(paths), "/s/zd-shell/theme-previous.ini");
    EXPECT_EQ(terminal_colour_path(paths), "/c/alacritty/ombrix-theme.toml");
    EXPECT_EQ(theme_json_path(paths), "/c/zd-shell/config.json");
    UserConfigPaths no_json = paths;
    no_json.json_config.clear();
    // An empty json_config falls back to config_home + "/zd-shell/config.json".
    EXPECT_EQ(theme_json_path(no_json), "/c/zd-shell/config.json");
}

} // namespace
