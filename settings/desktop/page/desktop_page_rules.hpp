#pragma once

// The Desktop page's rules apart from its widgets: the fill modes, the
// workspace summary, the local picture cards and the search filters, and the
// texts of the online grid. Plain functions; any thread.

#include <cstddef>
#include <string>
#include <vector>

namespace zd_settings
{
struct FitMode
{
    std::string key;   // the [background] fill_mode value
    std::string label; // the drop-down row, translated
    std::string help;  // shown under the drop-down
};

// The four fill modes in drop-down order.
std::vector<FitMode> fit_mode_table();
// The row of `key` among the table's keys (exact match); row 0 for an empty
// or unknown key.
std::size_t fit_mode_row(const std::vector<std::string>& keys, const std::string& key);

// "You will have N workspace(s) (A × D). ..."
std::string workspace_summary_text(int across, int down);

// The card title: the file name without its last extension, "-" and "_"
// as spaces, the first byte upper-cased.
std::string wallpaper_card_title(const std::string& path);

// The local card paths: the pictures (.png, .jpg, .jpeg, any letter case) in
// one level of `folder`, plus `typed` when it is not empty, not one of them
// and something exists at it; sorted byte-wise.
std::vector<std::string> local_wallpaper_paths(const std::string& folder, const std::string& typed);

// C tolower, byte by byte.
std::string lower_bytes(const std::string& text);
// Whether `text` contains `query` in any letter case; an empty query matches.
bool contains_folded(const std::string& text, const std::string& query);

// Most online cards the grid shows, feed and search together.
constexpr std::size_t online_card_limit = 40;
// Shortest search text that asks the online search service.
constexpr std::size_t online_search_min_bytes = 3;

// The online status line after a grid rebuild with `shown` cards.
std::string online_grid_status(std::size_t shown, bool feed_empty);
// The same line with the count of search results appended.
std::string online_search_status(const std::string& current, std::size_t added);
// Shown when every feed source has answered with nothing and no cached feed
// exists.
std::string online_feed_offline_status();
} // namespace zd_settings
