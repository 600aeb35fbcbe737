/*
 * Runs a private sway compositor and a private dbus-daemon as child processes of a GUI test
 * binary, and offers small helpers for driving them. HeadlessDisplay::start prepares a runtime
 * folder and config, forks sway (as an unprivileged account when root), then polls for its Wayland
 * and IPC sockets; export_environment then points this process at them. HeadlessDisplayEnvironment
 * ties this to GoogleTest: SetUp starts and exports the display, then loads fontconfig and GTK,
 * and TearDown drains the main loop, checks for unowned widgets and stops. SessionBus spawns
 * dbus-daemon, reads its address line and exports it, restoring the old value on stop. run_sync
 * underlies command() and a11y_tree().
 */
#include "tests/support/headless_display.hpp"

#include "tests/support/lacking.hpp"
#include "tests/support/quoting.hpp"
#include "tests/support/end_with_parent.hpp"
#include "tests/support/widget_census.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace zd_test {
namespace {

// Runs argv synchronously; true when it exited 0.
bool run_sync(const std::vector<std::string>& args, std::string* out, std::string* err_text)
{
    // The pointers borrow from `args`, which outlives the synchronous spawn; the list must end in
    // null.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    gchar* so = nullptr;
    gchar* se = nullptr;
    gint status = 0;
    GError* error = nullptr;
    // The child inherits this process's environment and folder, is found through PATH, and has all
    // its stdout and stderr captured; a false result here means it could not be started at all.
    bool ok = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                           nullptr, &so, &se, &status, &error);
    if (!ok) {
        if (err_text)
            *err_text = error ? error->message : "spawn failed";
        g_clear_error(&error);
        return false;
    }
    if (out)
        *out = so ? so : "";
    // A program that started but exited non-zero or by a signal fails here; its stderr is appended
    // to the error, while `out` is already filled.
    ok = g_spawn_check_wait_status(status, &error);
    if (!ok && err_text)
        *err_text = std::string(error ? error->message : "failed") + ": " + (se ? se : "");
    g_clear_error(&error);
    g_free(so);
    g_free(se);
    return ok;
}

