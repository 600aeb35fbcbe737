// The command line and the start-up before the window, run in-process
// through settings_main with a stand-in for the application.

#include "settings/command_line.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/temp_folder.hpp"

#include "settings/appearance/theme_apply.hpp"
#include "settings/appearance/theme_apply_plan.hpp"
#include "settings/appearance/theme_catalogue.hpp"
#include "settings/appearance/timed_command.hpp"
#include "settings/tests/preflight_support.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/json_settings_store.hpp"
#include "shell/storage/safe_write.hpp"
#include "shell/storage/shell_settings.hpp"
#include "shell/storage/tests/storage_test_support.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/event_deadline.hpp"
#include "tests/support/forked_child.hpp"
#include "tests/support/test_account.hpp"
#include "tests/support/lacking.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

using namespace zd_settings;
using namespace settings_test;

namespace
{

const std::string help =
    "zd-settings — Settings for your Zandre desktop\n"
    "  -c, --config FILE         zandre.ini path\n"
    "  -s, --shell-config FILE   zd-shell.ini path\n"
    "  -p, --plugin NAME         open a section by name\n"
    "      --list-themes         list installed themes\n"
    "      --apply-theme ID      switch theme now (no window)\n"
    "      --apply-lock          apply Screen Saver & Lock Screen settings now\n"
    "      --which-user          print the account it would run as, and do nothing\n"
    "      --page ID             open a settings page (theme, lock, display, sound...)\n"
    "\n"
    "Plain language: open this from the panel while logged in.\n"
    "It will not touch your monitors unless you ask.\n";

using Env = std::optional<std::string>;

// The variable's value; nothing when it is unset, so a check fails instead
// of the test binary crashing on a null text.
Env env_value(const char *name)
{
    const char *value = std::getenv(name);
    return value ? Env(value) : std::nullopt;
}

TEST(CommandLine, ParseTable)
{
    struct Case
    {
        std::vector<std::string> args;
        CommandAction action;
        std::string page;
        Env config;
        Env shell_config;
        Env theme;
    };
    using A = CommandAction;
    const std::vector<Case> cases = {
        {{}, A::open_window, "", {}, {}, {}},
        {{"-p", "core", "--page", "theme"}, A::open_window, "theme", {}, {}, {}},
        {{"--plugin", "expo"}, A::open_window, "expo", {}, {}, {}},
        {{"--page"}, A::open_window, "", {}, {}, {}},
        {{"-p", "core", "--page"}, A::open_window, "core", {}, {}, {}},
        {{"-c", "a", "-c", "b"}, A::open_window, "", "b", {}, {}},
        {{"-c"}, A::open_window, "", {}, {}, {}},
        {{"-c", "--help"}, A::open_window, "", "--help", {}, {}},
        {{"--config", "z.ini", "--shell-config", "s.ini", "-s", "t.ini"}, A::open_window, "",
            "z.ini", "t.ini", {}},
        {{"-x", "foo", "--page=theme", "-pcore", "--conf", "x"}, A::open_window, "", {}, {}, {}},
        {{"-h"}, A::help, "", {}, {}, {}},
        {{"--help", "--list-themes"}, A::help, "", {}, {}, {}},
        {{"--list-themes", "--help"}, A::list_themes, "", {}, {}, {}},
        {{"-c", "a", "--apply-theme", "aqua", "-c", "b"}, A::apply_theme, "", "a", {}, "aqua"},
        {{"--apply-theme"}, A::apply_theme, "", {}, {}, {}},
        {{"--apply-theme", "--help"}, A::apply_theme, "", {}, {}, "--help"},
        {{"-s", "f", "--apply-lock", "-s", "g"}, A::apply_lock, "", {}, "f", {}},
        {{"-p", "sound", "--help", "-p", "theme"}, A::help, "sound", {}, {}, {}},
    };
    for (const auto& c : cases)
    {
        std::string name;
        for (const auto& a : c.args)
            name += "[" + a + "]";
        const CommandLine command = parse_command_line(c.args);
        EXPECT_EQ(command.action, c.action) << name;
        EXPECT_EQ(command.requested_page, c.page) << name;
        EXPECT_EQ(command.config_file, c.config) << name;
        EXPECT_EQ(command.shell_config_file, c.shell_config) << name;
        EXPECT_EQ(command.theme_id, c.theme) << name;
    }
}

// --which-user comes first and does not end the parse: the paths of the
// options after it count for the answer.
TEST(CommandLine, WhichUserKeepsTheOptionsAfterIt)
{
    const CommandLine command =
        parse_command_line({"--which-user", "-c", "a", "-s", "b", "--list-themes", "-c", "x"});
    EXPECT_TRUE(command.which_user);
    EXPECT_EQ(command.config_file, "a");
    EXPECT_EQ(command.shell_config_file, "b");
    EXPECT_EQ(command.action, CommandAction::list_themes);
    EXPECT_FALSE(parse_command_line({"-c", "a"}).which_user);
}

struct Outcome
{
    int status = -1;
    std::string out;
    std::string err;
    bool app_ran = false;
    std::string page;
};

Outcome run_main(std::vector<std::string> args, int app_status = 0,
    const IdentityCalls& identity = system_identity_calls())
{
    args.insert(args.begin(), "zd-settings");
    std::vector<char *> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    Outcome outcome;
    zd_test::StderrCapture out_capture(STDOUT_FILENO);
    zd_test::StderrCapture capture;
    outcome.status = settings_main(static_cast<int>(args.size()), argv.data(),
        [&](const std::string& page) {
            outcome.app_ran = true;
            outcome.page = page;
            return app_status;
        }, identity);
    outcome.err = capture.text();
    outcome.out = out_capture.text();
    return outcome;
}

// The real program's `--apply-theme ID` with HOME at `home`, started after
// `prefix` (a command that runs it as another user, say); its output goes
// through files in `logs`.
Outcome run_apply_theme(const std::string& program, const std::string& home,
    const std::string& logs, std::vector<std::string> prefix, const std::string& id)
{
    prefix.insert(prefix.end(), {program, "--apply-theme", id});
    zd_test::ChildProgram child(logs + "/out", logs + "/err");
    EXPECT_TRUE(child.start(prefix, {"HOME=" + home, "PATH=/usr/bin:/bin",
        "GSETTINGS_BACKEND=keyfile"}));
    Outcome outcome;
    outcome.status = child.wait_exit(zd_test::event_deadline);
    outcome.out = child.out();
    outcome.err = child.err();
    return outcome;
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A private home folder for what the window-less actions read and write.
class PrivateHome
{
  public:
    PrivateHome()
    {
        std::string tmpl = zd_test::temp_pattern("zd-settings-home");
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        dir = tmpl;
    }
    ~PrivateHome()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    void write(const std::string& relative, const std::string& text) const
    {
        const std::filesystem::path path = dir + "/" + relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    std::string dir;
};

// A runtime folder with a real listening socket, as a running desktop has.
class SettingsMain : public testing::Test
{
  protected:
    FakeDesktop desktop;
    PrivateHome home;
    ScopedEnv home_env{"HOME", home.dir};
    ScopedEnv config_home{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnv state_home{"XDG_STATE_HOME", std::nullopt};
    ScopedEnv data_home{"XDG_DATA_HOME", std::nullopt};
    ScopedEnv gsettings{"GSETTINGS_BACKEND", Env("keyfile")};
    ScopedEnv config{"ZANDRE_CONFIG_FILE", std::nullopt};
    ScopedEnv shell_config{"ZD_SHELL_CONFIG_FILE", std::nullopt};
    ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
};

TEST_F(SettingsMain, StatusesAndOutputs)
{
    const std::string no_display = "zd-settings: Settings cannot see the desktop (WAYLAND_DISPLAY "
        "is not set). Open Settings from the panel, not from a plain terminal.\n";
    const std::string no_themes = "zd-settings: no themes installed; theme packs (.theme files) "
        "are looked for in " + env_value("ZD_SHELL_TEST_SHARE_DIR").value_or("") +
        "/theme-bundles, " + home.dir + "/.local/share/zd-shell/theme-bundles\n";
    struct Case
    {
        std::vector<std::string> args;
        bool with_desktop;
        int app_status;
        int status;
        std::string out;
        std::string err;
        bool app_ran;
        std::string page;
    };
    const std::vector<Case> cases = {
        {{}, true, 0, 0, "", "", true, ""},
        // Whatever the application returns is the exit status.
        {{}, true, 2, 2, "", "", true, ""},
        {{"--page", "core"}, true, 1, 1, "", "", true, "core"},
        {{"-p", "core", "--page", "theme", "-x", "--page=sound"}, true, 0, 0, "", "", true,
            "theme"},
        {{"--page"}, true, 0, 0, "", "", true, ""},
        {{"-c"}, false, 0, 2, "", no_display, false, ""},
        {{"--page", "theme"}, false, 0, 2, "", no_display, false, ""},
        {{"--help"}, false, 0, 0, help, "", false, ""},
        {{"-h", "--list-themes"}, true, 0, 0, help, "", false, ""},
        // No theme is installed in the private home: the list is empty, and
        // a line on standard error says where the packs were looked for.
        {{"--list-themes", "--help"}, false, 0, 0, "", no_themes, false, ""},
        {{"--apply-theme"}, false, 0, 2, "", "zd-settings: --apply-theme needs a theme id\n",
            false, ""},
        {{"--apply-theme", "aqua", "--help"}, false, 0, 1, "",
            "zd-settings: cannot apply theme: unknown id\n", false, ""},
        // Without lock.ini the default lock settings are applied.
        {{"--apply-lock", "-h"}, true, 0, 0, "applied lock settings\n", "", false, ""},
    };
    for (const auto& c : cases)
    {
        std::string name;
        for (const auto& a : c.args)
            name += "[" + a + "]";
        ScopedEnv display("WAYLAND_DISPLAY", c.with_desktop ? Env(desktop.display_name()) : Env());
        const Outcome o = run_main(c.args, c.app_status);
        EXPECT_EQ(o.status, c.status) << name;
        EXPECT_EQ(o.out, c.out) << name;
        EXPECT_EQ(o.err, c.err) << name;
        EXPECT_EQ(o.app_ran, c.app_ran) << name;
        EXPECT_EQ(o.page, c.page) << name;
    }
}

TEST_F(SettingsMain, PathOptionsReachTheEnvironmentBeforeTheActions)
{
    ScopedEnv display("WAYLAND_DISPLAY", desktop.display_name());
    Env seen_config;
    // Absolute: a relative path would make the folder this test runs in one
    // whose owner zd-settings started as root takes after.
    const std::string a_ini = home.dir + "/a.ini";
    const std::string b_ini = home.dir + "/b.ini";
    const std::string s_ini_early = home.dir + "/early-s.ini";
    std::vector<std::string> args{"zd-settings", "-c", a_ini, "-s", s_ini_early, "-c", b_ini};
    std::vector<char *> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    const int status = settings_main(static_cast<int>(argv.size()), argv.data(),
        [&](const std::string&) {
            seen_config = env_value("ZANDRE_CONFIG_FILE");
            return 0;
        });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(seen_config, b_ini);
    EXPECT_EQ(env_value("ZD_SHELL_CONFIG_FILE"), s_ini_early);

    // A window-less action sees the options given before it, and only those.
    const std::string c_ini = home.dir + "/c.ini";
    const std::string d_ini = home.dir + "/d.ini";
    const std::string s_ini = home.dir + "/s.ini";
    const Outcome o = run_main({"-c", c_ini, "-s", s_ini, "--apply-lock", "-c", d_ini});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(env_value("ZANDRE_CONFIG_FILE"), c_ini);
    EXPECT_TRUE(std::filesystem::exists(c_ini));
    EXPECT_TRUE(std::filesystem::exists(s_ini));
    EXPECT_FALSE(std::filesystem::exists(d_ini));
}

TEST_F(SettingsMain, ThemesListedAndAppliedWithoutAWindow)
{
    const std::string bundles = ".local/share/zd-shell/theme-bundles/";
    home.write(bundles + "amber.theme", "[theme]\nname = Amber\nera = retro\n");
    home.write(bundles + "zen.theme", "[theme]\nname = Zen\nera = modern\naliases = calm\n");
    home.write(bundles + "ombrix-blue.theme", "[theme]\nname = Ombrix Blue\nera = modern\n");
    home.write(bundles + "aqua.theme", "[theme]\nname = Aqua\nera = modern\n");

    const Outcome list = run_main({"--list-themes"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, "ombrix-blue\tmodern\tOmbrix Blue\n"
                        "aqua\tmodern\tAqua\n"
                        "zen\tmodern\tZen\n"
                        "amber\tretro\tAmber\n");

    // An alias applies the theme and names it by its id.
    const Outcome applied = run_main({"--apply-theme", "calm"});
    EXPECT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(applied.out, "applied zen\n");
    EXPECT_NE(read_text(home.dir + "/.local/state/zd-shell/theme-current.ini").find("zen"),
        std::string::npos);

    const Outcome unknown = run_main({"--apply-theme", "no-such-theme"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "zd-settings: cannot apply theme: unknown id\n");
}

// The window-less apply is the same apply as the page's: one that fails
// exits 1 with the reason and leaves every file as it was.
TEST_F(SettingsMain, AFailedApplyWithoutAWindowChangesNothing)
{
    const char *program = std::getenv("ZD_SETTINGS_PROGRAM");
    ASSERT_NE(program, nullptr);
    const std::string bundles = ".local/share/zd-shell/theme-bundles/";
    home.write(bundles + "aqua.theme", "[theme]\nname = Aqua\n[gtk]\ntheme = Aqua\n");
    home.write(bundles + "zen.theme", "[theme]\nname = Zen\n[gtk]\ntheme = Zen\n"
        "cursor_theme = Bibata\n[panel]\ncss = zen.css\n");
    home.write(bundles + "zen.css", "window { color: #102030; }\n");
    const std::string zandre_ini = home.dir + "/.config/zandre.ini";
    const std::string shell_ini = home.dir + "/.config/zd-shell.ini";
    const PrivateHome logs;
    const auto apply = [&] (std::vector<std::string> argv, const std::string& id)
    {
        return run_apply_theme(program, home.dir, logs.dir, std::move(argv), id);
    };
    ASSERT_EQ(apply({}, "aqua").status, 0);
    home.write(".config/zandre.ini", "[input]\ncursor_theme = Old\n");

    // In a private mount namespace in which zd-shell.ini is read-only.
    const std::vector<std::string> read_only_shell_ini = {"/usr/bin/unshare", "-m", "sh", "-c",
        "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"",
        shell_ini};
    struct Case
    {
        std::string name;
        std::vector<std::string> argv;
        std::function<void()> break_home;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"a FIFO at zandre.ini", {}, [&]
            {
                std::filesystem::remove(zandre_ini);
                ASSERT_EQ(::mkfifo(zandre_ini.c_str(), 0600), 0);
            }, zandre_ini + " is not a regular file"},
        // Refused before anything is written, as a page's save refuses it.
        {"zd-shell.ini cannot be written", read_only_shell_ini, [&]
            {
                std::filesystem::remove(zandre_ini);
                home.write(".config/zandre.ini", "[input]\ncursor_theme = Old\n");
            }, "Cannot write config file \"" + shell_ini + "\": Read-only file system."},
        // The last step: every INI file is written by then, and put back.
        {"config.json cannot be written", {}, [&]
            {
                std::filesystem::remove_all(home.dir + "/.config/zd-shell");
                home.write(".config/zd-shell", "not a folder");
            }, "could not write \"" + home.dir + "/.config/zd-shell/config.json\": Cannot create "
                "config folder \"" + home.dir + "/.config/zd-shell\": Not a directory."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (!c.argv.empty() && std::system("unshare -m true >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "no private mount namespaces here (needs root)";
        c.break_home();
        const auto before = storage_test::tree_of(home.dir);
        const Outcome failed = apply(c.argv, "zen");
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(failed.err, "zd-settings: cannot apply theme: " + c.err + "\n");
        EXPECT_EQ(storage_test::tree_of(home.dir), before);
    }
}

// A config.json that fails its checks is kept whole when its quarantine
// folder cannot take it: a file named quarantine, or a folder that a run as
// root left behind, met by an apply run as the user.
TEST_F(SettingsMain, AnApplyKeepsARejectedConfigItCannotQuarantine)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as another user";
    const char *program = std::getenv("ZD_SETTINGS_PROGRAM");
    ASSERT_NE(program, nullptr);
    home.write(".local/share/zd-shell/theme-bundles/zen.theme",
        "[theme]\nname = Zen\n[gtk]\ntheme = Zen\n");
    const std::string folder = home.dir + "/.config/zd-shell";
    const std::string quarantine = folder + "/quarantine";
    const std::string typo = "{\"panel\": {\"position\": \"top\",}}\n";
    const PrivateHome logs;
    const auto apply = [&] (std::vector<std::string> argv)
    {
        return run_apply_theme(program, home.dir, logs.dir, std::move(argv), "zen");
    };
    const auto give_home_to = [&] (uid_t uid)
    {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.dir))
            ASSERT_EQ(::lchown(entry.path().c_str(), uid, uid), 0);
        ASSERT_EQ(::chown(home.dir.c_str(), uid, uid), 0);
    };
    struct Case
    {
        std::string name;
        std::vector<std::string> argv;
        std::function<void()> break_home;
    };
    const std::vector<Case> cases = {
        {"a file named quarantine", {}, [&] { home.write(".config/zd-shell/quarantine", "mine\n"); }},
        {"root owns the quarantine folder",
            {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, [&]
            {
                std::filesystem::create_directories(quarantine);
                std::filesystem::permissions(quarantine, std::filesystem::perms(0755));
                give_home_to(65534);
                ASSERT_EQ(::chown(quarantine.c_str(), 0, 0), 0);
            }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        give_home_to(0);
        std::filesystem::remove_all(home.dir + "/.config");
        ASSERT_EQ(apply({}).status, 0);
        home.write(".config/zd-shell/config.json", typo);
        c.break_home();

        const Outcome applied = apply(c.argv);
        EXPECT_EQ(applied.status, 0) << applied.err;
        EXPECT_EQ(applied.out, "applied zen\n");
        EXPECT_NE(applied.err.find("zd-shell:json: quarantined invalid config → " + folder +
            "/config.json.bad-"), std::string::npos) << applied.err;
        int kept = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            kept += entry.is_regular_file() && read_text(entry.path()) == typo ? 1 : 0;
        EXPECT_EQ(kept, 1);
    }
    give_home_to(0);
}

// Every entry below `top` outside `home`, with its owner, mode and content.
std::map<std::string, std::string> outside_home(const std::string& top, const std::string& home)
{
    std::map<std::string, std::string> entries;
    for (const auto& [name, look] : storage_test::tree_of(top))
    {
        const std::string path = top + "/" + name;
        if (path == home || path.rfind(home + "/", 0) == 0)
            continue;
        struct stat st {};
        ::lstat(path.c_str(), &st);
        entries[name] = std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " + look;
    }
    return entries;
}

// Root started with a user's HOME (as sudo keeps it) runs as that user before
// it touches a file: the links the user planted carry none of root's rights,
// nothing it leaves in the home is root's or its group's, and the user's own
// next action works. Folders of a third user, or of one without an account,
// are refused and nothing is written; root in its own home stays root.
TEST(RootInAUsersHome, RunsAsTheUserOrRefuses)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const char *program = std::getenv("ZD_SETTINGS_PROGRAM");
    ASSERT_NE(program, nullptr);
    const uid_t user = storage_test::nobody_uid;
    const gid_t group = storage_test::nobody_gid;
    const struct passwd *entry = ::getpwuid(user);
    ASSERT_NE(entry, nullptr);
    const std::string name = entry->pw_name;
    const uid_t third = zd_test::unknown_uid();
    const std::string secret = "root's secret 5f3a\n";
    const std::string running_as = "zd-settings: started as root in the home of " + name +
        ": running as " + name + ".\n";

    const PrivateHome top;
    ASSERT_EQ(::chmod(top.dir.c_str(), 0755), 0);
    const std::string home = top.dir + "/home";
    const std::string root_only = top.dir + "/root-only";
    const std::string set_uid = top.dir + "/set-uid";
    const std::string thirds = top.dir + "/third";
    const std::string bundles = ".local/share/zd-shell/theme-bundles/";
    const auto give_home_to = [&] (uid_t owner)
    {
        for (const auto& path : std::filesystem::recursive_directory_iterator(home))
            ASSERT_EQ(::lchown(path.path().c_str(), owner, owner), 0);
        ASSERT_EQ(::chown(home.c_str(), owner, owner), 0);
    };
    const auto link = [&] (const std::string& target, const std::string& at)
    {
        std::filesystem::create_directories(std::filesystem::path(home + "/" + at).parent_path());
        std::filesystem::create_symlink(target, home + "/" + at);
    };
    struct Case
    {
        std::string name;
        std::vector<std::string> args;
        // Plants the case's fixtures in the user's home.
        std::function<void()> plant;
        std::vector<std::string> env;
        int status;
        std::string err_begins;
        // Whose the home is: the user's, root's, or one without an account.
        uid_t home_owner = storage_test::nobody_uid;
    };
    const std::string refused_third = "zd-settings: started as root in the home of " + name +
        " and with XDG_CONFIG_HOME in a folder of user id " + std::to_string(third) +
        ": not running as either.\n";
    const std::vector<Case> cases = {
        {"a theme applied in a fresh home", {"--apply-theme", "zen"}, [] {}, {}, 0, running_as},
        {"config.json a link to a root-only file", {"--apply-theme", "zen"},
            [&] { link(root_only, ".config/zd-shell/config.json"); }, {}, 1, running_as},
        {"zd-shell.ini a link to a set-uid program of root's", {"--apply-lock"},
            [&] { link(set_uid, ".config/zd-shell.ini"); }, {}, 1, running_as},
        {".config a link to a third user's folder", {"--apply-theme", "zen"},
            [&] { link(thirds, ".config"); }, {}, 1, running_as},
        // The colour file is best effort: one it cannot read is left out.
        {"a theme pack naming a root-only file for alacritty", {"--apply-theme", "night"},
            [] {}, {}, 0, running_as},
        {"XDG_CONFIG_HOME a third user's folder", {"--apply-lock"}, [] {},
            {"XDG_CONFIG_HOME=" + thirds}, 1, refused_third},
        {"a home whose owner has no account", {"--apply-lock"}, [] {}, {}, 1,
            "zd-settings: started as root in the home of user id " + std::to_string(third) +
            ", who has no account: not running.\n", third},
        {"root in its own home", {"--apply-theme", "zen"}, [] {}, {}, 0, "", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(home);
        std::filesystem::remove_all(thirds);
        top.write("root-only", secret);
        ASSERT_EQ(::chmod(root_only.c_str(), 0600), 0);
        top.write("set-uid", "#!/bin/sh\n");
        ASSERT_EQ(::chmod(set_uid.c_str(), 04755), 0);
        top.write("third/zandre.ini", "[core]\nvwidth = 3\n");
        ASSERT_EQ(::chown(thirds.c_str(), third, third), 0);
        ASSERT_EQ(::chown((thirds + "/zandre.ini").c_str(), third, third), 0);
        top.write("home/" + bundles + "zen.theme", "[theme]\nname = Zen\n[gtk]\ntheme = Zen\n");
        top.write("home/" + bundles + "night.theme",
            "[theme]\nname = Night\n[terminal]\nalacritty = " + root_only + "\n");
        c.plant();
        give_home_to(c.home_owner);
        const auto outside = outside_home(top.dir, home);
        const auto home_before = storage_test::tree_of(home);

        const PrivateHome logs;
        std::vector<std::string> env = {"HOME=" + home, "PATH=/usr/bin:/bin",
            "GSETTINGS_BACKEND=keyfile"};
        env.insert(env.end(), c.env.begin(), c.env.end());
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        zd_test::ChildProgram run(logs.dir + "/out", logs.dir + "/err");
        ASSERT_TRUE(run.start(argv, env));
        EXPECT_EQ(run.wait_exit(zd_test::event_deadline), c.status) << run.out() << run.err();
        EXPECT_EQ(run.err().substr(0, c.err_begins.size()), c.err_begins) << run.err();
        if (c.err_begins.empty())
        {
            EXPECT_EQ(run.err(), "");
        }

        EXPECT_EQ(outside_home(top.dir, home), outside);
        if (!c.err_begins.empty() && c.err_begins != running_as)
        {
            EXPECT_EQ(storage_test::tree_of(home), home_before) << "a refusal wrote";
        }
        for (const auto& path : std::filesystem::recursive_directory_iterator(home))
        {
            struct stat st {};
            ASSERT_EQ(::lstat(path.path().c_str(), &st), 0);
            if (c.home_owner != 0)
            {
                EXPECT_NE(st.st_uid, 0u) << path.path() << " is root's";
                EXPECT_NE(st.st_gid, 0u) << path.path() << " is in root's group";
            }
            if (S_ISREG(st.st_mode))
            {
                EXPECT_EQ(read_text(path.path()).find(secret), std::string::npos)
                    << path.path() << " holds root's bytes";
            }
        }
        if (c.home_owner != user)
            continue;

        // The user's own next action, once the planted links are gone.
        for (const std::string planted : {".config/zd-shell/config.json", ".config/zd-shell.ini",
                 ".config"})
        {
            if (std::filesystem::is_symlink(home + "/" + planted))
                std::filesystem::remove(home + "/" + planted);
        }
        zd_test::ChildProgram next(logs.dir + "/out", logs.dir + "/err");
        std::vector<std::string> as_user = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user),
            "--regid=" + std::to_string(group), "--clear-groups", program, "--apply-lock"};
        ASSERT_TRUE(next.start(as_user, {"HOME=" + home, "PATH=/usr/bin:/bin"}));
        EXPECT_EQ(next.wait_exit(zd_test::event_deadline), 0) << next.err();
        EXPECT_EQ(next.out(), "applied lock settings\n");
    }
}

// Root and the test account's folders in one top folder: root's own home,
// a folder of root's, the account's home holding a folder of root's and the
// account's link to root's folder, and root's link to the account's home.
// The folders of root's hold root's set-uid files under the names of the
// files the program writes.
class RootAndUserFolders
{
  public:
    explicit RootAndUserFolders(const zd_test::TestAccount& account) : account_(account)
    {
        EXPECT_EQ(::chmod(top.dir.c_str(), 0755), 0);
        for (const std::string folder : {"root-home", "root-folder", "home/root-in"})
        {
            std::filesystem::create_directories(top.dir + "/" + folder);
            for (const std::string file : {"zandre.ini", "zd-shell.ini", "config.json",
                     "session-choice.request"})
            {
                top.write(folder + "/" + file, "#!/bin/sh\n");
                EXPECT_EQ(::chmod((top.dir + "/" + folder + "/" + file).c_str(), 04755), 0);
            }
        }
        std::filesystem::create_symlink(top.dir + "/root-folder", home() + "/link");
        std::filesystem::create_symlink(home(), top.dir + "/root-link-home");
        EXPECT_EQ(::chown(home().c_str(), account.uid, account.gid), 0);
        EXPECT_EQ(::lchown((home() + "/link").c_str(), account.uid, account.gid), 0);
    }

    std::string home() const { return top.dir + "/home"; }

    // Everything of root's, with its mode and content.
    std::map<std::string, std::string> roots() const
    {
        std::map<std::string, std::string> all;
        for (const std::string folder : {"root-folder", "home/root-in"})
        {
            for (const auto& [name, look] : storage_test::tree_of(top.dir + "/" + folder))
                all[folder + "/" + name] = look;
        }
        return all;
    }

    // Entries of the home that are not the account's and in its group,
    // root's folder left out.
    std::vector<std::string> not_the_accounts() const
    {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home()))
        {
            struct stat st {};
            ::lstat(entry.path().c_str(), &st);
            const std::string path = entry.path().string();
            if (path.rfind(home() + "/root-in", 0) != 0 &&
                (st.st_uid != account_.uid || st.st_gid != account_.gid))
                found.push_back(path);
        }
        return found;
    }

    PrivateHome top;

  private:
    zd_test::TestAccount account_;
};

// zd-settings as root, with `env` (HOME and PATH first), its output in `logs`.
Outcome run_as_root(const std::vector<std::string>& args, const std::vector<std::string>& env,
    const std::string& logs, const std::vector<std::string>& prefix = {})
{
    const char *program = std::getenv("ZD_SETTINGS_PROGRAM");
    EXPECT_NE(program, nullptr);
    std::vector<std::string> argv = prefix;
    argv.push_back(program ? program : "");
    argv.insert(argv.end(), args.begin(), args.end());
    zd_test::ChildProgram run(logs + "/out", logs + "/err");
    Outcome outcome;
    EXPECT_TRUE(run.start(argv, env));
    outcome.status = run.wait_exit(zd_test::event_deadline);
    outcome.out = run.out();
    outcome.err = run.err();
    return outcome;
}

// Root with its own home and one path the user controls, named by any of the
// variables or by -c/-s: the user's link to a folder of root's, or a folder
// of root's in the user's home, makes the program run as the user; so does a
// HOME that is root's link to the user's home. Root's files are left as they
// were, and nothing root's is left in the home.
TEST(RootInAUsersFolders, AnyPathTheUserControlsMakesItRunAsThem)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const std::optional<zd_test::TestAccount> account = zd_test::test_account();
    ASSERT_TRUE(account) << "the test account cannot be made";
    const RootAndUserFolders folders(*account);
    const std::string root_home = folders.top.dir + "/root-home";
    struct Named
    {
        std::string option;
        std::string variable;
        // The file it names in a folder; "" for a folder.
        std::string file;
    };
    const std::vector<Named> paths = {
        {"", "HOME", ""},
        {"", "ZANDRE_CONFIG_FILE", "zandre.ini"},
        {"", "ZD_SHELL_CONFIG_FILE", "zd-shell.ini"},
        {"", "ZD_SHELL_JSON_CONFIG", "config.json"},
        {"", "ZD_SESSION_REQUEST_FILE", "session-choice.request"},
        {"", "ZD_WALLPAPER_CACHE_DIR", ""},
        {"", "XDG_CONFIG_HOME", ""},
        {"", "XDG_STATE_HOME", ""},
        {"", "XDG_CACHE_HOME", ""},
        {"", "XDG_DATA_HOME", ""},
        {"-c", "ZANDRE_CONFIG_FILE", "zandre.ini"},
        {"-s", "ZD_SHELL_CONFIG_FILE", "zd-shell.ini"},
    };
    const std::string running = ": running as " + account->name + ".\n";
    const PrivateHome logs;
    const auto run = [&] (const Named& named, const std::string& folder)
    {
        SCOPED_TRACE(named.option + " " + named.variable + " in " + folder);
        const std::string value = named.file.empty() ? folder : folder + "/" + named.file;
        std::vector<std::string> env = {"HOME=" + (named.variable == "HOME" ? value : root_home),
            "PATH=/usr/bin:/bin"};
        std::vector<std::string> args = {"--apply-lock"};
        if (named.option.empty() && named.variable != "HOME")
            env.push_back(named.variable + "=" + value);
        if (!named.option.empty())
            args.insert(args.begin(), {named.option, value});
        const auto before = folders.roots();
        const Outcome outcome = run_as_root(args, env, logs.dir);
        const std::string line = "zd-settings: started as root " +
            (named.variable == "HOME" ? "in the home of " :
                "with " + named.variable + " in a folder of ") + account->name + running;
        EXPECT_EQ(outcome.err.substr(0, line.size()), line) << outcome.err;
        EXPECT_EQ(folders.roots(), before);
        EXPECT_EQ(folders.not_the_accounts(), std::vector<std::string>{});
    };
    for (const auto& named : paths)
    {
        for (const std::string& folder : {folders.home() + "/link", folders.home() + "/root-in"})
            run(named, folder);
    }
    run(paths.front(), folders.top.dir + "/root-link-home");
}

// Root, in groups of its own, in the home of an account whose primary group
// is not its user id: the running program is the account alone, for good
// (read from its status by a tool it starts), that tool sees USER and
// LOGNAME name the account, and what the program makes is the account's and
// in its group.
TEST(RootInAUsersFolders, TakesTheWholeIdentityOfTheUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const std::optional<zd_test::TestAccount> account = zd_test::test_account();
    ASSERT_TRUE(account) << "the test account cannot be made";
    ASSERT_NE(account->uid, account->gid);
    if (!std::filesystem::exists("/proc/self/status"))
        GTEST_SKIP() << "needs /proc to read root's ids";
    if (!std::filesystem::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << zd_test::lacking("setpriv");
    const RootAndUserFolders folders(*account);
    const std::string seen = folders.top.dir + "/seen";
    folders.top.write("bin/gsettings", "#!/bin/sh\n{ grep -E '^(Name|Uid|Gid|Groups):' "
        "/proc/$PPID/status; echo \"USER=$USER LOGNAME=$LOGNAME\"; } > '" + seen + "/status'\n");
    ASSERT_EQ(::chmod((folders.top.dir + "/bin/gsettings").c_str(), 0755), 0);
    std::filesystem::create_directories(seen);
    ASSERT_EQ(::chown(seen.c_str(), account->uid, account->gid), 0);
    folders.top.write("home/.local/share/zd-shell/theme-bundles/zen.theme",
        "[theme]\nname = Zen\n[gtk]\ntheme = Zen\n");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folders.home()))
    {
        if (entry.path().string().rfind(folders.home() + "/root-in", 0) != 0)
        {
            ASSERT_EQ(::lchown(entry.path().c_str(), account->uid, account->gid), 0);
        }
    }

    const PrivateHome logs;
    const Outcome applied = run_as_root({"--apply-theme", "zen"}, {"HOME=" + folders.home(),
        "PATH=" + folders.top.dir + "/bin:/usr/bin:/bin", "USER=root", "LOGNAME=root"},
        logs.dir, {"/usr/bin/setpriv", "--groups=40001,40002"});
    EXPECT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(applied.out, "applied zen\n");

    std::string groups;
    for (const gid_t group : account->groups)
        groups += (groups.empty() ? "" : " ") + std::to_string(group);
    const std::string uid = std::to_string(account->uid);
    const std::string gid = std::to_string(account->gid);
    std::string status = read_text(seen + "/status");
    // The kernel ends the list of groups with a space.
    const std::string::size_type groups_end = status.find(" \nUSER=");
    if (groups_end != std::string::npos)
        status.erase(groups_end, 1);
    EXPECT_EQ(status, "Name:\tzd-settings\nUid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid +
        "\nGid:\t" + gid + "\t" + gid + "\t" + gid + "\t" + gid + "\nGroups:\t" + groups +
        "\nUSER=" + account->name + " LOGNAME=" + account->name + "\n");
    EXPECT_EQ(folders.not_the_accounts(), std::vector<std::string>{});
}

// Root in a home of its own stays root, and writes only through folders and
// links of its own: a user's link below that home, to a folder of root's,
// is refused with its path and its owner when the apply meets it, and
// nothing is written there or in the home.
TEST(RootInAUsersFolders, AUsersLinkBelowRootsHomeIsRefusedWhenWritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const std::optional<zd_test::TestAccount> account = zd_test::test_account();
    ASSERT_TRUE(account) << "the test account cannot be made";
    const RootAndUserFolders folders(*account);
    const std::string root_home = folders.top.dir + "/root-home";
    folders.top.write("root-home/.local/share/zd-shell/theme-bundles/zen.theme",
        "[theme]\nname = Zen\n[gtk]\ntheme = Zen\n");
    const std::string link = root_home + "/.config";
    std::filesystem::create_symlink(folders.top.dir + "/root-folder", link);
    ASSERT_EQ(::lchown(link.c_str(), account->uid, account->gid), 0);
    const auto roots_before = folders.roots();
    const auto home_before = storage_test::tree_of(root_home);

    const PrivateHome logs;
    const Outcome applied = run_as_root({"--apply-theme", "zen"}, {"HOME=" + root_home,
        "PATH=/usr/bin:/bin", "GSETTINGS_BACKEND=keyfile"}, logs.dir);
    EXPECT_EQ(applied.status, 1);
    EXPECT_EQ(applied.out, "");
    EXPECT_NE(applied.err.find("\"" + link + "\" is a link of " + account->name + " (user id " +
        std::to_string(account->uid) + "), and root writes only through folders and links of "
        "its own"), std::string::npos) << applied.err;
    EXPECT_EQ(folders.roots(), roots_before);
    EXPECT_EQ(storage_test::tree_of(root_home), home_before);
}

// The user swaps a folder of root's in their home for their link to another
// folder of root's, over and over, while root applies themes with HOME that
// folder: the home is the user's whatever the swap shows at the time, so the
// program runs as the user or, where the swap hides what is there, refuses;
// neither folder of root's gets anything.
TEST(RootInAUsersFolders, ASwapInTheUsersHomeLendsNoneOfRootsRights)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const std::optional<zd_test::TestAccount> account = zd_test::test_account();
    ASSERT_TRUE(account) << "the test account cannot be made";
    if (!std::filesystem::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << zd_test::lacking("setpriv");
    const RootAndUserFolders folders(*account);
    const std::string bundle = "/.local/share/zd-shell/theme-bundles/zen.theme";
    for (const std::string folder : {"home/root-in", "root-folder"})
        folders.top.write(folder + bundle, "[theme]\nname = Zen\n[gtk]\ntheme = Zen\n");
    const auto before = folders.roots();

    const PrivateHome logs;
    zd_test::ChildProgram swapper(logs.dir + "/swap-out", logs.dir + "/swap-err");
    ASSERT_TRUE(swapper.start({"/usr/bin/setpriv", "--reuid=" + std::to_string(account->uid),
        "--regid=" + std::to_string(account->gid), "--clear-groups", "/bin/sh", "-c",
        "cd \"$0\" && while :; do mv -T root-in aside; ln -s \"$1\" root-in; rm -f root-in; "
        "mv -T aside root-in; done", folders.home(), folders.top.dir + "/root-folder"},
        {"PATH=/usr/bin:/bin"}, true));
    // Under the swap the walk may find the link gone between its looks:
    // then it cannot tell, and refuses. Root's own rights are never used.
    const std::string home = folders.home() + "/root-in";
    const std::string running = "zd-settings: started as root in the home of " +
        account->name + ": running as " + account->name + ".\n";
    const std::string refused = "zd-settings: started as root, but cannot tell whose folder " +
        home + " (HOME) is";
    for (int run = 0; run < 6; ++run)
    {
        const Outcome applied = run_as_root({"--apply-theme", "zen"},
            {"HOME=" + home, "PATH=/usr/bin:/bin"}, logs.dir);
        EXPECT_TRUE(applied.err.rfind(running, 0) == 0 || (applied.err.rfind(refused, 0) == 0 &&
            applied.err.ends_with(": not running.\n") && applied.status == 1)) << applied.err;
    }
    // The whole group ends, a mv in flight included, before the folders are
    // put back: a late one would move them again.
    const pid_t swaps = swapper.pid();
    swapper.signal_group(SIGKILL);
    swapper.stop();
    const auto gone_by = std::chrono::steady_clock::now() + zd_test::event_deadline;
    while (::kill(-swaps, 0) == 0 && std::chrono::steady_clock::now() < gone_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Stopped mid-swap, root's folder is aside: in its place is the link, or
    // nothing, or what the user's run made there.
    const std::string in_home = folders.home() + "/root-in";
    const std::string aside = folders.home() + "/aside";
    if (std::filesystem::exists(std::filesystem::symlink_status(aside)))
    {
        std::filesystem::remove_all(in_home);
        std::filesystem::rename(aside, in_home);
    }
    EXPECT_EQ(folders.roots(), before);
    EXPECT_EQ(folders.not_the_accounts(), std::vector<std::string>{});
}

// A change to the user that fails at any of its steps ends the start with
// status 1 and its reason, before anything is written.
TEST_F(SettingsMain, AFailedChangeToTheUserWritesNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const std::optional<zd_test::TestAccount> account = zd_test::test_account();
    ASSERT_TRUE(account) << "the test account cannot be made";
    home.write(".local/share/zd-shell/theme-bundles/zen.theme",
        "[theme]\nname = Zen\n[gtk]\ntheme = Zen\n");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.dir))
        ASSERT_EQ(::lchown(entry.path().c_str(), account->uid, account->gid), 0);
    ASSERT_EQ(::chown(home.dir.c_str(), account->uid, account->gid), 0);
    const auto before = storage_test::tree_of(home.dir);

