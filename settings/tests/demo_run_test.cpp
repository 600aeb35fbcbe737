// The README's run command, scripts/run-settings, on this build inside the
// test's headless desktop, on a machine without the compositor's metadata and
// without the shell's installed data: the demo set-up. What the user sees is
// read through the accessibility tree; standard error must stay free of the
// noise of a broken set-up.

#include "shell/runtime/pty.hpp"
#include "shell/storage/tests/storage_test_support.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/event_deadline.hpp"
#include "tests/support/headless_display.hpp"
#include "tests/support/quoting.hpp"
#include "tests/support/run_as_user.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

namespace
{
using zd_test::env_value;
using storage_test::TempDir;
using storage_test::read_text;
using storage_test::write_text;

const bool display_ready = zd_test::use_headless_display({.init_gtk = false});

using zd_test::event_deadline;
const std::string deadline_seconds = zd_test::event_deadline_seconds();

constexpr const char *app_id = "org.zandre.Settings";
constexpr const char *saver_app_id = "org.zdshell.Saver";

// Polls a check that starts a program (a process listing, the compositor's
// tree) until it holds or the event deadline passes, with a pause between
// tries so that the polling does not take the processor from the run it
// waits for.
bool poll_until(const std::function<bool()>& cond)
{
    return zd_test::wait_until([&] {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return false;
    }, event_deadline, false);
}

// A picture of one pixel, as a PNG file holds it.
const std::string one_pixel_png(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89"
    "\0\0\0\rIDATx\x9c" "c\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d"
    "\0\0\0\0IEND\xae" "B`\x82", 70);

// Lines of `text` that none of the `allowed` prefixes starts.
std::vector<std::string> other_lines(const std::string& text,
    const std::vector<std::string>& allowed)
{
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
    {
        bool ok = false;
        for (const auto& prefix : allowed)
            ok = ok || line.rfind(prefix, 0) == 0;
        if (!ok)
            found.push_back(line);
    }
    return found;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

// A terminal window: its program runs as the session leader of a new
// pseudo-terminal, as `terminal -e` or `script -c` start it; closing the
// terminal hangs the line up.
class Terminal
{
  public:
    Terminal() = default;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    ~Terminal()
    {
        close();
        wait_exit(std::chrono::seconds(5));
        if (pid_ > 0)
        {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool start(std::vector<std::string> argv_s, std::vector<std::string> env_s)
    {
        std::vector<char *> argv = zd_test::exec_array(argv_s);
        std::vector<char *> envp = zd_test::exec_array(env_s);
        termios attrs{};
        attrs.c_iflag = ICRNL | IXON;
        attrs.c_oflag = OPOST | ONLCR;
        attrs.c_cflag = CS8 | CREAD;
        attrs.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
        attrs.c_cc[VINTR] = 0x03;
        attrs.c_cc[VQUIT] = 0x1c;
        attrs.c_cc[VERASE] = 0x7f;
        attrs.c_cc[VKILL] = 0x15;
        attrs.c_cc[VEOF] = 0x04;
        attrs.c_cc[VSUSP] = 0x1a;
        attrs.c_cc[VMIN] = 1;
        ::cfsetispeed(&attrs, B38400);
        ::cfsetospeed(&attrs, B38400);
        pid_ = zd_shell::fork_on_pty(&master_, &attrs);
        if (pid_ == 0)
        {
            zd_test::reset_signals_for_terminal_job();
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (pid_ < 0)
            return false;
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        return true;
    }

    void type(const std::string& keys) const
    {
        if (master_ >= 0 && ::write(master_, keys.data(), keys.size()) < 0)
            ADD_FAILURE() << "cannot type into the terminal";
    }

    // What the terminal has shown so far (reading it keeps the line flowing).
    const std::string& screen()
    {
        char buffer[4096];
        for (ssize_t n; master_ >= 0 && (n = ::read(master_, buffer, sizeof buffer)) > 0;)
            screen_.append(buffer, static_cast<size_t>(n));
        return screen_;
    }

    // Closes the terminal window: the kernel hangs up its line.
    void close()
    {
        if (master_ >= 0)
        {
            screen();
            ::close(master_);
            master_ = -1;
        }
    }

    pid_t pid() const { return pid_; }

    // True once the terminal's own program has ended (and is reaped).
    bool wait_exit(std::chrono::milliseconds timeout)
    {
        return pid_ <= 0 || zd_test::wait_until([this] {
            if (::waitpid(pid_, nullptr, WNOHANG) != pid_)
                return false;
            pid_ = -1;
            return true;
        }, timeout, false);
    }

  private:
    pid_t pid_ = -1;
    int master_ = -1;
    std::string screen_;
};

class DemoRun : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(display_ready);
        std::error_code ec;
        if (std::filesystem::exists("/usr/local/share/zandre/metadata", ec) ||
            std::filesystem::exists("/usr/local/share/zd-shell/css/default.css", ec))
            GTEST_SKIP() << "the compositor's metadata or the shell's data is installed here: "
                            "no demo set-up";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(tmp);
        // The user's runtime folder, where the desktop's socket is.
        ASSERT_TRUE(runtime_folder.made()) << runtime_folder.error();
        std::filesystem::create_symlink(
            env_value("XDG_RUNTIME_DIR") + "/" + env_value("WAYLAND_DISPLAY"),
            runtime + "/" + env_value("WAYLAND_DISPLAY"));
        // Tests wait for their own run's window: none may be shown before.
        ASSERT_TRUE(poll_until([] { return !window_shown(); }));
    }

    // Nothing a run started may outlive its test, and nothing it wrote may
    // be outside the demo folder.
    void TearDown() override
    {
        if (!IsSkipped())
        {
            EXPECT_EQ(leftovers(), "");
            EXPECT_EQ(written_outside_the_demo_folder(), "");
        }
    }

    // What is in the home folder outside the demo folder, and in the user's
    // runtime folder besides the desktop's socket: one path a line.
    std::string written_outside_the_demo_folder() const
    {
        using Walk = std::filesystem::recursive_directory_iterator;
        std::vector<std::string> outside;
        std::error_code ec;
        for (auto it = Walk(home, ec); !ec && it != Walk(); it.increment(ec))
        {
            const std::string path = it->path().string();
            if (path.rfind(demo + "/", 0) != 0 && (demo + "/").rfind(path + "/", 0) != 0)
                outside.push_back(path);
        }
        for (auto it = Walk(runtime, ec); !ec && it != Walk(); it.increment(ec))
        {
            if (it->path().filename() != env_value("WAYLAND_DISPLAY"))
                outside.push_back(it->path().string());
        }
        return joined(outside);
    }

    // The environment of a user's terminal in the desktop; `bus` is the
    // session bus address, "" for none. The toolkit draws with cairo: its GL
    // renderer, on the software rasteriser of a machine without a GPU,
    // costs each start of a window over a second of the processor, and what
    // is drawn is not what these tests look at.
    std::vector<std::string> env(const std::string& bus) const
    {
        std::vector<std::string> vars{"HOME=" + home, "TMPDIR=" + tmp,
            "PATH=" + bin + ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
            "XDG_RUNTIME_DIR=" + runtime,
            "WAYLAND_DISPLAY=" + env_value("WAYLAND_DISPLAY"), "GDK_BACKEND=wayland",
            "GSK_RENDERER=cairo"};
        if (!bus.empty())
            vars.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
        vars.insert(vars.end(), extra_env.begin(), extra_env.end());
        zd_test::add_sanitizer_env(vars);
        return vars;
    }

    // With `own_group` the run is a terminal's job, see ChildProgram.
    bool start(zd_test::ChildProgram& run, const std::vector<std::string>& args,
        const std::string& bus, bool own_group = false)
    {
        return run.start(run_command(args), env(bus), own_group);
    }

    static std::string command_output(const char *command)
    {
        std::string output;
        if (FILE *pipe = ::popen(command, "r"))
        {
            char buffer[4096];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
                output.append(buffer, n);
            ::pclose(pipe);
        }
        return output;
    }

    // The private session buses the runs started that are still running: a
    // run's bus is told by the HOME it inherited.
    std::vector<pid_t> private_buses() const
    {
        const std::string listing = command_output("ps axeww -o pid= -o args=");
        std::vector<pid_t> pids;
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line);)
        {
            if (line.find("dbus-daemon ") != std::string::npos &&
                line.find("/private-bus.conf") != std::string::npos &&
                line.find(dir.path().string() + "/") != std::string::npos)
                pids.push_back(static_cast<pid_t>(std::stol(line)));
        }
        return pids;
    }

    // True when none of the runs' private buses is left; ends the ones that
    // are, so a failed test leaves none behind.
    bool no_private_bus_left() const
    {
        const bool gone = poll_until([this] { return private_buses().empty(); });
        for (const pid_t pid : private_buses())
            ::kill(pid, SIGTERM);
        return gone;
    }

    // The running processes of the runs, "PID COMMAND" each: everything whose
    // command line or environment names the test's folder. A run's programs
    // inherit its HOME and TMPDIR, so this reaches what its private bus
    // started too (the accessibility bus launcher and that launcher's bus).
    // `except` is a process that is not the run's (the terminal's shell).
    std::vector<std::string> run_processes(pid_t except = -1) const
    {
        const std::string listing = command_output("ps axeww -o pid= -o args=");
        std::vector<std::string> found;
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line);)
        {
            if (line.find(dir.path().string() + "/") == std::string::npos)
                continue;
            const size_t start = line.find_first_not_of(' ');
            if (start == std::string::npos || std::stol(line.substr(start)) == except)
                continue;
            // The command without the environment that follows it.
            const size_t env_start = line.find(" HOME=");
            found.push_back(line.substr(start, std::min<size_t>(env_start, 200) - start));
        }
        return found;
    }

    bool run_has(const std::string& command) const
    {
        for (const auto& process : run_processes())
            if (process.find(command) != std::string::npos)
                return true;
        return false;
    }

    // The processes of the runs still running once they had time to end, ""
    // for none; ends them, so a failed test leaves nothing behind.
    std::string leftovers(pid_t except = -1) const
    {
        poll_until([&] { return run_processes(except).empty(); });
        const auto left = run_processes(except);
        for (const auto& process : left)
            ::kill(static_cast<pid_t>(std::stol(process)), SIGTERM);
        return joined(left);
    }

    // Runs the accessibility tree tool on the run's window, waiting at most
    // `seconds`.
    static bool a11y(const std::vector<std::string>& args,
        const std::string& seconds = deadline_seconds)
    {
        std::string out, err;
        std::vector<std::string> full{"--timeout", seconds};
        full.insert(full.end(), args.begin(), args.end());
        return zd_test::a11y_tree(full, &out, &err);
    }

    static std::string tree()
    {
        std::string out, err;
        zd_test::a11y_tree({"dump"}, &out, &err);
        return out;
    }

    // The argument vector of the README's run command.
    std::vector<std::string> run_command(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv{"/bin/sh", env_value("ZD_RUN_SETTINGS"),
            env_value("ZD_BUILD_DIR")};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // Runs the compositor's message tool against the test's desktop.
    static std::string compositor(const std::vector<std::string>& args)
    {
        std::string out, error;
        zd_test::current_headless_display()->command(args, &out, &error);
        return out;
    }

    // True when the compositor shows a window of that application id, or
    // with that title.
    static bool compositor_shows(const std::string& name)
    {
        return compositor({"-t", "get_tree"}).find("\"" + name + "\"") != std::string::npos;
    }

    static bool window_shown() { return compositor_shows(app_id); }
    static bool saver_shown() { return compositor_shows(saver_app_id); }

    // Types into the window that has the keyboard focus (wtype's arguments).
    static bool type_keys(const std::string& keys)
    {
        return std::system(("timeout " + deadline_seconds + " wtype -s 200 " + keys).c_str()) == 0;
    }

    // Closes the window the way the compositor does when the user closes it.
    static void close_window()
    {
        compositor({std::string("[app_id=\"") + app_id + "\"]", "kill"});
    }

    // Makes the terminal's home, temporary and runtime folders a user's (the
    // test display's account), as with root's `sudo -E` in their terminal.
    void hand_terminal_to_user(uid_t &uid, gid_t &gid)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root";
        const passwd *account = ::getpwnam(zd_test::HeadlessDisplayOptions{}.user.c_str());
        ASSERT_NE(account, nullptr);
        uid = account->pw_uid;
        gid = account->pw_gid;
        ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
        for (const std::string &folder : {home, tmp, runtime})
            ASSERT_EQ(::chown(folder.c_str(), uid, gid), 0) << folder;
    }

    // What in the home is not the user's `uid` and group `gid`: one path a
    // line.
    std::string not_theirs(uid_t uid, gid_t gid) const
    {
        std::vector<std::string> found;
        using Walk = std::filesystem::recursive_directory_iterator;
        std::error_code ec;
        for (auto it = Walk(home, ec); !ec && it != Walk(); it.increment(ec))
        {
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) != 0 || st.st_uid != uid || st.st_gid != gid)
                found.push_back(it->path().string());
        }
        return joined(found);
    }

    TempDir dir;
    // More of the terminal's environment, as NAME=VALUE.
    std::vector<std::string> extra_env;
    std::string home = dir / "home";
    std::string bin = dir / "bin";
    std::string tmp = dir / "tmp";
    // The user's runtime folder: a short path, as the desktop's socket is
    // reached through it.
    zd_test::SocketFolder runtime_folder{"zd-demo-runtime"};
    std::string runtime = runtime_folder.path();
    // Where the demo keeps everything it writes.
    std::string demo = home + "/.cache/zd-settings-demo";
};

