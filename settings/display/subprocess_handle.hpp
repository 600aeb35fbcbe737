#pragma once

// A shared reference to a GSubprocess: the child processes of the display
// backend are started and watched through GLib's C API. Main thread only.

#include <gio/gio.h>

#include <string>
#include <vector>

namespace zd_shell
{
class SubprocessHandle
{
  public:
    SubprocessHandle() = default;
    // Takes over one reference.
    explicit SubprocessHandle(GSubprocess *adopted) : process_(adopted) {}
    SubprocessHandle(const SubprocessHandle& other) : process_(other.process_)
    {
        if (process_)
            g_object_ref(process_);
    }
    SubprocessHandle(SubprocessHandle&& other) noexcept : process_(other.process_)
    {
        other.process_ = nullptr;
    }
    SubprocessHandle& operator=(SubprocessHandle other) noexcept
    {
        std::swap(process_, other.process_);
        return *this;
    }
    ~SubprocessHandle()
    {
        if (process_)
            g_object_unref(process_);
    }

    // Starts argv without a shell (argv[0] is looked up along PATH when it
    // holds no "/"); an empty handle and the error text when it cannot start.
    static SubprocessHandle spawn(const std::vector<std::string>& argv, GSubprocessFlags flags,
        std::string& error);

    GSubprocess *get() const { return process_; }
    explicit operator bool() const { return process_ != nullptr; }

  private:
    GSubprocess *process_ = nullptr;
};
} // namespace zd_shell