    // Which call fails: initgroups, setresgid, setresuid, the check.
    static int failing_identity_step;
    const IdentityCalls calls = {
        [] (const char *, gid_t) { errno = EPERM; return failing_identity_step == 0 ? -1 : 0; },
        [] (gid_t) { errno = EPERM; return failing_identity_step == 1 ? -1 : 0; },
        [] (uid_t) { errno = EPERM; return failing_identity_step == 2 ? -1 : 0; },
        [] (uid_t, gid_t) { return failing_identity_step != 3; },
    };
    const std::string denied = std::string(": ") + std::strerror(EPERM);
    const std::vector<std::string> whys = {"initgroups" + denied, "setresgid" + denied,
        "setresuid" + denied, "root could still be taken back"};
    for (int at = 0; at < 4; ++at)
    {
        SCOPED_TRACE(whys[static_cast<std::size_t>(at)]);
        failing_identity_step = at;
        const Outcome outcome = run_main({"--apply-theme", "zen"}, 0, calls);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "zd-settings: started as root in the home of " + account->name +
            ", but cannot run as " + account->name + ": " +
            whys[static_cast<std::size_t>(at)] + ".\n");
        EXPECT_EQ(storage_test::tree_of(home.dir), before);
    }
}

// Tells when a process opens the lock file at `path`: from then on it may
// wait for the lock.
class LockFileOpens
{
  public:
    explicit LockFileOpens(const std::string& path)
        : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        if (fd_ >= 0)
            ::inotify_add_watch(fd_, path.c_str(), IN_OPEN);
    }
    ~LockFileOpens()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LockFileOpens(const LockFileOpens&) = delete;
    LockFileOpens& operator =(const LockFileOpens&) = delete;

    // Whether the watched file was opened within `timeout`.
    bool wait(std::chrono::milliseconds timeout) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (fd_ >= 0)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd entry{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) != 1)
                return false;
            alignas(inotify_event) char buffer[4096];
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;)
            {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len == 0)
                    return true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return false;
    }

  private:
    int fd_;
};

