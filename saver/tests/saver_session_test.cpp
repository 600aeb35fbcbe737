#include "saver/saver_session.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zd_saver
{
namespace
{
TEST(SaverWake, DecisionTable)
{
    struct Case
    {
        bool locker_started;
        double elapsed;
        long lock_after;
        WakeAction expected;
    };
    const std::vector<Case> cases = {
        {false, 0.5, -1, WakeAction::ignore},   // grace second
        {false, 1.0, -1, WakeAction::quit},
        {false, 0.9, 0, WakeAction::ignore},
        {false, 1.2, 0, WakeAction::lock},
        {false, 100, 300, WakeAction::quit},
        {false, 300, 300, WakeAction::lock},
        {false, 5000, -5, WakeAction::quit},
        {true, 5000, 0, WakeAction::ignore},    // locker already started
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide_wake(c.locker_started, c.elapsed, c.lock_after), c.expected)
            << c.elapsed << " " << c.lock_after;
}

// A session over a hand-driven clock, locker and timer.
struct Harness
{
    double now = 0;
    int quits = 0;
    int starts = 0;
    bool start_ok = true;
    std::vector<std::string> lines;
    std::vector<std::function<void()>> timers;
    std::vector<unsigned> timer_ms;

    SaverHooks hooks()
    {
        SaverHooks h;
        h.elapsed = [this] { return now; };
        h.quit = [this] { ++quits; };
        h.report = [this](const std::string& line) { lines.push_back(line); };
        h.arm_timer = [this](unsigned ms, std::function<void()> fire) {
            timer_ms.push_back(ms);
            timers.push_back(std::move(fire));
        };
        h.start_locker = [this](std::string& error) {
            ++starts;
            if (!start_ok)
                error = "Failed to execute child process \"zd-locker\"";
            return start_ok;
        };
        return h;
    }
};

TEST(SaverSession, LocksThenQuitsAfterTheLockerGrace)
{
    Harness h;
    SaverSession session(0, h.hooks());
    h.now = 0.5;
    session.on_input();
    EXPECT_EQ(h.starts, 0);

    h.now = 2;
    session.on_input();
    session.on_input();  // further input neither quits nor starts a second locker
    EXPECT_EQ(h.starts, 1);
    EXPECT_EQ(h.quits, 0);
    ASSERT_EQ(h.timers.size(), 1u);
    EXPECT_EQ(h.timer_ms[0], kLockerGraceMs);
    h.timers[0]();
    EXPECT_EQ(h.quits, 1);
}

// A locker started at input exits within its grace. Ending well is no
// failure: it stays taken as up and the next input starts no other. A
// failure lets the next input start another, and the failed start's timer,
// due first, leaves the new one its whole grace.
TEST(SaverSession, LockerExitingWithinItsGrace)
{
    const struct
    {
        const char* name;
        long lock_after;
        bool exited_ok;
        // Lockers started once the input after the exit is handled.
        unsigned starts;
    } cases[] = {
        {"ending well", 0, true, 1},
        {"failing", 10, false, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Harness h;
        SaverSession session(c.lock_after, h.hooks());
        h.now = c.lock_after + 2;
        session.on_input();
        session.locker_exited(c.exited_ok);
        EXPECT_EQ(h.lines.empty(), c.exited_ok);
        EXPECT_EQ(session.locker_started(), c.exited_ok);
        session.on_input();
        EXPECT_EQ(h.starts, static_cast<int>(c.starts));
        ASSERT_EQ(h.timers.size(), c.starts);
        for (unsigned i = 0; i + 1 < c.starts; ++i)
        {
            h.timers[i]();
            EXPECT_EQ(h.quits, 0);
            EXPECT_TRUE(session.locker_started());
        }
        h.timers.back()();
        EXPECT_EQ(h.quits, 1);
    }
}

TEST(SaverSession, LockerThatCannotStartLeavesTheSaverUp)
{
    Harness h;
    h.start_ok = false;
    SaverSession session(0, h.hooks());
    h.now = 3;
    session.on_input();
    session.on_input();
    EXPECT_EQ(h.starts, 2);  // every input tries again
    EXPECT_EQ(h.quits, 0);
    ASSERT_EQ(h.lines.size(), 2u);
    EXPECT_EQ(h.lines[0],
        "zd-saver: could not start zd-locker: Failed to execute child process \"zd-locker\"");
}

TEST(SaverSession, LockerFailingDuringItsGraceKeepsTheScreenCovered)
{
    Harness h;
    SaverSession session(10, h.hooks());
    h.now = 12;
    session.on_input();
    session.locker_exited(false);
    ASSERT_EQ(h.timers.size(), 1u);
    h.timers[0]();  // stale timer of the failed start
    EXPECT_EQ(h.quits, 0);
    EXPECT_FALSE(session.locker_started());
    ASSERT_FALSE(h.lines.empty());

    // The next input tries again, and this time the locker stays up.
    session.on_input();
    EXPECT_EQ(h.starts, 2);
    ASSERT_EQ(h.timers.size(), 2u);
    h.timers[1]();
    EXPECT_EQ(h.quits, 1);
}

TEST(SaverSession, LockNowOnlyWhenALockIsAsked)
{
    Harness h;
    SaverSession never(-1, h.hooks());
    never.lock_now();
    EXPECT_EQ(h.starts, 0);

    SaverSession locking(30, h.hooks());
    locking.lock_now();
    EXPECT_EQ(h.starts, 1);
    EXPECT_TRUE(locking.locker_started());

    SaverSession at_once(0, h.hooks());
    EXPECT_TRUE(at_once.locks());
    at_once.lock_now();
    EXPECT_EQ(h.starts, 2);
    EXPECT_TRUE(at_once.locker_started());
    EXPECT_FALSE(never.locks());
}

// With nothing on screen no input can come: the session itself tries again
// every second until a locker stays up, then quits after its grace.
TEST(SaverSession, UncoveredLockRetriesEverySecondUntilALockerStaysUp)
{
    Harness h;
    h.start_ok = false;
    SaverSession session(0, h.hooks());
    session.lock_now();
    EXPECT_EQ(h.starts, 1);
    ASSERT_EQ(h.lines.size(), 2u);
    EXPECT_EQ(h.lines[1], "zd-saver: the session is not locked; trying again in a second");
    ASSERT_EQ(h.timers.size(), 1u);
    EXPECT_EQ(h.timer_ms[0], kUncoveredRetryMs);

    h.start_ok = true;
    h.timers[0]();
    EXPECT_EQ(h.starts, 2);
    // The locker fails within its grace: not locked, so once more.
    session.locker_exited(false);
    ASSERT_EQ(h.lines.size(), 4u);
    EXPECT_EQ(h.lines[2], "zd-saver: zd-locker failed");
    EXPECT_EQ(h.lines[3], "zd-saver: the session is not locked; trying again in a second");
    ASSERT_EQ(h.timers.size(), 3u);
    EXPECT_EQ(h.timer_ms[2], kUncoveredRetryMs);
    h.timers[1]();  // the failed locker's grace ends: nothing to quit for yet
    EXPECT_EQ(h.quits, 0);

    h.timers[2]();
    EXPECT_EQ(h.starts, 3);
    ASSERT_EQ(h.timers.size(), 4u);
    EXPECT_EQ(h.timer_ms[3], kLockerGraceMs);
    h.timers[3]();
    EXPECT_EQ(h.quits, 1);
}
} // namespace
} // namespace zd_saver
