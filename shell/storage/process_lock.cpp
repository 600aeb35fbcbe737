#include "shell/storage/process_lock.hpp"

#include "shell/storage/settings_paths.hpp"
#include "shell/storage/text.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>
#include <utility>

namespace
{

constexpr std::chrono::milliseconds longest_pause{25};

std::atomic<std::chrono::milliseconds::rep> wait_limit{process_lock_wait_limit.count()};

std::string cannot_lock(const std::string& why)
{
    return "The settings lock cannot be had because " + why + ".";
}

// The folder at `folder`, made if missing and opened to be locked (a link
// to a folder is followed); -1 with `failure` set when it cannot be.
int open_lock_folder(const std::string& folder, std::string& failure)
{
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 && errno == ENOENT)
    {
        std::string why;
        if (!make_private_folder(folder, &why, false))
        {
            const auto reason = why.rfind(": ");
            failure = cannot_lock(quote_text(folder) + " cannot be made" +
                (reason == std::string::npos ? "" : why.substr(reason)));
            return -1;
        }
    }
    // Read-only is enough to lock, and every process of the folder's owner
    // (and root) may open it so.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        const std::string reason = errno_text();
        failure = cannot_lock(quote_text(folder) + " cannot be opened: " + reason);
    }
    return fd;
}

// Whether `folder` still names the folder open at `fd`.
bool still_named(int fd, const std::string& folder)
{
    struct stat locked, named;
    return ::fstat(fd, &locked) == 0 && ::stat(folder.c_str(), &named) == 0 &&
        same_file(locked, named);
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

ProcessLock::ProcessLock(const std::string& folder) : ProcessLock(folder, process_lock_wait())
{}

ProcessLock::ProcessLock(const std::string& folder, std::chrono::milliseconds limit)
{
    if (folder.empty())
    {
        failure_ = cannot_lock("there is no home folder");
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::chrono::milliseconds pause{1};
    while (true)
    {
        UniqueFd fd(open_lock_folder(folder, failure_));
        if (fd.get() < 0)
            return;

        const LockAttempt attempt = try_lock_whole_file(fd.get());
        if (attempt == LockAttempt::failed)
        {
            const std::string reason = errno_text();
            failure_ = cannot_lock("the file system of " + quote_text(folder) +
                " keeps no locks: " + reason);
            return;
        }
        // A folder put in place of the one opened is the one the others
        // lock now.
        if (attempt == LockAttempt::taken && still_named(fd.get(), folder))
        {
            fd_ = std::move(fd);
            return;
        }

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
    if (fd_.get() < 0)
        return;
    unlock_whole_file(fd_.get());
    fd_.reset();
}

std::string settings_edit_lock_folder()
{
    const std::string settings = user_config_file_path("zd-shell");
    return settings.empty() ? settings : std::filesystem::path(settings).parent_path().string();
}

std::string settings_theme_lock_folder()
{
    return settings_home_dir().value_or("");
}

std::string lock_busy_sentence()
{
    return "Another zd-settings is changing the settings; try again once it is done.";
}

LockAttempt try_lock_whole_file(int fd)
{
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        if (errno == EWOULDBLOCK)
            return LockAttempt::busy;
        if (errno != EINTR)
            return LockAttempt::failed;
    }
    return LockAttempt::taken;
}

void unlock_whole_file(int fd)
{
    ::flock(fd, LOCK_UN);
}