// The program's apply takes turns with the saves and the applies of our
// other processes: it waits for one under way, and nothing either wrote is
// lost or mixed with the other. The other one runs in a second process of
// this test, held just before it renames its first file.
TEST_F(SettingsMain, AnApplyWaitsForTheSavesAndAppliesOfOtherProcesses)
{
    using namespace std::chrono_literals;
    const char *program = std::getenv("ZD_SETTINGS_PROGRAM");
    ASSERT_NE(program, nullptr);
    const std::string bundles = ".local/share/zd-shell/theme-bundles/";
    for (const std::string id : {"aqua", "zen"})
    {
        const std::string name = id == "aqua" ? "Aqua" : "Zen";
        home.write(bundles + id + ".theme", "[theme]\nname = " + name + "\n[gtk]\ntheme = " +
            name + "\ncursor_theme = " + name + "Cursor\n[panel]\ncss = " + id + ".css\n");
        home.write(bundles + id + ".css", "window { color: #102030; }\n");
    }
    const zd_shell::UserConfigPaths paths = zd_shell::user_config_paths();
    const std::string json = zd_shell::theme_json_path(paths);
    const auto json_value = [&] (const std::string& section, const std::string& key)
    {
        SettingsDocument document;
        return load_json_config_file(json, document) ?
            json_setting_or_default(document, section, key, "(absent)") : "(no file)";
    };
    // The theme each place names: "aqua", "zen" or what it holds.
    const auto themes_in_place = [&]
    {
        const auto named = [] (const std::string& value)
        {
            for (const std::string id : {"aqua", "zen"})
            {
                if (value.find(id) != std::string::npos ||
                    value.find(id == "aqua" ? "Aqua" : "Zen") != std::string::npos)
                {
                    return id;
                }
            }
            return value;
        };
        std::string interface_theme;
        zd_shell::run_timed_command({"gsettings", "get", "org.gnome.desktop.interface",
            "gtk-theme"}, 10s, &interface_theme);
        return std::vector<std::string>{
            named(zd_shell::current_theme_id(paths)),
            named(ini_get(zd_shell::gtk_settings_path(paths, "gtk-3.0"), "Settings",
                "gtk-theme-name")),
            named(ini_get(paths.compositor_ini, "input", "cursor_theme")),
            named(ini_get(paths.shell_ini, "panel", "css_path")),
            named(json_value("panel", "css_path")),
            named(interface_theme),
        };
    };
    const std::vector<std::string> all_aqua(6, "aqua");
    const std::vector<std::string> all_zen(6, "zen");
    const PrivateHome logs;
    const auto start_apply = [&] (zd_test::ChildProgram& child, const std::string& id)
    {
        return child.start({program, "--apply-theme", id}, {"HOME=" + home.dir,
            "PATH=/usr/bin:/bin", "GSETTINGS_BACKEND=keyfile"});
    };
    const auto held_at = [] (const std::string& held_file, const zd_test::ProcessGate& held,
        const zd_test::ProcessGate& go)
    {
        set_safe_write_before_rename(
            [&, held_file, fired = false] (const std::string& temp) mutable
        {
            if (!fired && temp.rfind(held_file + ".tmp-zd-write.", 0) == 0)
            {
                fired = true;
                held.open();
                go.wait(zd_test::event_deadline);
            }
        });
    };
    const auto catalogue = zd_shell::discover_theme_bundles(zd_shell::theme_bundle_dirs(),
        zd_shell::theme_dirs());
    const zd_shell::ThemeBundle *aqua = catalogue.find("aqua");
    ASSERT_NE(aqua, nullptr);

    zd_test::ChildProgram first(logs.dir + "/first.out", logs.dir + "/first.err");
    ASSERT_TRUE(start_apply(first, "aqua"));
    ASSERT_EQ(first.wait_exit(zd_test::event_deadline), 0) << first.err();
    EXPECT_EQ(themes_in_place(), all_aqua);

    // Holds `other` (run in a second process) just before it renames
    // `held_file`, starts the program's apply of zen, checks that the apply
    // waits on the lock file `lock_file` until `other` is let go, and that
    // both end well.
    const auto apply_beside = [&] (const std::string& held_file, const std::string& lock_file,
        const std::function<bool()>& other)
    {
        const zd_test::ProcessGate held, go;
        zd_test::ForkedChild other_process([&]
        {
            held_at(held_file, held, go);
            return other() ? 0 : 1;
        });
        ASSERT_TRUE(held.wait(zd_test::event_deadline));
        zd_test::ChildProgram apply(logs.dir + "/out", logs.dir + "/err");
        const LockFileOpens opens(lock_file);
        ASSERT_TRUE(start_apply(apply, "zen"));
        EXPECT_TRUE(opens.wait(zd_test::event_deadline)) << "never asked for the lock";
        EXPECT_EQ(apply.wait_exit(500ms), -2) << "applied while the other held the lock";
        go.open();
        EXPECT_EQ(other_process.wait(zd_test::event_deadline), 0);
        EXPECT_EQ(apply.wait_exit(zd_test::event_deadline), 0) << apply.err();
        EXPECT_EQ(apply.out(), "applied zen\n");
        EXPECT_EQ(themes_in_place(), all_zen);
    };
    {
        SCOPED_TRACE("a page saves config.json");
        apply_beside(json, home.dir + "/.config/.zd-settings.lock",
            [] { return save_shell_settings("panel", {{"height", "41"}}, nullptr); });
        EXPECT_EQ(json_value("panel", "height"), "41");
        EXPECT_EQ(ini_get(paths.shell_ini, "panel", "height"), "41");
    }
    {
        // The keyfile backend keeps the interface keys in the configuration
        // folder: the edit lock there guards them too.
        SCOPED_TRACE("another apply");
        apply_beside(zd_shell::theme_previous_path(paths), home.dir + "/.config/.zd-settings.lock",
            [&] { return zd_shell::apply_theme_bundle(*aqua, paths, true); });
        // The undo goes back to the other apply's theme, whole.
        std::string error;
        EXPECT_TRUE(zd_shell::revert_theme_bundle(paths, true, &error)) << error;
        EXPECT_EQ(themes_in_place(), all_aqua);
    }
}

