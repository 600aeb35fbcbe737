// A private headless Wayland compositor for GUI tests.
//
// Each test binary starts its own compositor with a unique runtime folder, so
// binaries run in parallel without sharing a display. As root, the compositor
// runs as an unprivileged system user (created on first use); test clients may
// stay root.
//
// Typical use, at namespace scope in a test file linked with gtest_main:
//
//   static const bool display_ready = zd_test::use_headless_display();
//
// Each call registers one more compositor: a program whose several files need
// the display includes tests/support/shared_display.hpp instead.
//
// That registers a GoogleTest global environment which starts the compositor,
// exports WAYLAND_DISPLAY, XDG_RUNTIME_DIR and SWAYSOCK, and initialises GTK
// and gtkmm before the first test; it stops the compositor after the last one.
//
// End-to-end tests that read what the user sees start a SessionBus, then the
// program under test, then query it with a11y_tree().
#pragma once

#include "tests/support/event_deadline.hpp"
#include "tests/support/socket_folder.hpp"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zd_test {

struct HeadlessDisplayOptions {
    // First output's mode.
    int width = 1280;
    int height = 800;
    // Account the compositor runs as when the test runs as root.
    std::string user = "zd-test-display";
    // How long to wait for the compositor's socket.
    std::chrono::milliseconds start_timeout{event_deadline};
    // Run gtk_init() and gtkmm's initialisation once the display is exported
    // (environment only).
    bool init_gtk = true;
    // GTK renders with cairo instead of GL (GSK_RENDERER): on this software
    // GL a new window's first frame now and then asks the compositor for a
    // frame callback without committing a buffer, and GDK then waits for
    // that callback for ever: the window never draws again.
    bool cairo_renderer = false;
    // After the last test, fail when a widget made with new is left that no
    // parent holds and nothing deleted (see widget_census.hpp). Needs
    // init_gtk.
    bool check_widgets = false;
};

class HeadlessDisplay {
public:
    explicit HeadlessDisplay(HeadlessDisplayOptions options = {});
    ~HeadlessDisplay();
    HeadlessDisplay(const HeadlessDisplay&) = delete;
    HeadlessDisplay& operator=(const HeadlessDisplay&) = delete;

    // Starts the compositor and waits for its Wayland socket. On failure the
    // error text carries the compositor's log tail. The compositor is killed
    // when the thread that started it ends, however the test ends: start it
    // on a thread that outlives it (the main thread).
    bool start(std::string* error);
    // Terminates the compositor (killing it after a grace period) and removes
    // the runtime folder. Safe to call more than once.
    void stop();
    bool running() const { return pid_ > 0; }

    // Sets WAYLAND_DISPLAY, XDG_RUNTIME_DIR and SWAYSOCK for this process,
    // and GSK_RENDERER with the cairo_renderer option.
    void export_environment() const;

    // The runtime folder, by the short path its sockets are named by (see
    // SocketFolder).
    const std::string& runtime_dir() const { return runtime_dir_; }
    // Socket name relative to the runtime folder ("wayland-1").
    const std::string& wayland_display() const { return display_name_; }
    std::string socket_path() const { return runtime_dir_ + "/" + display_name_; }
    // The compositor's IPC socket, empty until found.
    const std::string& ipc_socket() const { return ipc_socket_; }
    pid_t pid() const { return pid_; }

    // Runs the compositor's message tool with the given arguments against
    // this compositor ("create_output", "output HEADLESS-2 mode 800x600"...).
    bool command(const std::vector<std::string>& args, std::string* output,
                 std::string* error) const;

private:
    bool find_ipc_socket(std::chrono::steady_clock::time_point deadline);
    std::string log_tail() const;

    HeadlessDisplayOptions options_;
    std::unique_ptr<SocketFolder> folder_;
    std::string runtime_dir_;
    std::string display_name_;
    std::string ipc_socket_;
    pid_t pid_ = -1;
};

// A private session bus for the test process and the programs it starts, so
// that accessibility queries (a11y_tree) reach those programs. Start it before
// the programs; it sets DBUS_SESSION_BUS_ADDRESS for this process.
class SessionBus {
public:
    SessionBus() = default;
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // Starts the bus daemon, which ends with the thread that starts it, as
    // the display's compositor does.
    bool start(std::string* error);
    // Ends the bus and restores the previous address.
    void stop();
    const std::string& address() const { return address_; }
    pid_t pid() const { return pid_; }
    // The folder that holds its socket (the path it is named by), removed
    // by stop().
    const std::string& folder() const { return dir_; }

private:
    pid_t pid_ = -1;
    std::unique_ptr<SocketFolder> folder_;
    std::string dir_;
    std::string address_;
    std::string previous_;
    bool had_previous_ = false;
    bool bus_exported_ = false;
};

// Runs tests/support/a11y_tree.py (dump | wait ROLE NAME | click NAME) with
// the process environment; true when it exits 0.
bool a11y_tree(const std::vector<std::string>& args, std::string* output, std::string* error);

// What this machine lacks for a11y_tree, as a case's skip says it
// (lacking.hpp); "" when nothing. Asked once per process.
const std::string& a11y_lacking();

// Skips the case, naming what is missing, where a11y_tree cannot work.
#define ZD_SKIP_WITHOUT_A11Y_TREE()                                        \
    do {                                                                   \
        if (!zd_test::a11y_lacking().empty())                              \
            GTEST_SKIP() << zd_test::a11y_lacking();                       \
    } while (0)

// The display started by the registered environment, or null before it ran.
HeadlessDisplay* current_headless_display();

// Registers the global environment; returns true so it can initialise a static.
bool use_headless_display(HeadlessDisplayOptions options = {});

// Polls cond() every few milliseconds until it holds or the deadline passes.
// Iterates the default GLib main context between polls when pump_glib is set.
bool wait_until(const std::function<bool()>& cond,
                std::chrono::milliseconds timeout = event_deadline, bool pump_glib = true);

// How many times `needle` occurs in `text` (overlapping occurrences count).
int count_of(const std::string& text, const std::string& needle);

}  // namespace zd_test
