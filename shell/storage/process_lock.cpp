#include "shell/storage/process_lock.hpp"

#include "shell/storage/settings_paths.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace
{

constexpr int open_attempts = 3;
constexpr std::chrono::milliseconds longest_pause{25};

bool is_usable(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// Takes away what stands at `path` in place of our lock file, while it is
// still the entry `seen` (a folder stays).
void remove_unusable(const std::string& path, const struct stat& seen)
{
    struct stat now;
    if (::lstat(path.c_str(), &now) == 0 && same_file(now, seen) && !S_ISDIR(now.st_mode))
        ::unlink(path.c_str());
}

// The lock file at `path`, opened and made if need be; -1 when none can be had.
int open_lock_file(const std::string& path)
{
    const std::string folder = fs::path(path).parent_path().string();
    if (!folder.empty() && !make_private_folder(folder, nullptr, false))
        return -1;

    for (int attempt = 0; attempt < open_attempts; ++attempt)
    {
        // Read-only is enough to lock; O_NONBLOCK keeps a FIFO from stalling
        // the open.
        UniqueFd fd(::open(path.c_str(),
            O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
        struct stat st;
        if (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && is_usable(st))
            return fd.release();
        if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            return -1;
        remove_unusable(path, st);
    }
    return -1;
}

} // namespace

ProcessLock::ProcessLock(const std::string& path, std::chrono::milliseconds limit)
{
    if (path.empty())
        return;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::chrono::milliseconds pause{1};
    while (true)
    {
        UniqueFd fd(open_lock_file(path));
        if (fd.get() < 0)
            return;

        const LockAttempt attempt = try_lock_whole_file(fd.get());
        if (attempt == LockAttempt::failed)
            return;
        if (attempt == LockAttempt::taken)
        {
            // A lock file replaced after it was opened locks nothing: lock
            // the one that is there now.
            struct stat locked, named;
            if (::fstat(fd.get(), &locked) == 0 && ::lstat(path.c_str(), &named) == 0 &&
                same_file(locked, named))
            {
                fd_ = std::move(fd);
                return;
            }
        }

        fd.reset();
        if (std::chrono::steady_clock::now() >= deadline)
        {
            std::cerr << "zd-shell: another process has held " << path << " for "
                      << limit.count() / 1000 << " s; going on without it" << std::endl;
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

ProcessLock::ProcessLock(ProcessLock&& other) noexcept : fd_(std::move(other.fd_))
{}

ProcessLock& ProcessLock::operator =(ProcessLock&& other) noexcept
{
    if (this != &other)
    {
        release();
        fd_ = std::move(other.fd_);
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

std::string settings_lock_path(const std::string& name)
{
    return user_config_file_path("zd-shell/" + name);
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
