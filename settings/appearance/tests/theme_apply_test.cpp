// Theme apply and undo on real files in a private home, with the real
// gsettings writing to a private keyfile backend.

#include "settings/appearance/theme_apply.hpp"

#include "settings/appearance/theme_apply_plan.hpp"
#include "settings/appearance/timed_command.hpp"
#include "settings/appearance/tests/appearance_test_support.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/json_settings_store.hpp"
#include "shell/storage/shell_settings.hpp"

#include <gtest/gtest.h>

#include "tests/support/read_only_file.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <functional>

using namespace zd_shell;
using appearance_test::read_text;
using appearance_test::ScopedEnv;
using appearance_test::TempDir;
using appearance_test::write_text;
using storage_test::FifoWatchdog;
using storage_test::mode_of;
namespace fs = std::filesystem;

namespace
{

constexpr const char *schema = "org.gnome.desktop.interface";

std::string gsettings_get(const std::string& key)
{
    std::string output;
    run_timed_command({"gsettings", "get", schema, key}, std::chrono::seconds(10), &output);
    return trim_text(output);
}

void gsettings_set(const std::string& key, const std::string& value)
{
    run_timed_command({"gsettings", "set", schema, key, value}, std::chrono::seconds(10));
}

std::string json_value(const std::string& path, const std::string& section,
    const std::string& key)
{
    SettingsDocument document;
    if (!load_json_config_file(path, document))
        return "(no file)";
    return json_setting_or_default(document, section, key, "(absent)");
}

class ThemeApply : public testing::Test
{
  protected:
    void SetUp() override
    {
        fs::create_directories(home + "/.config");
        paths = user_config_paths();
        gtk3 = gtk_settings_path(paths, "gtk-3.0");
        gtk4 = gtk_settings_path(paths, "gtk-4.0");
        json = theme_json_path(paths);
        write_text(dir / "themes/night.css", "/* night */\n");
        bundle.id = "night";
        bundle.css = dir / "themes/night.css";
    }

    // A home in which the theme "dawn" was applied (snapshot, current theme,
    // config.json with its last-good copy, terminal colours, interface
    // keys), then the user edited the GTK 3 file (carriage returns, a
    // comment, which an INI edit drops) and removed the GTK 4 folder.
    void start_home()
    {
        fs::remove_all(home);
        fs::create_directories(home + "/.config");
        write_text(paths.compositor_ini, "[input]\n# pointer\ncursor_theme = Old\n");
        write_text(paths.shell_ini, "[panel]\ncss_path = /old.css\nheight = 40\n");
        ThemeBundle dawn = bundle;
        dawn.id = "dawn";
        dawn.gtk_theme = "Dawn";
        dawn.terminal = dir / "dawn.toml";
        write_text(dawn.terminal, "[colors.primary]\n");
        ASSERT_TRUE(apply_theme_bundle(dawn, paths, true));
        write_text(gtk3, "# mine\r\n[Settings]\r\ngtk-theme-name = Mine\r\n");
        fs::remove_all(fs::path(gtk4).parent_path());
    }

    // A listening socket's file at `path`.
    static void bind_socket(const std::string& path)
    {
        fs::create_directories(fs::path(path).parent_path());
        fs::remove(path);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof address.sun_path);
        path.copy(address.sun_path, path.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ::close(fd);
    }

    // A script named gsettings first on PATH.
    void fake_gsettings(const std::string& body)
    {
        write_text(dir / "bin/gsettings", "#!/bin/sh\n" + body + "\n");
        fs::permissions(dir / "bin/gsettings", fs::perms::owner_all);
        path_env.emplace("PATH", dir / "bin" + ":" + std::getenv("PATH"));
    }

