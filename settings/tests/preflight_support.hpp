#pragma once

// A stand-in for a running desktop in the preflight tests: a private runtime
// folder (exported as XDG_RUNTIME_DIR) holding a real listening Unix socket.

#include "shell/storage/tests/storage_test_support.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace settings_test
{
using storage_test::ScopedEnv;
using storage_test::TempDir;
using storage_test::write_text;

class FakeDesktop
{
  public:
    FakeDesktop()
    {
        socket_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const std::string path = socket_path();
        if (socket_fd_ < 0 || path.size() >= sizeof(address.sun_path))
            throw std::runtime_error("cannot make a socket for " + path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (::bind(socket_fd_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
            ::listen(socket_fd_, 1) != 0)
            throw std::runtime_error("cannot listen on " + path);
    }

    ~FakeDesktop()
    {
        if (socket_fd_ >= 0)
            ::close(socket_fd_);
    }

    FakeDesktop(const FakeDesktop&) = delete;
    FakeDesktop& operator =(const FakeDesktop&) = delete;

    std::string display_name() const
    {
        return "wayland-test";
    }

    std::string socket_path() const
    {
        return dir_ / display_name();
    }

    std::string dir() const
    {
        return dir_.path().string();
    }

    std::string path(const std::string& name) const
    {
        return dir_ / name;
    }

    void write_file(const std::string& name) const
    {
        write_text(path(name), "not a socket\n");
    }

  private:
    TempDir dir_;
    ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.path().string()};
    int socket_fd_ = -1;
};
} // namespace settings_test
