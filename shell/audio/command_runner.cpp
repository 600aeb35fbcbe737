/*
 * Runs a sound tool as a child process without a shell, collecting its standard output and
 * standard error under one deadline. The candidate file paths, the arguments and the environment
 * are all built before fork, so the child only moves the pipe onto its output streams and tries
 * execve on each candidate. The parent then reads until end of file or the deadline, and reaps the
 * child, killing it if it is still running.
 */
#include "shell/audio/command_runner.hpp"

#include "shell/storage/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zd_audio {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSearchDirs[] = {
    "/sbin/", "/bin/", "/usr/sbin/", "/usr/bin/", "/usr/local/sbin/", "/usr/local/bin/",
};
constexpr const char* kPathPrefix = "/sbin:/bin:/usr/sbin:/usr/bin:/usr/local/sbin:/usr/local/bin";

// The fixed directories come first, then the inherited PATH when it is set and not empty:
// PATH=/opt/bin gives the prefix followed by ":/opt/bin".
std::string child_path()
{
    std::string path = kPathPrefix;
    const char* inherited = std::getenv("PATH");
    if (inherited && *inherited)
        path.append(":").append(inherited);
    return path;
}

// The files the child tries in turn, as execvp would search the child's PATH;
// worked out before the fork so the child only calls execve.
std::vector<std::string> exec_candidates(const std::string& program, const std::string& path)
{
    // A name with a slash is tried as it is; otherwise each PATH element gives one file, with an
    // empty element meaning the current directory: "/bin::/usr/bin" with "pactl" gives /bin/pactl,
    // ./pactl and /usr/bin/pactl.
    if (program.find('/') != std::string::npos)
        return {program};
    std::vector<std::string> candidates;
    std::string::size_type start = 0;
    for (;;) {
        const auto end = path.find(':', start);
        std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        candidates.push_back((dir.empty() ? std::string(".") : dir) + "/" + program);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return candidates;
}

// These are the variables the child gets set anew, so they are dropped from the copy and none
// appears twice.
bool replaced_in_child(const char* entry)
{
    for (const char* name : {"PATH=", "LC_ALL=", "LANG="}) {
        if (std::strncmp(entry, name, std::strlen(name)) == 0)
            return true;
    }
    return false;
}

// The tools answer in the C locale: their words ("Mute: yes") and numbers are
// parsed, and a translated answer would be misread.
std::vector<std::string> child_environment(const std::string& path)
{
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (!replaced_in_child(*entry))
            env.emplace_back(*entry);
    }
    env.push_back("PATH=" + path);
    env.push_back("LC_ALL=C");
    env.push_back("LANG=C");
    return env;
}

// Each pointer points into a string of `texts`, which must outlive the vector and stay unchanged;
// the trailing null ends the array as execve needs.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (std::string& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Both ends close-on-exec and above 2, so the child's dup2 onto 1 and 2
// cannot overwrite one end when the caller runs with a standard stream closed.
bool make_pipe(int& read_fd, int& write_fd)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    // The original descriptors close on return in every case; only the duplicates at 3 or above
    // are handed out.
    const UniqueFd raw_read(fds[0]);
    const UniqueFd raw_write(fds[1]);
    UniqueFd r(::fcntl(fds[0], F_DUPFD_CLOEXEC, 3));
    UniqueFd w(::fcntl(fds[1], F_DUPFD_CLOEXEC, 3));
    if (r.get() < 0 || w.get() < 0)
        return false;
    read_fd = r.release();
    write_fd = w.release();
    return true;
}

[[noreturn]] void exec_child(int write_fd, const std::vector<char*>& candidates, char* const* argv,
                             char* const* envp)
{
    // Only async-signal-safe calls from here on.
    if (::dup2(write_fd, STDOUT_FILENO) < 0 || ::dup2(write_fd, STDERR_FILENO) < 0)
        ::_exit(127);
    ::close(write_fd);
    // An execve that returns has failed, so the next file is tried; the null that ends the array
    // is skipped.
    for (char* candidate : candidates) {
        if (candidate)
            ::execve(candidate, argv, envp);
    }
    ::_exit(127);
}

// The time left is rounded up and clamped to 0..60000 to fit poll's int timeout: 1.2 ms left gives
// 2, and a passed deadline gives 0.
int remaining_ms(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 60000));
}

// Appends the child's output until it closes the pipe or the deadline passes.
// False when the deadline passed first.
bool read_until(int fd, Clock::time_point deadline, std::string& output)
{
    char buffer[4096];
    for (;;) {
        const int wait = remaining_ms(deadline);
        if (wait == 0)
            return false;
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, wait);
        // A poll error other than an interruption ends reading like a closed pipe; interruptions
        // and timeouts loop back to the deadline check.
        if (ready < 0 && errno != EINTR)
            return true;
        if (ready <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return true;
        output.append(buffer, static_cast<std::size_t>(n));
    }
}

// Reaps the child; a child still running at the deadline is killed first.
// False when waiting fails.
bool reap(pid_t pid, Clock::time_point deadline, int& status)
{
    // Sleeps 1, 2, 4, 8, 16, then 20 ms between non-blocking waits, with each sleep cut short at
    // the deadline.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
        if (Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - Clock::now()));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid)
            return true;
        if (errno != EINTR)
            return false;
    }
}

}  // namespace

std::string resolve_executable(const std::string& name)
{
    if (name.empty() || name.find('/') != std::string::npos)
        return name;
    for (const char* dir : kSearchDirs) {
        std::string candidate = std::string(dir) + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return name;
}

bool default_run_command(const std::vector<std::string>& argv, std::string& output,
                         int& exit_status)
{
    return default_run_command(argv, output, exit_status, kCommandTimeLimit);
}

bool default_run_command(const std::vector<std::string>& argv, std::string& output,
                         int& exit_status, std::chrono::milliseconds time_limit)
{
    output.clear();
    exit_status = -1;
    if (argv.empty())
        return false;

    // The copy's program name is resolved first, so exec_candidates gets a path with a slash
    // whenever a fixed directory held the tool.
    std::vector<std::string> args = argv;
    args[0] = resolve_executable(args[0]);
    const std::string path = child_path();
    std::vector<std::string> candidates = exec_candidates(args[0], path);
    std::vector<std::string> env = child_environment(path);
    const std::vector<char*> candidate_ptrs = pointers(candidates);
    const std::vector<char*> arg_ptrs = pointers(args);
    const std::vector<char*> env_ptrs = pointers(env);

    int read_fd = -1;
    int write_fd = -1;
    if (!make_pipe(read_fd, write_fd))
        return false;
    UniqueFd read_end(read_fd);
    UniqueFd write_end(write_fd);

    const auto deadline = Clock::now() + time_limit;
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0)
        exec_child(write_end.get(), candidate_ptrs, arg_ptrs.data(), env_ptrs.data());

    // The parent's copy of the write end must close, or the pipe would not reach end of file when
    // the child exits and reading would last until the deadline.
    write_end.reset();
    // Its timeout result goes unused, because reap then kills the child if it is still running
    // past the deadline.
    read_until(read_end.get(), deadline, output);
    read_end.reset();

    int status = 0;
    if (!reap(pid, deadline, status))
        return false;
    if (WIFEXITED(status))
        exit_status = WEXITSTATUS(status);
    return true;
}

}  // namespace zd_audio
