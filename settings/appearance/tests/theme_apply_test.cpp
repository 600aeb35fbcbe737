// Theme apply and undo on real files in a private home, with the real
// gsettings writing to a private keyfile backend.

#include "settings/appearance/theme_apply.hpp"

#include "settings/appearance/theme_apply_plan.hpp"
#include "settings/appearance/timed_command.hpp"
#include "settings/appearance/tests/appearance_test_support.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/json_settings_store.hpp"
#include "shell/storage/process_lock.hpp"
#include "shell/storage/shell_settings.hpp"
#include "shell/storage/user_file_edit_lock.hpp"

#include <gtest/gtest.h>

#include "shell/storage/safe_write.hpp"
#include "tests/support/event_deadline.hpp"
#include "tests/support/failing_calls.hpp"
#include "tests/support/edit_lock_holder.hpp"
#include "tests/support/forked_child.hpp"
#include "tests/support/quoting.hpp"
#include "tests/support/file_acl.hpp"
#include "tests/support/read_only_file.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/socket_folder.hpp"
#include "tests/support/stderr_capture.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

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

// A home tree as text in a file, for a child process to hand it back.
void save_tree(const std::string& path, const std::map<std::string, std::string>& tree)
{
    std::string text;
    for (const auto& [entry, what] : tree)
        text += std::to_string(entry.size()) + " " + std::to_string(what.size()) + "\n" + entry + what;
    write_text(path, text);
}

std::map<std::string, std::string> load_tree(const std::string& path)
{
    std::map<std::string, std::string> tree;
    const std::string text = read_text(path);
    for (std::size_t at = 0; at < text.size();)
    {
        const std::size_t end = text.find('\n', at);
        std::size_t entry_size = 0, what_size = 0;
        std::sscanf(text.substr(at, end - at).c_str(), "%zu %zu", &entry_size, &what_size);
        tree[text.substr(end + 1, entry_size)] = text.substr(end + 1 + entry_size, what_size);
        at = end + 1 + entry_size + what_size;
    }
    return tree;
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
        // Folders a row closed are opened again, for a runner that is not
        // root to empty them.
        for (auto it = fs::recursive_directory_iterator(home);
             it != fs::recursive_directory_iterator(); ++it)
        {
            if (it->is_directory() && !it->is_symlink())
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add);
        }
        for (const auto& entry : fs::directory_iterator(home))
            fs::remove_all(entry.path());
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
        EXPECT_TRUE(zd_test::make_socket_file(path)) << path;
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
    // A save of another page, and whether it returned.
    std::thread page_save;
    std::atomic<bool> page_saved = false;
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

// An undo that cannot write config.json says so, changes nothing and keeps
// the snapshot for another try.
TEST_F(ThemeApply, JsonFailureInUndoIsReported)
{
    ASSERT_TRUE(apply_theme_bundle(bundle, paths, false));
    // config.json cannot be written below a file.
    fs::remove_all(home + "/.config/zd-shell");
    write_text(home + "/.config/zd-shell", "not a folder");
    std::string error;
    EXPECT_FALSE(revert_theme_bundle(paths, false, &error));
    EXPECT_EQ(error.rfind("could not write \"" + json + "\": ", 0), 0u) << error;
    EXPECT_EQ(ini_get(paths.shell_ini, "panel", "css_path"), bundle.css);
    EXPECT_EQ(current_theme_id(paths), "night");
    EXPECT_TRUE(theme_undo_available(paths));
}

