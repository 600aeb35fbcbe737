// The four services' sources against recorded replies served over HTTPS on
// 127.0.0.1, and the query helpers.
#include "settings/desktop/bing_source.hpp"
#include "settings/desktop/github_tree_source.hpp"
#include "settings/desktop/online_grid_state.hpp"
#include "settings/desktop/picsum_source.hpp"
#include "settings/desktop/tests/https_test_server.hpp"
#include "settings/desktop/wallhaven_search_source.hpp"
#include "settings/desktop/wallhaven_variety_source.hpp"

#include <json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace zd_shell;

namespace
{
// Fixture over the local HTTPS server; base() is the server's address, from which the expected
// URLs are built.
class WallpaperSources : public zd_test::WithHttpsServer<>
{
  protected:
    std::string base() const
    {
        return "https://" + server_->host();
    }

    // Request targets the server has seen, in order.
    std::vector<std::string> requests() const
    {
        std::vector<std::string> out;
        zd::json_t list;
        // A true result from parse_string is treated as a failed parse; that, or a reply that is
        // not an array, gives an empty list.
        if (zd::json_t::parse_string(server_->get("/requests"), list) || !list.is_array())
            return out;
        for (std::size_t i = 0; i < list.size(); ++i)
        {
            if (list[i].is_string())
                out.push_back(static_cast<std::string>(list[i]));
        }
        return out;
    }