// The lines a demo run writes to standard error: its own notes only.
const std::vector<std::string> script_notes{"run-settings: "};

TEST_F(DemoRun, ListsTheDemoThemePacks)
{
    zd_test::ChildProgram run(dir / "out", dir / "err");
    ASSERT_TRUE(start(run, {"--list-themes"}, ""));
    ASSERT_EQ(run.wait_exit(event_deadline), 0) << run.err();
    EXPECT_EQ(run.out(), "ombrix-blue\tmodern\tOmbrix Blue\n"
                         "fjord-light\tmodern\tFjord Light\n"
                         "solvey-neon\tmodern\tSolvey Neon\n"
                         "amber-terminal\tretro\tAmber Terminal\n"
                         "beige-desktop\tretro\tBeige Desktop\n");
    EXPECT_EQ(joined(other_lines(run.err(), script_notes)), "") << run.err();
    EXPECT_NE(run.err().find("settings/demo/data"), std::string::npos) << run.err();
    // The private bus the run started ended with it.
    EXPECT_TRUE(no_private_bus_left());
}

// Without a session bus and without the installed style sheet the window
// opens without a word about either: the run brings its own bus, the demo
// its own sheet. The terminal still names the bus of a session that ended:
// its socket is gone.
TEST_F(DemoRun, OpensQuietlyWithoutASessionBus)
{
    zd_test::ChildProgram run(dir / "out", dir / "err");
    ASSERT_TRUE(start(run, {"--page", "theme"}, "unix:path=" + dir / "ended-session/bus"));
    ASSERT_TRUE(poll_until(window_shown)) << run.err();
    EXPECT_EQ(private_buses().size(), 1u);
    close_window();
    EXPECT_EQ(run.wait_exit(event_deadline), 0) << run.err();

    const std::string err = run.err();
    for (const char *noise : {"skip CSS", "failed to load CSS", "Unable to acquire session bus",
             "WARNING", "CRITICAL", "dbus-daemon"})
        EXPECT_EQ(err.find(noise), std::string::npos) << noise << " in\n" << err;
    EXPECT_EQ(joined(other_lines(err, script_notes)), "") << err;
    // The private bus went with the run.
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << storage_test::names_in(tmp).at(0);
    EXPECT_TRUE(no_private_bus_left());
}

