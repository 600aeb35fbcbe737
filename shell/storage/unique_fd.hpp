/*
 * A move-only owner of one file descriptor that closes it on destruction or reset. A negative
 * value means it holds nothing; release hands the descriptor out without closing it.
 */
#pragma once

// Owns one file descriptor and closes it when it goes out of scope.

#include <unistd.h>

class UniqueFd
{
  public:
    explicit UniqueFd(int fd = -1) : fd_(fd)
    {}
    ~UniqueFd()
    {
        reset();
    }

    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator =(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release())
    {}
    UniqueFd& operator =(UniqueFd&& other) noexcept
    {
        // Without this check a self-move would close the descriptor and then keep the closed
        // number.
        if (this != &other)
        {
            reset();
            fd_ = other.release();
        }
        return *this;
    }

    int get() const
    {
        return fd_;
    }

    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

    void reset()
    {
        if (fd_ >= 0)
        {
            ::close(fd_);
        }

        fd_ = -1;
    }

  private:
    int fd_;
};
