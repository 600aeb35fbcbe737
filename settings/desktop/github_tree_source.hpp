#pragma once

// The picture files of one branch of a public repository, listed through the
// code-hosting service's tree API and fetched from its raw-content host.

#include "settings/desktop/wallpaper_source.hpp"

namespace zd_shell
{
class GithubTreeSource : public IWallpaperSource
{
  public:
    GithubTreeSource(std::string owner, std::string repo, std::string branch = "main");

    std::string display_name() const override;
    std::vector<OnlineImage> fetch(const std::string& query) const override;

  private:
    std::string owner_;
    std::string repo_;
    std::string branch_;
};
} // namespace zd_shell
