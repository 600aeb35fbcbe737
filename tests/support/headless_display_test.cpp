#include "tests/support/headless_display.hpp"

#include "shell/audio/tests/pulse_server.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/quoting.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Run with ZD_HELPERS_HOLDER naming a file, this program is the test process
// that HelpersEndWithTheirTestKilledOutright kills: before any test it starts
// the helpers tests start, writes "NAME PID" lines and the folders they use
// ("folder PATH REAL ROOM") to that file, and waits to be killed.
[[maybe_unused]] const bool held_for_a_kill = [] {
    const char* report = std::getenv("ZD_HELPERS_HOLDER");
    if (!report)
        return false;
    const std::string dir = std::filesystem::path(report).parent_path();
    zd_test::HeadlessDisplay display({.init_gtk = false});
    zd_test::SessionBus bus;
    zd_audio::test::PulseServer sound;
    zd_test::ChildProgram job(dir + "/job.out", dir + "/job.err");
    std::string error;
    // The job, a terminal's, tells a hang-up from being killed outright.
    const std::string signal_file = zd_test::shell_word(dir + "/job.signal");
    const std::string job_script = "trap " + zd_test::shell_word("kill $!; echo hangup > " +
        signal_file + "; exit 129") + " HUP; : > " + zd_test::shell_word(dir + "/job.ready") +
        "; /bin/sleep 600 & wait";
    if (!display.start(&error) || !bus.start(&error) || !sound.ready() ||
        !job.start({"/bin/sh", "-c", job_script}, {}, true)) {
        std::fprintf(stderr, "cannot start the helpers: %s\n", error.c_str());
        std::_Exit(1);
    }
    zd_test::wait_until([&] { return std::filesystem::exists(dir + "/job.ready"); },
                        zd_test::event_deadline, false);
    // Each folder by the path its sockets are named by, where it is, and the
    // longest path its sockets take below it.
    const auto folder = [](const std::filesystem::path& path, std::size_t room = 32) {
        std::ostringstream line;
        line << "\nfolder " << std::quoted(path.string()) << ' '
             << std::quoted(std::filesystem::canonical(path).string()) << ' ' << room;
        return line.str();
    };
    const std::string part = std::string(report) + ".part";
    std::ofstream(part) << "compositor " << display.pid() << "\nbus " << bus.pid()
                        << "\nsound-server " << sound.pid() << "\nterminal-job " << job.pid()
                        << folder(display.runtime_dir()) << folder(bus.folder())
                        << folder(std::filesystem::path(sound.home()).parent_path(),
                                  zd_audio::test::PulseServer::folder_room) << '\n';
    std::rename(part.c_str(), report);
    for (;;)
        pause();
}();

// Run with ZD_SOCKET_FOLDER_KILL naming a file, this program makes a socket
// folder that needs a short link, writes the link's path to that file and
// kills its own process group at once, as a test runner does at a time limit.
[[maybe_unused]] const bool killed_with_a_link = [] {
    const char* report = std::getenv("ZD_SOCKET_FOLDER_KILL");
    if (!report)
        return false;
    const zd_test::SocketFolder folder("zd-kill-link");
    std::ofstream(report) << folder.path() << '\n' << folder.folder() << '\n' << std::flush;
    ::kill(0, SIGKILL);
    std::_Exit(1);
}();

const bool display_ready = zd_test::use_headless_display();

// Whether the process runs, not ended (an ended process nobody reaped counts
// as gone).
bool process_runs(pid_t pid)
{
#ifdef __linux__
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto state = text.rfind(") ");
    return state != std::string::npos && state + 2 < text.size() && text[state + 2] != 'Z';
#else
    return kill(pid, 0) == 0;
#endif
}

