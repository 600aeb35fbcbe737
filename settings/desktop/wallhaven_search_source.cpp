/*
 * Runs Wallhaven's keyword search and turns a Wallhaven listing reply into pictures. fetch refuses
 * short queries without a request, otherwise asks the configured wallhaven host and hands the
 * parsed JSON to wallhaven_pictures, which the collection source also uses.
 */
#include "settings/desktop/wallhaven_search_source.hpp"

#include "settings/desktop/wallpaper_hosts.hpp"

namespace zd_shell
{
namespace
{
constexpr std::size_t shortest_query = 3;
} // namespace

std::vector<OnlineImage> wallhaven_pictures(zd::json_t& root, const std::string& id_prefix,
    const std::string& caption_start, const std::string& query)
{
    // A root that is not an object, or data that is not an array, gives an empty list.
    if (!root.is_object() || !root.has_member("data") || !root["data"].is_array())
        return {};

    zd::json_ref_t data = root["data"];
    std::vector<OnlineImage> pictures;
    for (std::size_t i = 0; i < data.size(); ++i)
    {
        zd::json_ref_t element = data[i];
        std::string id;
        std::string path;
        // Entries without a text id or path, or without thumbs, are skipped.
        if (!json_text_member(element, "id", id) || !json_text_member(element, "path", path) ||
            !element.has_member("thumbs"))
        {
            continue;
        }
        std::string category = "general";
        json_text_member(element, "category", category);
        std::string resolution;
        json_text_member(element, "resolution", resolution);
        // E.g. caption_start "Wallhaven ", category "general" and resolution "3840x2160" give
        // "Wallhaven (general 3840x2160)"; an empty resolution is left out.
        std::string author = caption_start + "(" + category;
        if (!resolution.empty())
            author += " " + resolution;
        author += ")";
        if (!matches_query(author, query))
            continue;

        OnlineImage picture;
        picture.id = id_prefix + id;
        picture.author = author;
        picture.download_url = path;
        // No small thumbnail text means the full picture is the preview.
        if (!json_text_member(element["thumbs"], "small", picture.thumb_url))
            picture.thumb_url = path;
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

std::string WallhavenSearchSource::display_name() const
{
    return "Wallhaven Global";
}

std::vector<OnlineImage> WallhavenSearchSource::fetch(const std::string& query) const
{
    if (query.size() < shortest_query)
        return {};
    zd::json_t root;
    if (!fetch_json_reply(https_base(wallpaper_hosts().wallhaven) + "/api/v1/search?q=" +
            percent_encode(query) + "&purity=100&sorting=views", root))
    {
        return {};
    }
    // The service has searched already: no caption filter.
    return wallhaven_pictures(root, "wallhaven_search_", "Wallhaven ", "");
}
} // namespace zd_shell
