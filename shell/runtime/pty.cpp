#include "shell/runtime/pty.hpp"

#include <fcntl.h>
#include <unistd.h>

#if defined(__FreeBSD__)
#include <libutil.h>
#else
#include <pty.h>
#endif

namespace zd_shell {

pid_t fork_on_pty(int *master, const struct termios *attrs)
{
    // forkpty takes non-const pointers on some systems.
    struct termios copy = *attrs;
    pid_t pid = ::forkpty(master, nullptr, &copy, nullptr);
    if (pid > 0) {
        // Children started later by other threads must not hold the master
        // open, or the helper would never see the terminal hang up.
        int flags = ::fcntl(*master, F_GETFD);
        if (flags >= 0)
            ::fcntl(*master, F_SETFD, flags | FD_CLOEXEC);
    }
    return pid;
}

}  // namespace zd_shell
