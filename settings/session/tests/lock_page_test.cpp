// The Screen Saver & Lock Screen page on the headless display: real widgets,
// real files in a private home, and the real swayidle restart.

#include "settings/session/lock_page.hpp"
#include "tests/support/shared_display.hpp"

#include "shell/storage/ini_file.hpp"
#include "shell/storage/tests/storage_test_support.hpp"
#include "tests/support/accessible_label_check.hpp"
#include "tests/support/exec_args.hpp"
#include "tests/support/headless_display.hpp"
#include "tests/support/widget_tree.hpp"
#include "tests/support/lacking.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/window.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <thread>

using namespace zd_settings;
using storage_test::ScopedEnv;
using storage_test::TempDir;
using storage_test::read_text;
using storage_test::write_text;
namespace fs = std::filesystem;
using Command = std::vector<std::string>;

namespace {

class LockPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zd_test::shared_display_ready);
        env.emplace_back("HOME", dir / "home");
        env.emplace_back("XDG_CONFIG_HOME", dir / "cfg");
        env.emplace_back("XDG_STATE_HOME", dir / "state");
        env.emplace_back("ZANDRE_CONFIG_FILE", std::nullopt);
        env.emplace_back("ZD_SHELL_CONFIG_FILE", std::nullopt);
    }

    void TearDown() override
    {
        if (window)
            window->destroy();
        page.reset();
        window.reset();
    }

    void open_page()
    {
        page = std::make_unique<LockPage>();
        page->set_status_label(&status);
        page->spawn = [this](const Command& argv, std::string*) {
            started.push_back(argv);
            return true;
        };
        page->end_swayidle = [this](const LockPaths& paths) { ended.push_back(paths); };
        window = std::make_unique<Gtk::Window>();
        window->set_child(*page);
        window->present();
    }

    std::string lock_ini() const { return read_text(dir / "cfg/zd-shell/lock.ini"); }
    std::string swayidle_path() const { return dir / "cfg/zd-shell/swayidle.conf"; }

    void click(const std::string& label)
    {
        for (Gtk::Button* button : zd_test::find_all<Gtk::Button>(*page)) {
            for (Gtk::Label* text : zd_test::find_all<Gtk::Label>(*button))
                if (std::string(text->get_text()) == label) {
                    g_signal_emit_by_name(button->gobj(), "clicked");
                    return;
                }
        }
        ADD_FAILURE() << "no button " << label;
    }

    TempDir dir;
    std::list<ScopedEnv> env;
    Gtk::Label status;
    std::unique_ptr<LockPage> page;
    std::unique_ptr<Gtk::Window> window;
    std::vector<Command> started;
    std::vector<LockPaths> ended;
};

TEST(LockChoices, Labels)
{
    EXPECT_EQ(minutes_label(0), "Never");
    EXPECT_EQ(minutes_label(-3), "Never");
    EXPECT_EQ(minutes_label(1), "1 minute");
    EXPECT_EQ(minutes_label(30), "30 minutes");
    EXPECT_EQ(saver_minute_choices(), (std::vector<int>{1, 2, 5, 10, 15, 30, 0}));
    EXPECT_EQ(lock_delay_choices(), (std::vector<int>{0, 1, 5, 15, -1}));
}

TEST_F(LockPageTest, ShowsStoredValuesAndSavesOnlyOnChange)
{
    write_text(dir / "cfg/zd-shell/lock.ini",
        "[lock]\nsaver_after_min = 7\nscreen_off_min = 15\nlock_delay_min = 5\n"
        "saver = no-such-style\nshow_clock = false\nwallpaper = desktop\n");
    const std::string stored = lock_ini();
    open_page();
    EXPECT_EQ(page->saver_after_choice->get_selected(), 3u);  // 7 is no choice: 10 minutes
    EXPECT_EQ(page->screen_off_choice->get_selected(), 4u);
    EXPECT_EQ(page->lock_delay_choice->get_selected(), 2u);
    EXPECT_EQ(page->style_choice->get_selected(), 0u);
    EXPECT_EQ(page->background_choice->get_selected(), 1u);
    EXPECT_FALSE(page->clock_switch->get_active());
    EXPECT_TRUE(page->lid_switch->get_active());
    EXPECT_FALSE(page->pin_warning->get_visible());
    EXPECT_EQ(page->settings.saver, "theme");
    EXPECT_EQ(page->effective_saver_style(), page->theme_style);
    EXPECT_EQ(lock_ini(), stored);
    EXPECT_FALSE(fs::exists(swayidle_path()));
    EXPECT_TRUE(started.empty());

    // Let the preview paint a few frames.
    zd_test::wait_until([] { return false; }, std::chrono::milliseconds(150));

    page->lid_switch->set_active(false);
    EXPECT_EQ(status.get_text(), "Saved.");
    const std::string saved = lock_ini();
    EXPECT_NE(saved.find("saver_after_min = 10\n"), std::string::npos);
    EXPECT_NE(saved.find("saver = theme\n"), std::string::npos);
    EXPECT_NE(saved.find("lock_on_lid = false\n"), std::string::npos);
    EXPECT_NE(saved.find("wallpaper = desktop\n"), std::string::npos);
    EXPECT_EQ(ini_get(dir / "cfg/zandre.ini", "idle", "dpms_timeout"), "900");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].swayidle_config, swayidle_path());
    EXPECT_EQ(started, (std::vector<Command>{{"swayidle", "-w", "-C", swayidle_path()}}));
}

