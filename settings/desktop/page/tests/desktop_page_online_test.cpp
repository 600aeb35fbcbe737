// The Desktop page's online feed, search and downloads on the headless
// display, against the wallpaper tests' local HTTPS server through real curl.

#include "settings/desktop/page/tests/desktop_page_test_support.hpp"

#include "settings/desktop/tests/https_test_server.hpp"
#include "settings/desktop/wallpaper_cache.hpp"
#include "settings/desktop/wallpaper_hosts.hpp"
#include "settings/locked_save.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/process_lock.hpp"
#include "tests/support/edit_lock_holder.hpp"
#include "tests/support/run_as_user.hpp"

#include <glibmm/main.h>

#include <unistd.h>

using namespace desktop_test;
using zd_shell::OnlineImage;
using zd_test::UnlistedRealUser;

namespace
{
// Built once, when the file's statics are set up and before any case runs; each SetUp asserts it,
// so every case fails at its start when no headless display could be had.
const bool display_ready = zd_test::use_headless_display({.check_widgets = true});

// The line expected when every feed source has failed and no cached feed exists; it is the same
// text that online_grid_status(0, true) gives in the rules tests.
const std::string offline_text = "Feed offline. Showing local wallpapers.";
// The status after a clicked card's download fails, here on a 404 answer or a host that cannot be
// reached; the wallpaper already chosen stays as it was.
const std::string failed_download =
    "We couldn't download this wallpaper. Please check your internet connection.";
// The status once a downloaded picture has been saved as the wallpaper; tests wait for it before
// they read zd-shell.ini.
const std::string applied_text = "\u2728 Online wallpaper applied successfully!";
// Nothing listens there: every request fails at once.
const std::string closed_host = "127.0.0.1:1";

// "" when a screen reader hears the switch as `on`, else GTK's account.
std::string switch_state_mismatch_of(Gtk::Switch& toggle, bool on)
{
    // A non-null result is GTK's own account of the mismatch and belongs to the caller, so it is
    // copied into `text` before g_free releases it; null becomes "", which is what the tests
    // expect when the state matches.
    char *found = gtk_test_accessible_check_state(GTK_ACCESSIBLE(toggle.gobj()),
        GTK_ACCESSIBLE_STATE_CHECKED, on ? GTK_ACCESSIBLE_TRISTATE_TRUE : GTK_ACCESSIBLE_TRISTATE_FALSE);
    const std::string text = found ? found : "";
    g_free(found);
    return text;
}

// Runs the page fixture with the local HTTPS server up, and keeps the host table as it was when
// the case began, so a case can point services at the closed port.
class DesktopPageOnlineTest : public zd_test::WithHttpsServer<DesktopPageFixture>
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(display_ready);
        WithHttpsServer::SetUp();
        // Taken after the server is up and before the case edits anything, so TearDown can put the
        // table back as each case found it.
        saved_hosts = zd_shell::wallpaper_hosts();
    }

    void TearDown() override
    {
        // The hosts are put back after the page fixture is torn down, so no case's closed hosts
        // reach the next case.
        DesktopPageFixture::TearDown();
        zd_shell::set_wallpaper_hosts(saved_hosts);
    }

    // The feed services fail (but for Picsum when asked); the search
    // service is the test server.
    void only_search_online(bool with_picsum = false)
    {
        // Starts from the saved table, so the Wallhaven host keeps its address while the three
        // feed hosts, and Picsum unless asked for, go to the closed port.
        zd_shell::WallpaperHosts hosts = saved_hosts;
        hosts.bing = hosts.github_api = hosts.github_raw = closed_host;
        if (!with_picsum)
            hosts.picsum = closed_host;
        zd_shell::set_wallpaper_hosts(hosts);
    }

    std::string cache_dir() const
    {
        // The feed cache under the test's home folder `dir`, with the same
        // .cache/zd-shell/wallpapers layout that RefusedDownloadPutsTheCommittedPathBack builds
        // under its own HOME.
        return dir / ".cache/zd-shell/wallpapers";
    }

    void seed_feed(const std::vector<OnlineImage>& images)
    {
        std::filesystem::create_directories(cache_dir());
        // Written before the page is made, so the page starts with this feed as its cached one; an
        // ASSERT here only ends this helper, not the calling case.
        ASSERT_TRUE(zd_shell::save_feed_metadata(cache_dir() + "/metadata.json", images));
    }

    void make_online_page()
    {
        // An empty compositor file and a shell file with the switch on, so the page starts
        // fetching as soon as it is built.
        make_page("", "[background]\nonline_wallpapers = true\n");
    }

    // Types and fires the search at once (the entry fires once more on its
    // own a moment later).
    void search(const std::string& text)
    {
        page->search_entry->set_text(text);
        // Emitting the signal by hand runs the filter now instead of after the entry's own delay,
        // so the case can check the cards straight away.
        g_signal_emit_by_name(page->search_entry->gobj(), "search-changed");
    }

    void click_online(std::size_t index)
    {
        // Fails the case cleanly when fewer cards were built than the case expects, instead of
        // reading past the end of the list.
        ASSERT_LT(index, page->online_card_widgets.size());
        // Emitting clicked runs the card's handler as a press would, without pointer events on the
        // headless display.
        g_signal_emit_by_name(page->online_card_widgets[index]->gobj(), "clicked");
    }

    std::string online_text() const
    {
        return page->online_status->get_text().raw();
    }

    std::size_t count_requests(const std::string& part) const
    {
        // Counts how often `part` appears in the server's /requests answer; a leading quote, as in
        // "\"/id/", matches only paths that begin there, and a closing quote makes the path exact.
        return static_cast<std::size_t>(zd_test::count_of(server_->get("/requests"), part));
    }

    std::string switch_state_mismatch(bool on)
    {
        // "" when a screen reader hears the switch as `on`; anything else is GTK's account of the
        // difference.
        return switch_state_mismatch_of(*page->online_switch, on);
    }

    zd_shell::WallpaperHosts saved_hosts;
};

