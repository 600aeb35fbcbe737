/*
 * Opens a non-blocking, close-on-exec inotify descriptor, with an fcntl fallback where
 * inotify_init1 flags are missing, and adds watches on it. A negative descriptor makes
 * add_inotify_watch return -1 without a system call.
 */
#include "shell/runtime/inotify_seam.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace zd_shell {

int open_inotify()
{
#if defined(IN_NONBLOCK) && defined(IN_CLOEXEC)
    return inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
#else
    int fd = inotify_init();
    if (fd >= 0) {
        // Non-blocking mode is what lets the config reload handlers read without stalling the GTK
        // main loop.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    return fd;
#endif
}

int add_inotify_watch(int fd, const std::string& path, std::uint32_t mask)
{
    if (fd < 0)
        return -1;
    return inotify_add_watch(fd, path.c_str(), mask);
}

}  // namespace zd_shell