    std::string last_request() const
    {
        const auto all = requests();
        return all.empty() ? std::string() : all.back();
    }

};

std::vector<std::string> ids_of(const std::vector<OnlineImage>& pictures)
{
    std::vector<std::string> ids;
    for (const auto& picture : pictures)
        ids.push_back(picture.id);
    return ids;
}

// Only ASCII letters, digits and "-._~" pass; every other byte, including '/', space and NUL,
// becomes '%' and two lowercase hex digits, multi-byte characters byte by byte.
TEST(WallpaperQuery, PercentEncode)
{
    EXPECT_EQ(percent_encode("mountain lake"), "mountain%20lake");
    EXPECT_EQ(percent_encode("a&b=c"), "a%26b%3dc");
    EXPECT_EQ(percent_encode("caf\xc3\xa9"), "caf%c3%a9");
    EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
    // The length argument keeps the leading NUL, which the plain char pointer constructor would
    // treat as the end.
    EXPECT_EQ(percent_encode(std::string("\0\n/", 3)), "%00%0a%2f");
}

// The match ignores ASCII case and takes any substring; an empty query matches everything, even
// empty text. Bytes above 0x7f are compared as they are, so the last case, differing in one such
// byte, fails.
TEST(WallpaperQuery, MatchesQuery)
{
    EXPECT_TRUE(matches_query("Mountain Lake", "LAKE"));
    EXPECT_TRUE(matches_query("anything", ""));
    EXPECT_TRUE(matches_query("", ""));
    EXPECT_FALSE(matches_query("Mountain Lake", "sea"));
    EXPECT_TRUE(matches_query("Caf\xc3\xa9 au lait", "CAF\xc3\xa9"));
    EXPECT_FALSE(matches_query("caf\xc3\xa9", "CAF\xc3\x89"));
}

TEST_F(WallpaperSources, BingDailyImages)
{
    const auto pictures = BingSource().fetch("");
    // Ids are not renumbered after entries are dropped: bing_1 and bing_4 are absent.
    ASSERT_EQ(ids_of(pictures), (std::vector<std::string>{"bing_0", "bing_2", "bing_3", "bing_5"}));
    EXPECT_EQ(pictures[0].author, "Quiet water (Mountain Lake at dawn (\u00a9 A. Painter))");
    EXPECT_EQ(pictures[0].download_url, base() + "/th?id=OHR.QuietLake_1920x1080.jpg&rf=LaDigue");
    EXPECT_EQ(pictures[0].thumb_url, base() + "/th?id=OHR.QuietLake_320x180.jpg");
    // An empty title leaves the copyright alone; no urlbase, or one that
    // names another host, gives the full picture as preview.
    EXPECT_EQ(pictures[1].author, "Red fox in the snow");
    EXPECT_EQ(pictures[2].thumb_url, pictures[2].download_url);
    EXPECT_EQ(pictures[3].thumb_url, base() + "/th?id=OHR.Bay_1920x1080.jpg");
    // No picture's full-size address names the foreign host.
    for (const auto& picture : pictures)
        EXPECT_EQ(picture.download_url.find("elsewhere"), std::string::npos);

    // The query filters on the caption, and the matching picture keeps its unfiltered id bing_2.
    EXPECT_EQ(ids_of(BingSource().fetch("fox")), (std::vector<std::string>{"bing_2"}));
    EXPECT_EQ(BingSource().display_name(), "Bing Daily");
}

TEST_F(WallpaperSources, PicsumList)
{
    const auto pictures = PicsumSource().fetch("");
    ASSERT_EQ(ids_of(pictures), (std::vector<std::string>{"picsum_10", "picsum_13"}));
    EXPECT_EQ(pictures[0].author, "Paul Jarvis");
    EXPECT_EQ(pictures[0].download_url, "https://picsum.photos/id/10/2500/1667");
    EXPECT_EQ(pictures[0].thumb_url, "");
    // The query filters authors locally: the request below, made by this call, carries only the
    // fixed limit.
    EXPECT_TRUE(PicsumSource().fetch("nobody").empty());
    EXPECT_EQ(last_request(), "/v2/list?limit=60");
}

TEST_F(WallpaperSources, GithubTree)
{
    GithubTreeSource source("tester", "pics");
    EXPECT_EQ(source.display_name(), "tester/pics");
    const auto pictures = source.fetch("");
    EXPECT_EQ(last_request(), "/repos/tester/pics/git/trees/main?recursive=1");
    ASSERT_EQ(ids_of(pictures), (std::vector<std::string>{"pics_0", "pics_1", "pics_2", "pics_3"}));
    EXPECT_EQ(pictures[0].author, "Dark forest 01 \u2014 pics (nature)");
    EXPECT_EQ(pictures[0].download_url, base() + "/tester/pics/main/nature/dark_forest-01.JPG");
    EXPECT_EQ(pictures[0].thumb_url, pictures[0].download_url);
    EXPECT_EQ(pictures[1].author, "A.png \u2014 pics");
    // Path segments are encoded: a name cannot add a query, a fragment or a blank.
    EXPECT_EQ(pictures[2].author, "Night sky?#1 \u2014 pics (city)");
    EXPECT_EQ(pictures[2].download_url, base() + "/tester/pics/main/city/night%20sky%3f%231.jpeg");
    EXPECT_TRUE(is_safe_https_url(pictures[2].download_url));
    EXPECT_EQ(pictures[3].author, "Mountain lake \u2014 pics");

    // Ids count only the pictures that match.
    const auto lake = source.fetch("LAKE");
    ASSERT_EQ(lake.size(), 1u);
    // "Mountain lake" was pics_3 without a query, unlike Bing where a filtered picture keeps its
    // id.
    EXPECT_EQ(lake[0].id, "pics_0");
    EXPECT_EQ(lake[0].author, "Mountain lake \u2014 pics");
}

TEST_F(WallpaperSources, WallhavenSearch)
{
    WallhavenSearchSource search;
    const std::size_t before = requests().size();
    // "ab" is under the three-byte minimum, so the request count stays the same.
    EXPECT_TRUE(search.fetch("ab").empty());
    EXPECT_EQ(requests().size(), before + 0);

    // The query is percent-encoded into q, while purity and sorting are fixed.
    const auto pictures = search.fetch("sea & sky");
    EXPECT_EQ(last_request(), "/api/v1/search?q=sea%20%26%20sky&purity=100&sorting=views");
    ASSERT_EQ(ids_of(pictures), (std::vector<std::string>{"wallhaven_search_x8ye3z",
        "wallhaven_search_k7q2m1"}));
    EXPECT_EQ(pictures[0].author, "Wallhaven (general 3840x2160)");
    EXPECT_EQ(pictures[0].thumb_url, "https://th.wallhaven.example/small/x8/x8ye3z.jpg");
    // Without a resolution the caption holds only the category, and without a small thumb the
    // preview is the full picture.
    EXPECT_EQ(pictures[1].author, "Wallhaven (general)");
    EXPECT_EQ(pictures[1].thumb_url, pictures[1].download_url);
    EXPECT_EQ(search.display_name(), "Wallhaven Global");
}

TEST_F(WallpaperSources, WallhavenCollection)
{
    WallhavenVarietySource source("someone", "42");
    EXPECT_EQ(source.display_name(), "Wallhaven (someone/42)");
    // The collection request carries no query; "ANIME" filters the captions locally, matching the
    // category whatever its case.
    const auto pictures = source.fetch("ANIME");
    EXPECT_EQ(last_request(), "/api/v1/collections/someone/42?page=1");
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].id, "wallhaven_c1lake");
    EXPECT_EQ(pictures[0].author, "Wallhaven variety (anime 1920x1080)");
    EXPECT_EQ(source.fetch("").size(), 2u);
}