TEST(HeadlessDisplay, ExportsAPrivateReachableDisplay)
{
    auto* display = zd_test::current_headless_display();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(std::string(std::getenv("XDG_RUNTIME_DIR")), display->runtime_dir());
    EXPECT_EQ(std::string(std::getenv("WAYLAND_DISPLAY")), display->wayland_display());
    // In the test's temporary folder, which meson points into the build folder
    // (/tmp where the build folder is closed to other users), and named by a
    // path short enough for its sockets however deep that is.
    const std::string tmp = zd_test::env_value("TMPDIR");
    EXPECT_EQ(std::filesystem::canonical(display->runtime_dir())
                  .string()
                  .rfind(std::filesystem::canonical(tmp.empty() ? "/tmp" : tmp).string() +
                             "/zd-test-display-",
                         0),
              0u)
        << display->runtime_dir();
    EXPECT_LE(display->socket_path().size() + 24, zd_test::socket_path_max)
        << display->socket_path();
    struct stat st {};
    ASSERT_EQ(stat(display->runtime_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    wl_display* wl = wl_display_connect(nullptr);
    ASSERT_NE(wl, nullptr);
    EXPECT_GE(wl_display_roundtrip(wl), 0);
    wl_display_disconnect(wl);
}

TEST(HeadlessDisplay, GtkSeesOutputsAddedThroughIpc)
{
    GdkDisplay* gdk = gdk_display_get_default();
    ASSERT_NE(gdk, nullptr);
    GListModel* monitors = gdk_display_get_monitors(gdk);
    ASSERT_TRUE(zd_test::wait_until([&] { return g_list_model_get_n_items(monitors) == 1; },
                                    zd_test::event_deadline));

    std::string out, error;
    ASSERT_TRUE(zd_test::current_headless_display()->command({"create_output"}, &out, &error))
        << error;
    EXPECT_TRUE(zd_test::wait_until([&] { return g_list_model_get_n_items(monitors) == 2; },
                                    zd_test::event_deadline));
}

TEST(HeadlessDisplay, AccessibilityTreeReadsAndDrivesAGtkProgram)
{
    ZD_SKIP_WITHOUT_A11Y_TREE();
    zd_test::SessionBus bus;
    std::string error;
    ASSERT_TRUE(bus.start(&error)) << error;
    const std::string demo = std::string(std::getenv("ZD_TESTS_DIR")) + "/support/a11y_demo_app.py";
    gchar *argv[] = {const_cast<gchar *>("/usr/bin/python3"), const_cast<gchar *>(demo.c_str()),
                     nullptr};
    GPid pid = 0;
    GError *spawn_error = nullptr;
    ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                              &pid, &spawn_error))
        << (spawn_error ? spawn_error->message : "");

    std::string out;
    EXPECT_TRUE(zd_test::a11y_tree({"wait", "label", "Not pressed"}, &out, &error)) << error;
    EXPECT_TRUE(zd_test::a11y_tree({"click", "Press me"}, &out, &error)) << error;
    EXPECT_TRUE(zd_test::a11y_tree({"wait", "label", "Pressed"}, &out, &error)) << error;
    EXPECT_TRUE(zd_test::a11y_tree({"dump"}, &out, &error)) << error;
    EXPECT_NE(out.find("frame 'Accessibility Demo'"), std::string::npos) << out;

    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    g_spawn_close_pid(pid);
}