TEST_F(LockPageTest, PinChoiceShowsTheWarning)
{
    open_page();
    page->unlock_choice->set_selected(1);
    EXPECT_TRUE(page->pin_warning->get_visible());
    EXPECT_TRUE(page->pin_button->get_visible());
    EXPECT_EQ(ini_get(dir / "cfg/zd-shell.ini", "locker", "pin_enable"), "true");
    page->unlock_choice->set_selected(0);
    EXPECT_FALSE(page->pin_warning->get_visible());
    EXPECT_FALSE(page->pin_button->get_visible());
    EXPECT_EQ(ini_get(dir / "cfg/zd-shell.ini", "locker", "pin_enable"), "false");
}

TEST_F(LockPageTest, NeverAndNeverEmptiesTheIdleFile)
{
    open_page();
    page->saver_after_choice->set_selected(6);
    page->lock_delay_choice->set_selected(4);
    EXPECT_EQ(read_text(swayidle_path()), "");
    EXPECT_EQ(ini_get(dir / "cfg/zandre.ini", "autostart", "lock_idle"), "");
    EXPECT_EQ(ended.size(), 2u);  // the restart still ends the old swayidle
    EXPECT_EQ(started.size(), 1u);  // and starts none with the empty file

    // Without a display, or in the demo (whose settings belong to no
    // session), nothing is restarted, but the change is saved.
    started.clear();
    ended.clear();
    {
        ScopedEnv demo("ZD_SETTINGS_DEMO", "1");
        page->style_choice->set_selected(2);
        EXPECT_EQ(status.get_text(), "Saved.");
        EXPECT_NE(lock_ini().find("saver = neon-grid\n"), std::string::npos);
    }
    ScopedEnv no_display("WAYLAND_DISPLAY", "");
    page->style_choice->set_selected(3);
    EXPECT_EQ(status.get_text(), "Saved.");
    EXPECT_NE(lock_ini().find("saver = phosphor\n"), std::string::npos);
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(ended.empty());
}

TEST_F(LockPageTest, ButtonsStartTheirPrograms)
{
    write_text(dir / "state/zd-shell/theme-current.ini", "[theme]\nbundle = crt-phosphor\n");
    open_page();
    EXPECT_EQ(page->theme_style, "phosphor");
    click("Try it full screen");
    click("Set or change my PIN…");
    click("Lock now");
    EXPECT_EQ(started, (std::vector<Command>{{"zd-saver", "--style", "phosphor"},
                           {"zd-locker-pin"}, {"zd-locker"}}));

    page->style_choice->set_selected(2);
    started.clear();
    click("Try it full screen");
    EXPECT_EQ(started, (std::vector<Command>{{"zd-saver", "--style", "neon-grid"}}));
}

