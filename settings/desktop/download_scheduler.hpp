#pragma once

// Keeps the picture downloads of the online wallpapers in check: at most six
// previews and one full picture at once, at most one job per destination
// file, and for previews the newest grid generation that asked for the file.
// Registration runs on the main thread (it never blocks), the rest on the
// workers; one mutex guards everything.

#include "settings/desktop/fetch_runner.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace zd_shell
{
class DownloadScheduler
{
  public:
    explicit DownloadScheduler(unsigned thumbnail_limit = 6);

    // True when the path had no job (the caller starts one); otherwise the
    // recorded generation is raised to `generation` and false comes back.
    bool register_download(const std::string& path, std::uint64_t generation);
    // The generation recorded for the path, 0 when none.
    std::uint64_t pending_generation(const std::string& path);

    void acquire_thumbnail_slot();
    void release_thumbnail_slot();
    void acquire_download_slot();
    void release_download_slot();

    void forget_download(const std::string& path);
    // True (and the entry gone) when the path is free or recorded with
    // `generation`; otherwise false with the newer generation in `newer`.
    bool finish_if_current(const std::string& path, std::uint64_t generation,
        std::uint64_t *newer = nullptr);

    unsigned running_count();
    unsigned thumbnail_limit() const { return thumbnail_limit_; }

  private:
    std::mutex mutex_;
    std::condition_variable thumbnail_freed_;
    std::condition_variable download_freed_;
    std::map<std::string, std::uint64_t> pending_;
    const unsigned thumbnail_limit_;
    unsigned thumbnails_running_ = 0;
    unsigned downloads_running_ = 0;
};

// The process-wide scheduler: created on first use, never destroyed (detached
// workers may still use it while the process ends).
DownloadScheduler& download_scheduler();

// Whether a grid generation is still the one on screen.
using GenerationCheck = std::function<bool(std::uint64_t generation)>;
// (address, destination) → true when the destination holds the picture.
using PictureDownload = std::function<bool(const std::string& address,
    const std::string& destination)>;

// Worker side of a preview job registered for `path`: takes a preview slot
// only while someone current wants the file, adopts newer generations that
// asked for it again, and downloads at most once. True when the file was
// downloaded (the caller then shows it). An empty `download` uses curl.
bool run_preview_job(DownloadScheduler& scheduler, const std::string& path,
    const std::string& address, const GenerationCheck& is_current,
    const PictureDownload& download = {});

// Worker side of a full download registered for `path` with generation 0:
// prunes the cache (keeping `keep`), waits for the one download slot,
// downloads and frees the path. The outcome of the download.
bool run_full_download_job(DownloadScheduler& scheduler, const std::string& path,
    const std::string& address, const std::string& cache_dir, const std::string& keep,
    const PictureDownload& download = {});
} // namespace zd_shell
