#pragma once

// Before a settings file is edited in place: a file that exists but cannot
// be read must not be replaced by the new keys alone, and what is no regular
// file (a FIFO, folder, socket or device) is left alone without being opened.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace zd_shell {

// True when nothing is at `path`, or a regular file there opens for reading.
inline bool file_missing_or_readable(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR;
    if (!S_ISREG(st.st_mode))
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace zd_shell