OnlineImage image(const std::string& id, const std::string& author, const std::string& url = {},
    const std::string& thumb = {})
{
    // Fields go in the order id, author, full picture url, thumbnail url; left empty, url and
    // thumb give a card that has neither address.
    return {id, author, url, thumb};
}

TEST_F(DesktopPageOnlineTest, EverySourceFailingWithoutACacheSaysOffline)
{
    // A default table with all five hosts closed, so no source reaches even the test server and no
    // cache exists to fall back on.
    zd_shell::WallpaperHosts hosts;
    hosts.bing = hosts.picsum = hosts.github_api = hosts.github_raw = hosts.wallhaven = closed_host;
    zd_shell::set_wallpaper_hosts(hosts);
    make_online_page();

    EXPECT_TRUE(page->online_switch->get_active());
    EXPECT_TRUE(page->online_section->get_visible());
    // Checked right after construction: the fetch has started but no source has answered yet.
    EXPECT_EQ(online_text(), "Loading feed...");
    // Shown once every source has failed; with nothing cached, no card is built.
    ASSERT_TRUE(wait_for([&] { return online_text() == offline_text; })) << online_text();
    EXPECT_TRUE(page->online_card_widgets.empty());
}

// The switch writes its setting at once; where zd-shell.ini cannot be
// written (a link to another user's file), it says so and goes back to the
// setting the file still holds, either way.
TEST_F(DesktopPageOnlineTest, ASwitchWhoseSaveFailsSaysSoAndGoesBack)
{
    // Only root can give the linked file to the nobody user.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file to another user";
    only_search_online();
    // `on` is the setting in the file, and the switch is pressed towards the other state; both
    // directions must fail the same way and go back.
    for (const bool on : {true, false})
    {
        SCOPED_TRACE(on ? "turned off" : "turned on");
        const std::string text = std::string("[background]\nonline_wallpapers = ") +
            (on ? "true" : "false") + "\n";
        make_page("", text);
        ASSERT_EQ(page->online_switch->get_active(), on);
        // The real file belongs to nobody, and shell_ini is replaced by a link to it; the save is
        // expected to refuse the link, leave the file alone and keep the link in place.
        const std::string other = dir / "other/zd-shell.ini";
        write_text(other, text);
        ASSERT_EQ(::chown(other.c_str(), storage_test::nobody_uid, storage_test::nobody_gid), 0);
        std::filesystem::remove(shell_ini);
        std::filesystem::create_symlink(other, shell_ini);
        // Cleared so the check below sees only the message from this press.
        status.set_text("");

        page->online_switch->set_active(!on);
        // rfind with position 0 only matches at the start, so this checks that the status begins
        // with the prefix; the reason that follows it varies.
        EXPECT_EQ(status_text().rfind("Couldn't save: Could not write \"" + shell_ini + "\": ",
            0), 0u) << status_text();
        // The switch may go back a little after the press, hence the wait.
        EXPECT_TRUE(wait_for([&] { return page->online_switch->get_active() == on; }));
        EXPECT_EQ(switch_state_mismatch(on), "");
        EXPECT_EQ(page->online_section->get_visible(), on);
        EXPECT_EQ(storage_test::read_text(other), text);
        EXPECT_TRUE(std::filesystem::is_symlink(shell_ini));
        pump(std::chrono::milliseconds(100));
        // Started off and pressed on, the page must not have begun a fetch for the section it then
        // hid again.
        if (!on)
        {
            EXPECT_EQ(online_text(), "Loading feed...") << "no fetch started";
        }
        // The page goes before the linked file is removed, so nothing of it is left when the next
        // pass builds a new page.
        page.reset();
        std::filesystem::remove_all(dir / "other");
    }
}

