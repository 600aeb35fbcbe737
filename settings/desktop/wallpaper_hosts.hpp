#pragma once

// The host names (with an optional ":port") of the online wallpaper services.
// Process-wide; replace them before the first fetch starts.

#include <string>

namespace zd_shell
{
struct WallpaperHosts
{
    // Bing's image archive.
    std::string bing = "www.bing.com";
    // Picsum: the photo list and the "/id/" picture addresses.
    std::string picsum = "picsum.photos";
    // The code-hosting service: its API and its raw-content host.
    std::string github_api = "api.github.com";
    std::string github_raw = "raw.githubusercontent.com";
    std::string wallhaven = "wallhaven.cc";
};

// A copy of the current hosts; safe from any thread.
WallpaperHosts wallpaper_hosts();
void set_wallpaper_hosts(const WallpaperHosts& hosts);

// "https://" and the host, without a trailing "/".
std::string https_base(const std::string& host);
} // namespace zd_shell
