/*
 * Takes an exclusive advisory lock on a lock file shared with other processes. It opens the file,
 * making it and its folders if needed, tries a non-blocking lock, and checks that the path still
 * names the file that was locked. On failure it retries with growing pauses until a deadline. The
 * wait limit and the lock call are process-wide atomics that tests may change. The lock file paths
 * come from the configuration home or the settings home.
 */
#include "shell/storage/process_lock.hpp"

#include "shell/storage/path_walk.hpp"
#include "shell/storage/settings_paths.hpp"
#include "shell/storage/text.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace
{

// Pauses run 1, 2, 4, 8, 16 ms, and 25 ms every time after that.
constexpr std::chrono::milliseconds longest_pause{25};
constexpr const char *lock_file_name = ".zd-settings.lock";

// Atomic, so a limit set on one thread is read correctly by locks built on another.
std::atomic<std::chrono::milliseconds::rep> wait_limit{process_lock_wait_limit.count()};
std::atomic<WholeFileLockCall> lock_call{::flock};

std::string cannot_lock(const std::string& why)
{
    return "The settings lock cannot be had because " + why + ".";
}

// The lock file at `file`, made if missing and opened to be locked, in its
// folder walked and made (0700) as the writer walks it; -1 with `failure`
// set when it cannot be.
int open_lock_file(const std::string& file, std::string& failure)
{
    // No link is followed, and a FIFO in its place holds no open up.
    constexpr int flags = O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    const fs::path at(file);
    const std::string folder = at.parent_path().string();
    const std::string name = at.filename().string();
    std::string why;
    // The folder is first opened without making anything, and a bare file name means the working
    // folder. Only ENOENT leads to a second walk that makes the missing levels.
    UniqueFd folder_fd = open_write_folder(folder.empty() ? "." : folder, std::nullopt, &why);
    if (folder_fd.get() < 0 && errno == ENOENT)
    {
        folder_fd = open_write_folder(folder, 0700, &why);
        if (folder_fd.get() < 0)
        {
            failure = cannot_lock(quote_text(folder) + " cannot be made: " + why);
            return -1;
        }
    }
    if (folder_fd.get() < 0)
    {
        failure = cannot_lock(quote_text(file) + " cannot be opened: " + why);
        return -1;
    }
    // O_EXCL failing with EEXIST means another process made the file in between, so the loop opens
    // theirs. Three losses in a row give up.
    for (int tries = 0; tries < 3; ++tries)
    {
        UniqueFd fd(::openat(folder_fd.get(), name.c_str(), flags));
        if (fd.get() < 0 && errno == ENOENT)
        {
            fd = UniqueFd(::openat(folder_fd.get(), name.c_str(), flags | O_CREAT | O_EXCL, 0600));
            if (fd.get() < 0 && errno == EEXIST)
                continue;
            if (fd.get() < 0)
            {
                const std::string reason = errno_text();
                failure = cannot_lock(quote_text(file) + " cannot be made: " + reason);
                return -1;
            }
        }
        if (fd.get() < 0)
        {
            const std::string reason = errno_text();
            failure = cannot_lock(quote_text(file) + " cannot be opened: " + reason);
            return -1;
        }
        struct stat st;
        // O_NONBLOCK lets a FIFO at the name open without hanging, and this check then rejects it.
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        {
            failure = cannot_lock(quote_text(file) + " is not a regular file");
            return -1;
        }
        return fd.release();
    }
    failure = cannot_lock(quote_text(file) + " keeps being removed");
    return -1;
}

// Whether `file` still names the file open at `fd` (one put in its place is
// the one the others lock now).
bool still_named(int fd, const std::string& file)
{
    // stat goes by path, so a file renamed over the locked one shows as a different file, and that
    // lock guards nothing.
    struct stat locked, named;
    return ::fstat(fd, &locked) == 0 && ::stat(file.c_str(), &named) == 0 &&
        same_file(locked, named);
}

std::string lock_file_in(const std::string& folder)
{
    // An empty folder gives an empty path, which ProcessLock reports as no home folder.
    return folder.empty() ? folder : (fs::path(folder) / lock_file_name).string();
}

} // namespace