// Pressed while another process holds the settings lock, the switch waits
// with the window running; pressed again meanwhile, it joins that wait. When
// the lock is not had in time, it says why, goes back, a screen reader hears
// it back too, and nothing is written once the other process lets go.
TEST_F(DesktopPageOnlineTest, ASwitchPressedUnderAnotherProcessLockWaitsThenSaysWhy)
{
    only_search_online();
    const std::string text = "[background]\nonline_wallpapers = false\n";
    make_page("", text);
    ASSERT_FALSE(page->online_switch->get_active());
    zd_test::EditLockHolder holder;
    ASSERT_TRUE(holder.holding());
    {
        const std::chrono::milliseconds wait(1500);
        // Shortens the lock wait to 1500 ms for this block only.
        const zd_test::ShortLockWait short_wait(wait);
        const auto pressed = std::chrono::steady_clock::now();
        page->online_switch->set_active(true);
        bool ticked = false;
        // A 10 ms timeout that fires proves the main loop runs while the save waits for the lock.
        Glib::signal_timeout().connect_once([&ticked] { ticked = true; }, 10);
        ASSERT_TRUE(wait_for([&] { return ticked; }));
        // A press that waited for the lock would have taken the whole wait.
        EXPECT_LT(std::chrono::steady_clock::now() - pressed, wait / 2);
        EXPECT_EQ(status_text(), zd_settings::lock_waiting_sentence());
        // Two more presses during the wait are expected to join it rather than start saves of
        // their own, as save_waiting below shows.
        page->online_switch->set_active(false);
        page->online_switch->set_active(true);
        EXPECT_TRUE(page->save_waiting());
        ASSERT_TRUE(wait_for([&] { return !page->save_waiting(); }));
    }
    // After the shortened wait runs out, the status gives the reason the lock was not had.
    EXPECT_EQ(status_text(), "Couldn't save: " + lock_busy_sentence());
    EXPECT_TRUE(wait_for([&] { return !page->online_switch->get_active(); }));
    EXPECT_EQ(switch_state_mismatch(false), "");
    // let_go returns 0 when the other process let go without error.
    EXPECT_EQ(holder.let_go(), 0);
    // 300 ms after the lock is free, the file is read to show that no late save wrote the pressed
    // state.
    pump(std::chrono::milliseconds(300));
    EXPECT_EQ(read_text(shell_ini), text);
    EXPECT_FALSE(page->online_switch->get_active());
    EXPECT_FALSE(page->online_section->get_visible());
}

// Let go in time, the switch's wait ends in its save, and the line says so
// rather than that it still waits.
TEST_F(DesktopPageOnlineTest, ASwitchThatWaitedForTheLockIsSavedAndSaysSo)
{
    only_search_online();
    make_page("", "[background]\nonline_wallpapers = false\n");
    zd_test::EditLockHolder holder;
    ASSERT_TRUE(holder.holding());
    // 3000 ms is long enough for the release just below to fall within the wait.
    const zd_test::ShortLockWait short_wait(std::chrono::milliseconds(3000));
    page->online_switch->set_active(true);
    ASSERT_TRUE(page->save_waiting());
    EXPECT_EQ(status_text(), zd_settings::lock_waiting_sentence());
    EXPECT_EQ(holder.let_go(), 0);
    ASSERT_TRUE(wait_for([&] { return !page->save_waiting(); }));
    // The status says the lock was had in the end, not that it is still waiting.
    EXPECT_EQ(status_text(), zd_settings::lock_had_sentence());
    EXPECT_EQ(ini_get(shell_ini, "background", "online_wallpapers"), "true");
    EXPECT_TRUE(page->online_section->get_visible());
}

