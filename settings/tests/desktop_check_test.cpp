// The desktop preflight against real folders, files and a listening socket.

#include "settings/desktop_check.hpp"

#include "settings/tests/preflight_support.hpp"
#include "shell/runtime/session_env.hpp"
#include "tests/support/end_with_parent.hpp"
#include "tests/support/event_deadline.hpp"
#include "tests/support/quoting.hpp"
#include "tests/support/socket_folder.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

using namespace zd_settings;
using namespace settings_test;

namespace
{

using Env = std::optional<std::string>;

// The expected error and summary when XDG_RUNTIME_DIR is unset, empty, missing or not a folder;
// the cases below show that this check comes before any look at the display.
const std::string missing_folder =
    "The desktop session folder is missing. Log out and log back in.";
// The expected error and summary when WAYLAND_DISPLAY is unset or empty; the cases treat an empty
// value the same as an unset one.
const std::string no_display = "Settings cannot see the desktop (WAYLAND_DISPLAY is not set). "
    "Open Settings from the panel, not from a plain terminal.";
const std::string not_running =
    "The desktop is not running right now. Start your session, then try again.";

// What one case expects check_desktop to report: the three flags, the notes and errors in order,
// and what desktop_check_passes and desktop_check_summary derive from them.
struct Expected
{
    bool runtime_dir_ok;
    bool display_set;
    bool socket;
    std::vector<std::string> notes;
    std::vector<std::string> errors;
    bool passes;
    std::string summary;
};

// Compares every field and both derived results, and tags each failure with the case name so a
// failing row in the table can be found.
void expect_check(const DesktopCheck& check, const Expected& e, const std::string& name)
{
    EXPECT_EQ(check.runtime_dir_ok, e.runtime_dir_ok) << name;
    EXPECT_EQ(check.wayland_display_set, e.display_set) << name;
    EXPECT_EQ(check.socket_exists, e.socket) << name;
    EXPECT_EQ(check.notes, e.notes) << name;
    EXPECT_EQ(check.errors, e.errors) << name;
    EXPECT_EQ(desktop_check_passes(check), e.passes) << name;
    EXPECT_EQ(desktop_check_summary(check), e.summary) << name;
}

TEST(DesktopCheck, Cases)
{
    // The fake session folder gets a plain file, a folder and a symlink named "link" that points
    // at its socket, so each kind of path a display name can resolve to is present.
    FakeDesktop desktop;
    desktop.write_file("plain");
    std::filesystem::create_directory(desktop.path("folder"));
    ::symlink(desktop.socket_path().c_str(), desktop.path("link").c_str());
    // This folder stands in for XDG_RUNTIME_DIR in most cases. By the expected results, a relative
    // display name is looked up inside it and an absolute one is used as it stands.
    const std::string runtime = desktop.dir();

    struct Case
    {
        std::string name;
        Env runtime_dir;
        Env display;
        Expected expected;
    };
    // A plain file or a folder at the display path still counts as found: socket_exists is true
    // and the check passes, with only a note. A path that does not exist gives not_running
    // instead.
    const std::vector<Case> cases = {
        {"socket", runtime, "wayland-test", {true, true, true, {}, {}, true, "Desktop looks ready."}},
        {"link to the socket", runtime, "link", {true, true, true, {}, {}, true,
            "Desktop looks ready."}},
        {"absolute socket path", runtime, desktop.socket_path(), {true, true, true, {}, {}, true,
            "Desktop looks ready."}},
        {"absolute path elsewhere", runtime, desktop.path("folder/wayland-test"),
            {true, true, false, {}, {not_running}, false, not_running}},
        {"plain file", runtime, "plain", {true, true, true,
            {"Wayland path exists but is not a socket: " + desktop.path("plain")}, {}, true,
            "Desktop looks ready."}},
        {"folder", runtime, "folder", {true, true, true,
            {"Wayland path exists but is not a socket: " + desktop.path("folder")}, {}, true,
            "Desktop looks ready."}},
        {"missing socket", runtime, "wayland-9", {true, true, false, {}, {not_running}, false,
            not_running}},
        {"no display", runtime, std::nullopt, {true, false, false, {}, {no_display}, false,
            no_display}},
        {"empty display", runtime, "", {true, false, false, {}, {no_display}, false, no_display}},
        {"no runtime folder", std::nullopt, "wayland-test", {false, false, false, {},
            {missing_folder}, false, missing_folder}},
        {"empty runtime folder", "", "wayland-test", {false, false, false, {}, {missing_folder},
            false, missing_folder}},
        {"runtime folder is a file", desktop.path("plain"), "wayland-test", {false, false, false,
            {}, {missing_folder}, false, missing_folder}},
        {"runtime folder missing", desktop.path("gone"), "wayland-test", {false, false, false, {},
            {missing_folder}, false, missing_folder}},
        // The session folder is checked first, even for an absolute display.
        {"absolute socket path, no runtime folder", std::nullopt, desktop.socket_path(),
            {false, false, false, {}, {missing_folder}, false, missing_folder}},
    };
    for (const auto& c : cases)
    {
        // Both variables live in scoped objects for one pass of the loop, so each case sees only
        // its own values; nullopt stands for an unset variable.
        ScopedEnv runtime_env("XDG_RUNTIME_DIR", c.runtime_dir);
        ScopedEnv display_env("WAYLAND_DISPLAY", c.display);
        expect_check(check_desktop(), c.expected, c.name);
    }
}

// Shows the summary's precedence. A default check gives the fallback text. Notes alone give the
// first note. A set display with an existing socket gives the ready text even with notes. Any
// error wins over everything and makes the check fail.
TEST(DesktopCheck, SummaryOfIncompleteChecks)
{
    DesktopCheck check;
    EXPECT_EQ(desktop_check_summary(check), "Cannot open Settings safely.");
    check.notes = {"first", "second"};
    EXPECT_EQ(desktop_check_summary(check), "first");
    check.wayland_display_set = check.socket_exists = true;
    EXPECT_EQ(desktop_check_summary(check), "Desktop looks ready.");
    check.errors = {"broken"};
    EXPECT_EQ(desktop_check_summary(check), "broken");
    EXPECT_FALSE(desktop_check_passes(check));
}

// drop_stale_session_bus removes DBUS_SESSION_BUS_ADDRESS only when a unix:path entry names a path
// that does not exist, even after a tcp entry. Abstract sockets, empty paths and an unset variable
// are left alone, and the check passes in every case.
TEST(DesktopCheck, StaleSessionBusAddress)
{
    FakeDesktop desktop;
    ScopedEnv display_env("WAYLAND_DISPLAY", desktop.display_name());
    const std::string gone = desktop.path("bus-gone");
    const std::string here = desktop.socket_path();
    // A bus in a folder with a space and a letter outside ASCII, as its
    // address names it.
    desktop.write_file("a b ü");
    // The file is plain, not a socket, yet the address is kept. Its name has a space and a
    // non-ASCII letter, so it is written in escaped form and can only be matched after unescaping.
    const std::string odd_address =
        "unix:path=" + zd_test::dbus_address_value(desktop.path("a b ü")) + ",guid=4";
    struct Case
    {
        Env address;
        Env after;
    };
    const std::vector<Case> cases = {
        {"unix:path=" + gone + ",guid=0123", std::nullopt},
        {"unix:path=" + gone, std::nullopt},
        {"tcp:host=x,unix:path=" + gone, std::nullopt},
        {"unix:path=" + here + ",guid=1", "unix:path=" + here + ",guid=1"},
        {odd_address, odd_address},
        {"unix:abstract=/tmp/dbus-XYZ,guid=2", "unix:abstract=/tmp/dbus-XYZ,guid=2"},
        {"unix:path=", "unix:path="},
        {"unix:path=,guid=3", "unix:path=,guid=3"},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
    {
        ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address);
        const DesktopCheck check = drop_stale_session_bus();
        EXPECT_TRUE(desktop_check_passes(check));
        const char *after = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        // An unset variable is read back as nullopt, so "dropped" and "never set" compare equal.
        EXPECT_EQ(after ? Env(after) : Env(), c.after) << c.address.value_or("(unset)");
    }
}

// Between fork and exec: the daemon ends with the test however it ends.
void bus_ends_with_test(gpointer parent)
{
    // Runs in the child before exec. If the child cannot be tied to the test's pid, it exits with
    // 1 at once rather than running on unwatched.
    if (!zd_test::end_with_parent(*static_cast<pid_t *>(parent)))
        _exit(1);
}

// A bus whose socket is in a folder named with "%" and two hex digits: the
// address keeps that "%" as %25, so the daemon binds in that folder and a
// client reaches it there.
TEST(DesktopCheck, ABusInAFolderNamedWithAPercentSignBindsAndConnects)
{
    zd_test::SocketFolder folder("zd-test-bus");
    ASSERT_TRUE(folder.made()) << folder.error();
    // A folder name with "%" followed by two hex digits, plus a space, tests whether escaping and
    // unescaping match. An unescaped "%41" would be read back as an escape.
    const std::string odd = folder.path() + "/100%41 done";
    ASSERT_TRUE(std::filesystem::create_directory(odd));
    const std::string socket = odd + "/bus";
    const std::string address = zd_shell::dbus_unix_address(socket);
    // The test folder's own path is escaped as any other (a checkout's path
    // may hold a space or a letter outside ASCII).
    EXPECT_EQ(address, zd_shell::dbus_unix_address(folder.path()) + "/100%2541%20done/bus");

    // --nofork keeps the daemon as the spawned pid, so kill and waitpid reach it.
    // --print-address=1 writes to stdout, which out_fd captures.
    std::string option = "--address=" + address;
    gchar *argv[] = {const_cast<gchar *>("dbus-daemon"), const_cast<gchar *>("--session"),
        const_cast<gchar *>("--nofork"), const_cast<gchar *>("--print-address=1"),
        option.data(), nullptr};
    // Taken before the spawn and passed by pointer, so the child setup knows which process to end
    // with.
    pid_t parent = ::getpid();
    GPid pid = 0;
    gint out_fd = -1;
    GError *error = nullptr;
    ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, argv, nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
            G_SPAWN_STDIN_FROM_DEV_NULL), bus_ends_with_test, &parent, &pid, nullptr, &out_fd,
        nullptr, &error)) << (error ? error->message : "cannot start dbus-daemon");
    // The daemon prints its address once it listens.
    pollfd ready{out_fd, POLLIN, 0};
    // Waits up to event_deadline for the printed address. The result is 1 when it is readable and
    // 0 on timeout; the address text itself is not read.
    const int waited = ::poll(&ready, 1, static_cast<int>(std::chrono::duration_cast<
        std::chrono::milliseconds>(zd_test::event_deadline).count()));
    ::close(out_fd);

    // Connects only when the daemon signalled that it listens; otherwise the connection stays null
    // and the error stays unset.
    GDBusConnection *connection = waited == 1 ? g_dbus_connection_new_for_address_sync(
        address.c_str(), static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION), nullptr, nullptr, &error) : nullptr;
    // Checks that the socket exists at the unescaped path, which shows the daemon decoded %25 and
    // %20 as intended.
    const bool bound = std::filesystem::is_socket(socket);
    // Nor is it taken for the address of a bus that is gone.
    {
        // The bus is live, so its escaped address must survive unescaping to an existing path and
        // be kept.
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address);
        drop_stale_session_bus();
        const char *kept = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        EXPECT_EQ(kept ? std::string(kept) : "(dropped)", address);
    }
    if (connection)
    {
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    // The daemon is stopped and reaped before the expectations below run. DO_NOT_REAP_CHILD leaves
    // the reaping to waitpid.
    g_spawn_close_pid(pid);

    EXPECT_EQ(waited, 1) << "the daemon did not listen";
    EXPECT_TRUE(bound) << "no socket at " << socket;
    EXPECT_NE(connection, nullptr) << (error ? error->message : "");
    // The error may have been filled by the spawn or the connect and is read by the message above,
    // so it is freed only last.
    g_clear_error(&error);
}

} // namespace
