// Runs the probe shell program on a private headless compositor, as a user's
// session would, and reads what it reports.
#include "tests/support/end_with_parent.hpp"
#include "tests/support/event_deadline.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/exec_args.hpp"
#include "tests/support/headless_display.hpp"
#include "tests/support/lacking.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const bool display_ready = zd_test::use_headless_display({.init_gtk = false});

// The probe as a child process with its standard output on a pipe.
class Probe {
public:
    bool start(const std::vector<std::string>& args, const std::vector<std::string>& env)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        const std::string program = std::string(std::getenv("ZD_BUILD_DIR")) +
                                    "/shell/runtime/shell-app-probe";
        std::vector<std::string> argv_s{program};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<std::string> env_s = env;
        std::vector<char*> argv = zd_test::exec_array(argv_s);
        std::vector<char*> envp = zd_test::exec_array(env_s);
        pid_ = fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(fds[1]);
        fd_ = fds[0];
        fcntl(fd_, F_SETFL, O_NONBLOCK);
        return true;
    }

    ~Probe() { stop(); }

    // The next line beginning with `prefix`, or empty after the timeout.
    std::string wait_line(const std::string& prefix, std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            auto nl = buffer_.find('\n');
            while (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                lines.push_back(line);
                if (line.rfind(prefix, 0) == 0)
                    return line;
                nl = buffer_.find('\n');
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - Clock::now());
            if (left.count() <= 0)
                return {};
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char chunk[4096];
            const ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n == 0)
                return {};
            if (n > 0)
                buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Ends the probe with SIGTERM, on which it checks itself for lost memory
    // in the sanitizer build and exits; anything but status 0 fails the test,
    // and so does a probe that ended before it was asked.
    int stop()
    {
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
            // Its standard error names who else sent SIGTERM, if anyone did.
            ADD_FAILURE() << "the probe ended before the test asked it to, "
                          << (WIFEXITED(status) ? "with status " + std::to_string(WEXITSTATUS(status))
                                                : "by signal " + std::to_string(WTERMSIG(status)));
            pid_ = -1;
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            const auto deadline = Clock::now() + zd_test::event_deadline;
            pid_t ended = 0;
            while ((ended = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline)
                std::this_thread::sleep_for(5ms);
            const bool killed = ended != pid_;
            if (killed) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
            pid_ = -1;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "the probe, asked to end, "
                << (WIFEXITED(status) ? "exited with status " + std::to_string(WEXITSTATUS(status))
                                      : "was ended by signal " + std::to_string(WTERMSIG(status)))
                << (killed ? " (killed after the time limit)" : "");
        }
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        return status;
    }

    // Exit status of a probe that ends on its own.
    int wait_exit(std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        int status = 0;
        while (Clock::now() < deadline) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(5ms);
        }
        return -2;
    }

    std::vector<std::string> lines;

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
};

class ShellAppProbe : public ::testing::Test {
protected:
    // A bus of the test's own: without an address the probe would join any
    // session bus it finds in /tmp, and when that bus ends, the bus library
    // ends the probe with SIGTERM.
    static void SetUpTestSuite()
    {
        bus = new zd_test::SessionBus;
        std::string error;
        if (!bus->start(&error))
            bus_error = error;
    }
    static void TearDownTestSuite()
    {
        delete bus;
        bus = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(bus_error.empty()) << "no session bus: " << bus_error;
        std::string tmpl = zd_test::temp_pattern("zd-probe");
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        fs::create_directories(dir + "/config");
        fs::create_directories(dir + "/data/css");
        std::ofstream(dir + "/data/css/default.css") << "window { margin: 0; }\n";
    }
    void TearDown() override { fs::remove_all(dir); }

    // The probe's environment, on the shared display or on `display`.
    std::vector<std::string> env(const zd_test::HeadlessDisplay *display = nullptr) const
    {
        std::vector<std::string> vars{"HOME=" + dir,
                "XDG_CONFIG_HOME=" + dir + "/config",
                "XDG_RUNTIME_DIR=" + (display ? display->runtime_dir()
                                              : std::string(std::getenv("XDG_RUNTIME_DIR"))),
                "WAYLAND_DISPLAY=" + (display ? display->wayland_display()
                                              : std::string(std::getenv("WAYLAND_DISPLAY"))),
                "GDK_BACKEND=wayland",
                "DBUS_SESSION_BUS_ADDRESS=" + bus->address(),
                "PATH=/usr/bin:/bin",
                "ZD_PROBE_DATA_DIR=" + dir + "/data",
                "ZD_PROBE_DEFAULTS=" + dir + "/none.ini"};
        zd_test::add_sanitizer_env(vars);
        return vars;
    }