TEST_F(DesktopPageOnlineTest, CachedFeedShowsFortyCardsAndSourcesMergeIn)
{
    std::vector<OnlineImage> feed;
    // 55 cached entries, plus picsum_10 below, gives 56 in the feed; only the first 40 get cards.
    for (int i = 0; i < 55; ++i)
    {
        feed.push_back(image("cached_" + std::to_string(i), "Author " + std::to_string(i),
            server_->url("/bytes/900"), server_->url("/bytes/" + std::to_string(100 + i))));
        // Entries 0, 1 and 2 have no cached thumbnail, so their previews must be downloaded; all
        // the rest are already on disk.
        if (i >= 3)
            write_png(zd_shell::cache_file_path(cache_dir(), "thumb", feed.back()));
    }
    // Also delivered by the Picsum source: listed once.
    feed.push_back(image("picsum_10", "Paul Jarvis"));
    seed_feed(feed);
    make_online_page();

    // The grid holds 40 cards although 56 images are known.
    EXPECT_EQ(page->online_card_widgets.size(), 40u);
    EXPECT_EQ(online_text(), "Showing 40 online wallpapers (Bing Daily + Picsum).");

    // The three previews not in the cache are downloaded.
    for (int i = 0; i < 3; ++i)
    {
        const std::string thumb = zd_shell::cache_file_path(cache_dir(), "thumb", feed[i]);
        EXPECT_TRUE(wait_for([&] { return std::filesystem::exists(thumb); })) << thumb;
    }

    // Every source answers; the merged feed is saved.
    ASSERT_TRUE(wait_for([&] {
        const std::string saved = read_text(cache_dir() + "/metadata.json");
        return saved.find("\"bing_") != std::string::npos &&
            saved.find("\"picsum_13\"") != std::string::npos &&
            saved.find("\"walls_0\"") != std::string::npos &&
            saved.find("\"onedark-wallpapers_") != std::string::npos;
    }));
    // More than the 56 seeded images shows that the sources' answers were merged into the page's
    // list.
    ASSERT_TRUE(wait_for([&] { return page->online_images().size() > 56; }));
    std::size_t picsum_10 = 0;
    // picsum_10 is both cached and delivered by the Picsum source; the merge must keep a single
    // entry.
    for (const auto& item : page->online_images())
        picsum_10 += item.id == "picsum_10";
    EXPECT_EQ(picsum_10, 1u);
    // Merging adds images but the grid stays at 40 cards.
    EXPECT_EQ(page->online_card_widgets.size(), 40u);
}

TEST_F(DesktopPageOnlineTest, SearchFiltersByAuthorAndAsksOnlineFromThreeBytes)
{
    only_search_online();
    seed_feed({image("cached_1", "Ann Lee"), image("cached_2", "Bob"), image("cached_3", "Annabel")});
    make_online_page();
    ASSERT_EQ(page->online_card_widgets.size(), 3u);

    // "an" is two bytes: only the cached authors are filtered, matching Ann Lee and Annabel but
    // not Bob, and nothing is asked online.
    search("an");
    EXPECT_EQ(page->online_card_widgets.size(), 2u);
    EXPECT_EQ(online_text(), "Showing 2 online wallpapers (Bing Daily + Picsum).");
    pump(std::chrono::milliseconds(300));
    EXPECT_EQ(count_requests("/api/v1/search"), 0u);

    // Three bytes start an online search; the query is sent in lower case, and the server's 2
    // matches join the 2 local ones, giving 4 cards.
    search("ANN");
    ASSERT_TRUE(wait_for([&] { return page->online_card_widgets.size() == 4; }));
    EXPECT_EQ(online_text(), "Showing 2 online wallpapers (Bing Daily + Picsum). + 2 global "
        "Wallhaven search matches.");
    EXPECT_GE(count_requests("/api/v1/search?q=ann&"), 1u);

    // Typing on before an answer: the older answer is dropped.
    search("annab");
    search("bob");
    ASSERT_TRUE(wait_for([&] { return count_requests("q=bob&") >= 1; }));
    ASSERT_TRUE(wait_for([&] { return page->online_card_widgets.size() == 3; }));
    pump(std::chrono::milliseconds(500));
    EXPECT_EQ(page->online_card_widgets.size(), 3u);
    EXPECT_EQ(online_text(), "Showing 1 online wallpapers (Bing Daily + Picsum). + 2 global "
        "Wallhaven search matches.");

    // Search results are never kept.
    search("");
    EXPECT_EQ(page->online_card_widgets.size(), 3u);
    EXPECT_EQ(page->online_images().size(), 3u);
    // With no local match the line says so at once; the global count is added later, when the
    // server answers.
    search("zzz-none");
    EXPECT_EQ(online_text(), "No matching online wallpapers found.");
    EXPECT_TRUE(wait_for([&] {
        return online_text() ==
            "No matching online wallpapers found. + 2 global Wallhaven search matches.";
    })) << online_text();
}

