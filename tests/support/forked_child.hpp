// A step of a test run in a second process of the test program while the
// test goes on, and a gate that holds a step of one process until another
// opens it. Every fork of a test that does not exec goes through
// ForkedChild, whose child is leak-checked in the sanitizer build.
#pragma once

#include "tests/support/child_leak_check.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace zd_test {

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
    bool wait(std::chrono::milliseconds timeout) const
    {
        pollfd entry{fds_[0], POLLIN, 0};
        int ready = 0;
        while ((ready = ::poll(&entry, 1, static_cast<int>(timeout.count()))) < 0 &&
            errno == EINTR) {
        }
        char byte = 0;
        return ready == 1 && ::read(fds_[0], &byte, 1) == 1;
    }

private:
    int fds_[2];
};

// The status of a child whose step lost memory: LeakSanitizer's report is on
// its standard error.
inline constexpr int child_leaked = 123;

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
            int code = 125;
            try {
                code = body();
            } catch (...) {
            }
            std::fflush(nullptr);
            ::_exit(leaks.step_lost_memory() ? child_leaked : code);
        }
    }

    // A child that runs `body` until the test kills it (the destructor does),
    // as a process cut off at any moment: it never ends by itself, so it has
    // no end at which to check it.
    struct UntilKilled {};
    ForkedChild(UntilKilled, const std::function<void()>& body)
    {
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            try {
                for (;;)
                    body();
            } catch (...) {
            }
            ::_exit(125);
        }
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
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pid_ > 0) {
            int status = 0;
            const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
            if (ended == pid_) {
                ended_with(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return not_ended;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return status_;
    }

    // The exit status once it ended, however long that takes; -1 when it
    // could not be started.
    int wait()
    {
        int status = 0;
        while (pid_ > 0) {
            if (::waitpid(pid_, &status, 0) == pid_)
                ended_with(status);
            else if (errno != EINTR)
                break;
        }
        return status_;
    }

private:
    void ended_with(int status)
    {
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        EXPECT_NE(status_, child_leaked) << "a step run in a child process lost memory";
    }

    static constexpr int not_ended = -1;
    pid_t pid_ = -1;
    int status_ = not_ended;
};

}  // namespace zd_test
