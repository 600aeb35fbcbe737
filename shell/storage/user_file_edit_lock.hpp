#pragma once

// The edit lock of the user's settings files, held across each
// read-change-write (every INI edit through ini_edit_file, the JSON section
// saves, the creation of the user INI files, a FileTransaction): within this
// process a recursive mutex, as a save may make several edits; between
// processes of ours the ProcessLock on "edit.lock" beside the settings,
// taken by the outermost hold and let go with it. So no save of a thread or
// of another of our processes falls between the read and the write of
// another.

class UserFileEditLock
{
  public:
    // Waits for the lock.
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
    void unlock();

  private:
    bool owned_ = false;
};

UserFileEditLock lock_user_file_edits();
