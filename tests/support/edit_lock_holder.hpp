// Another process of the test program holding the settings edit lock until
// the test lets it go, and a shortened wait for a held lock.
#pragma once

#include "shell/storage/process_lock.hpp"
#include "shell/storage/user_file_edit_lock.hpp"
#include "tests/support/event_deadline.hpp"
#include "tests/support/forked_child.hpp"

#include <chrono>
#include <functional>

namespace zd_test {

class EditLockHolder {
public:
    // `first` runs in the child before it locks (to change user, say); its
    // false ends the child with status 1. A child that cannot lock ends
    // with 2.
    explicit EditLockHolder(const std::function<bool()>& first = {})
        : holder_([&] {
              if (first && !first())
                  return 1;
              const auto lock = lock_user_file_edits();
              if (!lock.failure().empty())
                  return 2;
              held_.open();
              return go_.wait(event_deadline) ? 0 : 3;
          })
    {
    }

    // Whether the child holds the lock now.
    bool holding() const { return holder_.started() && held_.wait(event_deadline); }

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