    TempDir dir;
    std::string home = dir / "home";
    ScopedEnv home_env{"HOME", home};
    ScopedEnv config_env{"XDG_CONFIG_HOME", home + "/.config"};
    ScopedEnv state_env{"XDG_STATE_HOME", home + "/.local/state"};
    ScopedEnv shell_env{"ZD_SHELL_CONFIG_FILE", std::nullopt};
    ScopedEnv compositor_env{"ZANDRE_CONFIG_FILE", std::nullopt};
    ScopedEnv json_env{"ZD_SHELL_JSON_CONFIG", std::nullopt};
    ScopedEnv backend_env{"GSETTINGS_BACKEND", "keyfile"};
    std::optional<ScopedEnv> path_env;
    UserConfigPaths paths;
    std::string gtk3;
    std::string gtk4;
    std::string json;
    ThemeBundle bundle;
};

TEST_F(ThemeApply, InvalidIdTouchesNothing)
{
    bundle.id = "../night";
    std::string error;
    EXPECT_FALSE(apply_theme_bundle(bundle, paths, false, &error));
    EXPECT_EQ(error, "invalid theme id");
    EXPECT_FALSE(fs::exists(theme_previous_path(paths)));
    EXPECT_FALSE(fs::exists(paths.shell_ini));
}

TEST_F(ThemeApply, MinimalBundle)
{
    write_text(paths.shell_ini, "[panel]\ncss_path = /old.css\nheight = 40\n");
    std::string error = "untouched";
    ASSERT_TRUE(apply_theme_bundle(bundle, paths, true, &error));
    EXPECT_EQ(error, "untouched");

    const std::string snapshot = theme_previous_path(paths);
    EXPECT_EQ(ini_section_entries(snapshot, "theme").size(), 1u);
    EXPECT_EQ(ini_get(snapshot, "panel", "css_path"), "/old.css");
    EXPECT_EQ(ini_section_entries(snapshot, "background").size(), 1u);
    EXPECT_EQ(ini_section_entries(snapshot, "gtk").size(), 4u);

    EXPECT_EQ(ini_get(paths.shell_ini, "panel", "css_path"), bundle.css);
    EXPECT_EQ(ini_get(paths.shell_ini, "panel", "height"), "40");
    EXPECT_EQ(json_value(json, "panel", "css_path"), bundle.css);
    EXPECT_EQ(current_theme_id(paths), "night");
    for (const auto& gtk : {gtk3, gtk4})
    {
        EXPECT_EQ(ini_section_entries(gtk, "Settings"),
            (std::vector<IniEntry>{{"gtk-application-prefer-dark-theme", "true"}}));
    }
    EXPECT_FALSE(fs::exists(paths.compositor_ini));
    EXPECT_EQ(gsettings_get("color-scheme"), "'prefer-dark'");
}

TEST_F(ThemeApply, FullBundleAndLightVariant)
{
    bundle.variant = "light";
    bundle.gtk_theme = "Adwaita";
    bundle.icon_theme = "Papirus";
    bundle.cursor_theme = "Bibata";
    bundle.cursor_size = 32;
    bundle.wallpaper = dir / "sky.png";
    write_text(bundle.wallpaper, "png");
    ASSERT_TRUE(apply_theme_bundle(bundle, paths, true));

    EXPECT_EQ(ini_get(paths.shell_ini, "background", "image"), bundle.wallpaper);
    EXPECT_EQ(json_value(json, "background", "image"), bundle.wallpaper);
    EXPECT_EQ(ini_get(paths.compositor_ini, "input", "cursor_size"), "32");
    EXPECT_EQ(ini_get(gtk4, "Settings", "gtk-cursor-theme-name"), "Bibata");
    EXPECT_EQ(ini_get(gtk3, "Settings", "gtk-application-prefer-dark-theme"), "false");
    EXPECT_EQ(gsettings_get("gtk-theme"), "'Adwaita'");
    EXPECT_EQ(gsettings_get("icon-theme"), "'Papirus'");
    EXPECT_EQ(gsettings_get("cursor-theme"), "'Bibata'");
    EXPECT_EQ(gsettings_get("cursor-size"), "32");
    EXPECT_EQ(gsettings_get("color-scheme"), "'prefer-light'");
}

TEST_F(ThemeApply, MissingWallpaperIsLeftOut)
{
    bundle.wallpaper = dir / "missing.png";
    ASSERT_TRUE(apply_theme_bundle(bundle, paths, false));
    EXPECT_EQ(ini_section_entries(paths.shell_ini, "background").size(), 0u);
    EXPECT_NE(json_value(json, "background", "image"), bundle.wallpaper);
}

TEST_F(ThemeApply, WithoutGsettingsOnPath)
{
    ScopedEnv path("PATH", dir / "empty-bin");
    EXPECT_TRUE(apply_theme_bundle(bundle, paths, true));
    EXPECT_TRUE(revert_theme_bundle(paths, true));
}

// Undo puts back exactly what the apply changed: old values return, keys
// that did not exist go again, the colour scheme is the one before.
TEST_F(ThemeApply, UndoRestoresWhatTheApplyChanged)
{
    gsettings_set("color-scheme", "'default'");
    gsettings_set("cursor-size", "48");
    write_text(gtk3, "[Settings]\ngtk-application-prefer-dark-theme = false\n"
        "gtk-font-name = Sans 11\n");
    write_text(paths.compositor_ini, "[input]\nxkb_layout = de\n");
    write_text(paths.shell_ini, "[panel]\ncss_path = /old.css\n[background]\nimage = /old.png\n");
    const auto gtk3_before = ini_section_entries(gtk3, "Settings");
    const auto compositor_before = ini_section_entries(paths.compositor_ini, "input");

    bundle.cursor_theme = "Bibata";
    bundle.gtk_theme = "Adwaita";
    bundle.wallpaper = dir / "sky.png";
    write_text(bundle.wallpaper, "png");
    ASSERT_TRUE(apply_theme_bundle(bundle, paths, true));
    ASSERT_EQ(gsettings_get("color-scheme"), "'prefer-dark'");
    ASSERT_EQ(gsettings_get("cursor-size"), "24");

    std::string error;
    ASSERT_TRUE(revert_theme_bundle(paths, true, &error)) << error;
    EXPECT_EQ(gsettings_get("color-scheme"), "'default'");
    EXPECT_EQ(gsettings_get("cursor-size"), "48");
    EXPECT_EQ(ini_section_entries(gtk3, "Settings"), gtk3_before);
    EXPECT_EQ(ini_section_entries(gtk4, "Settings").size(), 0u);
    EXPECT_EQ(ini_section_entries(paths.compositor_ini, "input"), compositor_before);
    EXPECT_EQ(ini_get(paths.shell_ini, "panel", "css_path"), "/old.css");
    EXPECT_EQ(ini_get(paths.shell_ini, "background", "image"), "/old.png");
    EXPECT_EQ(current_theme_id(paths), "");
    EXPECT_FALSE(fs::exists(theme_previous_path(paths)));

    EXPECT_FALSE(revert_theme_bundle(paths, true, &error));
    EXPECT_EQ(error, "nothing to revert");
}

// Undo leaves config.json's image alone when there was none before: an
// empty image is no picture to go back to.
TEST_F(ThemeApply, UndoWithoutAnEarlierImageKeepsTheJsonImage)
{
    write_text(paths.shell_ini, "[panel]\ncss_path = /old.css\n");
    bundle.wallpaper = dir / "sky.png";
    write_text(bundle.wallpaper, "png");
    ASSERT_TRUE(apply_theme_bundle(bundle, paths, false));
    std::string error;
    ASSERT_TRUE(revert_theme_bundle(paths, false, &error)) << error;

    EXPECT_EQ(json_value(json, "panel", "css_path"), "/old.css");
    EXPECT_EQ(json_value(json, "background", "image"), bundle.wallpaper);
    EXPECT_EQ(ini_section_entries(paths.shell_ini, "background").size(), 0u);
}

// Whatever config.json holds is captured and comes back with Undo, even a
// value that an INI line cannot hold.
TEST_F(ThemeApply, UnusualJsonValuesSurviveApplyAndUndo)
{
    for (const std::string image : {" /leading space.png", "/two\nlines.png",
        "/trailing blank.png ", "/back\\slash#hash.png"})
    {
        SCOPED_TRACE(image);
        std::string error;
        ASSERT_TRUE(save_json_sections(json, {{"background", {{"image", image}}},
            {"panel", {{"css_path", "/old.css\r"}}}}, &error)) << error;
        bundle.wallpaper = dir / "sky.png";
        write_text(bundle.wallpaper, "png");
        ASSERT_TRUE(apply_theme_bundle(bundle, paths, false, &error)) << error;
        EXPECT_EQ(json_value(json, "background", "image"), bundle.wallpaper);

        ASSERT_TRUE(revert_theme_bundle(paths, false, &error)) << error;
        EXPECT_EQ(json_value(json, "background", "image"), image);
        EXPECT_EQ(json_value(json, "panel", "css_path"), "/old.css\r");
    }
}

TEST_F(ThemeApply, UndoGoesBackOneStep)
{
    ASSERT_TRUE(apply_theme_bundle(bundle, paths, false));
    ThemeBundle second = bundle;
    second.id = "day";
    second.css = dir / "themes/day.css";
    second.gtk_theme = "Day";
    ASSERT_TRUE(apply_theme_bundle(second, paths, false));
    ASSERT_TRUE(revert_theme_bundle(paths, false));

    EXPECT_EQ(current_theme_id(paths), "night");
    EXPECT_EQ(ini_get(paths.shell_ini, "panel", "css_path"), bundle.css);
    EXPECT_EQ(json_value(json, "panel", "css_path"), bundle.css);
    EXPECT_EQ(ini_get(gtk3, "Settings", "gtk-theme-name"), "");
    EXPECT_EQ(ini_get(gtk3, "Settings", "gtk-application-prefer-dark-theme"), "true");
    EXPECT_FALSE(revert_theme_bundle(paths, false));
}

// The snapshot is written whole or the apply does not begin, so an undo
// never "restores" values nobody captured.
TEST_F(ThemeApply, UnwritableSnapshotStopsTheApply)
{
    write_text(paths.shell_ini, "[panel]\ncss_path = /old.css\n");
    // A folder where the snapshot file should go.
    fs::create_directories(theme_previous_path(paths));
    std::string error;
    EXPECT_FALSE(apply_theme_bundle(bundle, paths, false, &error));
    EXPECT_EQ(error, theme_previous_path(paths) + " is not a regular file");
    EXPECT_EQ(ini_get(paths.shell_ini, "panel", "css_path"), "/old.css");
    EXPECT_EQ(current_theme_id(paths), "");
    EXPECT_FALSE(revert_theme_bundle(paths, false, &error));
    EXPECT_EQ(error, "nothing to revert");
}

TEST_F(ThemeApply, SnapshotWithoutItsMarkerIsNoSnapshot)
{
    write_text(theme_previous_path(paths), "[panel]\ncss_path =\n");
    std::string error;
    EXPECT_FALSE(revert_theme_bundle(paths, false, &error));
    EXPECT_EQ(error, "nothing to revert");
}

// An undo that cannot write config.json says how far it got and keeps the
// snapshot for another try.
TEST_F(ThemeApply, JsonFailureInUndoIsReported)
{
    ASSERT_TRUE(apply_theme_bundle(bundle, paths, false));
    // config.json cannot be written below a file.
    fs::remove_all(home + "/.config/zd-shell");
    write_text(home + "/.config/zd-shell", "not a folder");
    std::string error;
    EXPECT_FALSE(revert_theme_bundle(paths, false, &error));
    EXPECT_EQ(error.rfind("restored " + paths.shell_ini + " but not " + json, 0), 0u) << error;
    EXPECT_TRUE(fs::exists(theme_previous_path(paths)));
}

// An apply that fails leaves the home as it found it, byte for byte: every
// file it wrote holds its old bytes again, a file it created is gone with
// the folders made for it, the theme state and the interface keys are
// unchanged. What is no regular file is refused before anything is written.
TEST_F(ThemeApply, AFailedApplyLeavesEveryFileAsItWas)
{
    const std::string current = theme_current_path(paths);
    const std::string terminal = terminal_colour_path(paths);
    const auto make_fifo = [] (const std::string& path)
    {
        fs::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    };
    struct Case
    {
        std::string name;
        std::function<void()> break_home;
        std::string error_start;
        // Read-only while the apply runs.
        std::string read_only;
    };
    const std::vector<Case> cases = {
        {"a FIFO at zandre.ini", [&] { make_fifo(paths.compositor_ini); },
            paths.compositor_ini + " is not a regular file", ""},
        {"a FIFO at config.json", [&] { make_fifo(json); }, json + " is not a regular file", ""},
        {"a FIFO at the terminal colours", [&] { make_fifo(terminal); },
            terminal + " is not a regular file", ""},
        {"a folder at the GTK 4 file", [&] { fs::create_directories(gtk4); },
            gtk4 + " is not a regular file", ""},
        {"a socket at theme-current.ini", [&] { bind_socket(current); },
            current + " is not a regular file", ""},
        {"zd-shell.ini cannot be written", [] {}, "could not write " + paths.shell_ini,
            paths.shell_ini},
        // The last step: every INI file is written by then.
        {"config.json cannot be written", [&]
            {
                fs::remove_all(home + "/.config/zd-shell");
                write_text(home + "/.config/zd-shell", "not a folder");
            }, "could not write " + json + ": ", ""},
        // The file made through the link goes; the link stays.
        {"zandre.ini links to a file not there yet, config.json cannot be written", [&]
            {
                fs::remove(paths.compositor_ini);
                fs::create_directories(home + "/dotfiles");
                fs::create_symlink(home + "/dotfiles/zandre.ini", paths.compositor_ini);
                fs::remove_all(home + "/.config/zd-shell");
                write_text(home + "/.config/zd-shell", "not a folder");
            }, "could not write " + json + ": ", ""},
        // The save first moves the broken file aside (a copy, as it cannot be
        // moved) into a new quarantine folder, and narrows its open folder.
        {"config.json fails its checks and cannot be written", [&]
            {
                write_text(json, "{");
                fs::remove(json + ".last-good");
                fs::permissions(fs::path(json).parent_path(), static_cast<fs::perms>(0755));
            }, "could not write " + json + ": ", json},
    };

    ThemeBundle night = bundle;
    night.variant = "light";
    night.gtk_theme = "Adwaita";
    night.icon_theme = "Papirus";
    night.cursor_theme = "Bibata";
    night.cursor_size = 32;
    night.wallpaper = dir / "night.png";
    write_text(night.wallpaper, "png");
    night.terminal = dir / "night.toml";
    write_text(night.terminal, "[colors]\n");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        start_home();
        c.break_home();
        const auto before = storage_test::tree_of(home);

        std::string error;
        FifoWatchdog watchdog({paths.compositor_ini, json, terminal});
        if (c.read_only.empty())
        {
            EXPECT_FALSE(apply_theme_bundle(night, paths, true, &error));
        } else
        {
            const std::string error_file = dir / "error.txt";
            const int status = zd_test::run_with_read_only_file(c.read_only, [&]
            {
                std::string child_error;
                const bool applied = apply_theme_bundle(night, paths, true, &child_error);
                write_text(error_file, child_error);
                return applied ? 1 : 0;
            });
            if (status == zd_test::no_private_mounts)
                GTEST_SKIP() << "no private mount namespaces here (needs root)";
            EXPECT_EQ(status, 0);
            error = read_text(error_file);
        }
        EXPECT_FALSE(watchdog.stop());
        EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
        EXPECT_EQ(error.find("could not put back"), std::string::npos) << error;
        EXPECT_EQ(storage_test::tree_of(home), before);
    }
}