// Started for real through PATH: a button whose program is not there says
// so on the status line; one that starts says nothing.
TEST_F(LockPageTest, AButtonWhoseProgramCannotStartSaysSo)
{
    write_text(dir / "state/zd-shell/theme-current.ini", "[theme]\nbundle = crt-phosphor\n");
    open_page();
    page->spawn = spawn_detached;
    const std::string bin = dir / "bin";
    fs::create_directories(bin);
    ScopedEnv path("PATH", bin);
    struct Case {
        const char* button;
        const char* program;
        const char* what;
    };
    const Case cases[] = {
        {"Try it full screen", "zd-saver", "the screen saver"},
        {"Set or change my PIN…", "zd-locker-pin", "the PIN setter"},
        {"Lock now", "zd-locker", "the screen locker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        status.set_text("");
        click(c.button);
        const std::string shown = status.get_text();
        EXPECT_EQ(shown.rfind(std::string("Couldn't start ") + c.what + ": ", 0), 0u) << shown;
        EXPECT_NE(shown.find(c.program), std::string::npos) << shown;

        const std::string ran = dir / (std::string(c.program) + ".ran");
        write_text(bin + "/" + c.program, "#!/bin/sh\necho \"$@\" > '" + ran + "'\n");
        fs::permissions(bin + "/" + c.program, fs::perms(0755));
        status.set_text("");
        click(c.button);
        EXPECT_TRUE(zd_test::wait_until([&] { return !read_text(ran).empty(); },
            zd_test::event_deadline, false));
        EXPECT_EQ(std::string(status.get_text()), "");
    }
    EXPECT_EQ(read_text(dir / "zd-saver.ran"), "--style phosphor\n");
}

TEST_F(LockPageTest, FailedSaveKeepsSwayidle)
{
    fs::create_directories(swayidle_path());  // a folder where the file belongs
    open_page();
    page->clock_switch->set_active(false);
    EXPECT_EQ(std::string(status.get_text()), "Couldn't save " + swayidle_path() +
        ": Cannot rename the temporary file over \"" + swayidle_path() + "\": Is a directory.");
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(ended.empty());
    EXPECT_FALSE(page->settings.show_clock);
}

TEST_F(LockPageTest, ControlsAreNamedAfterTheirRows)
{
    open_page();
    const std::vector<std::pair<Gtk::Widget*, std::string>> controls = {
        {page->saver_after_choice, "Start the screen saver after"},
        {page->style_choice, "Screen saver"},
        {page->screen_off_choice, "Turn the screen off after"},
        {page->lock_delay_choice, "Ask for my password after the screen saver starts"},
        {page->unlock_choice, "Unlock with"},
        {page->lid_switch, "Lock when I close the lid"},
        {page->clock_switch, "Show the clock"},
        {page->background_choice, "Background"},
    };
    for (const auto& [control, label] : controls)
        EXPECT_EQ(zd_test::accessible_label_mismatch(*control, label), "") << label;

    bool lock_button_named = false;
    for (Gtk::Button* button : zd_test::find_all<Gtk::Button>(*page))
        lock_button_named = lock_button_named || zd_test::accessible_label_mismatch(*button, "Lock now").empty();
    EXPECT_TRUE(lock_button_named);
}

// A path with bytes that are no UTF-8 still reaches the status line whole.
TEST_F(LockPageTest, FailureNamingAPathOfInvalidBytesIsShown)
{
    ScopedEnv odd_home("XDG_CONFIG_HOME", dir / "cfg\xff\xfe");
    fs::create_directories(dir / "cfg\xff\xfe/zd-shell/swayidle.conf");
    open_page();
    page->clock_switch->set_active(false);
    const std::string shown = dir / "cfg\xEF\xBF\xBD\xEF\xBF\xBD/zd-shell/swayidle.conf";
    EXPECT_EQ(std::string(status.get_text()), "Couldn't save " + shown +
        ": Cannot rename the temporary file over \"" + shown + "\": Is a directory.");
}

TEST(SpawnDetached, StartsThroughThePathAndReportsFailures)
{
    TempDir dir;
    const std::string marker = dir / "ran";
    std::string error;
    EXPECT_TRUE(spawn_detached({"sh", "-c", "echo started > \"$1\"", "sh", marker}, &error));
    EXPECT_EQ(error, "");
    EXPECT_TRUE(zd_test::wait_until([&] { return fs::exists(marker); },
        zd_test::event_deadline, false));
    EXPECT_FALSE(spawn_detached({"no-such-program-zd-test"}, &error));
    EXPECT_NE(error.find("no-such-program-zd-test"), std::string::npos) << error;
    EXPECT_FALSE(spawn_detached({"no-such-program-zd-test"}));
    error.clear();
    EXPECT_FALSE(spawn_detached({}, &error));
    EXPECT_NE(error, "");
}

// The restart for real, for a user of its own so that it reaches only
// processes of this test. Stand-ins named swayidle play the running ones; the
// real swayidle is the one started, as that user.
class SwayidleRestart : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to run swayidle as a user of its own";
        uid = 3100000 + static_cast<uid_t>(::getpid() % 100000);
        fs::permissions(dir.path(), fs::perms(0755));
        fs::create_directories(dir / "run");
        fs::permissions(dir / "run", fs::perms(0700));
        if (::chown((dir / "run").c_str(), uid, uid) != 0)
            GTEST_FAIL() << "chown failed";
        // The build folder may sit where the test user cannot reach (a
        // checkout in a private temporary folder): run a copy from here.
        fs::create_directories(dir / "bin");
        fs::permissions(dir / "bin", fs::perms(0755));
        fs::copy_file(std::getenv("ZD_TEST_SWAYIDLE_STAND_IN"), stand_in);
        fs::permissions(stand_in, fs::perms(0755));
        // Characters that mean something to a regular expression or to sh.
        use_folder("cfg.d [x] (y)+* $HOME 'q' |z");
    }

    // Our swayidle file in `folder`; the user's own beside it is not there.
    void use_folder(const std::string& folder)
    {
        const std::string home = dir / folder;
        paths.swayidle_config = home + "/zd-shell/swayidle.conf";
        paths.user_swayidle_config = home + "/swayidle/config";
        write_text(paths.swayidle_config, "timeout 600 'zd-saver --style '\\''aurora'\\'''\n");
        for (const char* part : {"/", "/zd-shell"})
            fs::permissions(home + part, fs::perms(0755));
        fs::permissions(paths.swayidle_config, fs::perms(0644));
    }

    void TearDown() override
    {
        for (pid_t pid : running) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // Starts argv as our user; the child is ours until waited for.
    pid_t start(Command argv, int out_fd = -1)
    {
        Command full = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
            "--regid=" + std::to_string(uid), "--clear-groups", "/usr/bin/env", "-i",
            "PATH=" + swayidle_dir() + ":/usr/bin:/bin", "XDG_RUNTIME_DIR=" + (dir / "run")};
        full.insert(full.end(), argv.begin(), argv.end());
        auto args = zd_test::exec_array(full);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (out_fd >= 0) {
                ::dup2(out_fd, 1);
                ::dup2(out_fd, 2);
            }
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        return pid;
    }

    // A stand-in swayidle with these arguments, once it runs as our user.
    pid_t start_running(const Command& arguments)
    {
        Command argv = {stand_in};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const pid_t pid = start(argv);
        running.push_back(pid);
        const fs::path comm = "/proc/" + std::to_string(pid) + "/comm";
        EXPECT_TRUE(zd_test::wait_until([&] { return read_text(comm) == "swayidle\n"; },
            zd_test::event_deadline, false));
        return pid;
    }

    // The signal that ended the stand-in; 0 while it still runs after
    // `tries` looks 10 ms apart (by default until the event deadline).
    int end_signal(pid_t pid, int tries = zd_test::event_deadline / std::chrono::milliseconds(10))
    {
        int status = 0;
        for (int i = 0; i < tries; ++i) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                running.erase(std::find(running.begin(), running.end(), pid));
                return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }

    // Ends the user's swayidle of ours and runs the one started in its place
    // to its end; its output and wait status ("", -1 when none starts).
    std::pair<std::string, int> restart()
    {
        end_our_swayidles(paths, uid);
        const Command command = swayidle_start_command(paths);
        if (command.empty())
            return {"", -1};
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        const pid_t pid = start(command, fds[1]);
        ::close(fds[1]);
        std::string output;
        char buffer[256];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
            output.append(buffer, static_cast<std::size_t>(n));
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return {output, status};
    }

    static std::string swayidle_dir()
    {
        const char* path = std::getenv("ZD_TEST_SWAYIDLE");
        return path && *path ? fs::path(path).parent_path().string() : std::string("/usr/bin");
    }

    TempDir dir;
    // Named swayidle, as the restart sees it.
    const std::string stand_in = dir / "bin/swayidle";
    uid_t uid = 0;
    LockPaths paths;
    std::vector<pid_t> running;
};

