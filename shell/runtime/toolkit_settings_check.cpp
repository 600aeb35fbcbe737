#include "shell/runtime/toolkit_settings_check.hpp"

#include <glib.h>
#include <sys/stat.h>

namespace zd_shell
{
std::string toolkit_settings_fifo()
{
    // The folder GTK itself takes it from.
    const std::string path = std::string(g_get_user_config_dir()) + "/gtk-4.0/settings.ini";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
        return {};
    return path;
}
} // namespace zd_shell