// Creates the compositor's account once; parallel test binaries serialise on
// a lock file so only one of them runs the account tool.
bool ensure_user(const std::string& name, uid_t* uid, gid_t* gid, std::string* error)
{
    // Fills uid and gid only when the account exists.
    auto lookup = [&] {
        struct passwd* pw = getpwnam(name.c_str());
        if (!pw)
            return false;
        *uid = pw->pw_uid;
        *gid = pw->pw_gid;
        return true;
    };
    // Checked first without the lock, so the common case of an existing account takes no lock.
    if (lookup())
        return true;
    // The folder of the account files is the lock (the files themselves are
    // replaced by the tool; a lock file would be left behind).
    int lock = open("/etc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock >= 0)
        flock(lock, LOCK_EX);
    // Checked again under the lock: another binary may have created the account while this one
    // waited. When /etc cannot be opened this goes on without a lock.
    bool ok = lookup();
    if (!ok) {
#ifdef __FreeBSD__
        std::vector<std::string> args{"pw", "useradd", name, "-d", "/nonexistent",
                                      "-s", "/usr/sbin/nologin"};
#else
        std::vector<std::string> args{"useradd", "--system", "--user-group", "--no-create-home",
                                      "--home-dir", "/nonexistent", "--shell",
                                      "/usr/sbin/nologin", name};
#endif
        std::string err;
        // The tool's own result is not trusted; success is judged by whether the account exists
        // afterwards.
        run_sync(args, nullptr, &err);
        ok = lookup();
        if (!ok && error)
            *error = "cannot create user " + name + ": " + err;
    }
    if (lock >= 0)
        close(lock);
    return ok;
}

bool is_unix_socket(const fs::path& p)
{
    // lstat, so a symlink that points at a socket does not count.
    struct stat st {};
    return lstat(p.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The first "wayland-N" socket in the folder.
std::string find_wayland_socket(const std::string& dir)
{
    std::error_code ec;
    // With the error_code overload a missing or unreadable folder yields no entries instead of
    // throwing, so the result is empty. Names with a dot are skipped: "wayland-1.lock" is passed
    // over, "wayland-1" is returned.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos &&
            is_unix_socket(entry.path()))
            return name;
    }
    return {};
}

// Set in SetUp and cleared in TearDown before the display stops; read through
// current_headless_display().
HeadlessDisplay* g_display = nullptr;

// GLib's child set-up for a helper that ends with the test; `parent` points
// at the test's pid.
void end_with_test(gpointer parent)
{
    // Runs in the spawned child before exec; exits 127 when end_with_parent reports failure, so no
    // helper outlives its test unwatched.
    if (!end_with_parent(*static_cast<const pid_t*>(parent)))
        _exit(127);
}

class HeadlessDisplayEnvironment : public ::testing::Environment {
public:
    explicit HeadlessDisplayEnvironment(HeadlessDisplayOptions options)
        : display_(options), init_gtk_(options.init_gtk), check_widgets_(options.check_widgets)
    {
    }

    void SetUp() override
    {
        std::string error;
        // A failed ASSERT_TRUE leaves SetUp here, so nothing is exported and GTK is not
        // initialised.
        ASSERT_TRUE(display_.start(&error)) << error;
        display_.export_environment();
        g_display = &display_;
        // The toolkit loads the font configuration on a thread of its own,
        // which reads the environment while tests change it (session bus,
        // settings paths): getenv racing setenv can crash. Loaded here, on
        // this thread, the toolkit finds it done.
        FcInit();
        if (init_gtk_) {
            gtk_init();
            Gtk::init_gtkmm_internals();
            if (check_widgets_)
                count_widgets();
        }
    }

    void TearDown() override
    {
        // What the last steps left to the main loop (a window deleted at the
        // next idle) runs first.
        for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
        }
        if (check_widgets_ && init_gtk_) {
            EXPECT_TRUE(census_sees_its_probes())
                << "The widget census does not see the widgets it makes to check itself";
        }
        std::string unowned;
        // This list is built and checked whether or not check_widgets is set.
        for (const auto& widget : unowned_widgets())
            unowned += "\n  " + widget;
        EXPECT_TRUE(unowned.empty())
            << "Widgets made with new or through the C API that no parent holds and nothing "
               "deleted (use Gtk::make_managed, delete them, or drop the reference):"
            << unowned;
        // Cleared before stopping, so current_headless_display() never hands out a display that is
        // going away.
        g_display = nullptr;
        display_.stop();
    }

private:
    HeadlessDisplay display_;
    bool init_gtk_;
    bool check_widgets_;
};

}  // namespace

HeadlessDisplay::HeadlessDisplay(HeadlessDisplayOptions options) : options_(std::move(options))
{
}

HeadlessDisplay::~HeadlessDisplay()
{
    stop();
}

