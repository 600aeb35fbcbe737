#pragma once

// The per-user cache of the online wallpapers: "metadata.json" (the merged
// feed), "thumb_" and "wallpaper_" picture files named after each picture's
// id, and part files of writes in progress. Names are computed, never looked up.

#include "settings/desktop/wallpaper_source.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zd_shell
{
inline constexpr const char *feed_metadata_file_name = "metadata.json";
// The limit the Desktop page prunes to before each full download (2 GiB).
inline constexpr std::uintmax_t wallpaper_cache_limit = 2147483648ull;
// Part files younger than this are writes in progress: never counted or removed.
inline constexpr long part_file_max_age_seconds = 120;

// The home folder + "/.cache/zd-shell/wallpapers"; empty when there is no
// home folder: the online feature is then off (nothing is cached in a shared
// folder). ZD_WALLPAPER_CACHE_DIR, when set and not empty, names another
// folder. The caller creates it, e.g. with make_private_folder.
std::string wallpaper_cache_dir();

// True when nothing is at `directory` yet, or it is a real folder (not a
// link) owned by the user: the only kind the pruner keeps within its limit,
// so the only kind downloads may go into.
bool wallpaper_cache_dir_usable(const std::string& directory);

// Letters, digits, "-", "." and "_" of the id (others become "_"), at most 96
// bytes; empty when it holds ".." or only dots.
std::string sanitize_cache_id(const std::string& id);

// The sanitised id, "_" and the 16-digit FNV-1a hash of the raw id; empty
// when the sanitised id is empty.
std::string cache_file_name(const std::string& id);
std::string cache_file_name(const OnlineImage& picture);

// directory + "/" + kind + "_" + cache name + ".jpg", kind "thumb" or
// "wallpaper"; empty when no safe path inside the directory results.
std::string cache_file_path(const std::string& directory, const std::string& kind,
    const std::string& id);
std::string cache_file_path(const std::string& directory, const std::string& kind,
    const OnlineImage& picture);

// Removes part files older than 120 s and, while the regular files of the
// folder add up to more than `limit` bytes, the oldest of them; never
// "metadata.json" nor the file at `keep`. Only a real folder (not a link)
// owned by the user is touched; links inside it are left alone.
void prune_wallpaper_cache(const std::string& directory, std::uintmax_t limit,
    const std::string& keep);

// Same file on disk, or, when that cannot be told, the same text.
bool is_same_file(const std::string& path, const std::string& keep);

// The feed as a JSON array of {id, author, download_url, thumb_url}.
std::string feed_metadata_json(const std::vector<OnlineImage>& pictures);
// JSON string escaping: the quote, the backslash and every control byte.
std::string escape_metadata_string(const std::string& text);

// Replaces the file at `path` atomically (process-wide lock, part file,
// rename); false leaves the old file.
bool save_feed_metadata(const std::string& path, const std::vector<OnlineImage>& pictures);
// Appends the pictures of a metadata text to `out`; false when the text is
// not JSON or its root is not an array.
bool load_feed_metadata(const std::string& text, std::vector<OnlineImage>& out);
} // namespace zd_shell
