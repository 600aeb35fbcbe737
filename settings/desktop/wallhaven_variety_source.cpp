/*
 * Fetches the first page of one Wallhaven collection from the configured wallhaven host and builds
 * its pictures with wallhaven_pictures; the query is not sent but filters captions locally at any
 * length, an empty one keeping every entry.
 */
#include "settings/desktop/wallhaven_variety_source.hpp"

#include "settings/desktop/wallhaven_search_source.hpp"
#include "settings/desktop/wallpaper_hosts.hpp"

namespace zd_shell
{
WallhavenVarietySource::WallhavenVarietySource(std::string user, std::string collection_id) :
    user_(std::move(user)), collection_id_(std::move(collection_id))
{}

std::string WallhavenVarietySource::display_name() const
{
    return "Wallhaven (" + user_ + "/" + collection_id_ + ")";
}

std::vector<OnlineImage> WallhavenVarietySource::fetch(const std::string& query) const
{
    zd::json_t root;
    if (!fetch_json_reply(https_base(wallpaper_hosts().wallhaven) + "/api/v1/collections/" + user_ +
            "/" + collection_id_ + "?page=1", root))
    {
        return {};
    }
    return wallhaven_pictures(root, "wallhaven_", "Wallhaven variety ", query);
}
} // namespace zd_shell