// A test killed outright runs no clean-up: the helpers it started still end,
// a terminal's job it started hears of it as of a closed terminal (and so
// ends what it started in turn), the folders they used, which nobody
// removes then, are in the test's temporary folder, and the short paths in
// /tmp that named them where that folder is deep go.
TEST(HeadlessDisplay, HelpersEndWithTheirTestKilledOutright)
{
    const std::string build_dir = zd_test::env_value("ZD_BUILD_DIR");
    ASSERT_FALSE(build_dir.empty());
    const std::string tmp = zd_test::env_value("TMPDIR").empty() ? "/tmp" : zd_test::env_value("TMPDIR");
    std::string pattern = tmp + "/zd-helpers-holder-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string dir = pattern;
    const std::string report = dir + "/report";
    std::vector<std::string> env{"ZD_HELPERS_HOLDER=" + report};
    for (char** entry = environ; *entry; ++entry)
        env.emplace_back(*entry);
    zd_test::ChildProgram test_process(dir + "/out", dir + "/err");
    ASSERT_TRUE(test_process.start({build_dir + "/tests/support-tests"}, env));

    std::map<std::string, pid_t> helpers;
    // Each folder by the path its sockets are named by, and where it is.
    std::vector<std::pair<std::string, std::string>> folders;
    // The longest path its sockets take below each.
    std::map<std::string, std::size_t> rooms;
    EXPECT_TRUE(zd_test::wait_until([&] { return std::filesystem::exists(report); },
                                    zd_test::event_deadline, false))
        << test_process.err();
    std::ifstream in(report);
    for (std::string name, value; in >> name >> std::quoted(value);) {
        if (name == "folder") {
            std::string real;
            std::size_t room = 0;
            in >> std::quoted(real) >> room;
            folders.emplace_back(value, real);
            rooms[value] = room;
        } else {
            helpers[name] = std::stoi(value);
        }
    }
    ASSERT_EQ(helpers.size(), 4u) << test_process.err();
    EXPECT_EQ(folders.size(), 3u);
    const std::string real_tmp = std::filesystem::canonical(tmp).string();
    for (const auto& [path, real] : folders) {
        EXPECT_EQ(std::filesystem::path(real).parent_path().string(), real_tmp) << path;
        EXPECT_LE(path.size() + 1 + rooms[path], zd_test::socket_path_max) << path;
    }
    for (const auto& [name, pid] : helpers)
        EXPECT_TRUE(pid > 0 && process_runs(pid)) << name;

    ASSERT_TRUE(test_process.signal(SIGKILL));
    EXPECT_EQ(test_process.wait_exit(5s), -1);
    for (const auto& [name, pid] : helpers) {
        const bool ended = zd_test::wait_until([&] { return !process_runs(pid); }, 5s, false);
        EXPECT_TRUE(ended) << "the " << name << " outlived the test process that started it";
        if (!ended)
            kill(name == "terminal-job" ? -pid : pid, SIGKILL);
    }
    EXPECT_TRUE(zd_test::wait_until([&] {
        std::ifstream heard(dir + "/job.signal");
        std::string word;
        return heard >> word && word == "hangup";
    }, 5s, false)) << "the terminal's job was not hung up";
    // A short path in /tmp that named a folder goes with the test process.
    for (const auto& [path, real] : folders) {
        if (path == real)
            continue;
        EXPECT_TRUE(zd_test::wait_until([&] {
            return !std::filesystem::is_symlink(std::filesystem::symlink_status(path));
        }, 5s, false)) << path << " outlived the test process that made it";
    }
    std::error_code ec;
    for (const auto& [path, real] : folders)
        std::filesystem::remove_all(real, ec);
    std::filesystem::remove_all(dir, ec);
}