// Only our own files and the folders we own by name become private; the
// configuration folder and the home stay as they were, links are not
// followed.
TEST_F(ThemeApply, MakesOwnFilesPrivate)
{
    fs::permissions(home, static_cast<fs::perms>(0755));
    fs::permissions(home + "/.config", static_cast<fs::perms>(0755));
    write_text(paths.shell_ini, "[panel]\n");
    fs::permissions(paths.shell_ini, static_cast<fs::perms>(0644));
    write_text(gtk3, "[Settings]\n");
    fs::permissions(gtk3, static_cast<fs::perms>(0644));
    fs::permissions(fs::path(gtk3).parent_path(), static_cast<fs::perms>(0755));
    // gtk-4.0's settings are a link to a file kept elsewhere in the home.
    write_text(home + "/dotfiles/gtk4.ini", "[Settings]\n");
    fs::permissions(home + "/dotfiles/gtk4.ini", static_cast<fs::perms>(0644));
    fs::create_directories(fs::path(gtk4).parent_path());
    fs::create_symlink(home + "/dotfiles/gtk4.ini", gtk4);
    write_text(dir / "colours.toml", "[colors]\n");
    bundle.terminal = dir / "colours.toml";

    ASSERT_TRUE(apply_theme_bundle(bundle, paths, false));
    EXPECT_EQ(mode_of(paths.shell_ini), 0600u);
    EXPECT_EQ(mode_of(gtk3), 0600u);
    EXPECT_EQ(mode_of(fs::path(gtk3).parent_path()), 0700u);
    EXPECT_EQ(mode_of(theme_previous_path(paths)), 0600u);
    EXPECT_EQ(mode_of(theme_current_path(paths)), 0600u);
    EXPECT_EQ(mode_of(fs::path(theme_current_path(paths)).parent_path()), 0700u);
    EXPECT_EQ(mode_of(terminal_colour_path(paths)), 0600u);
    EXPECT_EQ(mode_of(fs::path(terminal_colour_path(paths)).parent_path()), 0700u);
    EXPECT_EQ(mode_of(home + "/.config"), 0755u);
    EXPECT_EQ(mode_of(home), 0755u);
    EXPECT_TRUE(fs::is_symlink(gtk4));
    EXPECT_EQ(ini_get(home + "/dotfiles/gtk4.ini", "Settings",
        "gtk-application-prefer-dark-theme"), "true");
    EXPECT_EQ(mode_of(home + "/dotfiles/gtk4.ini"), 0644u);
    EXPECT_EQ(mode_of(home + "/dotfiles"), 0755u);
}

