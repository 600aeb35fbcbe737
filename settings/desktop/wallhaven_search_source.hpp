#pragma once

// Keyword search over the whole Wallhaven catalogue (safe for work only);
// queries under 3 bytes make no request.

#include "settings/desktop/wallpaper_source.hpp"

namespace zd_shell
{
class WallhavenSearchSource : public IWallpaperSource
{
  public:
    std::string display_name() const override;
    std::vector<OnlineImage> fetch(const std::string& query) const override;
};

// The pictures of a Wallhaven listing reply (root object, "data" array): ids
// `id_prefix` + id, captions `caption_start` + "(" + category and resolution +
// ")", kept when the caption matches `query`.
std::vector<OnlineImage> wallhaven_pictures(zd::json_t& root, const std::string& id_prefix,
    const std::string& caption_start, const std::string& query);
} // namespace zd_shell
