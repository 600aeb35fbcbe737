// The download scheduler: registration, generations and slots with gated
// downloads of our own, then the real slots under load with curl against the
// local HTTPS server.
#include "settings/desktop/download_scheduler.hpp"
#include "settings/desktop/online_grid_state.hpp"
#include "settings/desktop/wallpaper_cache.hpp"
#include "settings/desktop/tests/https_test_server.hpp"
#include "tests/support/event_deadline.hpp"

#include <json.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace zd_shell;

namespace
{
// A download that holds until opened, counting who ran and how many at once.
class GatedDownloads
{
  public:
    // The returned function captures this, so the GatedDownloads must outlive every thread using
    // it; it notifies before blocking so wait_running sees the new count, and it always reports
    // success once opened.
    PictureDownload download()
    {
        return [this](const std::string&, const std::string& path) {
            std::unique_lock lock(mutex_);
            ++runs_[path];
            ++running_;
            peak_ = std::max(peak_, running_);
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
            --running_;
            return true;
        };
    }

    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

    // Waits until `count` downloads hold at once; false after 5 s.
    bool wait_running(unsigned count)
    {
        std::unique_lock lock(mutex_);
        // False if `count` is not reached within zd_test::event_deadline.
        return changed_.wait_for(lock, zd_test::event_deadline, [&] { return running_ == count; });
    }