TEST_F(WallpaperSources, FailuresGiveEmptyLists)
{
    // Each bad host, an unreachable port, a name with a space, and a 404 path whose '#' turns what
    // the sources append into a fragment, must give an empty list rather than an error; the old
    // hosts are put back afterwards.
    const WallpaperHosts saved = wallpaper_hosts();
    for (const std::string& host : {std::string("127.0.0.1:1"), std::string("bad host"),
             server_->host() + "/status/404#"})
    {
        WallpaperHosts changed;
        changed.bing = changed.picsum = changed.github_api = changed.wallhaven = host;
        set_wallpaper_hosts(changed);
        EXPECT_TRUE(BingSource().fetch("").empty()) << host;
        EXPECT_TRUE(PicsumSource().fetch("").empty()) << host;
        EXPECT_TRUE(GithubTreeSource("a", "b").fetch("").empty()) << host;
        EXPECT_TRUE(WallhavenSearchSource().fetch("lake").empty()) << host;
    }
    set_wallpaper_hosts(saved);

    // Replies of the wrong shape.
    set_fetch_runner([](const std::string& address, std::string& body) {
        if (address.find("/v2/list") != std::string::npos)
            body = "{\"images\": []}";
        else if (address.find("HPImageArchive") != std::string::npos)
            body = "{\"images\": {}}";
        else if (address.find("/git/trees/") != std::string::npos)
            body = "[1, 2";
        else
            body = "{\"data\": \"none\"}";
        return true;
    });
    EXPECT_TRUE(BingSource().fetch("").empty());
    EXPECT_TRUE(PicsumSource().fetch("").empty());
    EXPECT_TRUE(GithubTreeSource("a", "b").fetch("").empty());
    EXPECT_TRUE(WallhavenSearchSource().fetch("lake").empty());
    set_fetch_runner({});
}

TEST_F(WallpaperSources, TallyTellsWhenEverySourceFailed)
{
    // Four sources fetch in parallel and report to one FeedAnswerTally; the summed record()
    // results show it reports total failure once when no source answers, and not at all when one
    // does.
    auto run_feed = [](const WallpaperHosts& hosts) {
        const WallpaperHosts saved = wallpaper_hosts();
        set_wallpaper_hosts(hosts);
        const std::vector<std::shared_ptr<IWallpaperSource>> sources = {
            std::make_shared<BingSource>(), std::make_shared<PicsumSource>(),
            std::make_shared<GithubTreeSource>("tester", "pics"),
            std::make_shared<GithubTreeSource>("other", "walls")};
        FeedAnswerTally tally(static_cast<unsigned>(sources.size()));
        std::atomic<int> all_failed{0};
        std::vector<std::thread> workers;
        for (const auto& source : sources)
        {
            workers.emplace_back([&tally, &all_failed, source] {
                all_failed += tally.record(!source->fetch("").empty());
            });
        }
        for (auto& worker : workers)
            worker.join();
        // Hosts are restored only after every worker has joined, since fetch reads them.
        set_wallpaper_hosts(saved);
        return all_failed.load();
    };

    WallpaperHosts dead;
    dead.bing = dead.picsum = dead.github_api = "127.0.0.1:1";
    EXPECT_EQ(run_feed(dead), 1);
    WallpaperHosts one_answers = dead;
    one_answers.picsum = server_->host();
    EXPECT_EQ(run_feed(one_answers), 0);
}
} // namespace
