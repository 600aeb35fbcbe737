// Runs a step of a test in a child process, as another user or otherwise
// set apart.
#pragma once

#include "tests/support/forked_child.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace zd_test {

// Runs `body` in a child process once `enter` has prepared it; the child's
// exit status is body's result, or `enter_failed` when `enter` returned
// false; 128 + the signal when a signal ended it, -1 when it could not be
// started. In the sanitizer build, a child that lost memory exits with
// child_leaked and fails the running test.
inline int run_in_child(const std::function<bool()>& enter, int enter_failed,
    const std::function<int()>& body)
{
    ForkedChild child([&] { return enter() ? body() : enter_failed; });
    return child.wait();
}

// Runs `body` in a child process as `uid`/`gid` with no supplementary groups
// (root drops its privileges for real; a non-root runner stays who it is).
// The child's exit status is body's result: 0 for success; 128 + the signal
// when a signal ended it, -1 when it could not be started.
inline int run_as_user(uid_t uid, gid_t gid, const std::function<int()>& body)
{
    return run_in_child([&] {
        return ::geteuid() != 0 ||
            (::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0);
    }, 120, body);
}

// The same with the supplementary groups `groups`; a runner that is not
// root cannot change them and fails to start the step (status 120).
inline int run_as_user_in_groups(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
    const std::function<int()>& body)
{
    return run_in_child([&] {
        return ::geteuid() == 0 && ::setgroups(groups.size(), groups.data()) == 0 &&
            ::setgid(gid) == 0 && ::setuid(uid) == 0;
    }, 120, body);
}

// Switches the real user id to one without a password entry for the scope
// (the effective one stays root), so that no home folder can be found.
class UnlistedRealUser {
public:
    UnlistedRealUser() : ok_(::getuid() == 0 && ::setresuid(4000321, 0, 0) == 0) {}
    ~UnlistedRealUser()
    {
        if (ok_ && ::setresuid(0, 0, 0) != 0)
            std::abort();
    }
    bool ok() const { return ok_; }

private:
    bool ok_;
};

// A user id that has no password entry on this machine.
inline uid_t unknown_uid()
{
    uid_t uid = 54321;
    while (::getpwuid(uid))
        ++uid;
    return uid;
}

}  // namespace zd_test
