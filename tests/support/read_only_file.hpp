// Runs a step of a test while one file is read-only for everyone, root too.
#pragma once

#include "tests/support/run_as_user.hpp"

#include <sched.h>
#include <sys/mount.h>

#include <functional>
#include <string>

namespace zd_test {

// The child's status when it cannot have a private mount namespace (it
// needs root).
inline constexpr int no_private_mounts = 77;

// Runs `body` in a child process whose private mount namespace binds `file`
// read-only over itself: writing it fails, and so does renaming another
// file over it. The mount ends with the child and never reaches the host.
// The child's status as run_in_child gives it.
inline int run_with_read_only_file(const std::string& file, const std::function<int()>& body)
{
    return run_in_child([&] {
        return ::unshare(CLONE_NEWNS) == 0 &&
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::mount(file.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
            ::mount(nullptr, file.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                nullptr) == 0;
    }, no_private_mounts, body);
}

}  // namespace zd_test
