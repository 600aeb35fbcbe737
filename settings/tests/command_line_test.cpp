// The command line and the start-up before the window, run in-process
// through settings_main with a stand-in for the application.

#include "settings/command_line.hpp"

#include "settings/tests/preflight_support.hpp"
#include "shell/storage/tests/storage_test_support.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/event_deadline.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

using namespace zd_settings;
using namespace settings_test;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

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

struct Outcome
{
    int status = -1;
    std::string out;
    std::string err;
    bool app_ran = false;
    std::string page;
};

Outcome run_main(std::vector<std::string> args, int app_status = 0)
{
    args.insert(args.begin(), "zd-settings");
    std::vector<char *> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    Outcome outcome;
    CaptureStdout();
    CaptureStderr();
    outcome.status = settings_main(static_cast<int>(args.size()), argv.data(),
        [&](const std::string& page) {
            outcome.app_ran = true;
            outcome.page = page;
            return app_status;
        });
    outcome.err = GetCapturedStderr();
    outcome.out = GetCapturedStdout();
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
        char tmpl[] = "/tmp/zd-settings-home-XXXXXX";
        if (!mkdtemp(tmpl))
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
    std::vector<std::string> args{"zd-settings", "-c", "a.ini", "-s", "s.ini", "-c", "b.ini"};
    std::vector<char *> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    const int status = settings_main(static_cast<int>(argv.size()), argv.data(),
        [&](const std::string&) {
            seen_config = env_value("ZANDRE_CONFIG_FILE");
            return 0;
        });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(seen_config, "b.ini");
    EXPECT_EQ(env_value("ZD_SHELL_CONFIG_FILE"), "s.ini");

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
        argv.insert(argv.end(), {program, "--apply-theme", id});
        zd_test::ChildProgram child(logs.dir + "/out", logs.dir + "/err");
        EXPECT_TRUE(child.start(argv, {"HOME=" + home.dir, "PATH=/usr/bin:/bin",
            "GSETTINGS_BACKEND=keyfile"}));
        Outcome outcome;
        outcome.status = child.wait_exit(zd_test::event_deadline);
        outcome.err = child.err();
        return outcome;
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
            }, "Cannot write config file \"" + shell_ini + "\": Read-only file system"},
        // The last step: every INI file is written by then, and put back.
        {"config.json cannot be written", {}, [&]
            {
                std::filesystem::remove_all(home.dir + "/.config/zd-shell");
                home.write(".config/zd-shell", "not a folder");
            }, "could not write " + home.dir + "/.config/zd-shell/config.json: Cannot create "
                "config folder \"" + home.dir + "/.config/zd-shell\": Not a directory"},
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
        argv.insert(argv.end(), {program, "--apply-theme", "zen"});
        zd_test::ChildProgram child(logs.dir + "/out", logs.dir + "/err");
        EXPECT_TRUE(child.start(argv, {"HOME=" + home.dir, "PATH=/usr/bin:/bin",
            "GSETTINGS_BACKEND=keyfile"}));
        Outcome outcome;
        outcome.status = child.wait_exit(zd_test::event_deadline);
        outcome.out = child.out();
        outcome.err = child.err();
        return outcome;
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
