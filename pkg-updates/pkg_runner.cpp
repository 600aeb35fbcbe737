/*
 * Runs a program as a child with posix_spawn, feeding it /dev/null and collecting its standard
 * output and standard error through two pipes. run_with_timeout drains both pipes with poll until
 * each reaches end of file, the deadline passes or the combined output passes kMaxChildOutput. It
 * then reaps the child, escalating a SIGTERM to SIGKILL after a grace period. Fd and SpawnActions
 * close their descriptor or destroy their spawn actions when they go out of scope, so every early
 * return releases them. find_pkg and child_environment choose the program and the fixed
 * environment it runs with.
 */
#include "pkg-updates/pkg_runner.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zd_pkg {
namespace {

using Clock = std::chrono::steady_clock;

// How long a child may take to exit after SIGTERM before it gets SIGKILL.
constexpr auto kTermGrace = std::chrono::seconds(3);
// Caps each poll wait, so the loop wakes and re-checks the deadline at least this often even when
// the child prints nothing.
constexpr auto kMaxPollStep = std::chrono::seconds(5);

// Sole owner of one descriptor: it closes it on reset or destruction and cannot be copied. -1
// means empty.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// A pipe whose two ends are close-on-exec and above 2, so that the spawn's
// dup2 onto 0..2 can never overwrite one end with another when the checker
// itself was started with a standard descriptor closed.
bool make_pipe(Fd& read_end, Fd& write_end)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    // These close the original pipe ends on every return, so only the copies numbered 3 or higher
    // are handed out.
    Fd raw_read(fds[0]);
    Fd raw_write(fds[1]);
    int r = ::fcntl(fds[0], F_DUPFD_CLOEXEC, 3);
    // The second copy is skipped when the first failed.
    int w = r < 0 ? -1 : ::fcntl(fds[1], F_DUPFD_CLOEXEC, 3);
    if (r < 0 || w < 0) {
        // When only the write copy failed, the read copy has no owner yet and is closed here.
        if (r >= 0)
            ::close(r);
        return false;
    }
    read_end.reset(r);
    write_end.reset(w);
    return true;
}

// Destroys the file actions only if init succeeded; ok() must be checked before get() is used.
class SpawnActions {
public:
    SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions()
    {
        if (ok_)
            ::posix_spawn_file_actions_destroy(&actions_);
    }
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

// Stands for a child whose exit status could not be collected (with SIGCHLD
// ignored the kernel reaps it): never an exit code, so never a success.
constexpr int kNoStatus = -1;

// Retries on EINTR. Any other waitpid failure yields kNoStatus instead of a status.
int wait_blocking(pid_t pid)
{
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid)
            return status;
        if (errno != EINTR)
            return kNoStatus;
    }
}

// Reaps the child if it exits by `deadline`; false while it still runs.
// A child may close its output and keep running, so the pipes alone cannot
// tell when it is done.
bool wait_until(pid_t pid, Clock::time_point deadline, int& status)
{
    // The pause doubles from 1 ms up to a cap of 50 ms (1, 2, 4, 8, 16, 32, 50, 50 ...) and is cut
    // short at the deadline.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        // 0 means the child still runs.
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return true;
        // A waitpid error other than EINTR ends the wait as if the child had exited, with
        // kNoStatus, so callers stop waiting.
        if (r < 0 && errno != EINTR) {
            status = kNoStatus;
            return true;
        }
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

// After SIGTERM: a child that ignores it gets SIGKILL once the grace is over.
int reap_stopped(pid_t pid)
{
    int status = 0;
    if (wait_until(pid, Clock::now() + kTermGrace, status))
        return status;
    ::kill(pid, SIGKILL);
    // After SIGKILL the wait has no deadline.
    return wait_blocking(pid);
}

} // namespace

std::string find_pkg()
{
    const char* override_path = std::getenv("ZD_SHELL_PKG");
    // The override is ignored when the effective user is root.
    if (override_path && *override_path && ::geteuid() != 0)
        return override_path;
    for (const char* candidate : {"/usr/local/sbin/pkg", "/usr/sbin/pkg"}) {
        if (::access(candidate, X_OK) == 0)
            return candidate;
    }
    // When neither candidate is executable, the first path is still returned, so the spawn fails
    // and names it in its message.
    return "/usr/local/sbin/pkg";
}

std::vector<std::string> child_environment()
{
    // Nothing else from the checker's environment is passed on. A set but empty HOME still yields
    // "HOME=".
    std::vector<std::string> env{
        "PATH=/sbin:/bin:/usr/sbin:/usr/bin:/usr/local/sbin:/usr/local/bin",
        "LANG=C",
        "LC_ALL=C",
    };
    if (const char* home = std::getenv("HOME"))
        env.push_back(std::string("HOME=") + home);
    return env;
}