// An apply or an Undo is all or nothing over the user's files. One that
// fails leaves the home as it found it, byte for byte: every file it wrote
// holds its old bytes and mode again, a file or folder it made is gone, the
// earlier Undo step and config.json's copies are kept, and the interface
// keys are not touched. Putting back needs no free room, and leaves alone
// (and names) a file someone else changed meanwhile. What no save may write
// is refused before anything is written. Other saves of this program wait
// until it ends.
TEST_F(ThemeApply, ApplyAndUndoAreAllOrNothing)
{
    using Tree = std::map<std::string, std::string>;
    enum class Action { apply, undo };
    enum class Run { here, read_only_file, as_user, small_disk, full_disk, child };
    const std::string current = theme_current_path(paths);
    const std::string terminal = terminal_colour_path(paths);
    const std::string dotfiles = home + "/dotfiles";
    const auto relative = [&] (const std::string& path)
    {
        return fs::path(path).lexically_relative(home).string();
    };
    const auto make_fifo = [] (const std::string& path)
    {
        fs::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    };
    const auto json_folder_is_a_file = [&]
    {
        fs::remove_all(home + "/.config/zd-shell");
        write_text(home + "/.config/zd-shell", "not a folder");
    };
    // A typo, in a folder the save narrows (and a rollback widens again).
    const std::string typo = "{\"panel\": {\"position\": \"top\",}}\n";
    const auto break_json = [&]
    {
        write_text(json, typo);
        fs::permissions(fs::path(json).parent_path(), static_cast<fs::perms>(0755));
    };
    const std::string json_folder = fs::path(json).parent_path().string();
    const std::string quarantine = json_folder + "/quarantine";
    // config.json, with the typo, is a link (`link`) to `file`.
    const auto link_broken_json = [&] (const std::string& link, const std::string& file)
    {
        break_json();
        fs::create_directories(fs::path(file).parent_path());
        fs::rename(json, file);
        fs::create_symlink(link, json);
    };
    // The entry of `path` in `tree`, or what says that it is missing.
    const auto entry_of = [&] (const Tree& tree, const std::string& path)
    {
        const auto found = tree.find(relative(path));
        return found == tree.end() ? "(no " + relative(path) + ")" : found->second;
    };
    const auto with_content = [] (const std::string& entry, const std::string& text)
    {
        return entry.substr(0, entry.find("file: ") + 6) + text;
    };
    // One file beside `path` holds its earlier bytes; it is taken out of
    // `after`.
    const auto kept_beside = [&] (const std::string& path, const Tree& before, Tree& after)
    {
        const std::string name = relative(path);
        std::vector<std::string> kept;
        for (const auto& [entry, what] : after)
        {
            if (!before.count(entry) && fs::path(entry).parent_path() == fs::path(name).parent_path())
                kept.push_back(entry);
        }
        ASSERT_EQ(kept.size(), 1u) << name;
        EXPECT_EQ(after[kept[0]], entry_of(before, path));
        after.erase(kept[0]);
    };
    // The rejected config.json is kept whole in `folder`, as a private file
    // with its note; both are taken out of `after`.
    const auto rejected_kept = [&] (const std::string& folder, const Tree& before, Tree& after)
    {
        std::vector<std::string> kept;
        for (const auto& [entry, what] : after)
        {
            if (!before.count(entry) && fs::path(entry).parent_path() == relative(folder) &&
                fs::path(entry).filename().string().rfind("config.json.bad-", 0) == 0 &&
                fs::path(entry).extension() != ".txt")
            {
                kept.push_back(entry);
            }
        }
        ASSERT_EQ(kept.size(), 1u) << folder;
        EXPECT_EQ(after[kept[0]], "600 file: " + typo);
        EXPECT_EQ(after[kept[0] + ".reason.txt"].rfind(
            "600 file: primary config failed validation: json parse error: ", 0), 0u);
        after.erase(kept[0]);
        after.erase(kept[0] + ".reason.txt");
    };
    // An action that succeeds with a config.json that fails its checks:
    // the rejected file is kept in `folder`, the link stays a link and its
    // file takes the new settings.
    const auto json_repaired = [&] (const std::string& folder, const std::string& file = "")
    {
        return [&, folder, file] (const Tree& before, Tree& after, const std::string& error)
        {
            EXPECT_EQ(error, "");
            rejected_kept(folder, before, after);
            EXPECT_NE(json_value(json, "panel", "css_path"), "(no file)");
            if (!file.empty())
            {
                EXPECT_EQ(entry_of(after, json), entry_of(before, json));
                EXPECT_EQ(entry_of(after, file).substr(0, 4), entry_of(before, file).substr(0, 4));
                EXPECT_EQ(entry_of(after, file).find(typo), std::string::npos);
            }
            EXPECT_EQ(entry_of(after, quarantine),
                folder == quarantine ? "700 folder" : entry_of(before, quarantine));
            after = before;
        };
    };

    struct Case
    {
        std::string name;
        std::function<void()> break_home{};
        // Where the error starts; "" when the action succeeds.
        std::string error_start{};
        Action action = Action::apply;
        Run run = Run::here;
        // Read-only for everyone while it runs (Run::read_only_file).
        std::string read_only{};
        // Free pages of the small disk (Run::small_disk), or the replaced
        // files before every write fails with ENOSPC (Run::full_disk); the
        // action may then also succeed, and the rows of its sweep with more
        // room are left out.
        long free_pages = 0;
        std::string sweep{};
        // Given back to root once the home is the user's (Run::as_user).
        std::string root_owned{};
        // Run once just before the `during_nth` replacement of this file,
        // with the temporary file about to replace it, or with
        // `after_rename` right after it, with the file.
        std::string during_at{};
        std::function<void(const std::string& temp)> during{};
        int during_nth = 1;
        bool after_rename = false;
        // The tree the action leaves, from the one before; the same by default.
        std::function<void(const Tree& before, Tree& after, const std::string& error)> check{};
    };
    constexpr long enough_pages = 12;
    std::vector<Case> cases = {
        {.name = "a FIFO at zandre.ini", .break_home = [&] { make_fifo(paths.compositor_ini); },
            .error_start = paths.compositor_ini + " is not a regular file"},
        {.name = "a FIFO at config.json", .break_home = [&] { make_fifo(json); },
            .error_start = json + " is not a regular file"},
        {.name = "a FIFO at the terminal colours", .break_home = [&] { make_fifo(terminal); },
            .error_start = terminal + " is not a regular file"},
        {.name = "a folder at the GTK 4 file", .break_home = [&] { fs::create_directories(gtk4); },
            .error_start = gtk4 + " is not a regular file"},
        {.name = "a socket at theme-current.ini", .break_home = [&] { bind_socket(current); },
            .error_start = current + " is not a regular file"},
        {.name = "zd-shell.ini on a read-only mount", .break_home = [] {},
            .error_start = "Cannot write config file \"" + paths.shell_ini +
                "\": Read-only file system",
            .run = Run::read_only_file, .read_only = paths.shell_ini},
        {.name = "config.json fails its checks, on a read-only mount", .break_home = [&]
            {
                write_text(json, "{");
                fs::remove(json + ".last-good");
                fs::permissions(fs::path(json).parent_path(), static_cast<fs::perms>(0755));
            },
            .error_start = "Cannot write config file \"" + json + "\": Read-only file system",
            .run = Run::read_only_file, .read_only = json},
        {.name = "zd-shell.ini read-only for its user", .break_home = [&]
            {
                fs::permissions(paths.shell_ini, static_cast<fs::perms>(0444));
            },
            .error_start = "Cannot write config file \"" + paths.shell_ini +
                "\": Permission denied",
            .run = Run::as_user},
        // The last step: every INI file is written by then.
        {.name = "config.json cannot be written", .break_home = json_folder_is_a_file,
            .error_start = "could not write \"" + json + "\": "},
        // The file made through the link goes, with the folders made for it
        // above the link's target; the link stays.
        {.name = "zandre.ini links into a folder not there yet, config.json cannot be written",
            .break_home = [&]
            {
                fs::remove(paths.compositor_ini);
                fs::create_symlink(dotfiles + "/new/zandre.ini", paths.compositor_ini);
                json_folder_is_a_file();
            },
            .error_start = "could not write \"" + json + "\": "},
        {.name = "zandre.ini links to a file not there yet, config.json cannot be written",
            .break_home = [&]
            {
                fs::remove(paths.compositor_ini);
                fs::create_directories(dotfiles);
                fs::create_symlink(dotfiles + "/zandre.ini", paths.compositor_ini);
                json_folder_is_a_file();
            },
            .error_start = "could not write \"" + json + "\": "},
        // Written through, as the INI files are: the links stay.
        {.name = "config.json and its last-good copy link into the home", .break_home = [&]
            {
                for (const std::string& file : {json, json + ".last-good"})
                {
                    const std::string target = dotfiles + "/" + fs::path(file).filename().string();
                    fs::create_directories(dotfiles);
                    fs::rename(file, target);
                    fs::create_symlink(target, file);
                }
            },
            .error_start = "",
            .check = [&] (const Tree& before, Tree& after, const std::string&)
            {
                for (const std::string& file : {json, json + ".last-good"})
                {
                    EXPECT_EQ(entry_of(after, file), entry_of(before, file));
                    const std::string target = dotfiles + "/" + fs::path(file).filename().string();
                    EXPECT_NE(entry_of(after, target).find(bundle.css), std::string::npos);
                    EXPECT_EQ(entry_of(after, target).substr(0, 4),
                        entry_of(before, target).substr(0, 4));
                }
                // Nothing new beside them: no quarantine, nothing kept aside.
                for (const auto& [entry, what] : after)
                {
                    EXPECT_TRUE(before.count(entry) || (entry.rfind(".config/zd-shell", 0) != 0 &&
                        entry.rfind("dotfiles", 0) != 0 && entry.rfind(".local", 0) != 0)) << entry;
                }
                after = before;
            }},
        {.name = "config.json links up and out of its folder", .break_home = [&]
            {
                fs::create_directories(dotfiles);
                fs::rename(json, dotfiles + "/config.json");
                fs::create_symlink("../../dotfiles/config.json", json);
            },
            .error_start = "The target of the symlink \"" + json +
                "\" climbs out of its directory."},
        {.name = "Undo while config.json cannot be written", .break_home = json_folder_is_a_file,
            .error_start = "could not write \"" + json + "\": ", .action = Action::undo},
        // A page saves a file the apply wrote while the apply runs: it waits
        // for the end, so the apply is put back whole, and the save stays.
        // The apply fails as config.json reads back broken.
        {.name = "a page saves zandre.ini during an apply that fails",
            .break_home = [] {},
            .error_start = "could not write \"" + json + "\": post-write validation failed",
            .during_at = json, .during = [&] (const std::string& temp)
            {
                write_text(temp, "{");
                page_save = std::thread([&]
                {
                    ini_set_value(paths.compositor_ini, "input", "xkb_layout", "de");
                    page_saved = true;
                });
                for (int i = 0; i < 30 && !page_saved; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            },
            .check = [&] (const Tree& before, Tree& after, const std::string&)
            {
                Tree expected = before;
                const std::string scratch = dir / "scratch.ini";
                write_text(scratch, "[input]\n# pointer\ncursor_theme = Old\n");
                ini_set_value(scratch, "input", "xkb_layout", "de");
                const std::string name = relative(paths.compositor_ini);
                expected[name] = with_content(expected[name], read_text(scratch));
                EXPECT_EQ(after, expected);
                after = before;
            }},
        // Another program edits a file the apply wrote, or puts a link in its
        // place: that file is left as it is now, and named.
        {.name = "another program edits the GTK 3 file during the apply",
            .break_home = json_folder_is_a_file,
            .error_start = "could not write \"" + json + "\": ", .during_at = current,
            .during = [&] (const std::string&)
            {
                write_text(gtk3, "[Settings]\ngtk-theme-name = Other\n");
            },
            .check = [&] (const Tree& before, Tree& after, const std::string& error)
            {
                EXPECT_NE(error.find(gtk3 + " changed meanwhile"), std::string::npos) << error;
                kept_beside(gtk3, before, after);
                Tree expected = before;
                expected[relative(gtk3)] = with_content(expected[relative(gtk3)],
                    "[Settings]\ngtk-theme-name = Other\n");
                EXPECT_EQ(after, expected);
                after = before;
            }},
        {.name = "another program puts a link at zandre.ini during the apply", .break_home = [&]
            {
                write_text(dotfiles + "/other.ini", "[input]\n");
                json_folder_is_a_file();
            },
            .error_start = "could not write \"" + json + "\": ", .during_at = current,
            .during = [&] (const std::string&)
            {
                fs::remove(paths.compositor_ini);
                fs::create_symlink(dotfiles + "/other.ini", paths.compositor_ini);
            },
            .check = [&] (const Tree& before, Tree& after, const std::string& error)
            {
                EXPECT_NE(error.find(paths.compositor_ini + " changed meanwhile"),
                    std::string::npos) << error;
                kept_beside(paths.compositor_ini, before, after);
                EXPECT_EQ(entry_of(after, paths.compositor_ini),
                    "777 link to " + dotfiles + "/other.ini");
                after[relative(paths.compositor_ini)] = entry_of(before, paths.compositor_ini);
            }},
        // Another program removes a file right after the apply replaced it:
        // its original, kept aside, is the only copy left and stays.
        {.name = "another program removes the GTK 3 file the apply just wrote",
            .break_home = [] {},
            .error_start = gtk3 + " was removed meanwhile; its earlier content is kept in " + gtk3 +
                ".zd-keep.",
            .during_at = gtk3, .during = [&] (const std::string&) { fs::remove(gtk3); },
            .after_rename = true,
            .check = [&] (const Tree& before, Tree& after, const std::string&)
            {
                kept_beside(gtk3, before, after);
                EXPECT_EQ(entry_of(after, gtk3), "(no " + relative(gtk3) + ")");
                after[relative(gtk3)] = entry_of(before, gtk3);
            }},
        {.name = "another program puts a folder at zandre.ini as the apply writes it",
            .break_home = [] {},
            .error_start = "Cannot rename the temporary file over \"" +
                paths.compositor_ini + "\": Is a directory. " + paths.compositor_ini +
                " changed meanwhile; its earlier content is kept in " + paths.compositor_ini +
                ".zd-keep.",
            .during_at = paths.compositor_ini, .during = [&] (const std::string&)
            {
                fs::remove(paths.compositor_ini);
                fs::create_directories(paths.compositor_ini + "/mine");
            },
            .check = [&] (const Tree& before, Tree& after, const std::string&)
            {
                kept_beside(paths.compositor_ini, before, after);
                EXPECT_EQ(entry_of(after, paths.compositor_ini).substr(4), "folder");
                after.erase(relative(paths.compositor_ini + "/mine"));
                after[relative(paths.compositor_ini)] = entry_of(before, paths.compositor_ini);
            }},
        // A config.json that fails its checks, where no quarantine folder
        // can be made or written: it is kept beside itself.
        {.name = "config.json fails its checks, a file is named quarantine", .break_home = [&]
            {
                break_json();
                write_text(quarantine, "mine\n");
            },
            .error_start = "", .check = json_repaired(json_folder)},
        {.name = "Undo with a config.json that fails its checks, a file is named quarantine",
            .break_home = [&]
            {
                break_json();
                write_text(quarantine, "mine\n");
            },
            .error_start = "", .action = Action::undo, .check = json_repaired(json_folder)},
        {.name = "config.json fails its checks, root owns the quarantine folder",
            .break_home = [&]
            {
                break_json();
                fs::create_directories(quarantine);
                fs::permissions(quarantine, static_cast<fs::perms>(0755));
            },
            .error_start = "", .run = Run::as_user, .root_owned = quarantine,
            .check = json_repaired(json_folder)},
        // Where it can be kept nowhere, nothing is written over it.
        {.name = "a linked config.json fails its checks and can be kept nowhere", .break_home = [&]
            {
                link_broken_json(dotfiles + "/config.json", dotfiles + "/config.json");
                write_text(quarantine, "mine\n");
                fs::permissions(json_folder, static_cast<fs::perms>(0500));
            },
            .error_start = "\"" + json + "\" fails its checks and could not be kept aside (",
            .run = Run::as_user},
        // A linked config.json that fails its checks keeps its link: the
        // content is copied aside, the repaired one written through.
        {.name = "config.json fails its checks and links into the home",
            .break_home = [&]
            {
                link_broken_json(dotfiles + "/config.json", dotfiles + "/config.json");
            },
            .error_start = "", .check = json_repaired(quarantine, dotfiles + "/config.json")},
        {.name = "config.json fails its checks and links relatively into its folder",
            .break_home = [&]
            {
                link_broken_json("mine/config.json", json_folder + "/mine/config.json");
            },
            .error_start = "",
            .check = json_repaired(quarantine, json_folder + "/mine/config.json")},
        // Rolled back after config.json was recovered: nothing says that the
        // rejected file is in quarantine.
        {.name = "config.json fails its checks, the apply fails after its recovery",
            .break_home = break_json,
            .error_start = "could not write \"" + json + "\": post-write validation failed",
            .during_at = json, .during = [&] (const std::string& temp) { write_text(temp, "{"); },
            .during_nth = 2},
        // A snapshot there but unreadable is no "nothing to revert".
        {.name = "Undo with a snapshot its user cannot read", .break_home = [&]
            {
                fs::permissions(theme_previous_path(paths), fs::perms::none);
            },
            .error_start = "could not read " + theme_previous_path(paths) + ": Permission denied",
            .action = Action::undo, .run = Run::as_user},
        // A file or folder out of the user's reach is named with why.
        {.name = "Undo with its state folder not searchable", .break_home = [&]
            {
                fs::permissions(fs::path(current).parent_path(),
                    fs::perms::owner_read | fs::perms::owner_write);
            },
            .error_start = "could not read " + theme_previous_path(paths) + ": Permission denied",
            .action = Action::undo, .run = Run::as_user},
        {.name = "its state folder not searchable", .break_home = [&]
            {
                fs::permissions(fs::path(current).parent_path(),
                    fs::perms::owner_read | fs::perms::owner_write);
            },
            .error_start = "Cannot look at \"" + theme_previous_path(paths) +
                "\": Permission denied.", .run = Run::as_user},
        {.name = "zandre.ini its user cannot read",
            .break_home = [&] { fs::permissions(paths.compositor_ini, fs::perms::none); },
            .error_start = "could not read " + paths.compositor_ini + ": Permission denied",
            .run = Run::as_user},
        {.name = "Undo with zandre.ini its user cannot read",
            .break_home = [&] { fs::permissions(paths.compositor_ini, fs::perms::none); },
            .error_start = "could not read " + paths.compositor_ini + ": Permission denied",
            .action = Action::undo, .run = Run::as_user},
        {.name = "config.json its user cannot read",
            .break_home = [&] { fs::permissions(json, fs::perms::none); },
            .error_start = "could not read " + json + ": Permission denied",
            .run = Run::as_user},
        // The disk fails (EIO) halfway: the file and folder made for the GTK 4
        // file cannot be removed, and the temporary file of config.json and
        // its original's second name stay. Each is named; none is said to
        // have changed meanwhile.
        {.name = "the disk fails during the apply", .break_home = [] {},
            .error_start = "Cannot write \"" + json + "\": Input/output error.",
            .run = Run::child, .during_at = current, .during = [] (const std::string&)
            {
                EXPECT_TRUE(zd_test::fail_system_calls({SYS_unlink, SYS_unlinkat, SYS_fsync}, EIO));
            },
            .check = [&] (const Tree& before, Tree& after, const std::string& error)
            {
                const std::string gtk4_folder = fs::path(gtk4).parent_path().string();
                EXPECT_NE(error.find("could not remove " + gtk4 + ": Input/output error"),
                    std::string::npos) << error;
                // Folders go through unlinkat too, from their walked parent.
                EXPECT_NE(error.find("could not remove the folder " + gtk4_folder +
                    ": Input/output error"), std::string::npos) << error;
                EXPECT_EQ(error.find("changed meanwhile"), std::string::npos) << error;
                std::vector<std::string> left;
                for (const auto& [entry, what] : after)
                {
                    if (!before.count(entry))
                        left.push_back(entry);
                }
                EXPECT_EQ(left.size(), 4u);
                for (const auto& entry : left)
                {
                    EXPECT_NE(error.find(home + "/" + entry), std::string::npos) << entry;
                    after.erase(entry);
                }
            }},
        // Actions that succeed leave nothing aside (checked for every row
        // that succeeds), the terminal colours' original included.
        {.name = "an apply", .break_home = [] {}, .error_start = "",
            .check = [&] (const Tree& before, Tree& after, const std::string&)
            {
                EXPECT_NE(entry_of(after, terminal), entry_of(before, terminal));
                after = before;
            }},
        {.name = "an Undo", .break_home = [] {}, .error_start = "", .action = Action::undo,
            .check = [] (const Tree& before, Tree& after, const std::string&) { after = before; }},
        {.name = "Undo with zd-shell.ini read-only for its user", .break_home = [&]
            {
                fs::permissions(paths.shell_ini, static_cast<fs::perms>(0444));
            },
            .error_start = "Cannot write config file \"" + paths.shell_ini +
                "\": Permission denied",
            .action = Action::undo, .run = Run::as_user},
        // Another program writes into the GTK 4 file, which the apply made:
        // the rollback leaves it, with its folder, and names it.
        {.name = "another program writes into the GTK 4 file the apply made",
            .break_home = json_folder_is_a_file,
            .error_start = "could not write \"" + json + "\": ", .during_at = current,
            .during = [&] (const std::string&)
            {
                std::ofstream(gtk4, std::ios::app) << "gtk-font-name = Mine 10\n";
            },
            .check = [&] (const Tree& before, Tree& after, const std::string& error)
            {
                EXPECT_NE(error.find(gtk4 + " changed meanwhile"), std::string::npos) << error;
                EXPECT_NE(entry_of(after, gtk4).find("gtk-font-name = Mine 10\n"),
                    std::string::npos) << entry_of(after, gtk4);
                EXPECT_EQ(entry_of(before, gtk4), "(no " + relative(gtk4) + ")");
                after.erase(relative(gtk4));
                after.erase(relative(fs::path(gtk4).parent_path().string()));
            }},
    };
    // On a full disk at every step: the user's config.json that fails its
    // checks (a typo), alone or with its last-good copy, is never lost. On
    // a small disk of its own where the test may mount one; always with the
    // disk made full by failing every write from the nth replaced file on.
    constexpr long enough_replaces = 16;
    const auto full_disk_rows = [&] (Run run, long step)
    {
        const std::string free = run == Run::small_disk ?
            ", " + std::to_string(step) + " pages free" :
            ", the disk full from replace " + std::to_string(step) + " on";
        const std::string sweep = run == Run::small_disk ? "" : " (injected)";
        cases.push_back({.name = "config.json fails its checks" + free, .break_home = break_json,
            .error_start = "*", .run = run, .free_pages = step, .sweep = "apply" + sweep});
        cases.push_back({.name = "config.json and its last-good copy fail their checks" + free,
            .break_home = [&]
            {
                break_json();
                write_text(json + ".last-good", "[]");
            },
            .error_start = "*", .run = run, .free_pages = step,
            .sweep = "apply, both broken" + sweep});
        cases.push_back({.name = "Undo" + free, .break_home = break_json, .error_start = "*",
            .action = Action::undo, .run = run, .free_pages = step, .sweep = "undo" + sweep});
        cases.push_back({.name = "a linked config.json fails its checks" + free,
            .break_home = [&]
            {
                link_broken_json(dotfiles + "/config.json", dotfiles + "/config.json");
            },
            .error_start = "*", .run = run, .free_pages = step,
            .sweep = "apply, linked" + sweep});
    };
    for (long step = 0; step <= enough_replaces; ++step)
        full_disk_rows(Run::full_disk, step);
    for (long pages = 0; pages <= enough_pages; ++pages)
        full_disk_rows(Run::small_disk, pages);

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
    const std::string filler = home + "/zz-filler";
    const std::string no_programs = dir / "no-programs";
    const auto home_tree = [&]
    {
        Tree tree = storage_test::tree_of(home);
        tree.erase(relative(filler));
        return tree;
    };
    const auto prepare = [&] (const Case& c)
    {
        start_home();
        c.break_home();
    };
    // Writes to `kept` still work once the disk is full (Run::full_disk).
    const auto act = [&] (const Case& c, std::string& error, int kept = -1)
    {
        std::atomic<int> seen = 0;
        std::atomic<long> replaced = 0;
        const auto fill_disk = [&]
        {
            if (!zd_test::fail_writes_as_on_a_full_disk({kept}))
                ::_exit(3);
        };
        if (c.run == Run::full_disk && c.free_pages == 0)
            fill_disk();
        set_safe_write_before_rename([&] (const std::string& temp)
        {
            if (c.run == Run::full_disk && ++replaced == c.free_pages)
                fill_disk();
            if (c.during && !c.after_rename &&
                temp.rfind(c.during_at + ".tmp-zd-write.", 0) == 0 && ++seen == c.during_nth)
            {
                c.during(temp);
            }
        });
        set_safe_write_after_rename([&] (const std::string& target)
        {
            if (c.during && c.after_rename && target == c.during_at && ++seen == c.during_nth)
                c.during(target);
        });
        const bool done = c.action == Action::apply ?
            apply_theme_bundle(night, paths, true, &error) :
            revert_theme_bundle(paths, true, &error);
        set_safe_write_before_rename({});
        set_safe_write_after_rename({});
        return done;
    };
    // What a row run in a child process leaves: its trees, error and result.
    const auto outcome = [&] (std::size_t row, const std::string& what)
    {
        return dir / ("row-" + std::to_string(row) + "." + what);
    };
    const auto act_in_child = [&] (std::size_t row)
    {
        std::string error;
        const bool done = act(cases[row], error);
        write_text(outcome(row, "error"), error);
        return done ? 1 : 0;
    };
    // Its error is written to a file opened before the disk is full.
    const auto act_on_full_disk = [&] (std::size_t row)
    {
        ::setenv("PATH", no_programs.c_str(), 1);
        const int fd = ::open(outcome(row, "error").c_str(),
            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return 4;
        std::string error;
        const bool done = act(cases[row], error, fd);
        const bool written = ::write(fd, error.data(), error.size()) ==
            static_cast<ssize_t>(error.size());
        ::close(fd);
        return !written ? 4 : done ? 1 : 0;
    };

    // The rows on the small disk, one after the other in one child.
    const int small_disk = zd_test::run_on_small_disk(home, [&]
    {
        // Without gsettings, which keeps its keys in the home.
        ::setenv("PATH", no_programs.c_str(), 1);
        std::set<std::string> succeeded;
        for (std::size_t row = 0; row < cases.size(); ++row)
        {
            if (cases[row].run != Run::small_disk)
                continue;
            if (succeeded.count(cases[row].sweep))
            {
                write_text(outcome(row, "done"), "left out");
                continue;
            }
            prepare(cases[row]);
            if (!zd_test::fill_leaving_pages(filler, cases[row].free_pages))
                return 2;
            save_tree(outcome(row, "before"), home_tree());
            const int done = act_in_child(row);
            write_text(outcome(row, "done"), std::to_string(done));
            save_tree(outcome(row, "after"), home_tree());
            if (done == 1)
                succeeded.insert(cases[row].sweep);
        }
        return 0;
    });
    // Without private mount namespaces (they need root) the full disk is
    // only injected.
    const bool small_disks = small_disk != zd_test::no_private_mounts;
    if (small_disks)
    {
        ASSERT_EQ(small_disk, 0);
    }

    std::set<std::string> succeeded;

    for (std::size_t row = 0; row < cases.size(); ++row)
    {
        const Case& c = cases[row];
        SCOPED_TRACE(c.name);
        Tree before;
        Tree after;
        std::string error;
        bool done = false;
        page_saved = false;
        if ((c.run == Run::small_disk && !small_disks) ||
            (c.run == Run::full_disk && succeeded.count(c.sweep)) ||
            (!c.root_owned.empty() && ::geteuid() != 0))
        {
            continue;
        }
        // A case run as the user gave it the tree; root writes only
        // through folders of its own.
        dir.give_tree_to(::geteuid());
        if (c.run == Run::here)
        {
            prepare(c);
            before = home_tree();
            FifoWatchdog watchdog({paths.compositor_ini, json, terminal});
            zd_test::StderrCapture capture;
            done = act(c, error);
            const std::string said = capture.text();
            EXPECT_FALSE(watchdog.stop());
            if (page_save.joinable())
                page_save.join();
            after = home_tree();
            // Nothing put back is said to be kept elsewhere.
            if (!done)
            {
                EXPECT_EQ(said.find("quarantined"), std::string::npos) << said;
            }
        } else if (c.run == Run::small_disk)
        {
            // With room enough it succeeds: the rows before it failed at
            // every step on the way.
            const std::string result = read_text(outcome(row, "done"));
            if (c.free_pages == enough_pages)
            {
                EXPECT_NE(result, "0") << read_text(outcome(row, "error"));
            }
            if (result == "left out")
                continue;
            done = result == "1";
            before = load_tree(outcome(row, "before"));
            after = load_tree(outcome(row, "after"));
            error = read_text(outcome(row, "error"));
        } else if (c.run == Run::full_disk)
        {
            prepare(c);
            before = home_tree();
            const int status = zd_test::run_in_child([] { return true; }, 120,
                [&] { return act_on_full_disk(row); });
            ASSERT_TRUE(status == 0 || status == 1) << status;
            done = status == 1;
            error = read_text(outcome(row, "error"));
            after = home_tree();
            if (done)
                succeeded.insert(c.sweep);
            if (c.free_pages == enough_replaces)
            {
                EXPECT_TRUE(done) << error;
            }
        } else
        {
            prepare(c);
            before = home_tree();
            int status = 0;
            const auto act_here = [&] { return act_in_child(row); };
            if (c.run == Run::read_only_file)
            {
                status = zd_test::run_with_read_only_file(c.read_only, act_here);
                // It needs root.
                if (status == zd_test::no_private_mounts)
                    continue;
            } else if (c.run == Run::child)
            {
                status = zd_test::run_in_child([] { return true; }, 120, act_here);
            } else
            {
                dir.give_tree_to(storage_test::nobody_uid);
                if (!c.root_owned.empty())
                {
                    ASSERT_EQ(::lchown(c.root_owned.c_str(), 0, 0), 0) << c.root_owned;
                }
                status = storage_test::run_as_nobody(act_here);
            }
            ASSERT_TRUE(status == 0 || status == 1) << status;
            done = status == 1;
            error = read_text(outcome(row, "error"));
            after = home_tree();
        }

        if (c.error_start != "*")
        {
            EXPECT_EQ(done, c.error_start.empty()) << error;
            EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
        }
        if (done)
        {
            // Nothing is left aside: no kept original, no temporary file.
            for (const auto& [entry, what] : after)
            {
                EXPECT_EQ(entry.find(".zd-keep."), std::string::npos) << entry;
                EXPECT_EQ(entry.find(".tmp-zd-write."), std::string::npos) << entry;
            }
        }
        if (c.error_start == "*" && done)
        {
            // The hand edit that fails its checks is kept somewhere.
            bool kept = false;
            for (const auto& [entry, what] : after)
                kept = kept || what.substr(what.find(' ') + 1) == "file: " + typo;
            EXPECT_TRUE(kept) << error;
            continue;
        }
        if (c.check)
        {
            c.check(before, after, error);
        } else
        {
            EXPECT_EQ(error.find("could not put back"), std::string::npos) << error;
            EXPECT_EQ(error.find("changed meanwhile"), std::string::npos) << error;
        }
        EXPECT_EQ(after, before) << error;
    }
}

// The files and folders an apply makes are private; the modes the user gave
// to the files and folders already there stay, and links are not followed
// for them.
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
    EXPECT_EQ(mode_of(paths.shell_ini), 0644u);
    EXPECT_EQ(mode_of(gtk3), 0644u);
    EXPECT_EQ(mode_of(fs::path(gtk3).parent_path()), 0755u);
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

// The access lists and extended attributes the user gave the files stay
// through an apply and its undo; no group gains a permission. An apply that
// cannot give a file its mode fails and puts every file back.
TEST_F(ThemeApply, AccessListsStayAndAModeThatCannotBeSetFailsTheApply)
{
    start_home();
    fs::permissions(paths.compositor_ini, static_cast<fs::perms>(0644));
    if (!zd_test::set_facl({"-m", "u:nobody:rw"}, paths.compositor_ini))
        GTEST_SKIP() << zd_test::why_no_acl();
    ASSERT_TRUE(zd_test::set_facl({"-m", "g:nogroup:r"}, paths.shell_ini));
    ASSERT_EQ(::lsetxattr(json.c_str(), "user.origin", "dotfiles", 8, 0), 0);
    const auto attributes = [&]
    {
        std::vector<std::string> seen;
        for (const std::string& file : {paths.compositor_ini, paths.shell_ini, json})
        {
            char origin[16] = {};
            const ssize_t size = ::lgetxattr(file.c_str(), "user.origin", origin, sizeof origin);
            seen.push_back(zd_test::get_facl(file) + "mode " + std::to_string(mode_of(file)) +
                (size > 0 ? " origin " + std::string(origin, static_cast<std::size_t>(size)) : ""));
        }
        return seen;
    };
    const std::vector<std::string> before = attributes();
    EXPECT_EQ(mode_of(paths.compositor_ini), 0664u);
    bundle.cursor_theme = "Bibata";

    std::string error;
    ASSERT_TRUE(apply_theme_bundle(bundle, paths, false, &error)) << error;
    EXPECT_EQ(ini_get(paths.shell_ini, "panel", "css_path"), bundle.css);
    EXPECT_EQ(attributes(), before);
    ASSERT_TRUE(revert_theme_bundle(paths, false, &error)) << error;
    EXPECT_EQ(attributes(), before);

    // The mode of zandre.ini cannot be set, after other files are written.
    const auto tree = storage_test::tree_of(home);
    set_safe_write_attribute_calls({.set_mode = [&] (int fd, mode_t mode)
    {
        const std::string temp = fs::read_symlink("/proc/self/fd/" + std::to_string(fd));
        if (temp.rfind(paths.compositor_ini + ".tmp-zd-write.", 0) != 0)
            return ::fchmod(fd, mode);
        errno = EPERM;
        return -1;
    }});
    EXPECT_FALSE(apply_theme_bundle(bundle, paths, false, &error));
    set_safe_write_attribute_calls({});
    EXPECT_EQ(error.rfind("Cannot set the permissions of the temporary file of \"" +
        paths.compositor_ini + "\": ", 0), 0u) << error;
    EXPECT_NE(error.find("Cannot set the permissions of the temporary file of \"" +
        paths.compositor_ini + "\": Operation not permitted."), std::string::npos) << error;
    EXPECT_EQ(storage_test::tree_of(home), tree);
    EXPECT_EQ(attributes(), before);
}

// Over a config.json its user broke by hand, with or without a last-good
// copy, one replacement of an apply or an Undo fails once (EIO, as a failing
// disk gives it), a row for each, those of the recovery included: the
// action either succeeds with the hand edit kept in quarantine, or fails,
// says why and leaves the home as it was, the hand edit in its place.
TEST_F(ThemeApply, ApplyAndUndoWithOneWriteFailingNeverLoseAHandEdit)
{
    const std::string typo = "{\"panel\": {\"position\": \"top\",}}\n";
    const std::string quarantine = fs::path(json).parent_path() / "quarantine";
    struct Row
    {
        std::string name;
        bool undo;
        bool last_good;
    };
    const std::vector<Row> rows = {
        {"an apply", false, true},
        {"an apply without a last-good copy", false, false},
        {"an Undo", true, true},
        {"an Undo without a last-good copy", true, false},
    };
    for (const Row& row : rows)
    {
        int failed = 0;
        for (int nth = 1;; ++nth)
        {
            SCOPED_TRACE(row.name + ", replacement " + std::to_string(nth) + " failing");
            start_home();
            write_text(json, typo);
            if (!row.last_good)
                fs::remove(json + ".last-good");
            const auto before = storage_test::tree_of(home);
            int replaced = 0;
            set_safe_write_attribute_calls({.set_mode = [&] (int fd, mode_t mode)
            {
                if (++replaced != nth)
                    return ::fchmod(fd, mode);
                errno = EIO;
                return -1;
            }});
            std::string error;
            zd_test::StderrCapture capture;
            const bool done = row.undo ? revert_theme_bundle(paths, false, &error) :
                apply_theme_bundle(bundle, paths, false, &error);
            const std::string said = capture.text();
            set_safe_write_attribute_calls({});
            const auto after = storage_test::tree_of(home);
            if (replaced < nth)
            {
                EXPECT_TRUE(done) << error;
                break;
            }
            if (done)
            {
                EXPECT_EQ(json_value(json, "panel", "css_path"),
                    row.undo ? "/old.css" : bundle.css);
                bool kept = false;
                for (const auto& entry : fs::directory_iterator(quarantine))
                    kept = kept || read_text(entry.path()) == typo;
                EXPECT_TRUE(kept) << "no copy of the hand edit in " << quarantine;
                continue;
            }
            ++failed;
            EXPECT_NE(error.find(std::strerror(EIO)), std::string::npos) << error;
            EXPECT_EQ(said.find("quarantined"), std::string::npos) << said;
            EXPECT_EQ(after, before) << error;
        }
        EXPECT_GT(failed, 0) << row.name;
    }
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
        if (error != "could not read " + gtk3 + ": Permission denied")
            return 2;
        return fs::exists(theme_previous_path(paths)) ? 3 : 0;
    });
    EXPECT_EQ(status, 0);
    fs::permissions(gtk3, fs::perms::owner_read);
    EXPECT_EQ(read_text(gtk3), "[Settings]\ngtk-font-name = Sans 11\n");

    // A snapshot that cannot be read is still a way back: the Theme page
    // keeps offering Undo and shows why it failed.
    fs::permissions(gtk3, fs::perms::owner_read | fs::perms::owner_write);
    dir.give_tree_to(::geteuid());
    ASSERT_TRUE(apply_theme_bundle(bundle, paths, false));
    fs::permissions(theme_previous_path(paths), fs::perms::none);
    dir.give_tree_to(storage_test::nobody_uid);
    EXPECT_EQ(storage_test::run_as_nobody([&] { return theme_undo_available(paths) ? 0 : 1; }), 0);
    // So is one in a folder that cannot be searched.
    const fs::path state = fs::path(theme_previous_path(paths)).parent_path();
    fs::permissions(state, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(storage_test::run_as_nobody([&] { return theme_undo_available(paths) ? 0 : 1; }), 0);
    fs::permissions(state, fs::perms::owner_all);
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

// The environment may only lengthen the limit of a gsettings call.
TEST(InterfaceCommandLimit, TheEnvironmentOnlyLengthensIt)
{
    const struct
    {
        std::optional<std::string> value;
        long long ms;
    } cases[] = {
        {std::nullopt, 4000},
        {"90000", 90000},
        {"4001", 4001},
        {"1000", 4000},
        {"0", 4000},
        {"-90000", 4000},
        {"", 4000},
        {"90000ms", 4000},
        {" 90000", 4000},
        {"99999999999999999999999", 4000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        ScopedEnv limit("ZD_INTERFACE_COMMAND_LIMIT_MS", c.value);
        EXPECT_EQ(interface_command_limit().count(), c.ms);
    }
}

// A gsettings stuck on a session bus is killed at the time limit, and the
// commands behind it are skipped; an apply and its undo still finish.
TEST_F(ThemeApply, HangingGsettingsIsCutOff)
{
    fake_gsettings("echo \"$@\" >> " + zd_test::shell_word(dir / "calls.txt") + "\nexec sleep 30");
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

// An apply and its undo hold the theme lock until their last interface key
// is set: every gsettings they run finds it held by them.
TEST_F(ThemeApply, ApplyAndUndoHoldTheThemeLockToTheirLastKey)
{
    // The lock in the home folder, beside dconf's keys (gsettings is a stand-in).
    ScopedEnv backend("GSETTINGS_BACKEND", std::nullopt);
    const std::string calls = dir / "calls.txt";
    fake_gsettings("flock -n -E 3 " + zd_test::shell_word(settings_theme_lock_file()) + " true\n"
        "echo \"$1 $?\" >> " + zd_test::shell_word(calls) + "\n"
        "[ \"$1\" = get ] && echo \"'Old'\"\nexit 0");
    bundle.cursor_theme = "Bibata";
    const std::size_t keys = desktop_interface_commands(bundle).size();
    const auto held_through = [&] (const std::string& verb, std::size_t count)
    {
        std::string expected;
        for (std::size_t i = 0; i < count; ++i)
            expected += verb + " 3\n";
        return expected;
    };
    std::string error;
    ASSERT_TRUE(apply_theme_bundle(bundle, paths, true, &error)) << error;
    EXPECT_EQ(read_text(calls), held_through("get", keys) + held_through("set", keys));

    fs::remove(calls);
    ASSERT_TRUE(revert_theme_bundle(paths, true, &error)) << error;
    EXPECT_EQ(read_text(calls), held_through("set", keys));
}

// While another of our processes holds the theme lock past the wait, an
// apply and an undo fail with the sentence and change nothing.
TEST_F(ThemeApply, ApplyAndUndoFailWhileAnotherProcessHoldsTheThemeLock)
{
    // The lock in the home folder; gsettings is not run.
    ScopedEnv backend("GSETTINGS_BACKEND", std::nullopt);
    write_text(paths.shell_ini, "[panel]\ncss_path = /old.css\n");
    std::string error;
    ASSERT_TRUE(apply_theme_bundle(bundle, paths, false, &error)) << error;
    zd_test::LockHolder holder(settings_theme_lock_file());
    ASSERT_TRUE(holder.holding());
    const auto before = storage_test::tree_of(home);

    {
        const zd_test::ShortLockWait short_wait(std::chrono::milliseconds(50));
        ThemeBundle other = bundle;
        other.id = "other";
        EXPECT_FALSE(apply_theme_bundle(other, paths, false, &error));
        EXPECT_EQ(error, lock_busy_sentence());
        error.clear();
        EXPECT_FALSE(revert_theme_bundle(paths, false, &error));
        EXPECT_EQ(error, lock_busy_sentence());
    }
    EXPECT_EQ(storage_test::tree_of(home), before);

    EXPECT_EQ(holder.let_go(), 0);
    EXPECT_TRUE(revert_theme_bundle(paths, false, &error)) << error;
    EXPECT_EQ(ini_get(paths.shell_ini, "panel", "css_path"), "/old.css");
}

// A thread of this process that holds the lock an apply needs past the wait
// (the theme lock, or the edit lock where the configuration home is the home
// folder) fails the apply and the undo once the wait is over, not later.
TEST_F(ThemeApply, ApplyAndUndoWaitForAnotherThreadNoLongerThanTheLimit)
{
    // The lock in the home folder; gsettings is not run.
    ScopedEnv backend("GSETTINGS_BACKEND", std::nullopt);
    struct Case
    {
        std::string name;
        std::optional<std::string> config_home;
    };
    for (const Case& c : std::vector<Case>{{"the theme lock", std::nullopt},
             {"the edit lock where the configuration home is the home folder", home}})
    {
        SCOPED_TRACE(c.name);
        ScopedEnv config_home("XDG_CONFIG_HOME", c.config_home);
        const UserConfigPaths here = user_config_paths();
        write_text(here.shell_ini, "[panel]\ncss_path = /old.css\n");
        std::string error;
        ASSERT_TRUE(apply_theme_bundle(bundle, here, false, &error)) << error;
        const zd_test::ProcessGate held, go;
        std::thread holder([&]
        {
            ProcessLock theme_lock;
            std::optional<UserFileEditLock> edit_lock;
            if (c.config_home)
                edit_lock.emplace();
            else
                theme_lock = ProcessLock(settings_theme_lock_file());
            held.open();
            go.wait(std::chrono::seconds(8));
        });
        ASSERT_TRUE(held.wait(zd_test::event_deadline));
        ThemeBundle other = bundle;
        other.id = "other";
        bool applied = true, reverted = true;
        const auto start = std::chrono::steady_clock::now();
        {
            const zd_test::ShortLockWait short_wait(std::chrono::milliseconds(300));
            applied = apply_theme_bundle(other, here, false, &error);
            EXPECT_EQ(error, lock_busy_sentence());
            reverted = revert_theme_bundle(here, false, &error);
            EXPECT_EQ(error, lock_busy_sentence());
        }
        const auto took = std::chrono::steady_clock::now() - start;
        go.open();
        holder.join();
        EXPECT_FALSE(applied);
        EXPECT_FALSE(reverted);
        EXPECT_GE(took, std::chrono::milliseconds(600));
        EXPECT_LT(took, std::chrono::seconds(6));
        EXPECT_EQ(current_theme_id(here), "night");
    }
}

// The theme lock and then the edit lock, each held by another process: an
// apply or an undo waits for both within the one limit, not for each in
// turn, says once that it waits, and changes nothing.
TEST_F(ThemeApply, ApplyAndUndoWaitForBothLocksWithinOneLimit)
{
    // The home folder's theme lock, apart from the edit lock.
    ScopedEnv backend("GSETTINGS_BACKEND", std::nullopt);
    write_text(paths.shell_ini, "[panel]\ncss_path = /old.css\n");
    std::string error;
    ASSERT_TRUE(apply_theme_bundle(bundle, paths, false, &error)) << error;
    ThemeBundle other = bundle;
    other.id = "other";
    const std::vector<std::pair<std::string,
        std::function<bool(const std::function<void()>&)>>> cases = {
        {"apply", [&] (const auto& waiting) {
            return apply_theme_bundle(other, paths, false, &error, waiting); }},
        {"undo", [&] (const auto& waiting) {
            return revert_theme_bundle(paths, false, &error, waiting); }},
    };
    zd_test::EditLockHolder edits;
    ASSERT_TRUE(edits.holding());
    const auto before = storage_test::tree_of(home);
    for (const auto& [name, run] : cases)
    {
        SCOPED_TRACE(name);
        zd_test::LockHolder theme(settings_theme_lock_file());
        ASSERT_TRUE(theme.holding());
        const auto limit = std::chrono::milliseconds(1000);
        const zd_test::ShortLockWait short_wait(limit);
        // Lets the theme lock go most of the way into the wait.
        std::thread letting_go([&theme, limit]
        {
            std::this_thread::sleep_for(limit * 7 / 10);
            EXPECT_EQ(theme.let_go(), 0);
        });
        int told = 0;
        error.clear();
        const auto start = std::chrono::steady_clock::now();
        const bool done = run([&told] { ++told; });
        const auto took = std::chrono::steady_clock::now() - start;
        letting_go.join();
        EXPECT_FALSE(done);
        EXPECT_EQ(error, lock_busy_sentence());
        EXPECT_EQ(told, 1);
        // A wait of its own for the edit lock would end 700 ms past it.
        EXPECT_LT(took, limit * 14 / 10);
        EXPECT_EQ(storage_test::tree_of(home), before);
    }
    EXPECT_EQ(edits.let_go(), 0);
}

// A configuration home that is the home folder itself: one folder for both
// locks, which the apply and the undo still take without waiting on their own.
TEST_F(ThemeApply, ApplyAndUndoWhereTheConfigurationHomeIsTheHomeFolder)
{
    ScopedEnv config_home("XDG_CONFIG_HOME", home);
    const UserConfigPaths here = user_config_paths();
    write_text(here.shell_ini, "[panel]\ncss_path = /old.css\n");
    const zd_test::ShortLockWait short_wait(std::chrono::milliseconds(200));
    std::string error;
    ASSERT_TRUE(apply_theme_bundle(bundle, here, false, &error)) << error;
    EXPECT_EQ(ini_get(here.shell_ini, "panel", "css_path"), bundle.css);
    ASSERT_TRUE(revert_theme_bundle(here, false, &error)) << error;
    EXPECT_EQ(ini_get(here.shell_ini, "panel", "css_path"), "/old.css");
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
