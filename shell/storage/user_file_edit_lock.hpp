#pragma once

// The edit lock of the user's settings files, held across each
// read-change-write (every INI edit through ini_edit_file, the JSON section
// saves, the creation of the user INI files, a FileTransaction): within this
// process a recursive mutex, as a save may make several edits; between
// processes of ours the ProcessLock on settings_edit_lock_file(), taken by
// the outermost hold and let go with it. So no save of a thread or of
// another of our processes falls between the read and the write of another.
// Where the outermost hold could not have the lock between processes, it
// and every hold within it fail: the caller writes nothing and reports
// failure(). Both halves share one deadline: a thread of this process that
// holds the lock past it fails the wait as another process would.

#include <chrono>
#include <string>

class UserFileEditLock
{
  public:
    // Waits for the lock up to process_lock_wait(), in this process and
    // between processes together.
    UserFileEditLock();
    // Waits no longer than `limit` (zero: one try; a window's thread polls
    // with it rather than block).
    explicit UserFileEditLock(std::chrono::milliseconds limit);
    ~UserFileEditLock();
    UserFileEditLock(UserFileEditLock&& other) noexcept;
    UserFileEditLock(const UserFileEditLock&) = delete;
    UserFileEditLock& operator =(const UserFileEditLock&) = delete;
    UserFileEditLock& operator =(UserFileEditLock&&) = delete;

    bool owns_lock() const
    {
        return owned_;
    }
    // Why the settings may not be written under this hold; "" when they may.
    const std::string& failure() const
    {
        return failure_;
    }
    // The lock was not had because another holder kept it past the wait;
    // trying again later may work.
    bool busy() const
    {
        return busy_;
    }
    void unlock();

  private:
    bool owned_ = false;
    bool busy_ = false;
    std::string failure_;
};

UserFileEditLock lock_user_file_edits();