int run_with_timeout(const std::vector<std::string>& argv, std::string& out, std::string& err,
                     int timeout_seconds)
{
    // An empty argv reports ENOENT with an empty path in place of a program name.
    if (argv.empty()) {
        err = "cannot run : " + std::string(std::strerror(ENOENT));
        return kRunFailed;
    }

    Fd out_read, out_write, err_read, err_write;
    // A pipe failure returns kRunFailed and leaves `err` untouched.
    if (!make_pipe(out_read, out_write))
        return kRunFailed;
    if (!make_pipe(err_read, err_write))
        return kRunFailed;

    // These pointers point into `argv` and `env`, which must outlive posix_spawn. const_cast only
    // fits the char* const* parameter.
    std::vector<char*> child_argv;
    for (const std::string& arg : argv)
        child_argv.push_back(const_cast<char*>(arg.c_str()));
    child_argv.push_back(nullptr);
    const std::vector<std::string> env = child_environment();
    std::vector<char*> child_env;
    for (const std::string& entry : env)
        child_env.push_back(const_cast<char*>(entry.c_str()));
    child_env.push_back(nullptr);

    pid_t pid = -1;
    // ENOMEM stands as the reason when the file actions cannot be created or prepared, since
    // posix_spawn is then never called.
    int spawn_error = ENOMEM;
    {
        SpawnActions actions;
        if (actions.ok()) {
            posix_spawn_file_actions_t* fa = actions.get();
            // The actions run in order: /dev/null as input, the write ends onto 1 and 2, then all
            // four pipe ends are closed in the child. Closing them cannot touch 1 or 2 because
            // make_pipe keeps every end at 3 or above.
            bool prepared = ::posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0) == 0 &&
                            ::posix_spawn_file_actions_adddup2(fa, out_write.get(), 1) == 0 &&
                            ::posix_spawn_file_actions_adddup2(fa, err_write.get(), 2) == 0;
            for (int fd : {out_read.get(), out_write.get(), err_read.get(), err_write.get()})
                prepared = prepared && ::posix_spawn_file_actions_addclose(fa, fd) == 0;
            if (prepared)
                spawn_error = ::posix_spawn(&pid, argv[0].c_str(), fa, nullptr, child_argv.data(),
                                            child_env.data());
        }
    }
    // The parent must drop its write ends. Otherwise the read ends would never see end of file and
    // the loop would run until the deadline.
    out_write.reset();
    err_write.reset();

    if (spawn_error != 0) {
        err = "cannot run " + argv[0] + ": " + std::strerror(spawn_error);
        return kRunFailed;
    }

    // A negative timeout counts as zero, so the first loop pass sends SIGTERM at once.
    const auto deadline = Clock::now() + std::chrono::seconds(std::max(timeout_seconds, 0));
    bool stopped = false;
    bool poll_failed = false;
    // Index 0 is standard output and index 1 is standard error, in both arrays.
    Fd* ends[2] = {&out_read, &err_read};
    std::string* sinks[2] = {&out, &err};

    // Runs until both read ends have been closed at end of file, or the child is stopped.
    while (!stopped && (out_read.valid() || err_read.valid())) {
        const auto remaining = deadline - Clock::now();
        if (remaining <= Clock::duration::zero()) {
            ::kill(pid, SIGTERM);
            stopped = true;
            break;
        }
        const auto step = std::min<Clock::duration>(remaining, kMaxPollStep);
        // Round up so the last step does not wake just before the deadline.
        const int wait_ms = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(step).count());

        pollfd fds[2];
        for (int i = 0; i < 2; ++i)
            fds[i] = pollfd{ends[i]->get(), POLLIN, 0}; // poll skips negative descriptors
        int ready = ::poll(fds, 2, wait_ms);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            poll_failed = true;
            break;
        }
        for (int i = 0; i < 2 && !stopped; ++i) {
            // POLLHUP or POLLERR without data still leads to a read, which returns 0 or -1 and
            // closes that end.
            if (!ends[i]->valid() || !(fds[i].revents & (POLLIN | POLLERR | POLLHUP)))
                continue;
            char buffer[8192];
            ssize_t n = ::read(ends[i]->get(), buffer, sizeof buffer);
            // End of file or a read error closes the end so it is no longer polled. After EINTR
            // the end stays open and is read again on the next pass.
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                ends[i]->reset();
                continue;
            }
            sinks[i]->append(buffer, static_cast<std::size_t>(n));
            // The check follows the append, so up to 8191 bytes past the cap may already be kept
            // in `out` and `err`.
            if (out.size() + err.size() > kMaxChildOutput) {
                ::kill(pid, SIGTERM);
                stopped = true;
            }
        }
    }

    // Closing the read ends first means a child still writing gets SIGPIPE or EPIPE instead of
    // blocking on a full pipe while it is waited for.
    out_read.reset();
    err_read.reset();
    int status = 0;
    if (stopped) {
        status = reap_stopped(pid);
    } else if (poll_failed) {
        // With poll broken, the child is waited for without a deadline.
        status = wait_blocking(pid);
    } else if (!wait_until(pid, deadline, status)) {
        ::kill(pid, SIGTERM);
        // Both pipes reached end of file, but the child was still running at the deadline, so it
        // is treated like a timeout.
        stopped = true;
        status = reap_stopped(pid);
    }
    // A stopped child yields kRunStopped whatever its exit status was.
    if (stopped) {
        err += "\n(timed out)";
        return kRunStopped;
    }
    // A signal death or an uncollected status gives kRunFailed.
    if (status != kNoStatus && WIFEXITED(status))
        return WEXITSTATUS(status);
    return kRunFailed;
}

} // namespace zd_pkg
