#pragma once

// An advisory lock on a lock file of ours, so that processes (and threads)
// that lock the same file take turns. Held from construction to release()
// or destruction; not re-entrant. The file is made with mode 0600 (its
// missing folders 0700) and only a regular file of the effective user is
// locked: a link or anything else found there is replaced first. Where no
// such file can be had the lock is not held, and the caller goes on alone.

#include "shell/storage/unique_fd.hpp"

#include <chrono>
#include <string>

// Another process stuck while holding a lock holds us up no longer than this.
inline constexpr std::chrono::milliseconds process_lock_wait_limit{20000};

class ProcessLock
{
  public:
    // Holds nothing.
    ProcessLock() = default;
    // Waits up to `limit` while another holder has the lock, then goes on
    // without it (saying so on standard error).
    explicit ProcessLock(const std::string& path,
        std::chrono::milliseconds limit = process_lock_wait_limit);
    ~ProcessLock();
    ProcessLock(ProcessLock&& other) noexcept;
    ProcessLock& operator =(ProcessLock&& other) noexcept;

    bool held() const
    {
        return fd_.get() >= 0;
    }
    void release();

  private:
    UniqueFd fd_;
};

// The lock file `name` in the zd-shell folder of the configuration home
// ($XDG_CONFIG_HOME, else .config in the home folder), where the settings
// it guards live; empty when there is no home.
std::string settings_lock_path(const std::string& name);

// The platform's whole-file advisory lock, kept by the open file, not by
// the process: two opens of one file exclude each other.
enum class LockAttempt
{
    taken,
    busy,
    // The file system keeps no such locks.
    failed,
};
LockAttempt try_lock_whole_file(int fd);
void unlock_whole_file(int fd);
