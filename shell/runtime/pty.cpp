#include "shell/runtime/pty.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#if defined(__FreeBSD__)
#include <libutil.h>
#else
#include <pty.h>
#endif

namespace zd_shell {

namespace {

// One above the highest signal number.
#if defined(_SIG_MAXSIG)
constexpr int signal_limit = _SIG_MAXSIG + 1;
#elif defined(NSIG)
constexpr int signal_limit = NSIG;
#else
constexpr int signal_limit = 65;
#endif

// Every signal at its default and none blocked, as a terminal starts its
// shell: what the parent ignores (nohup's SIGHUP) would stay ignored across
// exec, and a helper would not end when its terminal hangs up. Async-signal
// safe: it runs in the child of a threaded parent.
void reset_signals()
{
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (int sig = 1; sig < signal_limit; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            ::sigaction(sig, &standard, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

pid_t fork_on_pty(int *master, const struct termios *attrs)
{
    // forkpty takes non-const pointers on some systems.
    struct termios copy = *attrs;
    pid_t pid = ::forkpty(master, nullptr, &copy, nullptr);
    if (pid == 0)
        reset_signals();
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
