// Another process holding a settings lock until the test lets it go, and a
// shortened wait for a held lock.
#pragma once

#include "shell/storage/process_lock.hpp"
#include "shell/storage/user_file_edit_lock.hpp"
#include "tests/support/event_deadline.hpp"
#include "tests/support/forked_child.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace zd_test {

// A ProcessLock on a lock file, held by a program of its own
// (zd-test-lock-holder, whose path ZD_LOCK_HOLDER gives), as the user
// `uid`:`gid` when given (this process being root). It waits for the lock as
// long as this process would now. One that cannot lock says why on standard
// error and ends with 2.
//
// Run, not forked: a bare fork copies every lock another thread held at that
// moment (the sanitizers' own too), and its child could wait for ever on one.
class LockHolder {
public:
    explicit LockHolder(const std::string& file) { start(file, {}); }
    LockHolder(const std::string& file, uid_t uid, gid_t gid)
    {
        start(file, {std::to_string(uid), std::to_string(gid)});
    }

    ~LockHolder()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (const int fd : {held_, go_}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // Whether the holder holds the lock now; false as soon as it ended
    // without.
    bool holding()
    {
        const auto deadline = std::chrono::steady_clock::now() + event_deadline;
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            if (byte_within(held_, std::chrono::milliseconds(50)))
                return true;
            if (wait(std::chrono::milliseconds(0)) != not_ended)
                return byte_within(held_, std::chrono::milliseconds(0));
        }
        return false;
    }

    // Lets the lock go; the holder's exit status (128 + the signal that
    // ended it), 0 when it held and let go as asked.
    int let_go()
    {
        if (go_ >= 0) {
            ::close(go_);
            go_ = -1;
        }
        return wait(event_deadline);
    }

private:
    void start(const std::string& file, const std::vector<std::string>& as)
    {
        const char *program = std::getenv("ZD_LOCK_HOLDER");
        if (!program || !*program) {
            ADD_FAILURE() << "ZD_LOCK_HOLDER names no lock holder program";
            return;
        }
        // It holds until told, or until this process ends and its end of
        // the pipe with it: however long a loaded test takes.
        std::vector<std::string> args = {program, file,
            std::to_string(process_lock_wait().count()), std::to_string(lock_held_at_most.count())};
        args.insert(args.end(), as.begin(), as.end());
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);

        // Its ends become its descriptors 3 and 4: above those here, so
        // that dup2 moves each and clears its close-on-exec flag.
        int held[2], go[2];
        if (!pipe_above_4(held)) {
            ADD_FAILURE() << "no pipe for the lock holder: " << std::strerror(errno);
            return;
        }
        if (!pipe_above_4(go)) {
            ADD_FAILURE() << "no pipe for the lock holder: " << std::strerror(errno);
            ::close(held[0]);
            ::close(held[1]);
            return;
        }
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only calls that are safe between fork and exec.
            if (::dup2(held[1], 3) == 3 && ::dup2(go[0], 4) == 4)
                ::execv(argv[0], argv.data());
            static const char failed[] = "the lock holder could not be run\n";
            [[maybe_unused]] const auto written = ::write(2, failed, sizeof failed - 1);
            ::_exit(127);
        }
        if (pid_ < 0)
            ADD_FAILURE() << "the lock holder could not be started: " << std::strerror(errno);
        ::close(held[1]);
        ::close(go[0]);
        held_ = held[0];
        go_ = go[1];
    }

    static bool pipe_above_4(int (&ends)[2])
    {
        int made[2];
        if (::pipe(made) != 0)
            return false;
        ends[0] = ::fcntl(made[0], F_DUPFD_CLOEXEC, 5);
        ends[1] = ::fcntl(made[1], F_DUPFD_CLOEXEC, 5);
        ::close(made[0]);
        ::close(made[1]);
        if (ends[0] >= 0 && ends[1] >= 0)
            return true;
        for (const int fd : ends) {
            if (fd >= 0)
                ::close(fd);
        }
        return false;
    }

    // The exit status once it ended within `timeout`; not_ended while it
    // still runs, or when it never started.
    int wait(std::chrono::milliseconds timeout)
    {
        if (pid_ > 0) {
            const int status = reap_within(pid_, timeout);
            if (pid_ > 0)
                return not_ended;
            status_ = status;
        }
        return status_;
    }

    static constexpr std::chrono::milliseconds lock_held_at_most{std::chrono::hours(1)};
    static constexpr int not_ended = -1;
    pid_t pid_ = -1;
    int status_ = not_ended;
    int held_ = -1;
    int go_ = -1;
};

// The settings edit lock held by another process.
class EditLockHolder : public LockHolder {
public:
    EditLockHolder() : LockHolder(settings_edit_lock_file()) {}
    EditLockHolder(uid_t uid, gid_t gid) : LockHolder(settings_edit_lock_file(), uid, gid) {}
};

// Shortens the wait for a held lock while it lives.
class ShortLockWait {
public:
    explicit ShortLockWait(std::chrono::milliseconds limit) : before_(process_lock_wait())
    {
        set_process_lock_wait(limit);
    }
    ~ShortLockWait() { set_process_lock_wait(before_); }
    ShortLockWait(const ShortLockWait&) = delete;
    ShortLockWait& operator=(const ShortLockWait&) = delete;

private:
    std::chrono::milliseconds before_;
};

}  // namespace zd_test
