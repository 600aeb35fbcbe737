/*
 * Runs one program without a shell under a deadline. run_timed_command() builds posix_spawn file
 * actions that put standard input and error on /dev/null and standard output on a pipe or on
 * /dev/null. It then spawns with a PATH search, reads the pipe until end of file or the deadline,
 * and finally waits for the child, killing it once the deadline has passed. Reading and waiting
 * share one deadline, so the time limit covers both together.
 */
#include "settings/appearance/timed_command.hpp"

#include "shell/storage/unique_fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

// The current environment, handed unchanged to the child.
extern char **environ;

namespace zd_shell {

namespace {

using Clock = std::chrono::steady_clock;

// Sleep between non-blocking waitpid checks while the child is still running.
constexpr std::chrono::milliseconds reap_poll_interval{10};

// Owns a posix_spawn_file_actions_t: destroy runs only if init succeeded, and copying is deleted
// so the actions cannot be destroyed twice.
class FileActions
{
  public:
    FileActions()
    {
        ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    }
    ~FileActions()
    {
        if (ok_)
            ::posix_spawn_file_actions_destroy(&actions_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator =(const FileActions&) = delete;

    bool ok() const
    {
        return ok_;
    }
    posix_spawn_file_actions_t *get()
    {
        return &actions_;
    }

  private:
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

// Milliseconds to the deadline, clamped at 0, so a poll() after the deadline returns at once
// instead of waiting on a negative timeout, which would mean forever.
int remaining_ms(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
        Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads the child's output until it closes the pipe or the deadline passes.
void collect_output(int fd, Clock::time_point deadline, std::string& output, std::size_t cap)
{
    char buffer[4096];
    while (true)
    {
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        // A timeout (0) or a poll error ends reading; the child is then handled by wait_for_child.
        if (ready <= 0)
            return;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        // Past the cap the pipe is still drained but the bytes are dropped, so the child does not
        // block on a full pipe. For example, with cap 10 and 8 bytes kept, a 100-byte read keeps 2
        // more.
        const std::size_t room = cap > output.size() ? cap - output.size() : 0;
        output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
    }
}

// Waits for our own child until the deadline; kills and reaps it after that.
void wait_for_child(pid_t pid, Clock::time_point deadline, TimedCommandResult& result)
{
    int status = 0;
    while (true)
    {
        // WNOHANG lets the loop check the deadline between tries; a waitpid error other than EINTR
        // returns with exit_status still -1.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            return;
        if (done == 0 && Clock::now() >= deadline)
        {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
            {}
            result.timed_out = true;
            return;
        }
        if (done == 0)
            ::usleep(static_cast<useconds_t>(
                std::chrono::microseconds(reap_poll_interval).count()));
    }

    // A child that ended on a signal keeps exit_status -1.
    if (WIFEXITED(status))
        result.exit_status = WEXITSTATUS(status);
}

} // namespace

TimedCommandResult run_timed_command(const std::vector<std::string>& argv,
    std::chrono::milliseconds time_limit, std::string *output, std::size_t output_cap)
{
    TimedCommandResult result;
    // An empty argv or an empty program name returns with started false and spawns nothing.
    if (argv.empty() || argv[0].empty())
        return result;
    if (output)
        output->clear();

    int fds[2] = {-1, -1};
    // O_CLOEXEC keeps both pipe ends out of the child, except the copy that dup2 makes its
    // standard output.
    if (output && ::pipe2(fds, O_CLOEXEC) != 0)
        return result;
    // Both ends are owned from here, so every early return closes them; without output both hold
    // -1.
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);

    FileActions actions;
    if (!actions.ok())
        return result;
    ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (output)
    {
        ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
    } else
    {
        ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY,
            0);
    }

    std::vector<char *> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ) != 0)
        return result;
    result.started = true;

    const auto deadline = Clock::now() + time_limit;
    if (output)
    {
        // The parent's copy of the write end is closed before reading; otherwise read() would
        // never see end of file after the child exits.
        write_end.reset();
        collect_output(read_end.get(), deadline, *output, output_cap);
    }
    // If reading stopped at the deadline, no time is left, and a child still running is killed on
    // the first check.
    wait_for_child(pid, deadline, result);
    return result;
}

} // namespace zd_shell