    unsigned running()
    {
        std::lock_guard lock(mutex_);
        return running_;
    }
    unsigned peak()
    {
        std::lock_guard lock(mutex_);
        return peak_;
    }
    int runs(const std::string& path)
    {
        std::lock_guard lock(mutex_);
        // operator[] gives 0 for a path that never ran.
        return runs_[path];
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    unsigned running_ = 0;
    unsigned peak_ = 0;
    std::map<std::string, int> runs_;
};

// Captures `grid` by reference, so tests can change its generation or alive flag while a job waits
// and the job sees the change; the grid must outlive the jobs.
GenerationCheck current_of(OnlineGridState& grid)
{
    return [&grid](std::uint64_t generation) { return grid.is_current(generation); };
}

// Holds all six preview slots of `scheduler` with gated downloads of
// "/blocker/N" until `gate` opens.
std::vector<std::thread> fill_preview_slots(DownloadScheduler& scheduler, GatedDownloads& gate)
{
    std::vector<std::thread> blockers;
    for (int i = 0; i < 6; ++i)
    {
        // Each blocker is registered at generation 1 and its check always answers true, so it
        // takes a slot and holds it until `gate` opens.
        const std::string path = "/blocker/" + std::to_string(i);
        scheduler.register_download(path, 1);
        blockers.emplace_back([&scheduler, &gate, path] {
            // The thread holds `scheduler` and `gate` by reference; callers must join it before
            // either goes away.
            run_preview_job(scheduler, path, "https://h/b", [](std::uint64_t) { return true; },
                gate.download());
        });
    }
    return blockers;
}

void join_all(std::vector<std::thread>& threads)
{
    for (auto& thread : threads)
        thread.join();
    threads.clear();
}
} // namespace

TEST(DownloadScheduler, RegistrationAndGenerations)
{
    DownloadScheduler scheduler;
    // Only the first registration returns true; a lower generation (3) keeps the pending 4, a
    // higher one (6) raises it, and an unknown path reads 0.
    EXPECT_TRUE(scheduler.register_download("/c/thumb_a.jpg", 4));
    EXPECT_FALSE(scheduler.register_download("/c/thumb_a.jpg", 3));
    EXPECT_EQ(scheduler.pending_generation("/c/thumb_a.jpg"), 4u);
    EXPECT_FALSE(scheduler.register_download("/c/thumb_a.jpg", 6));
    EXPECT_EQ(scheduler.pending_generation("/c/thumb_a.jpg"), 6u);
    EXPECT_EQ(scheduler.pending_generation("/c/other.jpg"), 0u);

    std::uint64_t newer = 0;
    // Finishing with a stale generation (4 against pending 6) is refused and reports the newer one
    // through the out pointer, which may be null.
    EXPECT_FALSE(scheduler.finish_if_current("/c/thumb_a.jpg", 4, &newer));
    EXPECT_EQ(newer, 6u);
    EXPECT_FALSE(scheduler.finish_if_current("/c/thumb_a.jpg", 5, nullptr));
    // The matching generation finishes and drops the registration, so a later finish with any
    // generation returns true and the path can be registered again.
    EXPECT_TRUE(scheduler.finish_if_current("/c/thumb_a.jpg", 6, &newer));
    EXPECT_TRUE(scheduler.finish_if_current("/c/thumb_a.jpg", 1, &newer));
    EXPECT_TRUE(scheduler.register_download("/c/thumb_a.jpg", 1));
    scheduler.forget_download("/c/thumb_a.jpg");
    // Forgetting an unregistered path is harmless.
    scheduler.forget_download("/c/thumb_a.jpg");
    EXPECT_TRUE(scheduler.register_download("/c/thumb_a.jpg", 1));

    // Releasing slots that are not held leaves the counts at 0.
    scheduler.release_thumbnail_slot();
    scheduler.release_download_slot();
    EXPECT_EQ(scheduler.running_count(), 0u);
    scheduler.acquire_thumbnail_slot();
    scheduler.acquire_download_slot();
    // running_count counts both kinds of slot: one thumbnail plus one download gives 2.
    EXPECT_EQ(scheduler.running_count(), 2u);
}

TEST(DownloadScheduler, SeventhPreviewWaitsForASlot)
{
    DownloadScheduler scheduler;
    GatedDownloads gate;
    OnlineGridState grid;
    grid.generation = 1;
    std::vector<std::thread> jobs;
    for (int i = 0; i < 7; ++i)
    {
        const std::string path = "/c/thumb_" + std::to_string(i) + ".jpg";
        EXPECT_TRUE(scheduler.register_download(path, 1));
        jobs.emplace_back([&, path] {
            run_preview_job(scheduler, path, "https://h/t", current_of(grid), gate.download());
        });
    }
    // Six of seven jobs hold slots; the pause gives the seventh time to start wrongly, and the
    // counts show it is still waiting.
    EXPECT_TRUE(gate.wait_running(6));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(gate.running(), 6u);
    EXPECT_EQ(scheduler.running_count(), 6u);
    gate.open();
    join_all(jobs);
    // After opening, the seventh runs once its turn comes, the peak stays 6, and every path is
    // downloaded exactly once.
    EXPECT_EQ(gate.peak(), 6u);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(gate.runs("/c/thumb_" + std::to_string(i) + ".jpg"), 1) << i;
    EXPECT_EQ(scheduler.running_count(), 0u);
}

TEST(DownloadScheduler, WaitingPreviewAdoptsTheNewerGrid)
{
    DownloadScheduler scheduler;
    GatedDownloads blockers_gate;
    GatedDownloads gate;
    gate.open();
    // Blockers take all six preview slots, so the lake job below must wait.
    auto blockers = fill_preview_slots(scheduler, blockers_gate);
    EXPECT_TRUE(blockers_gate.wait_running(6));

    OnlineGridState grid;
    grid.generation = 4;
    const std::string path = "/c/thumb_lake.jpg";
    EXPECT_TRUE(scheduler.register_download(path, 4));
    bool downloaded = false;
    std::thread job([&] {
        downloaded = run_preview_job(scheduler, path, "https://h/t", current_of(grid), gate.download());
    });
    // The pause lets the job reach its wait for a slot before the grid moves on.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // Grid 5 replaces grid 4 and asks for the same file: no second job.
    grid.generation = 5;
    // Registering again refuses a second job but raises the pending generation to 5; the waiting
    // job adopts it, matches the grid's new generation, and downloads once.
    EXPECT_FALSE(scheduler.register_download(path, 5));
    blockers_gate.open();
    job.join();
    join_all(blockers);
    EXPECT_TRUE(downloaded);
    EXPECT_EQ(gate.runs(path), 1);
    // The finished job leaves no registration behind.
    EXPECT_TRUE(scheduler.register_download(path, 6));
}

TEST(DownloadScheduler, PreviewNobodyWantsIsNotDownloaded)
{
    DownloadScheduler scheduler;
    GatedDownloads gate;
    gate.open();
    OnlineGridState grid;
    grid.generation = 5;

    // The grid moved on before the job started.
    ASSERT_TRUE(scheduler.register_download("/c/thumb_a.jpg", 4));
    // Registered at 4 while the grid is at 5: the job gives up without calling the download and
    // clears its registration, as the next register's true shows.
    EXPECT_FALSE(run_preview_job(scheduler, "/c/thumb_a.jpg", "https://h/t", current_of(grid),
        gate.download()));
    EXPECT_EQ(gate.runs("/c/thumb_a.jpg"), 0);
    EXPECT_TRUE(scheduler.register_download("/c/thumb_a.jpg", 5));
    scheduler.forget_download("/c/thumb_a.jpg");

    // The grid moved on while the job waited for a slot.
    GatedDownloads blockers_gate;
    auto blockers = fill_preview_slots(scheduler, blockers_gate);
    EXPECT_TRUE(blockers_gate.wait_running(6));
    EXPECT_TRUE(scheduler.register_download("/c/thumb_b.jpg", 5));
    bool downloaded = true;
    std::thread job([&] {
        downloaded = run_preview_job(scheduler, "/c/thumb_b.jpg", "https://h/t", current_of(grid),
            gate.download());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Nobody re-registers at 6, so the job that waited now holds a stale generation, gives up, and
    // holds no slot afterwards.
    grid.generation = 6;
    blockers_gate.open();
    job.join();
    join_all(blockers);
    EXPECT_FALSE(downloaded);
    EXPECT_EQ(gate.runs("/c/thumb_b.jpg"), 0);
    EXPECT_EQ(scheduler.running_count(), 0u);
    EXPECT_TRUE(scheduler.register_download("/c/thumb_b.jpg", 6));

    // A closed page wants nothing.
    grid.alive = false;
    // With alive false even the matching generation 6 is not downloaded.
    EXPECT_FALSE(run_preview_job(scheduler, "/c/thumb_b.jpg", "https://h/t", current_of(grid),
        gate.download()));
    EXPECT_EQ(gate.runs("/c/thumb_b.jpg"), 0);
}

TEST(DownloadScheduler, OneFullDownloadAtATime)
{
    zd_test::TempDir cache;
    DownloadScheduler scheduler;
    GatedDownloads gate;
    const std::string first = cache / "wallpaper_a.jpg";
    const std::string second = cache / "wallpaper_b.jpg";
    // Full downloads register at generation 0 and pass no generation check.
    ASSERT_TRUE(scheduler.register_download(first, 0));
    ASSERT_TRUE(scheduler.register_download(second, 0));
    std::vector<std::thread> jobs;
    for (const auto& path : {first, second})
    {
        jobs.emplace_back([&, path] {
            run_full_download_job(scheduler, path, "https://h/full", cache.path(), "", gate.download());
        });
    }
    EXPECT_TRUE(gate.wait_running(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Only one full download runs while the other waits for the single full slot.
    EXPECT_EQ(gate.running(), 1u);
    // The same picture again is refused while its job exists.
    EXPECT_FALSE(scheduler.register_download(first, 0));
    gate.open();
    join_all(jobs);
    EXPECT_EQ(gate.peak(), 1u);
    // After both jobs end, the first path is free to register again.
    EXPECT_TRUE(scheduler.register_download(first, 0));
}

TEST(DownloadScheduler, FullDownloadPrunesTheCacheFirst)
{
    zd_test::TempDir cache;
    const fs::path current = cache / "wallpaper_current.jpg";
    const fs::path old = cache / "wallpaper_old.jpg";
    const fs::path recent = cache / "thumb_recent.jpg";
    const fs::path metadata = cache / "metadata.json";
    // The current wallpaper (a sparse file) and three small files come to
    // 5 bytes over the limit: removing the oldest small file is enough.
    std::ofstream(current).close();
    // The current wallpaper is the limit less 25 bytes and the three small files add 30, giving 5
    // over; removing the 10 bytes of `old` leaves 5 under.
    fs::resize_file(current, wallpaper_cache_limit - 25);
    for (const auto& small : {old, recent, metadata})
        std::ofstream(small) << "0123456789";
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(metadata, now - std::chrono::hours(4));
    fs::last_write_time(current, now - std::chrono::hours(3));
    // Age order is metadata, current, old, then recent; metadata and current are older than old
    // yet must stay, so they are exempt and old is the oldest file that may go.
    fs::last_write_time(old, now - std::chrono::hours(2));

    DownloadScheduler scheduler;
    const std::string target = cache / "wallpaper_new.jpg";
    EXPECT_TRUE(scheduler.register_download(target, 0));
    bool old_gone_before_download = false;
    const bool ok = run_full_download_job(scheduler, target, "https://h/full", cache.path(),
        current.string(), [&](const std::string&, const std::string& path) {
            // Records whether pruning happened before the download ran.
            old_gone_before_download = !fs::exists(old);
            std::ofstream(path) << "picture";
            return true;
        });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(old_gone_before_download);
    EXPECT_TRUE(fs::exists(current));
    EXPECT_TRUE(fs::exists(metadata));
    EXPECT_TRUE(fs::exists(recent));
    EXPECT_TRUE(fs::exists(target));
}

TEST(DownloadScheduler, RealSlotsUnderLoad)
{
    zd_test::HttpsTestServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_FALSE(find_curl().empty()) << "curl is not installed";
    zd_test::TempDir cache;
    // The shared scheduler singleton, the same object each download_scheduler() call returns.
    DownloadScheduler& scheduler = download_scheduler();
    OnlineGridState grid;
    grid.generation = 1;

    std::vector<std::thread> jobs;
    std::atomic<int> previews{0};
    std::atomic<int> pictures{0};
    // Previews are held until six arrive at once (a seventh would show in
    // the peak); full downloads wait in vain for a second one.
    for (int i = 0; i < 12; ++i)
    {
        const std::string path = cache / ("thumb_" + std::to_string(i) + ".jpg");
        EXPECT_TRUE(scheduler.register_download(path, 1));
        const std::string url = server.url("/hold/thumb/6/10000/" + std::to_string(i));
        jobs.emplace_back([&, path, url] {
            // With no download function given, the job fetches through curl from the test server.
            previews += run_preview_job(scheduler, path, url, current_of(grid));
        });
    }
    for (int i = 0; i < 3; ++i)
    {
        const std::string path = cache / ("wallpaper_" + std::to_string(i) + ".jpg");
        EXPECT_TRUE(scheduler.register_download(path, 0));
        const std::string url = server.url("/hold/full/2/300/" + std::to_string(i));
        jobs.emplace_back([&, path, url] {
            pictures += run_full_download_job(scheduler, path, url, cache.path(), "");
        });
    }
    // Every caller of download_scheduler() shares one set of registrations.
    EXPECT_FALSE(download_scheduler().register_download(cache / "wallpaper_0.jpg", 0));
    join_all(jobs);
    EXPECT_EQ(previews.load(), 12);
    EXPECT_EQ(pictures.load(), 3);

    zd::json_t peak;
    ASSERT_FALSE(zd::json_t::parse_string(server.get("/peak"), peak));
    ASSERT_TRUE(peak.has_member("thumb") && peak.has_member("full"));
    // The server's /peak reports the most requests it saw at once per kind: six previews and one
    // full download.
    EXPECT_EQ(static_cast<int>(peak["thumb"]), 6);
    EXPECT_EQ(static_cast<int>(peak["full"]), 1);
    EXPECT_EQ(scheduler.running_count(), 0u);
    // The server's reply is "picture " followed by the request path, so the file size shows the
    // last preview arrived whole.
    EXPECT_EQ(fs::file_size(cache / "thumb_11.jpg"),
        std::string("picture /hold/thumb/6/10000/11").size());
}