TEST_F(SwayidleRestart, EndsOnlyOurSwayidleAndStartsTheNewOne)
{
    const char* swayidle = std::getenv("ZD_TEST_SWAYIDLE");
    if (!swayidle || !*swayidle)
        GTEST_SKIP() << zd_test::lacking("swayidle");
    write_text(paths.user_swayidle_config, "before-sleep 'zd-locker'\n");
    std::string near_miss = paths.swayidle_config;
    near_miss.replace(near_miss.find('.'), 1, "X");

    const pid_t ours = start_running({"-w", "-C", paths.swayidle_config});
    const pid_t users_default = start_running({"-w"});
    const pid_t users_file = start_running({"-w", "-C", paths.user_swayidle_config});
    const pid_t regex_match = start_running({"-w", "-C", near_miss});
    const pid_t longer = start_running({"-w", "-C", paths.swayidle_config + ".bak"});

    const auto [output, status] = restart();
    EXPECT_EQ(end_signal(ours), SIGTERM);
    for (pid_t other : {users_default, users_file, regex_match, longer})
        EXPECT_EQ(end_signal(other, 5), 0);
    // The real swayidle read the new file, then found no compositor.
    EXPECT_NE(output.find("Unable to connect to the compositor"), std::string::npos) << output;
    EXPECT_EQ(output.find("Invalid"), std::string::npos) << output;
}

