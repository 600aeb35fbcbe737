/*
 * Keeps the per-user wallpaper download folder: where it is, how picture ids map to file names,
 * trimming it to a size limit, and writing and reading the feed's picture list as JSON. File names
 * pair a sanitized, truncated copy of the id with a hash of the whole raw id, so ids that sanitize
 * alike still differ. Pruning first drops stale part files, then the oldest files until the total
 * fits. Metadata saves share one process-wide mutex and go through a part file that replaces the
 * target on success.
 */
#include "settings/desktop/wallpaper_cache.hpp"

#include "settings/desktop/fetch_runner.hpp"
#include "settings/desktop/wallpaper_path_state.hpp"
#include "shell/storage/text.hpp"

#include <json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace zd_shell
{
namespace
{
// Longest readable part of a cache name; the hash suffix tells apart ids that share their first 96
// bytes.
constexpr std::size_t cache_id_max = 96;

// Each byte is XORed in and the 64-bit value multiplied, wrapping; the result is laid out most
// significant byte first before hex encoding, so it reads as the number itself.
std::string fnv1a_hex(const std::string& bytes)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : bytes)
    {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    std::string big_endian(8, '\0');
    for (int i = 7; i >= 0; --i)
    {
        big_endian[static_cast<std::size_t>(i)] = static_cast<char>(hash & 0xff);
        hash >>= 8;
    }
    return hex_encode(big_endian);
}

bool ascii_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A name made by make_part_file: "...part." and six letters or digits.
bool is_part_file_name(const std::string& name)
{
    // Needs at least 12 bytes, the last 12 being ".part." and six ASCII letters or digits; e.g.
    // "a.jpg.part.Ab3xY9" matches, "a.jpg.part.Ab3x" does not.
    if (name.size() < 12 || name.compare(name.size() - 12, 6, ".part.") != 0)
        return false;
    return std::all_of(name.end() - 6, name.end(), ascii_alnum);
}

std::chrono::nanoseconds modification_time(const struct stat& st)
{
    return std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
}

struct PruneCandidate
{
    std::chrono::nanoseconds modified;
    std::string name;
};

// False, with out unchanged, when the key is missing or its value is not a string.
bool string_member(zd::json_ref_t element, const char *key, std::string& out)
{
    if (!element.has_member(key))
        return false;
    zd::json_ref_t value = element[key];
    if (!value.is_string())
        return false;
    out = static_cast<std::string>(value);
    return true;
}

// Never destroyed: detached feed workers may still save while the process ends.
std::mutex& metadata_save_mutex()
{
    static std::mutex *mutex = new std::mutex;
    return *mutex;
}
} // namespace

// Without a home there is no cache folder; a home of "/" gives "/.cache/zd-shell/wallpapers"
// rather than a doubled slash.
std::string wallpaper_cache_dir()
{
    // The demo of run-settings keeps its downloads in its own folder.
    if (const char *folder = std::getenv("ZD_WALLPAPER_CACHE_DIR"); folder && *folder)
        return without_trailing_slashes(folder);
    std::string home = without_trailing_slashes(home_dir());
    if (home.empty())
        return {};
    if (home == "/")
        home.clear();
    return home + "/.cache/zd-shell/wallpapers";
}

