/*
 * Limits the online wallpaper downloads. One mutex guards a map from destination path to the
 * newest grid generation that asked for it, together with counters of running previews and full
 * downloads. Two condition variables wake the workers waiting for a slot. The main thread
 * registers a path; then a worker runs run_preview_job or run_full_download_job, which take a
 * slot, download, release the slot and forget the path. A preview job checks the generation again
 * before and after it waits, so a stale job either adopts a newer request or ends without
 * downloading.
 */
#include "settings/desktop/download_scheduler.hpp"

#include "settings/desktop/wallpaper_cache.hpp"

namespace zd_shell
{
DownloadScheduler::DownloadScheduler(unsigned thumbnail_limit) : thumbnail_limit_(thumbnail_limit)
{}

bool DownloadScheduler::register_download(const std::string& path, std::uint64_t generation)
{
    std::lock_guard lock(mutex_);
    // try_emplace inserts only when the path is absent. For example, registering 3, then 5, then 4
    // leaves 5, and only the first call returns true.
    auto [entry, added] = pending_.try_emplace(path, generation);
    if (added)
        return true;
    if (generation > entry->second)
        entry->second = generation;
    return false;
}

std::uint64_t DownloadScheduler::pending_generation(const std::string& path)
{
    std::lock_guard lock(mutex_);
    auto entry = pending_.find(path);
    return entry == pending_.end() ? 0 : entry->second;
}

void DownloadScheduler::acquire_thumbnail_slot()
{
    std::unique_lock lock(mutex_);
    // The predicate form rechecks after spurious wakeups; the caller blocks while thumbnail_limit_
    // previews are running.
    thumbnail_freed_.wait(lock, [this] { return thumbnails_running_ < thumbnail_limit_; });
    ++thumbnails_running_;
}

void DownloadScheduler::release_thumbnail_slot()
{
    {
        std::lock_guard lock(mutex_);
        // Guarded so that an unmatched release cannot wrap the unsigned counter below zero.
        if (thumbnails_running_ > 0)
            --thumbnails_running_;
    }
    // Notified after the lock is dropped. One freed slot wakes one waiter.
    thumbnail_freed_.notify_one();
}

void DownloadScheduler::acquire_download_slot()
{
    std::unique_lock lock(mutex_);
    // Full pictures run strictly one at a time: the counter is only ever 0 or 1.
    download_freed_.wait(lock, [this] { return downloads_running_ == 0; });
    downloads_running_ = 1;
}

void DownloadScheduler::release_download_slot()
{
    {
        std::lock_guard lock(mutex_);
        if (downloads_running_ > 0)
            --downloads_running_;
    }
    download_freed_.notify_one();
}

void DownloadScheduler::forget_download(const std::string& path)
{
    std::lock_guard lock(mutex_);
    pending_.erase(path);
}

bool DownloadScheduler::finish_if_current(const std::string& path, std::uint64_t generation,
    std::uint64_t *newer)
{
    std::lock_guard lock(mutex_);
    auto entry = pending_.find(path);
    // An unknown path counts as finished, so the caller stops without touching the map.
    if (entry == pending_.end())
        return true;
    if (entry->second == generation)
    {
        pending_.erase(entry);
        return true;
    }
    if (newer)
        *newer = entry->second;
    return false;
}

unsigned DownloadScheduler::running_count()
{
    std::lock_guard lock(mutex_);
    return thumbnails_running_ + downloads_running_;
}

DownloadScheduler& download_scheduler()
{
    // Six preview slots. The pointer is never deleted, so the reference stays valid for the whole
    // process.
    static DownloadScheduler *scheduler = new DownloadScheduler(6);
    return *scheduler;
}

namespace
{
bool run_download(const PictureDownload& download, const std::string& address,
    const std::string& path)
{
    // An empty download function falls back to the curl download into the file.
    if (download)
        return download(address, path);
    return download_to_file(address, path);
}
} // namespace

bool run_preview_job(DownloadScheduler& scheduler, const std::string& path,
    const std::string& address, const GenerationCheck& is_current, const PictureDownload& download)
{
    // The generation that registered the job, or 0 when the path is no longer in the map.
    std::uint64_t wanted = scheduler.pending_generation(path);
    for (;;)
    {
        // Before a slot is taken: if the entry still holds `wanted` (or is gone), it is removed
        // and the job ends. Otherwise `wanted` becomes the newer generation and is checked again.
        if (!is_current(wanted))
        {
            // Nobody on screen wants the file unless a newer grid asked again.
            if (scheduler.finish_if_current(path, wanted, &wanted))
                return false;
            continue;
        }

        scheduler.acquire_thumbnail_slot();
        // Read again after the possibly long wait for a slot, since a newer grid may have asked
        // meanwhile.
        std::uint64_t holder = scheduler.pending_generation(path);
        for (;;)
        {
            if (is_current(holder))
            {
                const bool ok = run_download(download, address, path);
                scheduler.release_thumbnail_slot();
                // Forgotten only after the download, so a registration during it returns false
                // instead of starting a second job for the same file.
                scheduler.forget_download(path);
                return ok;
            }
            // The slot is kept while newer generations are adopted. It is given back only when no
            // newer request has been recorded for the path.
            if (scheduler.finish_if_current(path, holder, &holder))
            {
                scheduler.release_thumbnail_slot();
                return false;
            }
        }
    }
}

bool run_full_download_job(DownloadScheduler& scheduler, const std::string& path,
    const std::string& address, const std::string& cache_dir, const std::string& keep,
    const PictureDownload& download)
{
    // The cache is pruned before waiting for the slot, keeping `keep`, so that this picture's own
    // file is spared.
    prune_wallpaper_cache(cache_dir, wallpaper_cache_limit, keep);
    scheduler.acquire_download_slot();
    const bool ok = run_download(download, address, path);
    scheduler.release_download_slot();
    scheduler.forget_download(path);
    return ok;
}
} // namespace zd_shell
