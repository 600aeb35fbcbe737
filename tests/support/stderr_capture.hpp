// Standard error set aside in a file without a name: nothing is left to
// remove, also in a child whose file calls are made to fail or that ends
// without unwinding.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace zd_test {

// A new read-write file in memory with no path, or -1.
inline int anonymous_file(const char *name)
{
#ifdef __linux__
    return ::memfd_create(name, MFD_CLOEXEC);
#else
    (void)name;
    return ::shm_open(SHM_ANON, O_RDWR | O_CLOEXEC, 0600);
#endif
}

// Captures what the process writes to standard error (or, given
// STDOUT_FILENO, standard output) from construction to text(). A capture
// that could not start, or could not go on, fails the test that made it
// (its text would say nothing was written), and leaves the stream as it is.
class StderrCapture {
public:
    explicit StderrCapture(int fd = STDERR_FILENO)
        : fd_(fd), stream_(fd == STDOUT_FILENO ? stdout : stderr)
    {
        std::fflush(stream_);
        file_ = anonymous_file("zd-capture");
        saved_ = ::dup(fd_);
        if (file_ < 0 || saved_ < 0 || ::dup2(file_, fd_) < 0)
            fail("could not start");
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // What was written, once; standard error goes back where it was.
    std::string text()
    {
        std::string out = take();
        restore();
        return out;
    }

    // What was written since the start or the last take(); the capture goes
    // on.
    std::string take()
    {
        std::fflush(stream_);
        std::string out;
        if (file_ < 0 || saved_ < 0)
            return out;  // ended by text(), or failed and said so
        if (::lseek(file_, 0, SEEK_SET) != 0) {
            fail("could not be read");
            return out;
        }
        char buf[4096];
        ssize_t n = 0;
        while ((n = ::read(file_, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
            if (n > 0)
                out.append(buf, static_cast<std::size_t>(n));
        }
        if (n < 0)
            fail("could not be read");
        else if (::ftruncate(file_, 0) != 0 || ::lseek(file_, 0, SEEK_SET) != 0)
            fail("could not go on");
        return out;
    }

private:
    void fail(const char *what)
    {
        const int error = errno;
        restore();
        ADD_FAILURE() << "the capture of " << (fd_ == STDOUT_FILENO ? "standard output" : "standard error")
                      << " " << what << ": " << std::strerror(error);
    }

    void restore()
    {
        if (saved_ >= 0) {
            std::fflush(stream_);
            ::dup2(saved_, fd_);
            ::close(saved_);
        }
        if (file_ >= 0)
            ::close(file_);
        saved_ = file_ = -1;
    }

    int fd_;
    std::FILE *stream_;
    int file_ = -1;
    int saved_ = -1;
};

}  // namespace zd_test