// The terminal the run was started from is closed: the hangup ends Settings
// and the run, and the run's private bus with them.
TEST_F(DemoRun, AClosedTerminalEndsTheRunAndItsBus)
{
    zd_test::ChildProgram run(dir / "out", dir / "err");
    ASSERT_TRUE(start(run, {"--page", "theme"}, "", true));
    ASSERT_TRUE(poll_until(window_shown)) << run.err();
    ASSERT_EQ(private_buses().size(), 1u);
    ASSERT_TRUE(run.signal_group(SIGHUP));
    EXPECT_EQ(run.wait_exit(event_deadline), 129) << run.err();
    EXPECT_TRUE(poll_until([] { return !window_shown(); }));
    EXPECT_TRUE(no_private_bus_left());
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << storage_test::names_in(tmp).at(0);
}

// A terminal closed while the run shows its window in the desktop, the run
// started the ways a user starts it: as the terminal's own program, or typed
// into its interactive shell; and Ctrl+C typed into that shell. The run, and
// everything it started, ends: Settings, the private bus, and the
// accessibility bus GTK had that bus start.
TEST_F(DemoRun, AClosedTerminalOrCtrlCLeavesNothingOfTheRun)
{
    struct Case
    {
        const char *name;
        bool in_shell;
        bool ctrl_c;
    };
    const Case cases[] = {
        {"the terminal's own program, terminal closed", false, false},
        {"typed into an interactive bash, terminal closed", true, false},
        {"typed into an interactive bash, Ctrl+C", true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Terminal terminal;
        const auto command = run_command({"--page", "theme"});
        if (c.in_shell)
        {
            // The shell's own history is not the run's.
            auto vars = env("");
            vars.push_back("HISTFILE=");
            ASSERT_TRUE(terminal.start({"/usr/bin/env", "bash", "--norc", "--noprofile", "-i"},
                vars));
            std::string line;
            for (const auto& word : command)
                line += "'" + word + "' ";
            terminal.type(line + "\n");
        }
        else
        {
            ASSERT_TRUE(terminal.start(command, env("")));
        }
        const auto shown = [&] {
            terminal.screen();
            return window_shown();
        };
        ASSERT_TRUE(poll_until(shown)) << terminal.screen();
        ASSERT_TRUE(poll_until([&] { return run_has("at-spi-bus-launcher"); }))
            << joined(run_processes());

        if (c.ctrl_c)
        {
            terminal.type("\x03");
            EXPECT_TRUE(poll_until([] { return !window_shown(); })) << terminal.screen();
            // All but the shell the terminal runs.
            EXPECT_EQ(leftovers(terminal.pid()), "") << terminal.screen();
        }
        terminal.close();
        ASSERT_TRUE(terminal.wait_exit(event_deadline)) << joined(run_processes());
        EXPECT_TRUE(poll_until([] { return !window_shown(); }));
        EXPECT_EQ(leftovers(), "") << terminal.screen();
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << storage_test::names_in(tmp).at(0);
    }
}

// A run ended from outside before its clean-up can run: killed outright, or
// its whole group sent SIGTERM and, half a second later, SIGKILL (as a test
// runner ends a test at its time limit). Nothing of it is left: Settings,
// the private bus, the accessibility bus, the private compositor, their
// folders.
TEST_F(DemoRun, ARunKilledFromOutsideLeavesNothing)
{
    // The private compositor runs as a system account, in a folder under
    // the run's TMPDIR.
    for (const std::string& folder : {dir.path().string(), tmp})
        ::chmod(folder.c_str(), 0711);
    struct Case
    {
        const char *name;
        bool in_desktop;
        bool term_first;
    };
    const Case cases[] = {
        {"in the desktop, killed outright", true, false},
        {"headless, its group ended at a time limit", false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto vars = env("");
        if (!c.in_desktop)
            std::erase_if(vars, [](const std::string& var) {
                return var.rfind("WAYLAND_DISPLAY=", 0) == 0;
            });
        zd_test::ChildProgram run(dir / "out", dir / "err");
        ASSERT_TRUE(run.start(run_command({"--page", "theme"}), vars, true));
        ASSERT_TRUE(poll_until([&] { return run_has("at-spi-bus-launcher"); }))
            << joined(run_processes()) << run.err();
        if (c.term_first)
        {
            ASSERT_TRUE(run.signal_group(SIGTERM));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        // At a time limit the run may have ended on SIGTERM already.
        run.signal_group(SIGKILL);
        EXPECT_NE(run.wait_exit(event_deadline), -2);
        EXPECT_EQ(leftovers(), "");
        EXPECT_TRUE(poll_until([&] { return std::filesystem::is_empty(tmp); }))
            << storage_test::names_in(tmp).at(0);
    }
}

// Holds a process at its end, as a loaded machine does where a killed process
// waits for a processor to end on: as its tracer, stopping it on its way out
// until released. Signals it gets before that are passed on.
class ExitHold
{
public:
    explicit ExitHold(pid_t pid) : pid_(pid)
    {
#ifdef __linux__
        attached_ = ::ptrace(PTRACE_SEIZE, pid, nullptr,
            reinterpret_cast<void *>(PTRACE_O_TRACEEXIT)) == 0;
#endif
        if (!attached_)
            error_ = std::strerror(errno);
    }
    ExitHold(const ExitHold&) = delete;
    ExitHold& operator=(const ExitHold&) = delete;
    ~ExitHold() { release(); }

    bool attached() const { return attached_; }
    const std::string& error() const { return error_; }

    // True once the process stopped on its way out; false if it ended some
    // other way or the time ran out.
    bool wait_held(std::chrono::milliseconds limit)
    {
#ifdef __linux__
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (attached_ && std::chrono::steady_clock::now() < deadline)
        {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG | __WALL);
            if (r == 0)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            if (r != pid_ || !WIFSTOPPED(status))
            {
                attached_ = false;
                return false;
            }
            if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
                return held_ = true;
            // A signal on its way in is delivered; another stop just goes on.
            const int sig = status >> 16 == 0 ? WSTOPSIG(status) : 0;
            ::ptrace(PTRACE_CONT, pid_, nullptr, reinterpret_cast<void *>(sig));
        }
#else
        (void)limit;
#endif
        return false;
    }

    // Lets the process end, and takes the tracer's news of its end so that its
    // parent can have it.
    void release()
    {
#ifdef __linux__
        if (!attached_)
            return;
        attached_ = false;
        if (held_)
        {
            ::ptrace(PTRACE_CONT, pid_, nullptr, nullptr);
            ::waitpid(pid_, nullptr, __WALL);
        }
        else
        {
            ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
        }
#endif
    }

private:
    pid_t pid_;
    bool attached_ = false;
    bool held_ = false;
    std::string error_;
};

// A program the private bus started that ignores SIGTERM still ends with
// the run: it is killed once the bus's session had its time to end, and the
// run ends only once it is gone, however long its end takes.
TEST_F(DemoRun, ABusMemberThatIgnoresTermIsKilled)
{
    const std::string pid_file = dir / "stubborn.pid";
    write_text(bin + "/stubborn", "#!/bin/sh\ntrap '' TERM\necho $$ > '" + pid_file +
        "'\nexec sleep 600\n");
    ::chmod((bin + "/stubborn").c_str(), 0755);
    write_text(dir / "share/dbus-1/services/org.zandre.Stubborn.service",
        "[D-BUS Service]\nName=org.zandre.Stubborn\nExec=" + zd_test::shell_word(bin + "/stubborn") +
        "\n");
    extra_env = {"XDG_DATA_DIRS=" + dir / "share" + ":/usr/local/share:/usr/share"};

    zd_test::ChildProgram run(dir / "out", dir / "err");
    ASSERT_TRUE(start(run, {"--page", "theme"}, ""));
    ASSERT_TRUE(poll_until(window_shown)) << run.err();
    // The run's bus, at the socket in its runtime folder.
    const std::vector<pid_t> buses = private_buses();
    ASSERT_EQ(buses.size(), 1u);
    std::string bus;
    std::istringstream environ(read_text("/proc/" + std::to_string(buses[0]) + "/environ"));
    for (std::string var; std::getline(environ, var, '\0');)
        if (var.rfind("XDG_RUNTIME_DIR=", 0) == 0)
            bus = "unix:path=" + zd_test::dbus_address_value(var.substr(16) + "/bus");
    ASSERT_NE(bus, "");
    // The bus starts it on a call that waits for the answer; the stand-in
    // never gives one.
    std::system(("dbus-send --print-reply --reply-timeout=500 --bus=" + bus +
        " --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.StartServiceByName string:org.zandre.Stubborn uint32:0 "
        ">/dev/null 2>&1").c_str());
    ASSERT_TRUE(zd_test::wait_until([&] { return !read_text(pid_file).empty(); },
        event_deadline, false));
    const pid_t stubborn = static_cast<pid_t>(std::stol(read_text(pid_file)));
    ExitHold hold(stubborn);
    if (!hold.attached())
        GTEST_SKIP() << "cannot trace the bus's program: " << hold.error();

    close_window();
    // Killed, it is held on its way out: the run must not end meanwhile.
    ASSERT_TRUE(hold.wait_held(event_deadline)) << run.err();
    int status = run.wait_exit(std::chrono::seconds(2));
    if (status == -2)
    {
        hold.release();
        status = run.wait_exit(event_deadline);
    }
    EXPECT_EQ(status, 0) << run.err();
    // Gone (or ended and not yet reaped) by the time the run has ended.
    const std::string state =
        command_output(("ps -o stat= -p " + std::to_string(stubborn)).c_str());
    const bool gone = state.empty() || state[0] == 'Z';
    EXPECT_TRUE(gone) << state;
    if (!gone)
        ::kill(stubborn, SIGKILL);
    EXPECT_EQ(leftovers(), "");
    EXPECT_TRUE(no_private_bus_left());
}

// A TMPDIR whose path holds spaces and letters outside ASCII: the private
// bus is reached by its escaped address, the private sway gets the path
// whole, and the run goes as anywhere else.
TEST_F(DemoRun, ATemporaryFolderWithSpacesAndLettersOutsideAscii)
{
    // Short enough for the run's socket folders to go there and not to /tmp.
    const zd_test::SocketFolder odd_tmp("zd-a b \xc3\xbc", 64);
    ASSERT_TRUE(odd_tmp.made()) << odd_tmp.error();
    tmp = odd_tmp.path();
    zd_test::ChildProgram run(dir / "out", dir / "err");
    ASSERT_TRUE(start(run, {"--list-themes"}, ""));
    ASSERT_EQ(run.wait_exit(event_deadline), 0) << run.err();
    EXPECT_NE(run.out().find("ombrix-blue"), std::string::npos) << run.out();
    EXPECT_EQ(joined(other_lines(run.err(), script_notes)), "") << run.err();
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << storage_test::names_in(tmp).at(0);

    // The private headless sway gets its folder there too (as a system
    // account, which must reach it).
    for (const std::string &folder : {dir.path().string(), odd_tmp.folder()})
        ::chmod(folder.c_str(), 0711);
    auto vars = env("");
    std::erase_if(vars, [](const std::string &var) { return var.rfind("WAYLAND_DISPLAY=", 0) == 0; });
    zd_test::ChildProgram headless(dir / "out", dir / "err");
    ASSERT_TRUE(headless.start(run_command({"--page", "theme"}), vars));
    EXPECT_EQ(headless.wait_exit(event_deadline), 0) << headless.err();
    EXPECT_NE(headless.err().find("a screenshot of it"), std::string::npos) << headless.err();
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << storage_test::names_in(tmp).at(0);
}

// Whether the user can read the script and run `program`, as the script
// checks before it runs itself as them.
bool user_reaches_run(uid_t uid, gid_t gid, const std::string& program)
{
    return zd_test::run_as_user(uid, gid, [&] {
        return ::access(env_value("ZD_RUN_SETTINGS").c_str(), R_OK) == 0 &&
                ::access(program.c_str(), X_OK) == 0 ? 0 : 1;
    }) == 0;
}

// Root with a user's HOME kept (sudo -E): the run is that user's from the
// start, so nothing in the home is root's afterwards and the user's own run
// works after it. Where the user cannot reach this build, the run says so
// and makes nothing.
TEST_F(DemoRun, RootWithAUsersHomeRunsAsThatUser)
{
    uid_t uid = 0;
    gid_t gid = 0;
    hand_terminal_to_user(uid, gid);
    if (IsSkipped() || HasFatalFailure())
        return;
    const std::string program = env_value("ZD_BUILD_DIR") + "/settings/zd-settings";
    const bool reachable = user_reaches_run(uid, gid, program);

    zd_test::ChildProgram as_root(dir / "root.out", dir / "root.err");
    ASSERT_TRUE(start(as_root, {"--list-themes"}, ""));
    const int status = as_root.wait_exit(event_deadline);
    EXPECT_EQ(not_theirs(uid, gid), "");
    if (!reachable)
    {
        EXPECT_EQ(status, 1);
        EXPECT_NE(as_root.err().find("who cannot run " + program), std::string::npos)
            << as_root.err();
        GTEST_SKIP() << "the test user cannot reach this build: their own run is not tried";
    }
    EXPECT_EQ(status, 0) << as_root.err();
    EXPECT_NE(as_root.out().find("ombrix-blue"), std::string::npos) << as_root.out();

    zd_test::ChildProgram as_user(dir / "user.out", dir / "user.err");
    std::vector<std::string> argv{"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
        "--regid=" + std::to_string(gid), "--init-groups"};
    const auto run = run_command({"--list-themes"});
    argv.insert(argv.end(), run.begin(), run.end());
    ASSERT_TRUE(as_user.start(argv, env("")));
    EXPECT_EQ(as_user.wait_exit(event_deadline), 0) << as_user.err();
    EXPECT_NE(as_user.out().find("ombrix-blue"), std::string::npos) << as_user.out();
}

// In a home of root's, ~/.cache is a user's link to a folder of root's: the
// link alone makes the path the user's, root follows it for nothing, and
// that folder stays as it was.
TEST_F(DemoRun, RootFollowsNoLinkInTheUsersCache)
{
    uid_t uid = 0;
    gid_t gid = 0;
    hand_terminal_to_user(uid, gid);
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_EQ(::chown(home.c_str(), 0, 0), 0);
    const std::string roots = dir / "roots";
    std::filesystem::create_directory(roots);
    ASSERT_EQ(::chmod(roots.c_str(), 0755), 0);
    std::filesystem::create_directory_symlink(roots, home + "/.cache");
    ASSERT_EQ(::lchown((home + "/.cache").c_str(), uid, gid), 0);

    zd_test::ChildProgram as_root(dir / "root.out", dir / "root.err");
    ASSERT_TRUE(start(as_root, {"--list-themes"}, ""));
    EXPECT_NE(as_root.wait_exit(event_deadline), -2);
    EXPECT_TRUE(std::filesystem::is_empty(roots)) << storage_test::names_in(roots).at(0);
    struct stat st {};
    EXPECT_EQ(::lstat(roots.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, 0u);
}

// A home of one user whose cache is another user's link: root runs as
// neither; zd-settings says so in one line and nothing is made.
TEST_F(DemoRun, RootRefusesAHomeOfTwoUsers)
{
    uid_t uid = 0;
    gid_t gid = 0;
    hand_terminal_to_user(uid, gid);
    if (IsSkipped() || HasFatalFailure())
        return;
    const passwd *other = ::getpwnam("nobody");
    if (!other || other->pw_uid == uid)
        GTEST_SKIP() << "no second account";
    const std::string theirs = dir / "theirs";
    std::filesystem::create_directory(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), other->pw_uid, other->pw_gid), 0);
    std::filesystem::create_directory_symlink(theirs, home + "/.cache");
    ASSERT_EQ(::lchown((home + "/.cache").c_str(), other->pw_uid, other->pw_gid), 0);

    zd_test::ChildProgram as_root(dir / "root.out", dir / "root.err");
    ASSERT_TRUE(start(as_root, {"--list-themes"}, ""));
    EXPECT_EQ(as_root.wait_exit(event_deadline), 1);
    EXPECT_EQ(as_root.err(), "zd-settings: started as root in the home of " +
        std::string(::getpwuid(uid)->pw_name) + " and with ZD_SESSION_REQUEST_FILE in a folder of " +
        other->pw_name + ": not running as either.\n");
    EXPECT_TRUE(std::filesystem::is_empty(theirs)) << storage_test::names_in(theirs).at(0);
}

// A build folder whose zd-settings asks the real one whom a run is for, and
// otherwise only says whom it runs as and where its configuration goes: what
// the script decides is seen without a window.
std::string whose_run_build(const std::string& folder)
{
    write_text(folder + "/settings/zd-settings", "#!/bin/sh\n"
        "[ \"$1\" != --which-user ] || exec " +
        zd_test::shell_word(env_value("ZD_BUILD_DIR") + "/settings/zd-settings") + " \"$@\"\n"
        "printf 'user=%s USER=%s LOGNAME=%s\\nconfig=%s\\n' \"$(id -un)\" \"$USER\" "
        "\"$LOGNAME\" \"$XDG_CONFIG_HOME\"\n");
    ::chmod((folder + "/settings/zd-settings").c_str(), 0755);
    return folder;
}

// Root's run takes zd-settings' answer for each spelling of a user's home
// (or cache), with the folders the demo makes: it runs as that user, with
// their USER and LOGNAME, or zd-settings says why not, within its time (a
// link to itself too). Everything in the home stays the user's, and nothing
// is made in root's folders.
TEST_F(DemoRun, RootRunsAsTheUserForEverySpellingOfTheirHome)
{
    uid_t uid = 0;
    gid_t gid = 0;
    hand_terminal_to_user(uid, gid);
    if (IsSkipped() || HasFatalFailure())
        return;
    const std::string name = ::getpwuid(uid)->pw_name;
    const std::string build = whose_run_build(dir / "build");
    const bool reachable = user_reaches_run(uid, gid, build + "/settings/zd-settings");
    const std::string roots = dir / "roots";
    std::filesystem::create_directory(roots);
    ASSERT_EQ(::chmod(roots.c_str(), 0755), 0);
    enum Answer
    {
        as_user,
        refused,
        // A ".." after a missing folder: the user's run cannot make it.
        not_root,
    };
    struct Case
    {
        const char *name;
        std::vector<std::string> env;
        // The folder the run starts in.
        std::string cwd;
        Answer answer;
        bool loop = false;
    };
    const Case cases[] = {
        {"HOME=. in the home", {"HOME=."}, home, as_user},
        {"HOME through /proc/self/root", {"HOME=/proc/self/root" + home}, "/", as_user},
        {"HOME=/dev/fd/7, opened on the home", {"HOME=/dev/fd/7"}, "/", as_user},
        {"HOME=ROOTS/new/../../home", {"HOME=" + roots + "/new/../../home"}, "/", not_root},
        {"XDG_CACHE_HOME=.cache in the home, HOME root's", {"HOME=" + roots,
            "XDG_CACHE_HOME=.cache"}, home, as_user},
        {"~/.cache a link to itself", {}, "/", refused, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(home + "/.cache");
        for (const auto& made : std::filesystem::directory_iterator(roots))
            std::filesystem::remove_all(made.path());
        if (c.loop)
        {
            std::filesystem::create_symlink(".cache", home + "/.cache");
            ASSERT_EQ(::lchown((home + "/.cache").c_str(), uid, gid), 0);
        }
        // A root terminal's, kept (sudo -E).
        auto vars = env("");
        vars.insert(vars.end(), {"USER=root", "LOGNAME=root"});
        for (const auto& var : c.env)
        {
            const std::string named = var.substr(0, var.find('=') + 1);
            std::erase_if(vars, [&](const std::string& v) { return v.rfind(named, 0) == 0; });
            vars.push_back(var);
        }
        std::vector<std::string> argv{"/bin/sh", "-c",
            "cd -- \"$1\" && exec 7< \"$2\" && shift 2 && exec \"$@\"", "sh", c.cwd, home,
            "/bin/sh", env_value("ZD_RUN_SETTINGS"), build, "--list-themes"};
        zd_test::ChildProgram as_root(dir / "root.out", dir / "root.err");
        ASSERT_TRUE(as_root.start(argv, vars));
        const int status = as_root.wait_exit(event_deadline);
        ASSERT_NE(status, -2) << "still running at the deadline";
        if (c.answer == as_user && !reachable)
        {
            // A checkout in a private folder: the run is the user's, who
            // cannot reach the script, and it says so.
            EXPECT_EQ(status, 1);
            EXPECT_NE(as_root.err().find("the folders of this run are " + name + "'s, who cannot run"),
                std::string::npos) << as_root.err();
            EXPECT_EQ(as_root.out(), "") << as_root.out();
        }
        else if (c.answer == as_user)
        {
            EXPECT_EQ(status, 0) << as_root.err();
            EXPECT_EQ(as_root.out().substr(0, as_root.out().find('\n') + 1),
                "user=" + name + " USER=" + name + " LOGNAME=" + name + "\n");
            EXPECT_NE(as_root.err().find("running as " + name), std::string::npos)
                << as_root.err();
        }
        else
        {
            EXPECT_EQ(as_root.out().find("user=root"), std::string::npos) << as_root.out();
            if (c.answer == refused)
            {
                EXPECT_EQ(status, 1);
                EXPECT_EQ(as_root.err().rfind("zd-settings: ", 0), 0u) << as_root.err();
                if (c.loop)
                {
                    EXPECT_NE(as_root.err().find(std::strerror(ELOOP)), std::string::npos)
                        << as_root.err();
                }
            }
        }
        EXPECT_EQ(not_theirs(uid, gid), "");
        EXPECT_TRUE(std::filesystem::is_empty(roots)) << storage_test::names_in(roots).at(0);
    }
}

// Without HOME, or with an empty one, the demo's folder is in the account's
// home, as zd-settings takes it, never in /tmp/.cache: root's home here, in
// a private mount namespace where it is an empty folder.
TEST_F(DemoRun, WithoutHomeTheDemoFolderIsInTheAccountsHome)
{
    if (::geteuid() != 0 || std::system("unshare --mount true > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root, and a mount namespace of its own";
    const std::string account_home = ::getpwuid(0)->pw_dir;
    const std::string build = whose_run_build(dir / "build");
    const bool tmp_cache = std::filesystem::exists("/tmp/.cache");
    for (const bool empty : {false, true})
    {
        SCOPED_TRACE(empty ? "HOME empty" : "HOME unset");
        auto vars = env("");
        std::erase_if(vars, [](const std::string& var) { return var.rfind("HOME=", 0) == 0; });
        if (empty)
            vars.push_back("HOME=");
        zd_test::ChildProgram run(dir / "out", dir / "err");
        ASSERT_TRUE(run.start({"/usr/bin/unshare", "--mount", "--propagation", "private",
            "/bin/sh", "-c", "mount -t tmpfs none \"$1\" && shift && exec \"$@\"", "sh",
            account_home, "/bin/sh", env_value("ZD_RUN_SETTINGS"), build, "--list-themes"}, vars));
        EXPECT_EQ(run.wait_exit(event_deadline), 0) << run.err();
        EXPECT_EQ(run.out().substr(run.out().find('\n') + 1),
            "config=" + account_home + "/.cache/zd-settings-demo/config\n") << run.err();
        EXPECT_EQ(std::filesystem::exists("/tmp/.cache"), tmp_cache);
    }
}

// A run killed outright with its group, its TMPDIR a folder named "e\nf"
// (a backslash and an n, or a line break) beside a folder "e": the run's
// folder there goes, with everything the run started, and "e" stays.
TEST_F(DemoRun, AKilledRunRemovesOnlyItsOwnFolderWhateverTmpdirHolds)
{
    // Short enough for the run's folder to go there and not to /tmp.
    const zd_test::SocketFolder base("zd-e", 69);
    ASSERT_TRUE(base.made()) << base.error();
    write_text(base.path() + "/e/kept", "kept\n");
    for (const std::string odd : {"e\\nf", "e\nf"})
    {
        SCOPED_TRACE(odd);
        tmp = base.path() + "/" + odd;
        std::filesystem::create_directory(tmp);
        zd_test::ChildProgram run(dir / "out", dir / "err");
        ASSERT_TRUE(start(run, {"--page", "theme"}, "", true));
        ASSERT_TRUE(poll_until(window_shown)) << run.err();
        ASSERT_FALSE(std::filesystem::is_empty(tmp));
        ASSERT_EQ(private_buses().size(), 1u);
        run.signal_group(SIGKILL);
        EXPECT_NE(run.wait_exit(event_deadline), -2);
        EXPECT_EQ(leftovers(), "");
        EXPECT_TRUE(no_private_bus_left());
        EXPECT_TRUE(poll_until([&] { return std::filesystem::is_empty(tmp); }))
            << storage_test::names_in(tmp).at(0);
        EXPECT_EQ(read_text(base.path() + "/e/kept"), "kept\n");
    }
}

// Without a Wayland session the run shows the window on a private headless
// display, saves a screenshot and ends by itself, and everything it started
// ends with it. What the private bus and the accessibility bus keep at run
// time stays in the run's folders, also without a runtime folder of the
// user's (where it would fall back to ~/.cache).
TEST_F(DemoRun, AHeadlessRunEndsWithNothingLeft)
{
    // The private compositor runs as a system account, in a folder under
    // the run's TMPDIR.
    for (const std::string& folder : {dir.path().string(), tmp})
        ::chmod(folder.c_str(), 0711);
    for (const bool user_runtime : {false, true})
    {
        SCOPED_TRACE(user_runtime ? "a runtime folder of the user's" : "no runtime folder");
        auto vars = env("");
        std::erase_if(vars, [&](const std::string& var) {
            return var.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
                (!user_runtime && var.rfind("XDG_RUNTIME_DIR=", 0) == 0);
        });
        zd_test::ChildProgram run(dir / "out", dir / "err");
        ASSERT_TRUE(run.start(run_command({"--page", "theme"}), vars));
        ASSERT_TRUE(poll_until([&] { return run_has("at-spi-bus-launcher"); }))
            << joined(run_processes()) << run.err();
        EXPECT_EQ(run.wait_exit(event_deadline), 0) << run.err();
        EXPECT_NE(run.err().find("a screenshot of it"), std::string::npos) << run.err();
        EXPECT_EQ(leftovers(), "");
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << storage_test::names_in(tmp).at(0);
        EXPECT_EQ(written_outside_the_demo_folder(), "");
    }
}

// The demo packs on the Theme page, and the page's busy state as a screen
// reader gets it: while a theme applies (its gsettings calls held at a gate
// until the test opens it) the page is marked busy and names
// the spinner; afterwards it is not. (That a card pressed meanwhile starts
// nothing is the page's own test.)
TEST_F(DemoRun, TheThemePageShowsTheDemoPacksAndItsBusyState)
{
    ZD_SKIP_WITHOUT_A11Y_TREE();
    zd_test::SessionBus bus;
    std::string error;
    ASSERT_TRUE(bus.start(&error)) << error;
    const std::string calls = dir / "gsettings-calls";
    const std::string gate = dir / "gate";
    // Waits at the gate until it opens or the test's folder is gone.
    write_text(bin + "/gsettings", "#!/bin/sh\necho \"$@\" >> '" + calls + "'\n"
        "while [ ! -e '" + gate + "' ] && [ -d '" + bin + "' ]; do sleep 0.05; done\nexit 0\n");
    ::chmod((bin + "/gsettings").c_str(), 0755);
    extra_env = {"ZD_INTERFACE_COMMAND_LIMIT_MS=" + std::to_string(event_deadline.count())};

    zd_test::ChildProgram run(dir / "out", dir / "err");
    ASSERT_TRUE(start(run, {"--page", "theme"}, bus.address()));
    ASSERT_TRUE(a11y({"wait", "push button", "Ombrix Blue"})) << run.err() << tree();
    for (const char *name : {"Solvey Neon", "Fjord Light", "Amber Terminal", "Beige Desktop"})
        EXPECT_TRUE(a11y({"wait", "push button", name})) << name;
    EXPECT_TRUE(a11y({"wait", "label", "Current theme: Built-in default"})) << tree();

    ASSERT_TRUE(a11y({"click", "Ombrix Blue"}));
    // The apply's worker has reached the gate.
    ASSERT_TRUE(zd_test::wait_until([&] { return !read_text(calls).empty(); }, event_deadline,
        false)) << run.err();
    const auto busy_shown = [&] {
        const std::string seen = tree();
        return seen.find("busy]") != std::string::npos &&
            seen.find("'Changing the theme'") != std::string::npos;
    };
    EXPECT_TRUE(poll_until(busy_shown)) << tree();

    write_text(gate, "");
    EXPECT_TRUE(a11y({"wait", "label", "Current theme: Ombrix Blue"})) << tree();
    EXPECT_TRUE(poll_until([&] { return tree().find("busy]") == std::string::npos; })) << tree();
    EXPECT_EQ(tree().find("'Changing the theme'"), std::string::npos);
    close_window();
    EXPECT_EQ(run.wait_exit(event_deadline), 0) << run.err();
}

// Each page's writing action in the demo, each in a run of its own in the
// user's desktop: "Always use" on Power & Log Out, a lock setting, the screen
// saver tried full screen, the online wallpaper feed opening, a picture
// chosen in the file dialog, a theme. What they write lands in the demo
// folder (the toolkit's list of recently used files included); nothing of
// the runs is left running (no swayidle with the demo's idle configuration
// in the user's session) and nothing is written outside the demo folder.
TEST_F(DemoRun, EveryPageKeepsWhatItWritesInTheDemoFolder)
{
    ZD_SKIP_WITHOUT_A11Y_TREE();
    zd_test::SessionBus bus;
    std::string error;
    ASSERT_TRUE(bus.start(&error)) << error;
    write_text(dir / "sddm/xsessions/ombrix-plasma.desktop", "[Desktop Entry]\nName=Plasma\n");
    // Switched on in an earlier demo run: the feed opens with the page. Its
    // fetches end at once at a proxy that is not there.
    write_text(demo + "/config/zd-shell.ini", "[background]\nonline_wallpapers = true\n");
    extra_env = {"ZD_SDDM_SESSION_DIR=" + dir / "sddm", "ZD_SESSION_CHOICE_DIR=" + dir / "choices",
        "USER=alice", "https_proxy=http://127.0.0.1:1"};
    // On a path without a space, which the wallpaper checks refuse by design.
    const TempDir pictures{storage_test::plain_path};
    const std::string picture = pictures / "sunrise.png";
    write_text(picture, one_pixel_png);

    const std::string wallpapers = demo + "/cache/zd-shell/wallpapers";
    struct Case
    {
        const char *what;
        const char *page;
        std::function<bool()> act;
        // The toolkit's file chooser loses memory of its own (see the
        // desktop-page-dialog test): a run that opens it is not checked for
        // leaks at its end.
        bool file_chooser = false;
    };
    const Case cases[] = {
        // GTK offers no action on a check box: the keyboard's way, then.
        // Control and Tab go from the search field past the sidebar to the
        // next stop, until the focus reaches the pair of choices, where Down
        // moves to "Always use" and chooses it. The program answers the
        // accessibility query after the keys typed before it (both reach it
        // through its one main loop, the keys first), so one look at the
        // tree tells whether they chose it.
        {"Always use", "session", [] {
             if (!a11y({"wait", "check box", "Always use"}))
                 return false;
             for (int stop = 0; stop < 10; ++stop)
             {
                 if (!type_keys("-M ctrl -k Tab -m ctrl -k Down"))
                     return false;
                 if (a11y({"wait", "label", "Saved — the login screen uses it after you sign out"},
                         "0"))
                     return true;
             }
             return false;
         }},
        // The drop-down's list opens with the focus in it: Down and Return
        // choose another entry.
        {"a lock setting", "lock", [] {
             return a11y({"click", "Start the screen saver after"}) &&
                 a11y({"wait", "label", "1 minute"}) && type_keys("-k Down -k Return") &&
                 a11y({"wait", "label", "Saved."});
         }},
        // The saver of this build covers the desktop until it is closed.
        {"the saver full screen", "lock", [] {
             if (!a11y({"click", "Try it full screen"}) || !poll_until(saver_shown))
                 return false;
             compositor({std::string("[app_id=\"") + saver_app_id + "\"]", "kill"});
             return poll_until([] { return !saver_shown(); });
         }},
        {"the online feed", "desktop", [&] {
             return zd_test::wait_until([&] {
                 return std::filesystem::exists(wallpapers) ||
                     std::filesystem::exists(home + "/.cache/zd-shell");
             }, event_deadline, false);
         }},
        // The path typed into the dialog ("/" opens its location field) and
        // Return choose the picture.
        {"the file dialog", "desktop", [&] {
             return a11y({"click", "Browse…"}) &&
                 poll_until([] { return compositor_shows("Choose a wallpaper"); }) &&
                 type_keys("'" + picture + "' -k Return") &&
                 a11y({"wait", "label", "✨ Wallpaper updated successfully!"});
         }, true},
        {"a theme", "theme", [] {
             return a11y({"click", "Ombrix Blue"}) &&
                 a11y({"wait", "label", "Current theme: Ombrix Blue"});
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<std::string> vars = env(bus.address());
        for (auto& var : vars)
            if (c.file_chooser && var.rfind("ASAN_OPTIONS=", 0) == 0)
                var += ":detect_leaks=0";
        zd_test::ChildProgram run(dir / "out", dir / "err");
        ASSERT_TRUE(run.start(run_command({"--page", c.page}), vars));
        ASSERT_TRUE(poll_until(window_shown)) << run.err();
        EXPECT_TRUE(c.act()) << run.err() << tree();
        close_window();
        EXPECT_EQ(run.wait_exit(event_deadline), 0) << run.err();
        EXPECT_EQ(leftovers(), "");
    }

    EXPECT_NE(read_text(demo + "/config/ombrix/session-choice.request")
                  .find("\nmode=always\nsession=ombrix-plasma.desktop\n"),
        std::string::npos);
    EXPECT_NE(read_text(demo + "/config/zd-shell/lock.ini").find("saver_after_min = "),
        std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(wallpapers));
    EXPECT_NE(read_text(demo + "/config/zd-shell.ini").find(picture), std::string::npos);
    EXPECT_NE(read_text(demo + "/data/recently-used.xbel").find("sunrise.png"),
        std::string::npos);
    EXPECT_NE(read_text(demo + "/state/zd-shell/theme-current.ini").find("ombrix-blue"),
        std::string::npos);
    EXPECT_EQ(written_outside_the_demo_folder(), "");
}

} // namespace
