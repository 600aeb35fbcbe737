// Runs a step of a test on a small, nearly full file system of its own.
#pragma once

#include "tests/support/read_only_file.hpp"
#include "tests/support/run_as_user.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace zd_test {

// Runs `body` in a child process whose private mount namespace has an empty
// tmpfs of one MiB over `folder`; it ends with the child. The child's status
// as run_in_child gives it, no_private_mounts when it cannot mount (it needs
// root).
inline int run_on_small_disk(const std::string& folder, const std::function<int()>& body)
{
    return run_in_child([&] {
        return ::unshare(CLONE_NEWNS) == 0 &&
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::mount("zd-test", folder.c_str(), "tmpfs", 0, "size=1m,mode=0755") == 0;
    }, no_private_mounts, body);
}

// Fills the file system of `filler`'s folder with the file `filler` until
// only `pages` pages are free; false when that cannot be done.
inline bool fill_leaving_pages(const std::string& filler, long pages)
{
    const std::string folder = filler.substr(0, filler.rfind('/'));
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0)
        return false;
    const long page = ::sysconf(_SC_PAGESIZE);
    const long long fill = static_cast<long long>(st.f_bavail) * st.f_frsize -
        static_cast<long long>(pages) * page;
    if (fill <= 0)
        return true;
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool filled = ::fallocate(fd, 0, 0, fill) == 0;
    ::close(fd);
    return filled;
}

}  // namespace zd_test
