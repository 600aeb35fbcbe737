// The wallpaper cache: file names from picture ids, pruning by age and size
// in a real folder, and the feed metadata writer and reader.
#include "settings/desktop/tests/https_test_server.hpp"
#include "settings/desktop/tests/wallpaper_test_support.hpp"
#include "settings/desktop/wallpaper_cache.hpp"
#include "tests/support/run_as_user.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace zd_shell;

namespace
{
using wallpaper_test::read_file;

void write_sized_file(const std::string& path, std::size_t size)
{
    // The content is size copies of 'p'; only the length matters to the pruning tests.
    std::ofstream(path, std::ios::binary) << std::string(size, 'p');
}

// Sets the modification time to `age_seconds` before now.
void age(const std::string& path, long age_seconds)
{
    // times[0] is the access time, left at now; times[1] is the modification time, moved back by
    // age_seconds. AT_SYMLINK_NOFOLLOW sets a link's own times rather than its target's.
    struct timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct timespec times[2] = {now, now};
    times[1].tv_sec -= age_seconds;
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::set<std::string> names_in(const std::string& dir)
{
    // A sorted set, so a whole folder's contents, links included, compare in one EXPECT_EQ.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

OnlineImage picture(std::string id, std::string author, std::string url, std::string thumb = {})
{
    // Fields in aggregate order: id, author, download URL and thumb URL, which defaults to empty.
    return {std::move(id), std::move(author), std::move(url), std::move(thumb)};
}
} // namespace

TEST(CacheNames, IdsBecomeSafeNames)
{
    // FNV-1a 64 of "a" is af63dc4c8601ec8c.
    EXPECT_EQ(cache_file_name("a"), "a_af63dc4c8601ec8c");
    // cache_file_path builds folder/kind_id_hash.jpg; the next checks take it apart into the
    // prefix, 16 characters of hash and .jpg.
    const std::string thumb = cache_file_path("/c", "thumb", "picsum_10");
    EXPECT_EQ(thumb.rfind("/c/thumb_picsum_10_", 0), 0u) << thumb;
    EXPECT_EQ(thumb.size(), std::string("/c/thumb_picsum_10_").size() + 16 + 4);
    EXPECT_EQ(thumb.substr(thumb.size() - 4), ".jpg");
    // Index 19 is the length of /c/thumb_picsum_10_, so every character from there up to the .jpg
    // must be a lowercase hex digit.
    EXPECT_EQ(thumb.find_first_not_of("0123456789abcdef", 19), thumb.size() - 4);

    // A slash becomes "_" but the hash of the raw id still tells them apart.
    const std::string slash = cache_file_name("a/b");
    EXPECT_EQ(slash.substr(0, 4), "a_b_");
    EXPECT_NE(slash, cache_file_name("a_b"));
    // The OnlineImage overload names the file from the picture's id and gives the same result.
    EXPECT_EQ(cache_file_name(picture("a/b", "", "")), slash);

    // Ids are cut to 96 characters, and a space becomes _.
    EXPECT_EQ(sanitize_cache_id(std::string(200, 'x')), std::string(96, 'x'));
    EXPECT_EQ(sanitize_cache_id("wallhaven_search_x8y 3z"), "wallhaven_search_x8y_3z");
    // An empty id, one made only of dots, or one holding .. is refused, and so are the name and
    // the path built from it.
    for (const char *id : {"", ".", "...", "a..b", "../etc/passwd"})
    {
        EXPECT_EQ(sanitize_cache_id(id), "") << id;
        EXPECT_EQ(cache_file_name(id), "") << id;
        EXPECT_EQ(cache_file_path("/c", "wallpaper", id), "") << id;
    }
    // A single dot is allowed once the slash before it has become _.
    EXPECT_EQ(sanitize_cache_id("/.x"), "_.x");

    // Trailing slashes of the folder collapse to one separator, and the root folder gives
    // /thumb_...; an empty folder, or a kind holding a slash, gives an empty path.
    EXPECT_EQ(cache_file_path("/c//", "wallpaper", "a"), "/c/wallpaper_a_af63dc4c8601ec8c.jpg");
    EXPECT_EQ(cache_file_path("/", "thumb", "a"), "/thumb_a_af63dc4c8601ec8c.jpg");
    EXPECT_EQ(cache_file_path("", "thumb", "a"), "");
    EXPECT_EQ(cache_file_path("/c", "x/y", "a"), "");
}

TEST(CacheDir, UnderHomeOrNone)
{
    {
        // HOME ends in two slashes, and the expected paths show them removed.
        zd_test::ScopedEnv home("HOME", "/home/u//");
        // A folder named in ZD_WALLPAPER_CACHE_DIR takes its place; an empty
        // name counts as none.
        const std::pair<std::optional<std::string>, std::string> rows[] = {
            {std::nullopt, "/home/u/.cache/zd-shell/wallpapers"},
            {"", "/home/u/.cache/zd-shell/wallpapers"},
            {"/demo/cache/wallpapers/", "/demo/cache/wallpapers"},
        };
        for (const auto& [folder, expected] : rows)
        {
            // The first row leaves the variable unset; the third shows the chosen folder's
            // trailing slash dropped.
            zd_test::ScopedEnv cache("ZD_WALLPAPER_CACHE_DIR", folder);
            EXPECT_EQ(wallpaper_cache_dir(), expected) << folder.value_or("(unset)");
        }
    }
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to a user without a password entry";
    // The lambda runs as a uid without a password entry, and its return value comes back, so 0
    // means no cache folder was found.
    const uid_t uid = zd_test::unknown_uid();
    EXPECT_EQ(zd_test::run_as_user(uid, uid, [] {
        ::unsetenv("HOME");
        // No home: no cache, and so no online feature, rather than a shared /tmp folder.
        return wallpaper_cache_dir().empty() ? 0 : 1;
    }), 0);
}

TEST(PruneCache, OldestFirstDownToTheLimit)
{
    zd_test::TempDir dir;
    // Oldest first: metadata, the current wallpaper, then three pictures.
    const std::pair<const char *, long> files[] = {
        {"metadata.json", 5000}, {"wallpaper_current.jpg", 4000}, {"wallpaper_a.jpg", 3000},
        {"thumb_b.jpg", 2000}, {"wallpaper_c.jpg", 1000}, {"x.part.ab", 500}};
    for (const auto& [name, seconds] : files)
    {
        write_sized_file(dir / name, 100);
        age(dir / name, seconds);
    }
    // The link names the current wallpaper, which must survive pruning even though it is the
    // second oldest file.
    fs::create_symlink(dir / "wallpaper_current.jpg", dir / "current-link");

    // 600 bytes (the short part name counts) against a limit of 450: the
    // oldest removable files go until the total is at or below it.
    prune_wallpaper_cache(dir.path(), 450, dir / "current-link");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"metadata.json", "wallpaper_current.jpg",
        "wallpaper_c.jpg", "x.part.ab", "current-link"}));

    // Under the limit nothing but stale part files goes.
    prune_wallpaper_cache(dir.path(), 450, "");
    EXPECT_EQ(names_in(dir.path()).size(), 5u);
}

