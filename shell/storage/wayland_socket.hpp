#pragma once

// Where a Wayland client connects for a given WAYLAND_DISPLAY: one rule for
// every check that looks for the compositor's socket.

#include <string>

// An absolute display is the socket path itself; a relative one names a
// socket in the runtime folder. "" when the display is empty, or relative
// without a runtime folder.
inline std::string wayland_socket_path(const std::string& runtime_dir, const std::string& display)
{
    if (display.empty())
    {
        return {};
    }

    if (display.front() == '/')
    {
        return display;
    }

    if (runtime_dir.empty())
    {
        return {};
    }

    return runtime_dir + "/" + display;
}