// A socket folder counts the room its sockets' names take: a name `room`
// bytes long below its path still fits a socket's address, by the folder
// itself while it fits and by a link from one byte beyond, and not at all
// where no link is short enough. The folders are made below a base of a
// chosen length, whatever the checkout's path.
TEST(SocketFolder, LeavesRoomForItsSocketsNames)
{
    const zd_test::SocketFolder base("zd-rb", 70);
    ASSERT_TRUE(base.made()) << base.error();
    ASSERT_LE(base.path().size() + 1 + 70, zd_test::socket_path_max) << base.path();
    const zd_test::ScopedEnv tmpdir("TMPDIR", base.path());
    const std::size_t folder_size = zd_test::temp_pattern("zd-room").size();
    const std::size_t fits = zd_test::socket_path_max - 1 - folder_size;
    const struct {
        std::size_t room;
        bool linked;
    } rows[] = {{fits, false}, {fits + 1, true}};
    // Where not even a short link leaves the room, no folder is made.
    const zd_test::SocketFolder no_room("zd-room", zd_test::socket_path_max - 5);
    EXPECT_FALSE(no_room.made()) << no_room.path();
    EXPECT_NE(no_room.error().find("leaves 98 bytes"), std::string::npos) << no_room.error();
    for (const auto& row : rows) {
        SCOPED_TRACE("room " + std::to_string(row.room));
        const zd_test::SocketFolder folder("zd-room", row.room);
        ASSERT_TRUE(folder.made()) << folder.error();
        EXPECT_EQ(folder.path() != folder.folder(), row.linked) << folder.path();
        // Bound by its whole path, as a program given the address binds it.
        const std::string socket = folder.path() + "/" + std::string(row.room, 's');
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        ASSERT_LT(socket.size(), sizeof address.sun_path) << socket;
        socket.copy(address.sun_path, socket.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
            << socket << ": " << std::strerror(errno);
        ::close(fd);
    }
}

// From a checkout whose path holds a space and a letter outside ASCII, the
// helpers take their paths as their programs read them: the bus's address
// escaped, the sound server's module argument quoted and its address (which
// clients split at white space) plain, a plain folder without either.
TEST(SocketFolder, HelpersWorkUnderAPathWithASpaceAndALetterOutsideAscii)
{
    // Short enough that the helpers' folders below it need no link of their
    // own (the bus's: 15 + 19 + 1 + 32 bytes), and within reach of a link.
    const zd_test::SocketFolder base("zd-any-path", 72);
    ASSERT_TRUE(base.made()) << base.error();
    const std::string odd = base.path() + "/a b/ü-dossier";
    std::filesystem::create_directories(odd);
    {
        zd_test::ScopedEnv tmpdir("TMPDIR", odd);
        zd_test::SessionBus bus;
        std::string error;
        EXPECT_TRUE(bus.start(&error)) << error;
        EXPECT_EQ(std::system(("dbus-send --bus=" + zd_test::shell_word(bus.address()) +
                               " --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus"
                               " org.freedesktop.DBus.GetId >/dev/null")
                                  .c_str()),
                  0);

        zd_audio::test::PulseServer sound;
        EXPECT_TRUE(sound.ready());
        EXPECT_EQ(std::system(("PULSE_SERVER=" + zd_test::shell_word(sound.server_address()) +
                               " pactl info >/dev/null")
                                  .c_str()),
                  0);

        const zd_test::SocketFolder plain("zd-plain", 0, true);
        ASSERT_TRUE(plain.made()) << plain.error();
        EXPECT_EQ(plain.path().find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_/."),
                  std::string::npos)
            << plain.path();
        EXPECT_EQ(std::filesystem::canonical(plain.path()).parent_path(),
                  std::filesystem::canonical(odd));
    }
}

// The short link of a socket folder goes however soon after it was made its
// test is killed with its whole group.
TEST(SocketFolder, TheLinkGoesWhenItsTestIsKilledWithItsGroupAtOnce)
{
    const std::string build_dir = zd_test::env_value("ZD_BUILD_DIR");
    ASSERT_FALSE(build_dir.empty());
    std::string pattern = zd_test::temp_pattern("zd-kill-link-test");
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string dir = pattern;
    // Deep enough that every socket folder under it needs a link.
    const std::string deep = dir + '/' + std::string(zd_test::socket_path_max, 'd');
    ASSERT_TRUE(std::filesystem::create_directory(deep));
    const std::string program = build_dir + "/tests/support-tests";
    for (int round = 0; round < 5; ++round) {
        const std::string report = dir + "/report";
        std::filesystem::remove(report);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::setpgid(0, 0);
            ::setenv("TMPDIR", deep.c_str(), 1);
            ::setenv("ZD_SOCKET_FOLDER_KILL", report.c_str(), 1);
            ::execl(program.c_str(), program.c_str(), "--gtest_list_tests", nullptr);
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        std::ifstream in(report);
        std::string link, folder;
        ASSERT_TRUE(std::getline(in, link) && std::getline(in, folder)) << "round " << round;
        ASSERT_EQ(link.rfind("/tmp/zd-kill-link-", 0), 0u) << link;
        const bool gone = zd_test::wait_until([&] {
            return !std::filesystem::is_symlink(std::filesystem::symlink_status(link));
        }, 10s, false);
        EXPECT_TRUE(gone) << link << " outlived its test, round " << round;
        if (!gone)
            ::unlink(link.c_str());
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        if (!gone)
            break;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
