#pragma once

// An advisory lock that processes (and threads) of ours take in turns, on a
// folder: every process of the user, root's included, can open it, so no
// lock file of one user's making keeps another out, and nothing is ever
// removed or replaced to take it. A missing folder is made (0700). Held from
// construction to release() or destruction; not re-entrant. A lock that
// cannot be had, in time or at all, is not held, and failure() says why:
// the caller writes nothing then.

#include "shell/storage/unique_fd.hpp"

#include <chrono>
#include <string>

// Another process holding a lock holds us up no longer than this.
inline constexpr std::chrono::milliseconds process_lock_wait_limit{20000};

// The wait of every ProcessLock made without a limit of its own:
// process_lock_wait_limit unless set otherwise (tests shorten it).
std::chrono::milliseconds process_lock_wait();
void set_process_lock_wait(std::chrono::milliseconds limit);

class ProcessLock
{
  public:
    // Holds nothing.
    ProcessLock() = default;
    // Waits up to process_lock_wait() while another holder has the lock.
    explicit ProcessLock(const std::string& folder);
    ProcessLock(const std::string& folder, std::chrono::milliseconds limit);
    ~ProcessLock();
    ProcessLock(ProcessLock&& other) noexcept;
    ProcessLock& operator =(ProcessLock&& other) noexcept;

    bool held() const
    {
        return fd_.get() >= 0;
    }
    // The sentence that says why the lock is not held; "" once it was had
    // (or when none was asked for).
    const std::string& failure() const
    {
        return failure_;
    }
    // Not held only because another holder kept it past the wait.
    bool busy() const
    {
        return busy_;
    }
    void release();

  private:
    UniqueFd fd_;
    bool busy_ = false;
    std::string failure_;
};

// What the edits of the user's settings files lock: the configuration home
// ($XDG_CONFIG_HOME, else .config in the home folder), where they live.
// Empty when there is no home.
std::string settings_edit_lock_folder();
// What a theme apply or undo locks, apart from the edit lock: the home
// folder itself. Empty when there is no home.
std::string settings_theme_lock_folder();

// The sentence of a lock not had in time.
std::string lock_busy_sentence();

// The platform's whole-file advisory lock, kept by the open file, not by
// the process: two opens of one file exclude each other.
enum class LockAttempt
{
    taken,
    busy,
    // The file system keeps no such locks (errno says why).
    failed,
};
LockAttempt try_lock_whole_file(int fd);
void unlock_whole_file(int fd);
