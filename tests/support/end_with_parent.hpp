// Helpers a test starts (a compositor, a bus, a sound server) end with the
// test however it ends: a test killed at its time limit runs no destructor,
// and a helper in a session or process group of its own escapes the signal
// that killed the test.
#pragma once

#include <signal.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#elif defined(__FreeBSD__)
#include <sys/procctl.h>
#include <sys/wait.h>
#endif

namespace zd_test {

// For a child between fork and exec: has the kernel send it `signal` when
// its parent, process `parent`, ends (on Linux, when the thread that forked
// it ends: fork on a thread that lives as long as the child). Call it after
// any change of user or group, which drops the request; it holds across an
// exec of a program that is not set-user-ID. Async-signal-safe. False when
// the request failed or the parent has already ended: the child should then
// exit.
inline bool end_with_parent(pid_t parent, int signal = SIGKILL)
{
#if defined(__linux__)
    if (prctl(PR_SET_PDEATHSIG, signal) != 0)
        return false;
#elif defined(__FreeBSD__)
    if (procctl(P_PID, 0, PROC_PDEATHSIG_CTL, &signal) != 0)
        return false;
#else
#error "no parent-death signal on this system"
#endif
    return getppid() == parent;
}

}  // namespace zd_test
