#pragma once

// An advisory lock that processes (and threads) of ours take in turns, on a
// lock file of our own: a regular file, opened for reading and writing (a
// network file system locks no other descriptor), that no process ever
// removes or replaces. No other program locks it, so one that locks the
// folders around it holds nothing of ours. A missing file is made (0600) and
// its missing folders too (0700), by the process that locks it and as its
// own: nothing here changes an owner. zd-settings started as root in another
// user's folders has become that user before it locks (run_as_home_user.hpp).
// Held from construction to release() or destruction; not re-entrant. A lock
// that cannot be had, in time or at all, is not held, and failure() says
// why: the caller writes nothing then.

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
    explicit ProcessLock(const std::string& file);
    ProcessLock(const std::string& file, std::chrono::milliseconds limit);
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

// The lock file of the edits of the user's settings files, in the
// configuration home ($XDG_CONFIG_HOME, else .config in the home folder),
// where they live. Empty when there is no home.
std::string settings_edit_lock_file();
// What a theme apply or undo locks, apart from the edit lock: the lock file
// of the same name beside the desktop interface keys it sets, which dconf
// keeps for the user whatever the configuration home: in the home folder
// itself. The edit lock's own file where that is the same folder, and where
// GSETTINGS_BACKEND is "keyfile" (the keys are then in the configuration
// home, as in the demo run). Empty when there is no home.
std::string settings_theme_lock_file();

// The sentence of a lock not had in time.
std::string lock_busy_sentence();

// The platform's whole-file advisory lock, kept by the open file, not by
// the process: two opens of one file exclude each other.
enum class LockAttempt
{
    taken,
    // Held by another for now, or the call was interrupted: a try that
    // counts against the wait.
    busy,
    // The file system keeps no such locks (errno says why).
    failed,
};
LockAttempt try_lock_whole_file(int fd);
void unlock_whole_file(int fd);

// The call that locks and unlocks a whole file, flock's own unless another is
// handed in (to fail as a given file system fails); returns the one before.
using WholeFileLockCall = int (*)(int fd, int operation);
WholeFileLockCall set_whole_file_lock_call(WholeFileLockCall call);
