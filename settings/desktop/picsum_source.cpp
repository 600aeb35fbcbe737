/*
 * Turns the Picsum photo list into online wallpapers. fetch asks for one list of up to 60 entries,
 * keeps each entry that has text id, author and download_url members and whose author passes
 * matches_query, and prefixes its id with "picsum_". A failed request or a reply that is not a
 * JSON array gives an empty list.
 */
#include "settings/desktop/picsum_source.hpp"

#include "settings/desktop/wallpaper_hosts.hpp"

namespace zd_shell
{
std::string PicsumSource::display_name() const
{
    return "Picsum Photos";
}

std::vector<OnlineImage> PicsumSource::fetch(const std::string& query) const
{
    zd::json_t root;
    if (!fetch_json_reply(https_base(wallpaper_hosts().picsum) + "/v2/list?limit=60", root) ||
        !root.is_array())
    {
        return {};
    }

    std::vector<OnlineImage> pictures;
    for (std::size_t i = 0; i < root.size(); ++i)
    {
        zd::json_ref_t element = root[i];
        std::string id;
        OnlineImage picture;
        if (!json_text_member(element, "id", id) ||
            !json_text_member(element, "author", picture.author) ||
            !json_text_member(element, "download_url", picture.download_url) ||
            !matches_query(picture.author, query))
        {
            continue;
        }
        // The prefix keeps these ids apart from ids of other sources.
        picture.id = "picsum_" + id;
        pictures.push_back(std::move(picture));
    }
    return pictures;
}
} // namespace zd_shell
