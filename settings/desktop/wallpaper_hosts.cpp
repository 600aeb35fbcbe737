/*
 * Holds one process-wide set of wallpaper host names behind a mutex: readers get a copy, writers
 * replace the whole set, so no reader sees it half written.
 */
#include "settings/desktop/wallpaper_hosts.hpp"

#include <mutex>

namespace zd_shell
{
namespace
{
struct HostSetting
{
    std::mutex mutex;
    WallpaperHosts hosts;
};

// Never destroyed: detached workers may read it while the process ends.
HostSetting& host_setting()
{
    static HostSetting *setting = new HostSetting;
    return *setting;
}
} // namespace

WallpaperHosts wallpaper_hosts()
{
    HostSetting& setting = host_setting();
    std::lock_guard lock(setting.mutex);
    return setting.hosts;
}

void set_wallpaper_hosts(const WallpaperHosts& hosts)
{
    HostSetting& setting = host_setting();
    std::lock_guard lock(setting.mutex);
    setting.hosts = hosts;
}

std::string https_base(const std::string& host)
{
    std::string base = "https://" + host;
    while (base.size() > 8 && base.back() == '/')
        base.pop_back();
    return base;
}
} // namespace zd_shell