TEST_F(DesktopPageOnlineTest, SwitchedOffTheGridStillFiltersButAsksNobody)
{
    only_search_online();
    seed_feed({image("cached_1", "Ann Lee"), image("cached_2", "Bob")});
    // Empty settings leave the switch off, so the cached feed is not shown and nothing is fetched.
    make_page("", "");
    EXPECT_FALSE(page->online_switch->get_active());
    EXPECT_FALSE(page->online_section->get_visible());
    EXPECT_TRUE(page->online_card_widgets.empty()) << "nothing is fetched while off";

    page->online_switch->set_active(true);
    // Turning the switch on writes the setting at once and shows the 2 cached cards without
    // waiting on the network.
    EXPECT_EQ(background("online_wallpapers"), "true");
    EXPECT_TRUE(page->online_section->get_visible());
    EXPECT_EQ(page->online_card_widgets.size(), 2u);

    page->online_switch->set_active(false);
    EXPECT_EQ(background("online_wallpapers"), "false");
    const std::size_t before = count_requests("/api/v1/search");
    // Switched off, even a search of three bytes or more sends no request.
    search("bob-the-builder");
    pump(std::chrono::milliseconds(300));
    EXPECT_EQ(count_requests("/api/v1/search"), before);
}

TEST_F(DesktopPageOnlineTest, SwitchedOffARebuiltGridAsksForNoThumbnail)
{
    only_search_online();
    // Thumbnails that never arrive, so every rebuild would ask again.
    seed_feed({image("cached_1", "Ann Lee", "", server_->url("/status/404?thumb=ann")),
        image("cached_2", "Bob", "", server_->url("/status/404?thumb=bob"))});
    // Counted before the page exists, since a page from an earlier case may still have asked.
    const std::size_t at_start = count_requests("thumb=");
    make_page("", "");
    pump(std::chrono::milliseconds(200));
    // Switched off from the start, the page asks for no thumbnail at all.
    EXPECT_EQ(count_requests("thumb="), at_start);

    page->online_switch->set_active(true);
    // Switching on builds the grid, and each of the two cards asks for its thumbnail.
    ASSERT_TRUE(wait_for([&] { return count_requests("thumb=") >= at_start + 2; }));
    page->online_switch->set_active(false);
    pump(std::chrono::milliseconds(300));
    const std::size_t before = count_requests("thumb=");

    // Typing and clearing rebuilds the hidden grid twice; neither rebuild may ask for a thumbnail
    // while the switch is off.
    search("an");
    search("");
    pump(std::chrono::milliseconds(500));
    EXPECT_EQ(count_requests("thumb="), before);

    // Switched on again, the cards get their thumbnails.
    page->online_switch->set_active(true);
    EXPECT_TRUE(wait_for([&] { return count_requests("thumb=") >= before + 2; }));
}