// One started by an older autostart entry still runs the generated file that
// a save removed from the user's place: it is ours too.
TEST_F(SwayidleRestart, EndsOneStillRunningTheRemovedGeneratedFile)
{
    const pid_t old_autostart = start_running({"-w", "-C", paths.user_swayidle_config});
    write_text(paths.swayidle_config, "");
    restart();
    EXPECT_EQ(end_signal(old_autostart), SIGTERM);
}

// Each character an extended expression gives a meaning to, or leaves
// undefined after a backslash, in the folder: the pattern still names our
// file and nothing else.
TEST_F(SwayidleRestart, FoldersWithPatternCharactersEndOnlyOurs)
{
    struct Row {
        const char* folder;
        const char* near_miss;  // what the folder would match unescaped
    };
    const Row rows[] = {
        {"brace{2}", "bracee"},
        {"mark?x", "marx"},
        {"caret^x", nullptr},
        {"back\\slash", "back slash"},
        {"close]", nullptr},
        {"close}", nullptr},
        {"all {}?^\\] of them", nullptr},
    };
    for (const Row& row : rows) {
        use_folder(row.folder);
        write_text(paths.swayidle_config, "");
        const pid_t ours = start_running({"-w", "-C", paths.swayidle_config});
        pid_t other = 0;
        if (row.near_miss)
            other = start_running(
                {"-w", "-C", dir / (std::string(row.near_miss) + "/zd-shell/swayidle.conf")});
        restart();
        EXPECT_EQ(end_signal(ours), SIGTERM) << row.folder;
        if (other != 0) {
            EXPECT_EQ(end_signal(other, 5), 0) << row.folder;
            if (std::find(running.begin(), running.end(), other) != running.end()) {
                ::kill(other, SIGKILL);
                end_signal(other);
            }
        }
    }
}

TEST_F(SwayidleRestart, EmptyConfigurationStartsNothing)
{
    const pid_t ours = start_running({"-w", "-C", paths.swayidle_config});
    write_text(paths.swayidle_config, "");
    EXPECT_EQ(restart(), std::make_pair(std::string(), -1));
    EXPECT_EQ(end_signal(ours), SIGTERM);
}

// In a session without a UTF-8 locale, folders with letters outside ASCII,
// in UTF-8 or not, and with spaces: ours ends, one whose path differs only in
// how such a letter is written, or that a path cut at a space would name,
// runs on.
TEST_F(SwayidleRestart, InTheCLocaleAnyPathEndsOnlyOurs)
{
    const char* swayidle = std::getenv("ZD_TEST_SWAYIDLE");
    if (!swayidle || !*swayidle)
        GTEST_SKIP() << zd_test::lacking("swayidle");
    ScopedEnv c_locale("LC_ALL", "C");
    ScopedEnv no_language("LANG", std::nullopt);
    struct Row {
        const char* name;  // the trace, in ASCII for the test reports
        std::string folder;
        std::string other;  // a folder whose swayidle is not ours
    };
    const Row rows[] = {
        {"UTF-8, beside Latin-1", "M\xc3\xbcller", "M\xfcller"},
        {"Latin-1, beside UTF-8", "M\xfcller", "M\xc3\xbcller"},
        {"UTF-8 and spaces", "Gr\xc3\xbc\xc3\x9f" "e und so", "Gr\xc3\xbc\xc3\x9f" "e"},
        {"bytes of no letter, beside question marks", "\xe6\x96\x87\xe6\x9b\xb8 \xff\xfe",
            "\xe6\x96\x87\xe6\x9b\xb8 ??"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        use_folder(row.folder);
        const pid_t ours = start_running({"-w", "-C", paths.swayidle_config});
        const pid_t other =
            start_running({"-w", "-C", dir / (row.other + "/zd-shell/swayidle.conf")});
        const auto [output, status] = restart();
        EXPECT_EQ(end_signal(ours), SIGTERM);
        EXPECT_EQ(end_signal(other, 5), 0);
        EXPECT_NE(output.find("Unable to connect to the compositor"), std::string::npos);
        ::kill(other, SIGKILL);
        end_signal(other);
    }
}

}  // namespace
