// A step of a test run in a second process of the test program while the
// test goes on, and a gate that holds a step of one process until another
// opens it. Every fork of a test that does not exec goes through
// ForkedChild, whose child is leak-checked in the sanitizer build, a child
// that the test ends at a chosen point too.
#pragma once

#include "tests/support/child_leak_check.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace zd_test {

// Whether a byte came on `fd` within `timeout`; it is read.
inline bool byte_within(int fd, std::chrono::milliseconds timeout)
{
    pollfd entry{fd, POLLIN, 0};
    int ready = 0;
    while ((ready = ::poll(&entry, 1, static_cast<int>(timeout.count()))) < 0 && errno == EINTR) {
    }
    char byte = 0;
    return ready == 1 && ::read(fd, &byte, 1) == 1;
}

// The exit status of child `pid` (128 + the signal that ended it) once it
// ended within `timeout`, `pid` then set to -1; -1 while it still runs, or
// when it is no child of this process (`pid` set to -1 too).
inline int reap_within(pid_t& pid, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid > 0) {
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (ended < 0 && errno != EINTR) {
            pid = -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

// One-way signal between processes made before the fork: one side opens
// it, the other waits for that.
class ProcessGate {
public:
    ProcessGate()
    {
        if (::pipe(fds_) != 0)
            fds_[0] = fds_[1] = -1;
    }
    ~ProcessGate()
    {
        for (const int fd : fds_) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    ProcessGate(const ProcessGate&) = delete;
    ProcessGate& operator=(const ProcessGate&) = delete;

    void open() const
    {
        const char byte = 1;
        while (::write(fds_[1], &byte, 1) < 0 && errno == EINTR) {
        }
    }

    // Whether it was opened within `timeout`.
    bool wait(std::chrono::milliseconds timeout) const { return byte_within(fds_[0], timeout); }

private:
    int fds_[2];
};

// The status of a child whose step lost memory: LeakSanitizer's report is on
// its standard error.
inline constexpr int child_leaked = 123;
// The status of a child the test ended where it stopped.
inline constexpr int child_ended_at_stop = 124;
// The signal with which the test ends a stopped child: it checks its step
// for leaks and exits on the spot, as if killed there.
inline constexpr int child_end_signal = SIGUSR2;

// The leak check of the forked child this process is, if it is one.
inline ChildLeakCheck* forked_child_leak_check = nullptr;

class ForkedChild {
public:
    // Starts `body` in a child process that ends with body's result (125 if
    // it throws). In the sanitizer build a child whose body lost memory ends
    // with child_leaked, and waiting for it fails the running test.
    explicit ForkedChild(const std::function<int()>& body)
    {
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ChildLeakCheck leaks;
            forked_child_leak_check = &leaks;
            int code = 125;
            try {
                code = body();
            } catch (...) {
            }
            std::fflush(nullptr);
            ::_exit(leaks.step_lost_memory() ? child_leaked : code);
        }
    }

    // Called in the child at a chosen point of its step: opens `reached`,
    // then waits for the test's end() and exits right there, without
    // unwinding, after its leak check.
    [[noreturn]] static void stop_here(const ProcessGate& reached)
    {
        sigset_t end;
        sigemptyset(&end);
        sigaddset(&end, child_end_signal);
        ::pthread_sigmask(SIG_BLOCK, &end, nullptr);
        reached.open();
        int got = 0;
        while (::sigwait(&end, &got) != 0) {
        }
        const bool lost = forked_child_leak_check && forked_child_leak_check->step_lost_memory();
        std::fflush(nullptr);
        ::_exit(lost ? child_leaked : child_ended_at_stop);
    }

    // Ends a child that stopped at its point (see stop_here) and returns its
    // status; a child that does not end in time is killed.
    int end(std::chrono::milliseconds timeout)
    {
        if (pid_ > 0)
            ::kill(pid_, child_end_signal);
        const int status = wait(timeout);
        if (status != not_ended)
            return status;
        ::kill(pid_, SIGKILL);
        return wait();
    }
    ~ForkedChild()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    bool started() const { return pid_ > 0 || status_ != not_ended; }

    // The exit status once it ended within `timeout` (128 + the signal that
    // ended it); -1 while it still runs.
    int wait(std::chrono::milliseconds timeout)
    {
        if (pid_ > 0) {
            const int status = reap_within(pid_, timeout);
            if (pid_ > 0)
                return not_ended;
            ended_with(status);
        }
        return status_;
    }

    // The exit status once it ended, however long that takes; -1 when it
    // could not be started.
    int wait()
    {
        int status = 0;
        while (pid_ > 0) {
            if (::waitpid(pid_, &status, 0) == pid_) {
                pid_ = -1;
                ended_with(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
            } else if (errno != EINTR) {
                break;
            }
        }
        return status_;
    }

private:
    void ended_with(int status)
    {
        status_ = status;
        EXPECT_NE(status_, child_leaked) << "a step run in a child process lost memory";
    }

    static constexpr int not_ended = -1;
    pid_t pid_ = -1;
    int status_ = not_ended;
};

}  // namespace zd_test