std::chrono::milliseconds process_lock_wait()
{
    return std::chrono::milliseconds(wait_limit.load());
}

void set_process_lock_wait(std::chrono::milliseconds limit)
{
    wait_limit.store(limit.count());
}

ProcessLock::ProcessLock(const std::string& file) : ProcessLock(file, process_lock_wait())
{}

ProcessLock::ProcessLock(const std::string& file, std::chrono::milliseconds limit)
{
    if (file.empty())
    {
        failure_ = cannot_lock("there is no home folder");
        return;
    }
    // steady_clock, so a change of the wall clock neither shortens nor stretches the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::chrono::milliseconds pause{1};
    while (true)
    {
        UniqueFd fd(open_lock_file(file, failure_));
        if (fd.get() < 0)
            return;

        const LockAttempt attempt = try_lock_whole_file(fd.get());
        // A file system without locks will not gain them by retrying, so this fails at once.
        if (attempt == LockAttempt::failed)
        {
            const std::string reason = errno_text();
            failure_ = cannot_lock("the file system of " + quote_text(file) +
                " keeps no locks: " + reason);
            return;
        }
        if (attempt == LockAttempt::taken && still_named(fd.get(), file))
        {
            fd_ = std::move(fd);
            return;
        }

        // Closing the descriptor gives up a lock taken on a file that is no longer named. Such a
        // lock costs a pause like a busy one.
        fd.reset();
        if (std::chrono::steady_clock::now() >= deadline)
        {
            failure_ = lock_busy_sentence();
            busy_ = true;
            return;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, longest_pause);
    }
}

ProcessLock::~ProcessLock()
{
    release();
}

ProcessLock::ProcessLock(ProcessLock&& other) noexcept
    : fd_(std::move(other.fd_)), busy_(other.busy_), failure_(std::move(other.failure_))
{}

ProcessLock& ProcessLock::operator =(ProcessLock&& other) noexcept
{
    // Releases its own lock first, so taking over another's never leaks the one held.
    if (this != &other)
    {
        release();
        fd_ = std::move(other.fd_);
        busy_ = other.busy_;
        failure_ = std::move(other.failure_);
    }
    return *this;
}

void ProcessLock::release()
{
    // Does nothing once released, so a release() before destruction is harmless.
    if (fd_.get() < 0)
        return;
    unlock_whole_file(fd_.get());
    fd_.reset();
}

std::string settings_edit_lock_file()
{
    // The lock file sits beside the settings file. An empty path, when there is no home, passes
    // through as empty.
    const std::string settings = user_config_file_path("zd-shell");
    return settings.empty() ? settings :
        lock_file_in(fs::path(settings).parent_path().string());
}

std::string settings_theme_lock_file()
{
    // GSettings' keyfile backend keeps the interface keys in the
    // configuration home, where the edit lock already guards them.
    const char *backend = std::getenv("GSETTINGS_BACKEND");
    if (backend && std::string(backend) == "keyfile")
        return settings_edit_lock_file();
    // With no settings home, the path is "", and locking it fails with "no home folder".
    return lock_file_in(settings_home_dir().value_or(""));
}

std::string lock_busy_sentence()
{
    return "Another zd-settings is changing the settings; try again once it is done.";
}

LockAttempt try_lock_whole_file(int fd)
{
    if (lock_call.load()(fd, LOCK_EX | LOCK_NB) == 0)
        return LockAttempt::taken;
    // EINTR counts as busy, so an interrupted try is retried until the deadline. Any other errno
    // is a failure.
    return errno == EWOULDBLOCK || errno == EINTR ? LockAttempt::busy : LockAttempt::failed;
}

void unlock_whole_file(int fd)
{
    lock_call.load()(fd, LOCK_UN);
}

WholeFileLockCall set_whole_file_lock_call(WholeFileLockCall call)
{
    // A null call puts flock back. The call it replaces is returned so that a test can restore it.
    return lock_call.exchange(call ? call : ::flock);
}
