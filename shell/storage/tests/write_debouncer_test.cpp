/*
 * Checks WriteDebouncer against the GLib default main context with a 60 ms quiet delay. Repeated
 * schedules with one key keep only the last action, restart the delay and run it once. A new key
 * runs the pending action at once; cancel drops only the matching key; flush and destruction run
 * what is pending. An action may schedule again. run_until drives the loop with a guard timeout so
 * a test cannot hang, and the tests read the debouncer's source_id and key directly.
 */
#include "shell/storage/write_debouncer.hpp"
#include "tests/support/event_deadline.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Milliseconds: the check after the first wait compares it times 1000 with g_get_monotonic_time,
// which counts microseconds.
constexpr int delay = 60;
constexpr int event_wait_ms = static_cast<int>(zd_test::event_deadline.count());

gboolean mark_fired(gpointer data)
{
    *static_cast<bool*>(data) = true;
    // Returning G_SOURCE_REMOVE makes the guard fire once and remove itself.
    return G_SOURCE_REMOVE;
}

// Drives the default main context until `done` holds or `limit_ms` passed;
// returns whether `done` held.
bool run_until(const std::function<bool()>& done, int limit_ms)
{
    bool expired = false;
    // The blocking iteration below wakes at the latest when this guard fires, so the loop ends
    // within about limit_ms.
    guint guard = g_timeout_add(static_cast<guint>(limit_ms), mark_fired, &expired);
    bool reached = done();
    while (!reached && !expired)
    {
        g_main_context_iteration(nullptr, TRUE);
        reached = done();
    }

    // An expired guard has already removed itself, so only a live one is removed.
    if (!expired)
        g_source_remove(guard);
    return reached;
}

// Nothing more runs for a few delays.
void settle()
{
    // done never holds, so this runs the loop for 180 ms and lets any stray timer fire.
    run_until([] { return false; }, delay * 3);
}

class Debouncer : public testing::Test
{
  protected:
    std::function<void()> record(const std::string& what)
    {
        // The action captures this, so it must not run after the fixture is gone.
        return [this, what] { ran.push_back(what); };
    }

    std::vector<std::string> ran;
};

TEST_F(Debouncer, SameKeyRunsOnlyTheLastActionOnceAfterTheQuietDelay)
{
    WriteDebouncer debouncer(delay);
    debouncer.schedule("core/vwidth", record("1"));
    debouncer.schedule("core/vwidth", record("2"));
    // Taken before the last schedule: at least 60000 µs must pass after it, so each same-key
    // schedule restarts the delay.
    gint64 last = g_get_monotonic_time();
    debouncer.schedule("core/vwidth", record("3"));

    ASSERT_TRUE(run_until([&] { return !ran.empty(); }, event_wait_ms));
    EXPECT_GE(g_get_monotonic_time() - last, delay * 1000);
    settle();
    EXPECT_EQ(ran, std::vector<std::string>{"3"});
    EXPECT_EQ(debouncer.source_id, 0u);
    EXPECT_TRUE(debouncer.key.empty());
}

TEST_F(Debouncer, AnotherKeyRunsThePendingActionAtOnce)
{
    WriteDebouncer debouncer(delay);
    debouncer.schedule("a", record("a"));
    debouncer.schedule("b", record("b"));
    // "a" runs inside schedule("b") itself, before any loop iteration.
    EXPECT_EQ(ran, std::vector<std::string>{"a"});

    ASSERT_TRUE(run_until([&] { return ran.size() == 2; }, event_wait_ms));
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
}

TEST_F(Debouncer, CancelOnlyDropsTheMatchingKey)
{
    WriteDebouncer debouncer(delay);
    debouncer.schedule("a", record("a"));
    debouncer.cancel("b");
    ASSERT_TRUE(run_until([&] { return !ran.empty(); }, event_wait_ms));

    debouncer.schedule("a", record("a2"));
    debouncer.cancel("a");
    settle();
    EXPECT_EQ(ran, std::vector<std::string>{"a"});
    EXPECT_EQ(debouncer.source_id, 0u);
}

TEST_F(Debouncer, FlushRunsPendingOnceAndDisarms)
{
    WriteDebouncer debouncer(delay);
    debouncer.flush();
    debouncer.schedule("", record("first"));
    // An empty key still merges: "first" is replaced and never runs.
    debouncer.schedule("", record("merged"));
    debouncer.flush();
    debouncer.flush();
    settle();
    EXPECT_EQ(ran, std::vector<std::string>{"merged"});
}

TEST_F(Debouncer, DestructionRunsWhatIsPending)
{
    {
        WriteDebouncer idle(delay);
    }
    EXPECT_TRUE(ran.empty());

    {
        WriteDebouncer debouncer(delay);
        debouncer.schedule("a", record("a"));
    }
    EXPECT_EQ(ran, std::vector<std::string>{"a"});
    settle();
    EXPECT_EQ(ran, std::vector<std::string>{"a"});
}

TEST_F(Debouncer, ActionMayScheduleAgain)
{
    WriteDebouncer debouncer(delay);
    debouncer.schedule("a", [&] {
        ran.push_back("a");
        // Scheduling from inside the running action must arm a new timer, which later runs
        // "again".
        debouncer.schedule("a", record("again"));
    });

    ASSERT_TRUE(run_until([&] { return ran.size() == 2; }, event_wait_ms));
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "again"}));
}

} // namespace
