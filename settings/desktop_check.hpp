#pragma once

// The desktop preflight of zd-settings: can the user's Wayland desktop be
// reached from here? Reads the environment and the file system only.

#include <string>
#include <vector>

namespace zd_settings
{
struct DesktopCheck
{
    bool wayland_display_set = false;
    bool socket_exists = false;
    bool runtime_dir_ok = false;
    // Translated remarks that do not stop the program.
    std::vector<std::string> notes;
    // Translated reasons why the desktop cannot be used.
    std::vector<std::string> errors;
};

DesktopCheck check_desktop();
// No errors, WAYLAND_DISPLAY set and its socket present.
bool desktop_check_passes(const DesktopCheck& check);
// Unsets DBUS_SESSION_BUS_ADDRESS when it names a socket path that is gone,
// then runs check_desktop.
DesktopCheck drop_stale_session_bus();
// One translated line describing the check.
std::string desktop_check_summary(const DesktopCheck& check);
// Why the toolkit could not start here, or "": it reads its settings file
// while it starts and would wait for ever on a FIFO there.
std::string toolkit_settings_problem();
} // namespace zd_settings
