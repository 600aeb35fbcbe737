#pragma once

// A stand-in for a running desktop in the preflight tests: a private runtime
// folder (exported as XDG_RUNTIME_DIR) holding a real Unix socket file, bound
// but not listening: the checks look at what the file is, not who answers.

#include "shell/storage/tests/storage_test_support.hpp"
#include "tests/support/socket_folder.hpp"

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
        if (!zd_test::make_socket_file(socket_path()))
            throw std::runtime_error("cannot make a socket for " + socket_path());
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
};
} // namespace settings_test
