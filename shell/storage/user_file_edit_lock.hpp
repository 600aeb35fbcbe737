#pragma once

// The edit lock of the user's settings files, held across each
// read-change-write (every INI edit through ini_edit_file, the JSON section
// saves, the creation of the user INI files, a FileTransaction): within this
// process a recursive mutex, as a save may make several edits; between
// processes of ours the ProcessLock on settings_edit_lock_folder(), taken by
// the outermost hold and let go with it. So no save of a thread or of
// another of our processes falls between the read and the write of another.
// Where the outermost hold could not have the lock between processes, it
// and every hold within it fail: the caller writes nothing and reports
// failure().

#include <string>

class UserFileEditLock
{
  public:
    // Waits for the lock (between processes, up to process_lock_wait()).
    UserFileEditLock();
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
    void unlock();

  private:
    bool owned_ = false;
    std::string failure_;
};

UserFileEditLock lock_user_file_edits();