TEST_F(DesktopPageOnlineTest, LinkedCacheFolderKeepsTheFeatureOffAndSaysWhy)
{
    // Picsum stays on the test server here, so its /id/ requests can be counted too.
    only_search_online(true);
    const std::filesystem::path elsewhere = dir / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directories(std::filesystem::path(cache_dir()).parent_path());
    // The cache folder is a link to another folder, which the page must refuse to use.
    std::filesystem::create_directory_symlink(elsewhere, cache_dir());
    // What this page can ask the test server: the other services' hosts are
    // closed here, and a request of theirs that an earlier case's page sent
    // late may still arrive.
    const auto asked = [this] {
        return count_requests("\"/api/v1/search") + count_requests("\"/v2/list") +
            count_requests("\"/id/");
    };
    const std::size_t at_start = asked();
    make_online_page();

    // The feature stays off and the switch cannot be pressed, while the note names the link as the
    // reason.
    EXPECT_FALSE(page->online_wallpapers_enabled());
    EXPECT_FALSE(page->online_switch->get_active());
    EXPECT_FALSE(page->online_switch->get_sensitive());
    EXPECT_FALSE(page->online_section->get_visible());
    EXPECT_NE(page->online_note->get_text().raw().find("not a link"), std::string::npos)
        << page->online_note->get_text().raw();
    search("anything");
    pump(std::chrono::milliseconds(300));
    // Neither the search nor a fetch reached the server, and nothing was written through the link.
    EXPECT_EQ(asked(), at_start) << server_->get("/requests");
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(DesktopPageOnlineTest, ClickedCardIsDownloadedOnceAndBecomesTheWallpaper)
{
    only_search_online(true);
    // One download that the server holds back, one that answers 404, and one Picsum image whose
    // stored url lies elsewhere.
    seed_feed({image("cached_1", "Slow one", server_->url("/hold/full/99/700/a.jpg")),
        image("cached_2", "Missing one", server_->url("/status/404")),
        image("picsum_10", "Paul Jarvis", "https://elsewhere.example/big.jpg")});
    make_online_page();
    ASSERT_EQ(page->online_card_widgets.size(), 3u);
    // A Picsum card's thumbnail comes from the Picsum host with its own size, not from the image's
    // stored url.
    EXPECT_EQ(page->online_thumbnail_url(page->online_images()[2]),
        server_->url("/id/10/200/120"));

    click_online(0);
    EXPECT_EQ(status_text(), "Downloading wallpaper in background...");
    // A second click while the first download runs is refused with a note and starts no second
    // request.
    click_online(0);
    EXPECT_EQ(status_text(), "This wallpaper is already being downloaded.");
    ASSERT_TRUE(wait_for([&] { return status_text() == applied_text; })) << status_text();
    const std::string saved = zd_shell::cache_file_path(cache_dir(), "wallpaper", "cached_1");
    EXPECT_EQ(background("image"), saved);
    EXPECT_EQ(page->path_entry->get_text().raw(), saved);
    // The saved file holds the server's answer, which names the path that was asked for.
    EXPECT_EQ(read_text(saved), "picture /hold/full/99/700/a.jpg");
    // Only one request for the picture was sent, although the card was clicked twice.
    EXPECT_EQ(count_requests("/hold/full/99/700/a.jpg"), 1u);

    click_online(1);
    ASSERT_TRUE(wait_for([&] { return status_text() == failed_download; })) << status_text();
    // A failed download leaves the wallpaper chosen before it.
    EXPECT_EQ(background("image"), saved);

    // A Picsum picture comes from its 1920 × 1080 address.
    click_online(2);
    ASSERT_TRUE(wait_for([&] { return status_text() == failed_download; })) << status_text();
    EXPECT_EQ(count_requests("\"/id/10/1920/1080\""), 1u);
}

// A card still there after the feature became impossible asks nobody and
// writes nothing. Possible again, the same card is downloaded once: a click
// before that had started a download would show as a second request, or as
// "already being downloaded".
TEST_F(DesktopPageOnlineTest, CardClickedWhileOnlineIsImpossibleDownloadsNothing)
{
    only_search_online();
    const std::filesystem::path elsewhere = dir / "elsewhere";
    const std::string moved = cache_dir() + ".moved";
    struct Row
    {
        const char *name;
        std::function<void()> make_impossible;
        std::function<void()> make_possible;
    };
    // Two ways to make the feature impossible and possible again: the switch, and a cache folder
    // replaced by a link.
    const Row rows[] = {
        {"switched-off", [&] { page->online_switch->set_active(false); },
            [&] { page->online_switch->set_active(true); }},
        {"linked-cache",
            [&] {
                std::filesystem::create_directories(elsewhere);
                // The real cache is moved aside and a link takes its name; the other step removes
                // the link and moves the cache back.
                std::filesystem::rename(cache_dir(), moved);
                std::filesystem::create_directory_symlink(elsewhere, cache_dir());
            },
            [&] {
                std::filesystem::remove(cache_dir());
                std::filesystem::rename(moved, cache_dir());
            }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Each row asks for its own path, so count_requests(path) counts only this row's requests.
        const std::string path = std::string("/hold/full/1/0/") + row.name + ".jpg";
        seed_feed({image(row.name, "One", server_->url(path))});
        make_online_page();
        ASSERT_EQ(page->online_card_widgets.size(), 1u);
        const std::string saved = zd_shell::cache_file_path(cache_dir(), "wallpaper", row.name);

        row.make_impossible();
        status.set_text("");
        // While impossible, a click writes no status line and no file.
        click_online(0);
        EXPECT_EQ(status_text(), "");
        EXPECT_FALSE(std::filesystem::exists(saved));

        row.make_possible();
        click_online(0);
        EXPECT_EQ(status_text(), "Downloading wallpaper in background...");
        ASSERT_TRUE(wait_for([&] { return status_text() == applied_text; })) << status_text();
        EXPECT_EQ(read_text(saved), "picture " + path);
        // A single request shows that the earlier click started no download that could finish
        // later.
        EXPECT_EQ(count_requests(path), 1u) << server_->get("/requests");
        // The link's target is either gone or empty, so nothing was written through the link.
        EXPECT_TRUE(!std::filesystem::exists(elsewhere) || std::filesystem::is_empty(elsewhere));
    }
}

TEST_F(DesktopPageOnlineTest, ClosingDuringADownloadKeepsTheFileButNotTheChoice)
{
    only_search_online();
    seed_feed({image("cached_1", "Slow one", server_->url("/hold/full/99/400/b.jpg"))});
    make_online_page();
    click_online(0);
    // The page goes while the download is held back by the server.
    page.reset();

    const std::string saved = zd_shell::cache_file_path(cache_dir(), "wallpaper", "cached_1");
    // The download still ends in the cache file after the page is gone.
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(saved); }));
    // Time for a late apply to happen; the image setting must stay empty.
    pump(std::chrono::milliseconds(200));
    EXPECT_EQ(background("image"), "");
}