    // Saves like an editor that writes a temporary file and renames it.
    void save(const std::string& path, const std::string& text)
    {
        std::ofstream(path + ".tmp") << text;
        fs::rename(path + ".tmp", path);
    }

    static inline zd_test::SessionBus *bus = nullptr;
    static inline std::string bus_error;
    std::string dir;
};

TEST_F(ShellAppProbe, RunsWithoutTheShellManagerAndTracksOutputs)
{
    // A display of its own, whose added output ends with it however the
    // test ends: the shared one keeps one output for every other case.
    zd_test::HeadlessDisplay display;
    std::string out, error;
    ASSERT_TRUE(display.start(&error)) << error;
    save(dir + "/config/zd-shell.ini", "[probe]\nmarker=first\n");
    Probe probe;
    ASSERT_TRUE(probe.start({}, env(&display)));
    EXPECT_EQ(probe.wait_line("config-reloaded", zd_test::event_deadline), "config-reloaded marker=first");
    EXPECT_EQ(probe.wait_line("output-added", zd_test::event_deadline), "output-added HEADLESS-1 zwf=none");
    EXPECT_EQ(probe.wait_line("activated", zd_test::event_deadline), "activated shell_manager=none outputs=1 css=1");

    ASSERT_TRUE(display.command({"create_output"}, &out, &error)) << error;
    EXPECT_EQ(probe.wait_line("output-added", zd_test::event_deadline), "output-added HEADLESS-2 zwf=none");
}

TEST_F(ShellAppProbe, ReloadsOnceAfterASaveOfItsOwnFile)
{
    const std::string ini = dir + "/config/zd-shell.ini";
    fs::create_directories(dir + "/data/metadata");
    std::ofstream(dir + "/data/metadata/probe.xml")
        << "<?xml version=\"1.0\"?>\n<config><plugin name=\"probe\"><option name=\"marker\" "
           "type=\"string\"><default>default</default></option></plugin></config>\n";
    save(ini, "[probe]\nmarker=before\n");
    Probe probe;
    ASSERT_TRUE(probe.start({}, env()));
    ASSERT_FALSE(probe.wait_line("activated", zd_test::event_deadline).empty());

    // Another file in the same folder is no reason to reload.
    save(dir + "/config/other.ini", "[x]\ny=1\n");
    EXPECT_EQ(probe.wait_line("config-reloaded", 600ms), "");

    const auto saved = Clock::now();
    save(ini, "[probe]\nmarker=after\n");
    EXPECT_EQ(probe.wait_line("config-reloaded", zd_test::event_deadline), "config-reloaded marker=after");
    EXPECT_GE(Clock::now() - saved, 250ms);
    EXPECT_EQ(probe.wait_line("config-reloaded", 600ms), "");

    // While the file is missing (between an editor's delete and its write)
    // the options keep their values; they do not fall back to the defaults.
    fs::remove(ini);
    EXPECT_EQ(probe.wait_line("config-reloaded", zd_test::event_deadline), "config-reloaded marker=after");
}

TEST_F(ShellAppProbe, OptionsNameAnotherFileAndCssDirectory)
{
    // Paths with a space and a letter outside ASCII, in the probe's C
    // locale: taken as they are, not converted from the locale.
    const std::string own = dir + "/ü dossier";
    fs::create_directories(own);
    const std::string custom = own + "/custom.ini";
    save(custom, "[probe]\nmarker=custom\n");
    const std::string css = own + "/css";
    fs::create_directories(css);
    std::ofstream(css + "/extra.css") << "label { color: red; }\n";

    const std::pair<const char *, const char *> spellings[] = {{"--config", "--css"},
                                                               {"-c", "-s"}};
    for (const auto& [config_flag, css_flag] : spellings) {
        Probe probe;
        ASSERT_TRUE(probe.start({config_flag, custom, css_flag, css}, env()));
        EXPECT_EQ(probe.wait_line("setting up", zd_test::event_deadline), "setting up");
        EXPECT_EQ(probe.wait_line("%", zd_test::event_deadline), std::string(23, '%'));
        EXPECT_EQ(probe.wait_line("Using custom config file", zd_test::event_deadline),
                  "Using custom config file " + custom);
        EXPECT_EQ(probe.wait_line("Using custom css directory", zd_test::event_deadline),
                  "Using custom css directory " + css);
        EXPECT_EQ(probe.wait_line("config-reloaded", zd_test::event_deadline), "config-reloaded marker=custom");
        const std::string activated = probe.wait_line("activated", zd_test::event_deadline);
        EXPECT_EQ(activated.substr(activated.rfind(' ') + 1), "css=2") << activated;
    }
    // The default CSS directory is neither used nor made.
    EXPECT_FALSE(fs::exists(dir + "/config/zd-shell/css"));
}

