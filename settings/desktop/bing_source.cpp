#include "settings/desktop/bing_source.hpp"

#include "settings/desktop/wallpaper_hosts.hpp"

namespace zd_shell
{
namespace
{
// The reply's addresses are joined to the archive host: only a path of that
// host is taken ("//" would name another host).
bool host_path(const std::string& text)
{
    return !text.empty() && text[0] == '/' && (text.size() < 2 || text[1] != '/');
}
} // namespace

std::string BingSource::display_name() const
{
    return "Bing Daily";
}

std::vector<OnlineImage> BingSource::fetch(const std::string& query) const
{
    const std::string base = https_base(wallpaper_hosts().bing);
    zd::json_t root;
    // The reply must be an object holding an "images" array; any other shape gives no pictures at
    // all.
    if (!fetch_json_reply(base + "/HPImageArchive.aspx?format=js&idx=0&n=8&mkt=en-US", root) ||
        !root.is_object() || !root.has_member("images") || !root["images"].is_array())
    {
        return {};
    }

    zd::json_ref_t images = root["images"];
    std::vector<OnlineImage> pictures;
    for (std::size_t i = 0; i < images.size(); ++i)
    {
        zd::json_ref_t element = images[i];
        std::string url;
        std::string copyright;
        if (!json_text_member(element, "url", url) || !host_path(url) ||
            !json_text_member(element, "copyright", copyright))
        {
            continue;
        }
        std::string title;
        json_text_member(element, "title", title);
        const std::string author = title.empty() ? copyright : title + " (" + copyright + ")";
        if (!matches_query(author, query))
            continue;

        OnlineImage picture;
        // The id carries the entry's position in the reply, counting skipped entries too, so ids
        // can have gaps.
        picture.id = "bing_" + std::to_string(i);
        picture.author = author;
        picture.download_url = base + url;
        std::string urlbase;
        // A usable urlbase gives a 320x180 preview on the same host; otherwise the grid loads the
        // full picture.
        if (json_text_member(element, "urlbase", urlbase) && host_path(urlbase))
            picture.thumb_url = base + urlbase + "_320x180.jpg";
        else
            picture.thumb_url = picture.download_url;
        pictures.push_back(std::move(picture));
    }
    return pictures;
}
} // namespace zd_shell
