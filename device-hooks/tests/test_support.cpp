/*
 * Helpers for hook tests: a temporary folder, a main-loop runner, file writers and a child-process
 * wrapper. ChildProcess spawns through GLib with its stdout and stderr pipes made non-blocking.
 * Watches on the default main context drain those pipes, and a child watch records the exit
 * status. So out(), err() and exited() change only while the loop runs, through run_until, run_for
 * or wait_exit. The destructor ends a child that is still running with SIGTERM, then SIGKILL.
 * signal_unreaped uses waitid so that a pid GLib has already reaped is never signalled.
 */
#include "device-hooks/tests/test_support.hpp"

#include "tests/support/end_with_parent.hpp"
#include "tests/support/temp_folder.hpp"

#include <glibmm/spawn.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zd_test {

TempDir::TempDir()
{
    std::string templ = temp_pattern("zd-hooks-test");
    // mkdtemp rewrites the template in place and creates the folder with mode 0700, so templ then
    // holds the real path.
    if (::mkdtemp(templ.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = templ;
}

TempDir::~TempDir()
{
    // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    auto context = Glib::MainContext::get_default();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A periodic wake-up so that conditions outside the loop (files written
    // by children) are noticed.
    auto tick = Glib::signal_timeout().connect([] { return true; }, 10);
    // The condition is checked first, so a condition that already holds returns at once without
    // blocking.
    bool ok = done();
    while (!ok && std::chrono::steady_clock::now() < deadline) {
        // A blocking iteration waits for the next event; the 10 ms tick bounds how far past the
        // deadline a wait can run.
        context->iteration(true);
        ok = done();
    }
    tick.disconnect();
    return ok;
}

void run_for(std::chrono::milliseconds duration)
{
    // The condition never holds, so the loop runs for the whole duration and the result is always
    // false.
    run_until([] { return false; }, duration);
}

void write_file(const std::string& path, const std::string& text, mode_t mode)
{
    {
        // The inner scope closes and flushes the stream before chmod, and the explicit chmod sets
        // the mode whatever the umask.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) {
            throw std::runtime_error("cannot write " + path);
        }
    }
    if (::chmod(path.c_str(), mode) != 0) {
        throw std::runtime_error("cannot chmod " + path);
    }
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path)
{
    struct stat st;
    // lstat does not follow links, so a dangling link or a self-loop counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

void write_hook(const std::string& path, const std::string& body, mode_t mode)
{
    write_file(path, "#!/bin/sh\n" + body + "\n", mode);
}

std::string wait_for_file_script(const std::string& path)
{
    // 200 checks, 0.05 seconds apart, give the 10-second limit.
    return "i=0; while [ ! -e '" + path + "' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done";
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& cwd,
                           const std::vector<std::string>& extra_env)
{
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        env.emplace_back(*entry);
    }
    // The extra entries come after the inherited ones.
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    // The child ends with the test, also with a test killed outright.
    const pid_t parent = ::getpid();
    // DO_NOT_REAP_CHILD keeps the exit status for the child watch and requires spawn_close_pid
    // later. The setup slot runs in the child before exec and exits with 127 if it cannot tie
    // itself to the parent.
    Glib::spawn_async_with_pipes(cwd, argv, env,
                                 Glib::SpawnFlags::DO_NOT_REAP_CHILD | Glib::SpawnFlags::SEARCH_PATH |
                                     Glib::SpawnFlags::STDIN_FROM_DEV_NULL,
                                 [parent] {
                                     if (!end_with_parent(parent))
                                         ::_exit(127);
                                 },
                                 &pid_, nullptr, &out_fd_, &err_fd_);
    // Non-blocking pipes let read_into drain until EAGAIN without stalling the main loop.
    for (int fd : {out_fd_, err_fd_}) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    const auto cond = Glib::IOCondition::IO_IN | Glib::IOCondition::IO_HUP |
                      Glib::IOCondition::IO_ERR;
    out_watch_ = Glib::signal_io().connect(
        [this](Glib::IOCondition) { return read_into(out_fd_, out_); }, out_fd_, cond);
    err_watch_ = Glib::signal_io().connect(
        [this](Glib::IOCondition) { return read_into(err_fd_, err_); }, err_fd_, cond);
    child_watch_ = Glib::signal_child_watch().connect(
        [this](GPid, int wait_status) {
            exited_ = true;
            // A child ended by SIGTERM (15) reports 128 + 15 = 143.
            status_ = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                             : 128 + WTERMSIG(wait_status);
        },
        pid_);
}

ChildProcess::~ChildProcess()
{
    // Escalation: SIGTERM and up to 5 seconds, then SIGKILL and up to 5 more.
    if (!exited_) {
        terminate();
        wait_exit(std::chrono::seconds(5));
    }
    if (!exited_) {
        signal_unreaped(SIGKILL);
        wait_exit(std::chrono::seconds(5));
    }
    // The watches are disconnected before the descriptors are closed, so no callback runs on a
    // closed fd or a destroyed object.
    out_watch_.disconnect();
    err_watch_.disconnect();
    child_watch_.disconnect();
    for (int fd : {out_fd_, err_fd_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Glib::spawn_close_pid(pid_);
}

bool ChildProcess::read_into(int& fd, std::string& buffer)
{
    char chunk[4096];
    for (;;) {
        // Reads until the pipe is empty. EAGAIN keeps the watch by returning true. End of file or
        // any other error closes the fd, marks it -1 and returns false, which removes the watch.
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            buffer.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            return true;
        }
        ::close(fd);
        fd = -1;
        return false;
    }
}

bool ChildProcess::wait_exit(std::chrono::milliseconds timeout)
{
    // Exit is reported once the output pipes are drained too.
    return run_until([this] { return exited_ && out_fd_ < 0 && err_fd_ < 0; }, timeout) ||
           exited_;
}

void ChildProcess::close_stdout()
{
    // The watch is disconnected first so that read_into never reads the closed descriptor.
    out_watch_.disconnect();
    if (out_fd_ >= 0) {
        ::close(out_fd_);
        out_fd_ = -1;
    }
}

void ChildProcess::terminate()
{
    signal_unreaped(SIGTERM);
}

// GLib reaps the child on its worker thread before the watch callback runs,
// so exited_ can lag behind: signal only while the id is still our zombie or
// live child, never a process that reused it.
void ChildProcess::signal_unreaped(int signo)
{
    if (exited_) {
        return;
    }
    siginfo_t info{};
    // With WNOHANG and WNOWAIT, waitid succeeds without reaping while the child is live or a
    // zombie; a failure means GLib already reaped it.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return;
    }
    ::kill(pid_, signo);
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    // getline drops each newline, so a final newline adds no empty line, while "a\n\nb" gives
    // three lines.
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace zd_test
