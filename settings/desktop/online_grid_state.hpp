#pragma once

// Records the Desktop page shares with the workers of its online feed. Each
// is held through std::shared_ptr by the page and by every worker and late
// callback, so it outlives the page while a worker still runs.

#include <atomic>
#include <cstdint>

namespace zd_shell
{
// The online grid: its generation grows with every rebuild; alive is cleared
// by the page's destructor.
struct OnlineGridState
{
    std::atomic<std::uint64_t> generation{0};
    std::atomic<bool> alive{true};

    // Whether a request of `wanted` still belongs to the grid on screen.
    bool is_current(std::uint64_t wanted) const
    {
        return alive.load() && generation.load() == wanted;
    }
};

// The feed: its generation grows with every fetch.
struct FeedGeneration
{
    std::atomic<std::uint64_t> generation{0};
};

// The answers of one feed fetch's sources, so the page can tell "every
// source failed" from "still waiting".
class FeedAnswerTally
{
  public:
    explicit FeedAnswerTally(unsigned sources) : waiting_(sources) {}

    // Records one source's answer; true exactly once: for the last answer
    // when no source gave a picture.
    bool record(bool got_pictures)
    {
        if (got_pictures)
            any_pictures_.store(true);
        return waiting_.fetch_sub(1) == 1 && !any_pictures_.load();
    }

  private:
    std::atomic<unsigned> waiting_;
    std::atomic<bool> any_pictures_{false};
};
} // namespace zd_shell