TEST(PruneCache, PartFilesByAge)
{
    zd_test::TempDir dir;
    write_sized_file(dir / "wallpaper_a.jpg.part.Ab3dE9", 1000);
    age(dir / "wallpaper_a.jpg.part.Ab3dE9", 121);
    write_sized_file(dir / "thumb_b.jpg.part.zzzzzz", 1000);
    age(dir / "thumb_b.jpg.part.zzzzzz", 10);
    write_sized_file(dir / "thumb_c.jpg", 100);

    // The young part file neither counts nor goes; the old one goes although
    // the folder is under the limit.
    prune_wallpaper_cache(dir.path(), 100, "");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"thumb_b.jpg.part.zzzzzz", "thumb_c.jpg"}));
}

TEST(PruneCache, NeverThroughALinkOrInAStrangersFolder)
{
    zd_test::TempDir dir;
    fs::create_directory(dir / "real");
    write_sized_file(dir / "real/wallpaper_a.jpg", 100);
    write_sized_file(dir / "outside.jpg", 100);
    age(dir / "outside.jpg", 9000);
    fs::create_symlink(dir / "outside.jpg", dir / "real/wallpaper_link.jpg");
    fs::create_directory_symlink(dir / "real", dir / "cache-link");

    // Given a link as the folder, pruning removes nothing, even with a limit of 0.
    prune_wallpaper_cache(dir / "cache-link", 0, "");
    EXPECT_TRUE(fs::exists(dir / "real/wallpaper_a.jpg"));

    // Links inside the folder are neither followed nor removed.
    prune_wallpaper_cache(dir / "real", 0, "");
    // With limit 0 the regular picture goes, while the link stays and its 9000-second-old target
    // outside the folder is untouched.
    EXPECT_EQ(names_in(dir / "real"), (std::set<std::string>{"wallpaper_link.jpg"}));
    EXPECT_TRUE(fs::exists(dir / "outside.jpg"));

    if (::geteuid() == 0)
    {
        fs::create_directory(dir / "strange");
        write_sized_file(dir / "strange/wallpaper_a.jpg", 100);
        // The folder now belongs to uid 65534, another user, so nothing in it is removed even at
        // limit 0.
        ASSERT_EQ(::chown((dir / "strange").c_str(), 65534, 65534), 0);
        prune_wallpaper_cache(dir / "strange", 0, "");
        EXPECT_TRUE(fs::exists(dir / "strange/wallpaper_a.jpg"));
    }
    // A missing folder and an empty path must both return without harm.
    prune_wallpaper_cache(dir / "missing", 0, "");
    prune_wallpaper_cache("", 0, "");
}