TEST_F(ThemeApply, TerminalColoursGoThroughTheUserWriter)
{
    write_text(dir / "colours.toml", "[colors.primary]\nbackground = '#000000'\n");
    bundle.terminal = dir / "colours.toml";
    ASSERT_TRUE(apply_theme_bundle(bundle, paths, false));
    EXPECT_EQ(read_text(terminal_colour_path(paths)), read_text(bundle.terminal));

    // A source far larger than any colour file is not copied.
    write_text(dir / "huge.toml", std::string(2 * 1024 * 1024, '#'));
    bundle.terminal = dir / "huge.toml";
    ASSERT_TRUE(apply_theme_bundle(bundle, paths, false));
    EXPECT_EQ(read_text(terminal_colour_path(paths)), read_text(dir / "colours.toml"));

    // A link out of the home is not written through.
    fs::remove(terminal_colour_path(paths));
    write_text(dir / "outside.toml", "outside");
    fs::create_symlink(dir / "outside.toml", terminal_colour_path(paths));
    bundle.terminal = dir / "colours.toml";
    ASSERT_TRUE(apply_theme_bundle(bundle, paths, false));
    EXPECT_EQ(read_text(dir / "outside.toml"), "outside");

    // A missing source is skipped without a word.
    bundle.terminal = dir / "none.toml";
    EXPECT_TRUE(apply_theme_bundle(bundle, paths, false));
}

