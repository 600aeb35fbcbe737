/*
 * Checks at Settings start-up whether a Wayland desktop is reachable: the runtime folder, then
 * WAYLAND_DISPLAY, then its socket, stopping at the first failure with a translated error. The
 * flags record how far the checks got; desktop_check_passes and desktop_check_summary read them.
 * drop_stale_session_bus first removes a session bus address whose socket path no longer exists,
 * and toolkit_settings_problem reports a toolkit settings path that is a named pipe.
 */
#include "settings/desktop_check.hpp"

#include "settings/text_format.hpp"
#include "shell/runtime/dbus_address.hpp"
#include "shell/runtime/toolkit_settings_check.hpp"
#include "shell/storage/wayland_socket.hpp"

#include <sys/stat.h>

#include <cstdlib>

namespace zd_settings
{
namespace
{
std::string env_text(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool stat_path(const std::string& path, struct stat& st)
{
    return ::stat(path.c_str(), &st) == 0;
}
} // namespace

DesktopCheck check_desktop()
{
    DesktopCheck check;
    const std::string runtime_dir = env_text("XDG_RUNTIME_DIR");
    struct stat st {};
    // stat follows links, so a link to a folder counts as the session folder.
    if (runtime_dir.empty() || !stat_path(runtime_dir, st) || !S_ISDIR(st.st_mode))
    {
        check.errors.push_back(tr("The desktop session folder is missing. Log out and log back in."));
        return check;
    }

    check.runtime_dir_ok = true;
    const std::string display = env_text("WAYLAND_DISPLAY");
    if (display.empty())
    {
        check.errors.push_back(tr("Settings cannot see the desktop (WAYLAND_DISPLAY is not set). "
            "Open Settings from the panel, not from a plain terminal."));
        return check;
    }

    check.wayland_display_set = true;
    // Clients connect to an absolute display name as it stands.
    const std::string socket = wayland_socket_path(runtime_dir, display);
    if (!stat_path(socket, st))
    {
        check.errors.push_back(tr("The desktop is not running right now. Start your session, then try again."));
        return check;
    }

    // A non-socket at that path is only a note: socket_exists is still set, so
    // desktop_check_passes accepts it.
    if (!S_ISSOCK(st.st_mode))
        check.notes.push_back(tr_compose("Wayland path exists but is not a socket: %1", socket));
    check.socket_exists = true;
    return check;
}

bool desktop_check_passes(const DesktopCheck& check)
{
    return check.errors.empty() && check.wayland_display_set && check.socket_exists;
}

DesktopCheck drop_stale_session_bus()
{
    if (const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    {
        const std::string value = address;
        const std::string marker = "unix:path=";
        const auto start = value.find(marker);
        // Only the first "unix:path=" entry is read; its path runs to the next "," or to the end:
        // "unix:path=/run/b,guid=x" gives "/run/b".
        if (start != std::string::npos)
        {
            const auto from = start + marker.size();
            const std::string path =
                zd_shell::dbus_address_unescape(value.substr(from, value.find(',', from) - from));
            struct stat st {};
            // The variable is removed from this process only when the path is named and cannot be
            // stat'ed.
            if (!path.empty() && !stat_path(path, st))
                ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    }

    return check_desktop();
}

std::string toolkit_settings_problem()
{
    const std::string fifo = zd_shell::toolkit_settings_fifo();
    // An empty result means no named pipe was found, so there is no problem to report.
    if (fifo.empty())
        return {};
    return tr_compose("%1 is a named pipe (FIFO), and the toolkit would wait on it for ever while "
        "Settings starts. Move it away, then try again.", fifo);
}

std::string desktop_check_summary(const DesktopCheck& check)
{
    if (!check.errors.empty())
        return check.errors.front();
    // The first note is shown only when checks stopped early without errors; a fresh DesktopCheck
    // gets the generic refusal.
    if (!check.wayland_display_set || !check.socket_exists)
        return check.notes.empty() ? tr("Cannot open Settings safely.") : check.notes.front();
    return tr("Desktop looks ready.");
}
} // namespace zd_settings
