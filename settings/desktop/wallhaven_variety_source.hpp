/*
 * Declares the source for one Wallhaven collection, holding the user name and collection id that
 * its display name and request address both embed.
 */
#pragma once

// One public Wallhaven collection.

#include "settings/desktop/wallpaper_source.hpp"

namespace zd_shell
{
class WallhavenVarietySource : public IWallpaperSource
{
  public:
    WallhavenVarietySource(std::string user, std::string collection_id);

    std::string display_name() const override;
    std::vector<OnlineImage> fetch(const std::string& query) const override;

  private:
    std::string user_;
    std::string collection_id_;
};
} // namespace zd_shell