// The test programs take the installed themes from ZD_SHELL_TEST_SHARE_DIR;
// the installed program reads its own folder, or the one ZD_SHELL_DATA_DIR
// names.
TEST_F(SettingsMain, TheInstalledProgramIgnoresTheTestThemeFolder)
{
    home.write("share/theme-bundles/planted.theme", "[theme]\nname = Planted\nera = modern\n");
    const std::string share = home.dir + "/share";
    {
        ScopedEnv installed("ZD_SHELL_TEST_SHARE_DIR", share);
        EXPECT_EQ(run_main({"--list-themes"}).out, "planted\tmodern\tPlanted\n");
    }

    const char *program = std::getenv("ZD_SETTINGS_PROGRAM");
    ASSERT_NE(program, nullptr);
    zd_test::ChildProgram child(home.dir + "/out", home.dir + "/err");
    ASSERT_TRUE(child.start({program, "--list-themes"}, {"HOME=" + home.dir,
        "PATH=/usr/bin:/bin", "ZD_SHELL_TEST_SHARE_DIR=" + share}));
    EXPECT_EQ(child.wait_exit(zd_test::event_deadline), 0) << child.err();
    EXPECT_EQ(child.out().find("planted"), std::string::npos) << child.out();

    // A run from the source tree names its data folder with ZD_SHELL_DATA_DIR.
    zd_test::ChildProgram tree_run(home.dir + "/out", home.dir + "/err");
    ASSERT_TRUE(tree_run.start({program, "--list-themes"}, {"HOME=" + home.dir,
        "PATH=/usr/bin:/bin", "ZD_SHELL_DATA_DIR=" + share}));
    EXPECT_EQ(tree_run.wait_exit(zd_test::event_deadline), 0) << tree_run.err();
    EXPECT_EQ(tree_run.out(), "planted\tmodern\tPlanted\n");
    EXPECT_EQ(tree_run.err(), "");
}

