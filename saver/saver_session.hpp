#pragma once

// What input does to a running saver: nothing in the grace second, quit, or
// lock first. Plain logic: the clock, the locker start, the quit and the
// timer reach it through hooks, so it runs without a display.

#include <functional>
#include <string>

namespace zd_saver
{
// Input during the first second never ends the saver.
constexpr double kGraceSeconds = 1.0;
// Time the locker gets to come up before the saver goes.
constexpr unsigned kLockerGraceMs = 1500;
// Pause before the next try when nothing covers the screen and the locker
// could not be brought up.
constexpr unsigned kUncoveredRetryMs = 1000;

struct SaverHooks
{
    // Seconds since the program started.
    std::function<double()> elapsed;
    // Starts the locker without waiting for it; false with a reason when it
    // could not be started. Its end is reported through locker_exited().
    std::function<bool(std::string& error)> start_locker;
    std::function<void()> quit;
    // Runs `fire` once after that many milliseconds on the main loop.
    std::function<void(unsigned ms, std::function<void()> fire)> arm_timer;
    // One line for standard error (without the newline).
    std::function<void(const std::string& line)> report;
};

enum class WakeAction
{
    ignore,
    quit,
    lock,
};

// The decision for one input event.
WakeAction decide_wake(bool locker_started, double elapsed, long lock_after_seconds);

class SaverSession
{
  public:
    SaverSession(long lock_after_seconds, SaverHooks hooks);

    // A key press, pointer motion or click in any saver window.
    void on_input();
    // Whether this session locks at all.
    bool locks() const
    {
        return lock_after_seconds_ >= 0;
    }
    // Starts the locker now when a lock is asked for at all. For when no
    // surface could be shown for input to reach: as nothing else would end
    // the saver, a failed start or a failing locker is tried again every
    // second until one stays up.
    void lock_now();
    // The locker started by this session ended.
    void locker_exited(bool success);

    bool locker_started() const
    {
        return state_ != State::running;
    }

  private:
    enum class State
    {
        running,
        // Locker started; further input is ignored.
        locking,
    };

    void start_locker();
    void retry_uncovered();

    long lock_after_seconds_;
    SaverHooks hooks_;
    State state_ = State::running;
    // Tells the timer of an earlier, failed locker start from the current one.
    unsigned attempt_ = 0;
    // No surface covers the screen (lock_now was used).
    bool uncovered_ = false;
};
} // namespace zd_saver
