// Holds a settings lock (a ProcessLock on LOCK_FILE) for a test, in a
// process of its own:
//
//     zd-test-lock-holder LOCK_FILE WAIT_MS DEADLINE_MS [UID GID]
//
// Started by exec, never as a bare fork of the test program: a fork copies
// every lock another thread of the test held at that moment (the
// sanitizers' own among them), and a child that needs one waits for ever.
//
// Becomes UID:GID first when given. Takes the lock (waiting WAIT_MS at
// most), writes a byte to descriptor 3 once it holds it, and lets it go when
// descriptor 4 gives a byte or ends. Exit status: 0 let go as asked, 1 could
// not become the user, 2 could not lock, 3 not told to let go within
// DEADLINE_MS, 4 bad arguments; the reason for 1, 2 and 4 on standard error.
#include "shell/storage/process_lock.hpp"

#include <grp.h>
#include <poll.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

constexpr int held_fd = 3;
constexpr int go_fd = 4;

bool number(const char *text, long& value)
{
    char *end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= 0;
}

bool become(uid_t uid, gid_t gid)
{
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
        return false;
#ifdef __linux__
    // A process that changed its user cannot be traced, which the leak
    // check at exit does.
    ::prctl(PR_SET_DUMPABLE, 1);
#endif
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    long wait_ms = 0, deadline_ms = 0, uid = 0, gid = 0;
    if ((argc != 4 && argc != 6) || !number(argv[2], wait_ms) || !number(argv[3], deadline_ms) ||
        (argc == 6 && (!number(argv[4], uid) || !number(argv[5], gid))))
    {
        std::fprintf(stderr, "usage: %s LOCK_FILE WAIT_MS DEADLINE_MS [UID GID]\n", argv[0]);
        return 4;
    }
    if (argc == 6 && !become(static_cast<uid_t>(uid), static_cast<gid_t>(gid)))
    {
        std::fprintf(stderr, "the lock holder: cannot become %ld:%ld: %s\n", uid, gid,
            std::strerror(errno));
        return 1;
    }

    const ProcessLock lock(argv[1], std::chrono::milliseconds(wait_ms));
    if (!lock.failure().empty())
    {
        std::fprintf(stderr, "the lock holder: %s\n", lock.failure().c_str());
        return 2;
    }
    const char byte = 1;
    while (::write(held_fd, &byte, 1) < 0 && errno == EINTR)
    {
    }
    pollfd go{go_fd, POLLIN, 0};
    int ready = 0;
    while ((ready = ::poll(&go, 1, static_cast<int>(deadline_ms))) < 0 && errno == EINTR)
    {
    }
    return ready == 1 ? 0 : 3;
}