// Downloads may go only into a folder the pruner keeps within its limit.
TEST(CacheDirUsable, ExactlyWherePruningReaches)
{
    zd_test::TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    write_sized_file(dir / "plain-file", 1);
    const bool root = ::geteuid() == 0;
    if (root)
    {
        fs::create_directory(dir / "strange");
        ASSERT_EQ(::chown((dir / "strange").c_str(), 65534, 65534), 0);
    }
    // usable is what wallpaper_cache_dir_usable must answer. A missing folder counts as usable,
    // and the strange folder is unusable only when the test runs as root and so could give it
    // away.
    const struct
    {
        std::string folder;
        bool usable;
    } cases[] = {
        {dir / "real", true},
        {dir / "real/", true},
        {dir / "missing", true},
        {dir / "link", false},
        {dir / "plain-file", false},
        {dir / "strange", !root},
        {"", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(wallpaper_cache_dir_usable(c.folder), c.usable);
        std::error_code ec;
        // Only existing folders are then pruned at limit 0, and a picture must vanish exactly
        // where downloads are allowed; is_directory follows the link, so the link is checked too
        // and its picture must stay.
        if (!fs::is_directory(c.folder, ec))
            continue;
        const std::string picture = c.folder + "/wallpaper_old.jpg";
        write_sized_file(picture, 10);
        prune_wallpaper_cache(c.folder, 0, "");
        EXPECT_EQ(!fs::exists(picture), c.usable) << "pruned where downloads go";
        // The picture is removed by hand where pruning kept it, so the next row starts clean.
        fs::remove(picture, ec);
    }
}

TEST(SameFile, ByIdentityOrText)
{
    zd_test::TempDir dir;
    write_sized_file(dir / "a.jpg", 1);
    fs::create_symlink(dir / "a.jpg", dir / "link.jpg");
    // A link and its target are one file; two equal paths count as the same even when the file is
    // missing, while a missing path does not match an existing one.
    EXPECT_TRUE(is_same_file(dir / "a.jpg", dir / "link.jpg"));
    EXPECT_TRUE(is_same_file(dir / "gone.jpg", dir / "gone.jpg"));
    EXPECT_FALSE(is_same_file(dir / "a.jpg", dir / "gone.jpg"));
}

TEST(FeedMetadata, LayoutAndRoundTrip)
{
    // An empty list is still written as a two-line array.
    EXPECT_EQ(feed_metadata_json({}), "[\n]");
    EXPECT_EQ(feed_metadata_json({picture("bing_0", "Lake", "https://h/a.jpg")}),
        "[\n  {\n    \"id\": \"bing_0\",\n    \"author\": \"Lake\",\n"
        "    \"download_url\": \"https://h/a.jpg\",\n    \"thumb_url\": \"\"\n  }\n]");

    // The authors hold quotes, backslashes, newline, CR, tab, other control bytes, UTF-8 and DEL,
    // each of which must come back unchanged through the writer and the reader.
    const std::vector<OnlineImage> pictures = {
        picture("a", "Quote \" and \\ back\nslash\r\t", "https://h/a.jpg", "https://h/ta.jpg"),
        picture("b", "bell \x07, escape \x1b, unit \x1f end", "https://h/b.jpg"),
        picture("c", "Caf\xc3\xa9 \xe2\x80\x94 del \x7f", "https://h/c.jpg"),
    };
    EXPECT_EQ(escape_metadata_string(std::string("\x01\x1f", 2)), "\\u0001\\u001f");

    std::vector<OnlineImage> loaded = {picture("earlier", "kept", "https://h/e.jpg")};
    // load_feed_metadata appends to the vector: the earlier entry stays first, and the three
    // loaded ones follow it.
    ASSERT_TRUE(load_feed_metadata(feed_metadata_json(pictures), loaded));
    ASSERT_EQ(loaded.size(), 4u);
    EXPECT_EQ(loaded[0].id, "earlier");
    for (std::size_t i = 0; i < pictures.size(); ++i)
    {
        EXPECT_EQ(loaded[i + 1].id, pictures[i].id);
        EXPECT_EQ(loaded[i + 1].author, pictures[i].author);
        EXPECT_EQ(loaded[i + 1].download_url, pictures[i].download_url);
        EXPECT_EQ(loaded[i + 1].thumb_url, pictures[i].thumb_url);
    }
}

TEST(FeedMetadata, ReaderSkipsUnusableElements)
{
    std::vector<OnlineImage> out;
    // Elements 1 and 3 are kept, since an element needs a string id, author and download_url, and
    // a thumb_url that is not a string reads as empty. Element 2 lacks download_url, element 4 has
    // a numeric id, and the string and the number are not objects.
    ASSERT_TRUE(load_feed_metadata(R"([
        {"id": "1", "author": "A", "download_url": "https://h/1", "thumb_url": "https://h/t1"},
        {"id": "2", "author": "B"},
        {"id": "3", "author": "C", "download_url": "https://h/3", "thumb_url": 5},
        {"id": 4, "author": "D", "download_url": "https://h/4"},
        "text", 7
    ])", out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].id, "1");
    EXPECT_EQ(out[0].thumb_url, "https://h/t1");
    EXPECT_EQ(out[1].id, "3");
    EXPECT_EQ(out[1].thumb_url, "");

    out.clear();
    // A top-level object, a trailing comma and empty text all fail, and these failures add nothing
    // to out.
    EXPECT_FALSE(load_feed_metadata(R"({"id": "1"})", out));
    EXPECT_FALSE(load_feed_metadata("[{\"id\": \"1\",]", out));
    EXPECT_FALSE(load_feed_metadata("", out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(load_feed_metadata("[]", out));
}

TEST(FeedMetadata, SaveReplacesAtomically)
{
    zd_test::TempDir dir;
    const std::string path = dir / "metadata.json";
    ASSERT_TRUE(save_feed_metadata(path, {picture("a", "A", "https://h/a")}));
    // The saved file is readable and writable by its owner only.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write);

    // Savers on many threads: the file is always whole, no part file stays.
    std::vector<std::thread> savers;
    for (int t = 0; t < 6; ++t)
    {
        // Thread t saves t + 1 pictures ten times while the main thread reads the file 30 times,
        // and each read must parse as a whole list.
        savers.emplace_back([&path, t] {
            std::vector<OnlineImage> list;
            for (int i = 0; i <= t; ++i)
                list.push_back(picture("id" + std::to_string(i), "Author", "https://h/x"));
            for (int round = 0; round < 10; ++round)
                save_feed_metadata(path, list);
        });
    }
    for (int round = 0; round < 30; ++round)
    {
        std::vector<OnlineImage> out;
        EXPECT_TRUE(load_feed_metadata(read_file(path), out));
    }
    for (auto& saver : savers)
        saver.join();
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"metadata.json"}));

    // A failed save leaves what was there.
    fs::create_directory(dir / "busy.json");
    write_sized_file(dir / "busy.json/inside", 1);
    // The destination is a folder with content, so the save fails and the folder is kept.
    EXPECT_FALSE(save_feed_metadata(dir / "busy.json", {}));
    EXPECT_TRUE(fs::is_directory(dir / "busy.json"));
    // A missing parent folder fails too, and afterwards no temporary file is left beside the two
    // names.
    EXPECT_FALSE(save_feed_metadata(dir / "missing/metadata.json", {}));
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"metadata.json", "busy.json"}));
}