TEST_F(ShellAppProbe, AbsoluteWaylandDisplayIsTheSocketItself)
{
    std::vector<std::string> e = env();
    for (auto& v : e)
        if (v.rfind("WAYLAND_DISPLAY=", 0) == 0)
            v = "WAYLAND_DISPLAY=" + zd_test::current_headless_display()->socket_path();
    // A runtime folder without the socket: only the absolute path can reach it.
    fs::create_directories(dir + "/runtime");
    fs::permissions(dir + "/runtime", fs::perms::owner_all);
    for (auto& v : e)
        if (v.rfind("XDG_RUNTIME_DIR=", 0) == 0)
            v = "XDG_RUNTIME_DIR=" + dir + "/runtime";
    Probe probe;
    ASSERT_TRUE(probe.start({}, e));
    EXPECT_EQ(probe.wait_line("output-added", zd_test::event_deadline).rfind("output-added HEADLESS-1", 0), 0u);
    EXPECT_FALSE(probe.wait_line("activated shell_manager=none", zd_test::event_deadline).empty());
}

// Without WAYLAND_DISPLAY the session preflight finds the socket in the
// runtime folder, and it does so before the toolkit starts: the toolkit
// connects to what the preflight found, and its threads never see the
// environment change under them.
TEST_F(ShellAppProbe, AMissingWaylandDisplayIsFoundBeforeTheToolkitStarts)
{
    const std::string name = zd_test::current_headless_display()->wayland_display();
    if (name.rfind("wayland-", 0) != 0)
        GTEST_SKIP() << "the test display's socket " << name << " is not found by its name";
    std::vector<std::string> e = env();
    e.erase(std::remove_if(e.begin(), e.end(),
                           [](const std::string& v) { return v.rfind("WAYLAND_DISPLAY=", 0) == 0; }),
            e.end());
    Probe probe;
    ASSERT_TRUE(probe.start({}, e));
    EXPECT_EQ(probe.wait_line("output-added", zd_test::event_deadline).rfind("output-added HEADLESS-1", 0), 0u);
    EXPECT_FALSE(probe.wait_line("activated shell_manager=none", zd_test::event_deadline).empty());
}

TEST_F(ShellAppProbe, EndsWithStatus255WithoutAWaylandDisplay)
{
    // A display of another kind: the base needs Wayland.
    if (!fs::exists("/usr/bin/Xvfb"))
        GTEST_SKIP() << zd_test::lacking("Xvfb");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t parent = getpid();
    pid_t xvfb = fork();
    ASSERT_GE(xvfb, 0);
    if (xvfb == 0) {
        if (!zd_test::end_with_parent(parent))
            _exit(127);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDERR_FILENO);
        dup2(fds[1], 3);
#ifdef __linux__
        // Its abstract socket only: the socket folder in /tmp would stay.
        execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-nolisten", "unix",
              nullptr);
#else
        execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", nullptr);
#endif
        _exit(127);
    }
    close(fds[1]);
    // Xvfb picks a free display and writes its number once it accepts clients.
    std::string number;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty());
    std::vector<std::string> e = env();
    e.erase(std::remove_if(e.begin(), e.end(),
                           [](const std::string& v) {
                               return v.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
                                      v.rfind("GDK_BACKEND=", 0) == 0;
                           }),
            e.end());
    e.push_back("DISPLAY=:" + number);
    e.push_back("GDK_BACKEND=x11");
    // The toolkit sets up GL as it opens an X display, and unloads the
    // software driver again on the way out: the sanitizer build would then
    // report a block of that driver that its suppression no longer names.
    e.push_back("GDK_DEBUG=gl-disable");
    Probe probe;
    ASSERT_TRUE(probe.start({}, e));
    EXPECT_EQ(probe.wait_exit(zd_test::event_deadline), 255);
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
}

}  // namespace