TEST_F(SettingsMain, FailedPreflightPrintsTheSummaryAndItsNotes)
{
    desktop.write_file("not-a-socket");
    {
        // A plain file passes with a note that only the check records.
        ScopedEnv display("WAYLAND_DISPLAY", "not-a-socket");
        const Outcome o = run_main({});
        EXPECT_EQ(o.status, 0);
        EXPECT_TRUE(o.app_ran);
        EXPECT_EQ(o.err, "");
    }

    ScopedEnv display("WAYLAND_DISPLAY", "gone");
    const Outcome o = run_main({});
    EXPECT_EQ(o.status, 2);
    EXPECT_FALSE(o.app_ran);
    EXPECT_EQ(o.err, "zd-settings: The desktop is not running right now. Start your session, "
        "then try again.\n");
}

TEST_F(SettingsMain, StaleSessionBusIsDroppedBeforeTheApplication)
{
    ScopedEnv display("WAYLAND_DISPLAY", desktop.display_name());
    ScopedEnv stale("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + desktop.path("no-bus") + ",guid=1");
    std::optional<std::string> seen;
    std::vector<std::string> args{"zd-settings"};
    std::vector<char *> argv{args[0].data()};
    settings_main(1, argv.data(), [&](const std::string&) {
        seen = env_value("DBUS_SESSION_BUS_ADDRESS");
        return 0;
    });
    EXPECT_EQ(seen, std::nullopt);
}

} // namespace
