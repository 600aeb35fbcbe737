/*
 * Turns each input event into ignore, quit or lock, and starts the locker through the hooks. A
 * start that succeeds moves the state to locking and arms a grace timer. That timer quits only if
 * its own start is still the current one. A failing locker puts the state back to running, so
 * later input can try again. After lock_now, each failed start or failed locker arms a one-second
 * retry instead of waiting for input.
 */
#include "saver/saver_session.hpp"

namespace zd_saver
{
WakeAction decide_wake(bool locker_started, double elapsed, long lock_after_seconds)
{
    // The grace check comes first, so with lock_after 0 an input at 0.9 s is ignored and one at
    // 1.2 s locks.
    if (locker_started || elapsed < kGraceSeconds)
        return WakeAction::ignore;
    // The comparison is strict. With lock_after 300, an input at 100 s quits and one at 300 s
    // locks. Any negative value always quits.
    if (lock_after_seconds < 0 || elapsed < static_cast<double>(lock_after_seconds))
        return WakeAction::quit;
    return WakeAction::lock;
}

SaverSession::SaverSession(long lock_after_seconds, SaverHooks hooks)
    : lock_after_seconds_(lock_after_seconds), hooks_(std::move(hooks))
{
}

void SaverSession::on_input()
{
    switch (decide_wake(locker_started(), hooks_.elapsed(), lock_after_seconds_))
    {
      case WakeAction::ignore:
        return;
      case WakeAction::quit:
        hooks_.quit();
        return;
      case WakeAction::lock:
        start_locker();
        return;
    }
}

void SaverSession::lock_now()
{
    if (!locks() || locker_started())
        return;
    uncovered_ = true;
    start_locker();
}

void SaverSession::retry_uncovered()
{
    hooks_.report("zd-saver: the session is not locked; trying again in a second");
    hooks_.arm_timer(kUncoveredRetryMs, [this] {
        // A locker may already be up by the time this fires, and starting another would run two.
        if (!locker_started())
            start_locker();
    });
}

void SaverSession::start_locker()
{
    std::string error;
    if (!hooks_.start_locker(error))
    {
        hooks_.report("zd-saver: could not start zd-locker: " + (error.empty() ? "?" : error));
        if (uncovered_)
            retry_uncovered();
        return;
    }

    state_ = State::locking;
    // The counter lets a timer tell whether its start is still current. If start 1's locker fails
    // and start 2 arms attempt 2, start 1's timer later sees 1 != 2 and does not quit.
    const unsigned attempt = ++attempt_;
    hooks_.arm_timer(kLockerGraceMs, [this, attempt] {
        // Quit only while this start's locker is still taken to be running.
        if (attempt == attempt_ && state_ == State::locking)
            hooks_.quit();
    });
}

void SaverSession::locker_exited(bool success)
{
    // A locker that ended well keeps the state at locking. The pending timer still quits, and
    // further input stays ignored.
    if (state_ != State::locking || success)
        return;

    state_ = State::running;
    if (uncovered_)
    {
        hooks_.report("zd-saver: zd-locker failed");
        retry_uncovered();
        return;
    }
    // The screen would be left unlocked: keep covering it, and let the next
    // input try the locker again.
    hooks_.report("zd-saver: zd-locker failed; the saver stays on screen");
}
} // namespace zd_saver
