// Another process of the test program holding the settings edit lock until
// the test lets it go, and a shortened wait for a held lock.
#pragma once

#include "shell/storage/process_lock.hpp"
#include "shell/storage/user_file_edit_lock.hpp"
#include "tests/support/event_deadline.hpp"
#include "tests/support/forked_child.hpp"

#include <chrono>
#include <cstdio>
#include <functional>

namespace zd_test {

class EditLockHolder {
public:
    // `first` runs in the child before it locks (to change user, say); its
    // false ends the child with status 1. A child that cannot lock says why
    // on standard error and ends with 2.
    //
    // The child takes the lock between processes alone: the lock within a
    // process is the parent's, copied as it was at the fork, held or not by
    // threads the child does not have.
    explicit EditLockHolder(const std::function<bool()>& first = {})
        : holder_([&] {
              if (first && !first())
                  return 1;
              const ProcessLock lock(settings_edit_lock_file());
              if (!lock.failure().empty()) {
                  std::fprintf(stderr, "the edit lock holder: %s\n", lock.failure().c_str());
                  return 2;
              }
              held_.open();
              return go_.wait(event_deadline) ? 0 : 3;
          })
    {
    }

    // Whether the child holds the lock now; false as soon as it ended
    // without.
    bool holding()
    {
        const auto deadline = std::chrono::steady_clock::now() + event_deadline;
        while (holder_.started() && std::chrono::steady_clock::now() < deadline) {
            if (held_.wait(std::chrono::milliseconds(50)))
                return true;
            if (holder_.wait(std::chrono::milliseconds(0)) != -1)
                return held_.wait(std::chrono::milliseconds(0));
        }
        return false;
    }

    // Lets the lock go; the child's exit status, 0 when it held and let go as asked.
    int let_go()
    {
        go_.open();
        return holder_.wait(event_deadline);
    }

private:
    // Made before the child, which uses them.
    ProcessGate held_, go_;
    ForkedChild holder_;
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