// A folder that does not exist yet counts as usable; otherwise lstat, which does not follow links,
// must find a real folder owned by the effective user, and any other lstat error means unusable.
bool wallpaper_cache_dir_usable(const std::string& directory)
{
    if (directory.empty())
        return false;
    struct stat st{};
    if (::lstat(directory.c_str(), &st) != 0)
        return errno == ENOENT;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Bytes other than ASCII letters, digits, '-', '.' and '_' become '_', and only 96 output bytes
// are kept; e.g. "a/b c" gives "a_b_c". A result holding ".." or made only of dots, an empty one
// included, comes back empty.
std::string sanitize_cache_id(const std::string& id)
{
    std::string out;
    for (char c : id)
    {
        if (out.size() >= cache_id_max)
            break;
        out += ascii_alnum(c) || c == '-' || c == '.' || c == '_' ? c : '_';
    }
    if (out.find("..") != std::string::npos ||
        out.find_first_not_of('.') == std::string::npos)
    {
        return {};
    }
    return out;
}

std::string cache_file_name(const std::string& id)
{
    const std::string readable = sanitize_cache_id(id);
    if (readable.empty())
        return {};
    // The hash covers the raw id, not the sanitized one, so "a/b" and "a_b" get different names.
    return readable + "_" + fnv1a_hex(id);
}

std::string cache_file_name(const OnlineImage& picture)
{
    return cache_file_name(picture.id);
}

// kind goes into the name unchecked, so a '/' in it is refused, and the joined path's parent must
// equal the trimmed folder; any failure gives an empty path.
std::string cache_file_path(const std::string& directory, const std::string& kind,
    const std::string& id)
{
    const std::string name = cache_file_name(id);
    if (name.empty())
        return {};
    const std::string file_name = kind + "_" + name + ".jpg";
    if (file_name.find('/') != std::string::npos)
        return {};
    const std::string dir = without_trailing_slashes(directory);
    if (dir.empty())
        return {};
    const fs::path joined = fs::path(dir) / file_name;
    if (without_trailing_slashes(joined.parent_path().string()) != dir)
        return {};
    return joined.string();
}

std::string cache_file_path(const std::string& directory, const std::string& kind,
    const OnlineImage& picture)
{
    return cache_file_path(directory, kind, picture.id);
}

// Same file when both paths name one existing file; otherwise, e.g. when one is missing, equal
// text decides.
bool is_same_file(const std::string& path, const std::string& keep)
{
    std::error_code ec;
    if (fs::equivalent(path, keep, ec) && !ec)
        return true;
    return path == keep;
}

void prune_wallpaper_cache(const std::string& directory, std::uintmax_t limit,
    const std::string& keep)
{
    if (directory.empty())
        return;
    // Opened without following a link, and only when the user owns it: the
    // removals below go through this descriptor, never through the path.
    const int dir_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd < 0)
        return;
    struct stat dir_st{};
    if (::fstat(dir_fd, &dir_st) != 0 || !S_ISDIR(dir_st.st_mode) || dir_st.st_uid != ::geteuid())
    {
        ::close(dir_fd);
        return;
    }
    DIR *listing = ::fdopendir(dir_fd);
    if (!listing)
    {
        ::close(dir_fd);
        return;
    }

    const std::string base = without_trailing_slashes(directory);
    auto is_keep = [&](const std::string& name) {
        return !keep.empty() && is_same_file(base + "/" + name, keep);
    };
    const auto now = std::chrono::system_clock::now().time_since_epoch();

    std::uintmax_t total = 0;
    std::vector<PruneCandidate> candidates;
    while (struct dirent *entry = ::readdir(listing))
    {
        const std::string name = entry->d_name;
        struct stat st{};
        // fstatat without following links skips symlinks, folders and other non-regular entries.
        if (name == "." || name == ".." ||
            ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        {
            continue;
        }
        // Part files never count toward the total; those older than part_file_max_age_seconds are
        // removed unless they are the kept file, and younger ones are left alone.
        if (is_part_file_name(name))
        {
            if (now - modification_time(st) > std::chrono::seconds(part_file_max_age_seconds) &&
                !is_keep(name))
            {
                ::unlinkat(dir_fd, name.c_str(), 0);
            }
            continue;
        }
        total += static_cast<std::uintmax_t>(st.st_size);
        candidates.push_back({modification_time(st), name});
    }

    // Oldest first by modification time; the metadata file and the kept file count toward the
    // total but are never removed.
    if (total > limit)
    {
        std::sort(candidates.begin(), candidates.end(),
            [](const PruneCandidate& a, const PruneCandidate& b) { return a.modified < b.modified; });
        for (const auto& candidate : candidates)
        {
            if (candidate.name == feed_metadata_file_name || is_keep(candidate.name))
                continue;
            struct stat st{};
            // Each name is checked again before removal, and its size taken from this fresh stat.
            if (::fstatat(dir_fd, candidate.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(st.st_mode) || ::unlinkat(dir_fd, candidate.name.c_str(), 0) != 0)
            {
                continue;
            }
            const auto size = static_cast<std::uintmax_t>(st.st_size);
            // The subtraction stops at zero, since a file's size can differ from the one first
            // counted.
            total = size < total ? total - size : 0;
            if (total <= limit)
                break;
        }
    }
    ::closedir(listing);
}

// Escapes text for the hand-built JSON below: backslash, quote, newline, carriage return and tab
// get short escapes, and bytes 0x80 and above pass unchanged.
std::string escape_metadata_string(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
    {
        switch (c)
        {
          case '\\': out += "\\\\"; break;
          case '"': out += "\\\""; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          case '\t': out += "\\t"; break;
          default:
            if (static_cast<unsigned char>(c) < 0x20)
            {
                // Other control bytes are not allowed raw in a JSON string.
                out += "\\u00" + hex_encode(std::string_view(&c, 1));
            }
            else
            {
                out += c;
            }
        }
    }
    return out;
}

// Writes a JSON array with one object per picture, its four keys always in the same order and
// commas only between items; an empty list gives an opening bracket, a newline and a closing
// bracket.
std::string feed_metadata_json(const std::vector<OnlineImage>& pictures)
{
    std::string out = "[\n";
    for (std::size_t i = 0; i < pictures.size(); ++i)
    {
        const OnlineImage& picture = pictures[i];
        auto line = [&out](const char *key, const std::string& value, bool comma) {
            out += "    \"";
            out += key;
            out += "\": \"" + escape_metadata_string(value) + "\"";
            out += comma ? ",\n" : "\n";
        };
        out += "  {\n";
        line("id", picture.id, true);
        line("author", picture.author, true);
        line("download_url", picture.download_url, true);
        line("thumb_url", picture.thumb_url, false);
        out += i + 1 < pictures.size() ? "  },\n" : "  }\n";
    }
    out += "]";
    return out;
}

bool save_feed_metadata(const std::string& path, const std::vector<OnlineImage>& pictures)
{
    // One mutex for every path, so saves within the process never interleave their part files and
    // renames.
    std::lock_guard lock(metadata_save_mutex());
    const std::string text = feed_metadata_json(pictures);

    std::string part;
    const int fd = make_part_file(path, part);
    if (fd < 0)
        return false;
    // On success the stream owns fd, so fclose below closes it; only a failed fdopen needs close.
    std::FILE *stream = ::fdopen(fd, "w");
    if (!stream)
    {
        ::close(fd);
        ::unlink(part.c_str());
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    // fclose flushes the buffer, so its result also reports write errors.
    const bool closed = std::fclose(stream) == 0;
    if (!written || !closed || !rename_part_file(part, path))
    {
        ::unlink(part.c_str());
        return false;
    }
    return true;
}

// Appends to out without clearing it. Unreadable JSON or a non-array root gives false; entries
// that are not objects or lack a string id, author or download_url are skipped, and thumb_url is
// optional. An array with no usable entries still gives true.
bool load_feed_metadata(const std::string& text, std::vector<OnlineImage>& out)
{
    zd::json_t root;
    if (zd::json_t::parse_string(text, root) || !root.is_array())
        return false;

    for (std::size_t i = 0; i < root.size(); ++i)
    {
        zd::json_ref_t element = root[i];
        if (!element.is_object())
            continue;
        OnlineImage picture;
        if (!string_member(element, "id", picture.id) ||
            !string_member(element, "author", picture.author) ||
            !string_member(element, "download_url", picture.download_url))
        {
            continue;
        }
        string_member(element, "thumb_url", picture.thumb_url);
        out.push_back(std::move(picture));
    }
    return true;
}
} // namespace zd_shell
