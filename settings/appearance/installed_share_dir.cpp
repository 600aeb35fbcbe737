/*
 * Keeps one optional function pointer that names the installed data folder; installed_share_dir
 * calls it on each call and falls back to system_share_dir when the pointer is null or returns an
 * empty string.
 */
#include "settings/appearance/installed_share_dir.hpp"

#include <cstdlib>

namespace zd_shell {

namespace {
constinit ShareDirSource share_dir_source = nullptr;
} // namespace

void set_installed_share_dir_source(ShareDirSource source)
{
    share_dir_source = source;
}

std::string installed_share_dir()
{
    std::string dir = share_dir_source ? share_dir_source() : std::string();
    return dir.empty() ? system_share_dir : dir;
}

std::string data_dir_from_environment()
{
    const char *dir = std::getenv("ZD_SHELL_DATA_DIR");
    return dir ? dir : "";
}

} // namespace zd_shell
