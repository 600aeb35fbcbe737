/*
 * Holds the Desktop page's rules without any widgets: the fill-mode table and the row lookup that
 * goes with it, the workspace count text, card titles, the scan for local pictures,
 * case-insensitive matching, and the status lines for the online grid. The page turns a stored
 * fill_mode key into a drop-down row through the table's key order.
 */
#include "settings/desktop/page/desktop_page_rules.hpp"

#include "settings/text_format.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace zd_settings
{
namespace fs = std::filesystem;

std::vector<FitMode> fit_mode_table()
{
    // The order here is the drop-down's row order, and fit_mode_row returns indices into this same
    // order.
    return {
        {"fill_and_crop", tr("Fill screen (crop edges)"),
         "Fills the whole screen; may trim the edges of the photo."},
        {"stretch", tr("Stretch to fit"), "Stretches the photo to the screen. Can look warped."},
        {"preserve_aspect", tr("Fit whole image (letterbox)"),
         "Shows the whole photo; you may see bars on the sides or top."},
        {"centered", tr("Center (no scale)"), "Places the photo in the middle at its real size."},
    };
}

std::size_t fit_mode_row(const std::vector<std::string>& keys, const std::string& key)
{
    for (std::size_t i = 0; i < keys.size(); ++i)
    {
        if (keys[i] == key)
            return i;
    }

    return 0;
}

std::string workspace_summary_text(int across, int down)
{
    // The product is widened to long long so a large grid cannot overflow int. For example, 3 × 2
    // gives "You will have 6 workspaces (3 × 2)."
    const long long count = static_cast<long long>(across) * down;
    return "You will have " + std::to_string(count) + " workspace" + (count == 1 ? "" : "s") +
        " (" + std::to_string(across) + " \u00d7 " + std::to_string(down) +
        "). Changing this usually needs a session restart.";
}

std::string wallpaper_card_title(const std::string& path)
{
    std::string title = fs::path(path).filename().string();
    // Only the last extension is removed: "my-sea_view.tar.jpg" becomes "My sea view.tar". A name
    // such as ".png" ends up empty.
    const auto dot = title.rfind('.');
    if (dot != std::string::npos)
        title.erase(dot);
    std::replace(title.begin(), title.end(), '-', ' ');
    std::replace(title.begin(), title.end(), '_', ' ');
    if (!title.empty())
        title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
    return title;
}

namespace
{
bool has_picture_extension(const fs::path& path)
{
    const std::string ext = lower_bytes(path.extension().string());
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg";
}
} // namespace

std::vector<std::string> local_wallpaper_paths(const std::string& folder, const std::string& typed)
{
    std::vector<std::string> paths;
    std::error_code ec;
    if (!folder.empty() && fs::is_directory(folder, ec))
    {
        // A failing increment ends the scan but keeps the paths found so far. A failed type check
        // only skips that one entry.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        {
            std::error_code type_ec;
            if (it->is_regular_file(type_ec) && has_picture_extension(it->path()))
                paths.push_back(it->path().string());
        }
    }

    // The typed path needs only to exist, not to have a picture extension. Duplicates are caught
    // by exact string equality, so a differently spelled path to the same file is listed twice.
    if (!typed.empty() && std::find(paths.begin(), paths.end(), typed) == paths.end())
    {
        std::error_code exists_ec;
        if (fs::exists(typed, exists_ec))
            paths.push_back(typed);
    }

    // Sorting after the typed path is appended puts it in its byte-wise place among the folder's
    // pictures.
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string lower_bytes(const std::string& text)
{
    std::string lowered = text;
    for (char& c : lowered)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered;
}

bool contains_folded(const std::string& text, const std::string& query)
{
    return query.empty() || lower_bytes(text).find(lower_bytes(query)) != std::string::npos;
}

std::string online_grid_status(std::size_t shown, bool feed_empty)
{
    // A nonzero count wins even when feed_empty is set.
    if (shown > 0)
        return tr_compose_count("Showing %1 online wallpapers (Bing Daily + Picsum).",
            static_cast<long long>(shown));
    if (feed_empty)
        return online_feed_offline_status();
    return tr("No matching online wallpapers found.");
}

std::string online_search_status(const std::string& current, std::size_t added)
{
    return current + tr_compose_count(" + %1 global Wallhaven search matches.",
        static_cast<long long>(added));
}

std::string online_feed_offline_status()
{
    return tr("Feed offline. Showing local wallpapers.");
}
} // namespace zd_settings
