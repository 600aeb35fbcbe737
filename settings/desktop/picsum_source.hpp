#pragma once

// The Picsum photo list.

#include "settings/desktop/wallpaper_source.hpp"

namespace zd_shell
{
class PicsumSource : public IWallpaperSource
{
  public:
    std::string display_name() const override;
    std::vector<OnlineImage> fetch(const std::string& query) const override;
};
} // namespace zd_shell