bool HeadlessDisplay::start(std::string* error)
{
    // Every later failure goes through this, which also calls stop() so a half-built folder or
    // child is torn down.
    auto fail = [&](const std::string& text) {
        if (error)
            *error = text;
        stop();
        return false;
    };
    if (pid_ > 0)
        return true;

    const bool as_root = geteuid() == 0;
    uid_t uid = geteuid();
    gid_t gid = getegid();
    // Nothing has been made yet, so a failed account lookup returns without stop().
    if (as_root && !ensure_user(options_.user, &uid, &gid, error))
        return false;

    folder_ = std::make_unique<SocketFolder>("zd-test-display");
    if (!folder_->made())
        return fail(folder_->error());
    runtime_dir_ = folder_->path();
    // The compositor may run as another account than the test, so the folder is handed to it and
    // closed to others.
    if (chown(runtime_dir_.c_str(), uid, gid) != 0 || chmod(runtime_dir_.c_str(), 0700) != 0)
        return fail("cannot prepare " + runtime_dir_ + ": " + std::strerror(errno));

    const std::string config = runtime_dir_ + "/sway.conf";
    {
        std::ofstream out(config);
        // With the default options this writes "output HEADLESS-1 mode 1280x800 position 0 0".
        out << "xwayland disable\n"
            << "output HEADLESS-1 mode " << options_.width << "x" << options_.height
            << " position 0 0\n";
        if (!out)
            return fail("cannot write " + config);
    }
    if (chown(config.c_str(), uid, gid) != 0)
        return fail("cannot hand " + config + " over: " + std::strerror(errno));

    gchar* found = g_find_program_in_path("sway");
    if (!found)
        return fail(lacking("sway"));
    const std::string sway = found;
    g_free(found);

    const std::string log_path = runtime_dir_ + "/sway.log";
    // Opened by the test before fork so the child can put it on its stdout and stderr; dup2 clears
    // close-on-exec on those copies, so the compositor keeps them across exec.
    int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log_fd < 0)
        return fail("cannot open " + log_path);

    // Everything the child needs is built before fork: it only makes
    // async-signal-safe calls.
    std::vector<std::string> env_strings{"HOME=" + runtime_dir_,
                                         "XDG_RUNTIME_DIR=" + runtime_dir_,
                                         "WLR_BACKENDS=headless",
                                         "WLR_LIBINPUT_NO_DEVICES=1",
                                         "WLR_RENDERER=pixman",
                                         "PATH=/usr/local/bin:/usr/bin:/bin"};
    std::vector<std::string> arg_strings{sway, "-c", config};
    std::vector<char*> envp, argv;
    for (auto& s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& s : arg_strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    // Taken before fork, since in the child getpid() returns the child's own id.
    const pid_t parent = getpid();

    pid_t pid = fork();
    if (pid < 0) {
        close(log_fd);
        return fail(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        // A session of its own, so that stop() reaches whatever the
        // compositor starts; that also keeps it out of the signal that ends
        // the test's process group, hence the parent-death signal.
        setsid();
        dup2(log_fd, STDOUT_FILENO);
        dup2(log_fd, STDERR_FILENO);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, STDIN_FILENO);
        // Groups, then group, then user: once the user id is dropped the process may no longer
        // change its groups.
        if (as_root && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            _exit(126);
        if (!end_with_parent(parent))
            _exit(127);
        if (chdir(runtime_dir_.c_str()) != 0)
            _exit(126);
        // argv[0] is the full path found earlier, so execve needs no PATH search; 127 when it
        // fails.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The parent's copy of the log is no longer needed; only the child writes it.
    close(log_fd);
    pid_ = pid;

    const auto deadline = std::chrono::steady_clock::now() + options_.start_timeout;
    while (display_name_.empty()) {
        int status = 0;
        // An early exit is checked first so a crashed compositor reports its log at once instead
        // of at the deadline; pid_ is cleared first so stop() sends no signal to a reaped id.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return fail("compositor exited early:\n" + log_tail());
        }
        display_name_ = find_wayland_socket(runtime_dir_);
        if (!display_name_.empty())
            break;
        if (std::chrono::steady_clock::now() > deadline)
            return fail("no Wayland socket after the start timeout:\n" + log_tail());
        std::this_thread::sleep_for(10ms);
    }
    // The same deadline covers both sockets, so start_timeout bounds the whole wait.
    if (!find_ipc_socket(deadline))
        return fail("no IPC socket after the start timeout:\n" + log_tail());
    return true;
}

bool HeadlessDisplay::find_ipc_socket(std::chrono::steady_clock::time_point deadline)
{
    // Polls every 10 ms for a socket whose name starts with "sway-ipc.".
    for (;;) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(runtime_dir_, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("sway-ipc.", 0) == 0 && is_unix_socket(entry.path())) {
                ipc_socket_ = entry.path().string();
                return true;
            }
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
}

void HeadlessDisplay::stop()
{
    if (pid_ > 0) {
        // After setsid the child's id is also its process group id, so -pid_ reaches whatever the
        // compositor started; the direct signal covers the compositor itself.
        kill(-pid_, SIGTERM);
        kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        bool reaped = false;
        while (std::chrono::steady_clock::now() < deadline) {
            pid_t r = waitpid(pid_, nullptr, WNOHANG);
            // ECHILD means there is nothing left to reap, which counts as ended.
            if (r == pid_ || (r < 0 && errno == ECHILD)) {
                reaped = true;
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        // After 5 s of grace the group and the compositor are killed and waited for without a
        // limit.
        if (!reaped) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    // Releasing the folder object and clearing the names leaves the object ready for another
    // start().
    folder_.reset();
    runtime_dir_.clear();
    display_name_.clear();
    ipc_socket_.clear();
}

void HeadlessDisplay::export_environment() const
{
    setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
    setenv("WAYLAND_DISPLAY", display_name_.c_str(), 1);
    setenv("SWAYSOCK", ipc_socket_.c_str(), 1);
    setenv("GDK_BACKEND", "wayland", 1);
    if (options_.cairo_renderer)
        setenv("GSK_RENDERER", "cairo", 1);
    // Dropping DISPLAY, together with GDK_BACKEND, keeps the toolkit from falling back to an X
    // server.
    unsetenv("DISPLAY");
}

bool HeadlessDisplay::command(const std::vector<std::string>& args, std::string* output,
                              std::string* error) const
{
    // "-s" points swaymsg at this compositor even when SWAYSOCK names another one.
    std::vector<std::string> argv{"swaymsg", "-s", ipc_socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_sync(argv, output, error);
}

std::string HeadlessDisplay::log_tail() const
{
    std::ifstream in(runtime_dir_ + "/sway.log");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    // Keeps the last 4000 bytes: a 10000-byte log returns bytes 6000 to 9999. A missing log gives
    // an empty text.
    if (text.size() > 4000)
        text.erase(0, text.size() - 4000);
    return text;
}

SessionBus::~SessionBus()
{
    stop();
}

bool SessionBus::start(std::string* error)
{
    if (pid_ > 0)
        return true;
    auto fail = [&](const std::string& text) {
        if (error)
            *error = text;
        stop();
        return false;
    };
    // Its socket goes into a folder of its own, not the configuration's
    // /tmp: a bus killed with the test cannot remove it.
    folder_ = std::make_unique<SocketFolder>("zd-test-bus");
    if (!folder_->made())
        return fail(folder_->error());
    dir_ = folder_->path();
    // The folder path goes through dbus_address_value before it is put into the address.
    std::string address = "--address=unix:dir=" + dbus_address_value(dir_);
    // The daemon stays our own unreaped child, so ending it can never signal
    // a process that merely reused its id.
    gchar *argv[] = {const_cast<gchar *>("dbus-daemon"), const_cast<gchar *>("--session"),
                     const_cast<gchar *>("--nofork"), const_cast<gchar *>("--print-address=1"),
                     address.data(), nullptr};
    GPid pid = 0;
    gint out_fd = -1;
    GError *spawn_error = nullptr;
    pid_t parent = getpid();
    // The child stays unreaped so stop() can wait for it; end_with_test runs in the child with the
    // test's pid, and --print-address=1 writes the address to the pipe read below.
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH |
                                                           G_SPAWN_DO_NOT_REAP_CHILD |
                                                           G_SPAWN_STDIN_FROM_DEV_NULL),
                                  end_with_test, &parent, &pid, nullptr, &out_fd, nullptr,
                                  &spawn_error)) {
        std::string text = spawn_error ? spawn_error->message : "cannot start dbus-daemon";
        g_clear_error(&spawn_error);
        return fail(text);
    }
    pid_ = pid;

    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + event_deadline;
    // Reads until a full line or the deadline, retrying on EINTR and stopping on EOF or a read
    // error. Only the text before the first newline is the address; a newline at position 0 counts
    // as no address.
    while (out.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{out_fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char chunk[512];
        const ssize_t n = read(out_fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    close(out_fd);
    const auto newline = out.find('\n');
    if (newline == std::string::npos || newline == 0)
        return fail("dbus-daemon gave no address: " + out);
    address_ = out.substr(0, newline);

    // The earlier value is kept so stop() can restore it; bus_exported_ marks that this object
    // changed the variable.
    if (const char *old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        previous_ = old;
        had_previous_ = true;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    bus_exported_ = true;
    return true;
}

void SessionBus::stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        bool reaped = false;
        while (std::chrono::steady_clock::now() < deadline) {
            const pid_t r = waitpid(pid_, nullptr, WNOHANG);
            // Any waitpid error other than EINTR is taken as the child being gone.
            if (r == pid_ || (r < 0 && errno != EINTR)) {
                reaped = true;
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        if (!reaped) {
            kill(pid_, SIGKILL);
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        // Releases the GPid as GLib's spawn API expects; on Unix this has no effect.
        g_spawn_close_pid(pid_);
        pid_ = -1;
    }
    folder_.reset();
    dir_.clear();
    // The variable is only touched when start() set it, so stop() on a bus that never started
    // leaves the environment alone.
    if (bus_exported_) {
        if (had_previous_)
            setenv("DBUS_SESSION_BUS_ADDRESS", previous_.c_str(), 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
        bus_exported_ = false;
        had_previous_ = false;
    }
    address_.clear();
}

bool a11y_tree(const std::vector<std::string>& args, std::string* output, std::string* error)
{
    // The script is found under ZD_TESTS_DIR and run by a fixed python3 path, not through PATH.
    const char *tests = std::getenv("ZD_TESTS_DIR");
    if (!tests) {
        if (error)
            *error = "ZD_TESTS_DIR is not set";
        return false;
    }
    std::vector<std::string> argv{"/usr/bin/python3", std::string(tests) + "/support/a11y_tree.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_sync(argv, output, error);
}

const std::string& a11y_lacking()
{
    // A function-local static, so the check runs once per process even with several callers. It is
    // empty when "check" passes, the script's stdout (trailing newlines stripped) through
    // lacking() when it printed something, and a generic message with the error otherwise.
    static const std::string lacks = []
    {
        if (!installed("/usr/bin/python3"))
            return lacking("/usr/bin/python3");
        std::string out, error;
        if (a11y_tree({"check"}, &out, &error))
            return std::string();
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out.empty() ? "cannot check the accessibility tree: " + error : lacking(out);
    }();
    return lacks;
}

HeadlessDisplay* current_headless_display()
{
    return g_display;
}

bool use_headless_display(HeadlessDisplayOptions options)
{
    ::testing::AddGlobalTestEnvironment(new HeadlessDisplayEnvironment(std::move(options)));
    return true;
}

bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout,
                bool pump_glib)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // cond is asked before the deadline check, so a condition that holds at the last moment still
    // counts. After a dispatched event it loops at once; only an idle pass sleeps 2 ms.
    for (;;) {
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        bool dispatched = false;
        if (pump_glib)
            dispatched = g_main_context_iteration(nullptr, FALSE);
        if (!dispatched)
            std::this_thread::sleep_for(2ms);
    }
}

int count_of(const std::string& text, const std::string& needle)
{
    int n = 0;
    // Searching again from pos + 1 counts overlaps: "aa" in "aaa" gives 2. An empty needle matches
    // at every position including the end, so "ab" gives 3.
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
        ++n;
    return n;
}

}  // namespace zd_test
