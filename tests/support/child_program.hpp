// A program under test run as a direct child, its standard output and error
// kept in files. Only this object reaps the child, so signalling it can never
// reach a process that reused the id.
#pragma once

#include "tests/support/end_with_parent.hpp"
#include "tests/support/exec_args.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zd_test {

// For a child between fork and exec: the signal actions and mask a program
// started from a terminal has, whatever this test process inherited (under
// nohup hang-ups are ignored, and a shell cannot trap a signal ignored on
// entry).
inline void reset_signals_for_terminal_job()
{
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
        signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

class ChildProgram {
public:
    // Output goes to `out_path` and `err_path` (created or truncated).
    ChildProgram(std::string out_path, std::string err_path)
        : out_path_(std::move(out_path)), err_path_(std::move(err_path))
    {
    }
    ~ChildProgram() { stop(); }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // argv[0] is the program's path; `env` is the whole environment. With
    // `own_group` the child leads a process group of its own, as a job a
    // terminal runs does, and signal_group() reaches it and what it started.
    // The child ends with the thread that starts it (see end_with_parent).
    bool start(std::vector<std::string> argv_s, std::vector<std::string> env_s,
        bool own_group = false)
    {
        std::vector<char*> argv = exec_array(argv_s);
        std::vector<char*> envp = exec_array(env_s);
        const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || err < 0) {
            if (out >= 0)
                close(out);
            if (err >= 0)
                close(err);
            return false;
        }
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            if (own_group) {
                setpgid(0, 0);
                reset_signals_for_terminal_job();
            }
            // A job of its own hears of the test's end as of a closed
            // terminal, and ends what it started.
            if (!end_with_parent(parent, own_group ? SIGHUP : SIGKILL))
                _exit(127);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(out);
        close(err);
        // Set on both sides, so the group exists whichever runs first.
        if (pid_ > 0 && own_group)
            setpgid(pid_, pid_);
        own_group_ = pid_ > 0 && own_group;
        return pid_ > 0;
    }

    // Signals the child's own process group (see start()).
    bool signal_group(int signal) const
    {
        return own_group_ && pid_ > 0 && kill(-pid_, signal) == 0;
    }

    // Signals the child alone.
    bool signal(int signal) const { return pid_ > 0 && kill(pid_, signal) == 0; }

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The exit status, -1 after a signal, -2 when still running at the deadline.
    int wait_exit(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pid_ > 0) {
            int status = 0;
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return -2;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    // SIGTERM, then SIGKILL after five seconds.
    void stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        if (wait_exit(std::chrono::seconds(5)) == -2) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    std::string out() const { return read(out_path_); }
    std::string err() const { return read(err_path_); }

private:
    static std::string read(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string out_path_;
    std::string err_path_;
    pid_t pid_ = -1;
    bool own_group_ = false;
};

}  // namespace zd_test