// A file that exists but cannot be read is never replaced by the new keys
// alone. Permissions bind only an unprivileged user.
TEST_F(ThemeApply, UnreadableFileIsNotOverwritten)
{
    write_text(gtk3, "[Settings]\ngtk-font-name = Sans 11\n");
    fs::permissions(gtk3, fs::perms::none);
    dir.give_tree_to(storage_test::nobody_uid);
    const int status = storage_test::run_as_nobody([&] {
        std::string error;
        if (apply_theme_bundle(bundle, user_config_paths(), false, &error))
            return 1;
        if (error != "could not read " + gtk3)
            return 2;
        return fs::exists(theme_previous_path(paths)) ? 3 : 0;
    });
    EXPECT_EQ(status, 0);
    fs::permissions(gtk3, fs::perms::owner_read);
    EXPECT_EQ(read_text(gtk3), "[Settings]\ngtk-font-name = Sans 11\n");
}

TEST_F(ThemeApply, InterfaceCommands)
{
    auto lines = [] (const ThemeBundle& b)
    {
        std::vector<std::string> out;
        for (const auto& command : desktop_interface_commands(b))
        {
            std::string line;
            for (const auto& word : command)
                line += (line.empty() ? "" : " ") + word;
            out.push_back(line);
        }
        return out;
    };
    EXPECT_EQ(lines(bundle), (std::vector<std::string>{
        "gsettings set org.gnome.desktop.interface color-scheme prefer-dark"}));
    bundle.cursor_theme = "Bibata";
    bundle.cursor_size = 40;
    bundle.icon_theme = "Papirus";
    EXPECT_EQ(lines(bundle), (std::vector<std::string>{
        "gsettings set org.gnome.desktop.interface icon-theme Papirus",
        "gsettings set org.gnome.desktop.interface cursor-theme Bibata",
        "gsettings set org.gnome.desktop.interface cursor-size 40",
        "gsettings set org.gnome.desktop.interface color-scheme prefer-dark"}));
}