TEST_F(DesktopPageOnlineTest, RefusedDownloadPutsTheCommittedPathBack)
{
    // The cache lies under a home folder with a space, which the wallpaper
    // reader cannot take.
    const std::string home = dir / "my home";
    std::filesystem::create_directories(home);
    // HOME now has a space, so the cache path, and every picture saved into it, contains one.
    ScopedEnv spaced_home{"HOME", home};
    only_search_online();
    const std::string picture = dir / "Pictures/sea.png";
    write_png(picture);
    std::filesystem::create_directories(home + "/.cache/zd-shell/wallpapers");
    ASSERT_TRUE(zd_shell::save_feed_metadata(home + "/.cache/zd-shell/wallpapers/metadata.json",
        {image("cached_1", "One", server_->url("/bytes/300"))}));
    make_page("", "[background]\nonline_wallpapers = true\nimage = " + picture + "\n");

    click_online(0);
    // Waits until the download status is replaced, by the refusal or by anything else.
    ASSERT_TRUE(wait_for([&] { return status_text() != "Downloading wallpaper in background..."; }));
    EXPECT_EQ(status_text().rfind("We couldn't use that picture: that path contains ' ' (a space)", 0),
        0u) << status_text();
    // The refused path is not kept: the entry and the file both hold the picture committed before
    // the click.
    EXPECT_EQ(page->path_entry->get_text().raw(), picture);
    EXPECT_EQ(background("image"), picture);
}

TEST_F(DesktopPageOnlineTest, WithoutAHomeFolderTheOnlineFeatureIsOff)
{
    UnlistedRealUser unlisted;
    // Without root the real user id cannot be dropped, and the case is skipped.
    if (!unlisted.ok())
        GTEST_SKIP() << "needs root to drop the real user id";
    ScopedEnv no_home{"HOME", ""};
    // Makes sure that no cache folder can be found, so the rest of the case tests only that path.
    ASSERT_EQ(zd_shell::wallpaper_cache_dir(), "");
    make_online_page();

    EXPECT_FALSE(page->online_wallpapers_enabled());
    EXPECT_FALSE(page->online_switch->get_active());
    EXPECT_FALSE(page->online_switch->get_sensitive());
    EXPECT_FALSE(page->online_section->get_visible());
    EXPECT_NE(page->online_note->get_text().raw().find("home folder"), std::string::npos);
    pump(std::chrono::milliseconds(200));
    // The feed line never left its initial text, so no fetch was started.
    EXPECT_EQ(online_text(), "Loading feed...") << "no fetch started";
}
} // namespace