// A gsettings stuck on a session bus is killed at the time limit, and the
// commands behind it are skipped; an apply and its undo still finish.
TEST_F(ThemeApply, HangingGsettingsIsCutOff)
{
    fake_gsettings("echo \"$@\" >> " + dir / "calls.txt" + "\nexec sleep 30");
    auto start = std::chrono::steady_clock::now();
    std::vector<InterfaceCommand> commands = desktop_interface_commands(bundle);
    commands.push_back({"gsettings", "set", schema, "x", "y"});
    run_interface_commands(commands, std::chrono::milliseconds(300));
    // Before the first stuck gsettings would have ended by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(read_text(dir / "calls.txt"), "set org.gnome.desktop.interface color-scheme "
        "prefer-dark\n");

    // One cut-off "get" while capturing, one cut-off "set" while applying.
    start = std::chrono::steady_clock::now();
    ASSERT_TRUE(apply_theme_bundle(bundle, paths, true));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(current_theme_id(paths), "night");
    EXPECT_TRUE(revert_theme_bundle(paths, true));
}

TEST(TimedCommand, Results)
{
    std::string output;
    TimedCommandResult run = run_timed_command({"sh", "-c", "echo out; echo err >&2; exit 3"},
        std::chrono::seconds(5), &output);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 3);
    EXPECT_EQ(output, "out\n");

    run = run_timed_command({"zd-no-such-program"}, std::chrono::seconds(5));
    EXPECT_FALSE(run.started);

    run = run_timed_command({"sh", "-c", "head -c 100000 /dev/zero"}, std::chrono::seconds(5),
        &output, 1000);
    EXPECT_EQ(output.size(), 1000u);
    EXPECT_EQ(run.exit_status, 0);

    run = run_timed_command({"sleep", "30"}, std::chrono::milliseconds(200), &output);
    EXPECT_TRUE(run.timed_out);
    EXPECT_EQ(run.exit_status, -1);
}

TEST_F(ThemeApply, CurrentThemeIdWithoutFile)
{
    EXPECT_EQ(current_theme_id(paths), "");
}

} // namespace
