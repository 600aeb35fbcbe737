/*
 * Tests DevdWatcher, which reads devd lines from a socket, or takes them through handle_line, and
 * calls subscribers added with a class mask. Each subscriber first gets an initial delivery of its
 * whole mask with no events. After that, a classified line opens a window, and when it closes each
 * subscriber whose mask overlaps the window's classes gets one merged DeviceChange. The fixture
 * records each call with a subscriber tag and a time stamp. run_until and run_for drive the main
 * loop, and all timers and deliveries happen inside it.
 */
#include "device-hooks/devd_watcher.hpp"
#include "device-hooks/tests/fake_devd.hpp"
#include "device-hooks/tests/test_support.hpp"
#include "tests/support/socket_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using zd_shell::DevdWatcher;
using zd_shell::DeviceChange;

namespace {

constexpr unsigned audio = zd_shell::device_class_audio;
constexpr unsigned network = zd_shell::device_class_network;

// One recorded callback: the subscriber's tag, what it got, and when, so window lengths can be
// measured.
struct Delivery {
    int subscriber;
    DeviceChange change;
    std::chrono::steady_clock::time_point at;
};

class WatcherTest : public ::testing::Test {
protected:
    // Its sockets' paths must be short, however deep TMPDIR is.
    zd_test::SocketFolder dir{"zd-hooks-devd", 40};
    std::string socket_path = dir.path() + "/devd.pipe";
    std::vector<Delivery> deliveries;

    // Returns a callback that appends to this fixture's deliveries under tag; the fixture's
    // members outlive the watcher built in each test body.
    DevdWatcher::Callback recorder(int tag)
    {
        return [this, tag](const DeviceChange& change) {
            deliveries.push_back({tag, change, std::chrono::steady_clock::now()});
        };
    }

    // Drops the initial deliveries, so counts cover only windows and rescans.
    std::vector<Delivery> later_deliveries() const
    {
        std::vector<Delivery> out;
        for (const Delivery& d : deliveries) {
            if (!d.change.initial) {
                out.push_back(d);
            }
        }
        return out;
    }

    // Turns the main loop until count non-initial deliveries have arrived; false on timeout makes
    // the ASSERT fail.
    bool wait_later(std::size_t count, std::chrono::milliseconds timeout = zd_test::event_deadline)
    {
        return zd_test::run_until([&] { return later_deliveries().size() >= count; }, timeout);
    }
};

// Notify lines carry no device name, so their subsystem stands in; "em0" comes from an IFNET line.
std::vector<std::string> devices_of(const DeviceChange& change)
{
    std::vector<std::string> names;
    for (const auto& e : change.events) {
        names.push_back(e.device.empty() ? e.subsystem : e.device);
    }
    return names;
}

// Four socket lines give two deliveries: the audio subscriber gets pcm1 and uaudio0 together,
// "?pcm0" is dropped for having no class, and the network subscriber gets em0 alone.
TEST_F(WatcherTest, MergesSocketEventsOfOneWindowPerSubscriber)
{
    zd_test::FakeDevd devd(socket_path);
    DevdWatcher watcher(socket_path);
    ASSERT_TRUE(watcher.connected());
    watcher.add(audio, recorder(1));
    watcher.add(network, recorder(2));
    // send_line reaches only accepted clients, so the watcher's connection must be accepted before
    // sending.
    ASSERT_TRUE(zd_test::run_until([&] { return devd.clients() == 1; }, zd_test::event_deadline));

    devd.send_line("+pcm1 at nid=3 on hdaa0");
    devd.send_line("?pcm0");
    devd.send_line("!system=IFNET subsystem=em0 type=LINK_UP\n");
    devd.send_line("-uaudio0");
    ASSERT_TRUE(wait_later(2));

    // Initial deliveries first: whole mask, no events.
    ASSERT_GE(deliveries.size(), 4u);
    EXPECT_TRUE(deliveries[0].change.initial);
    EXPECT_EQ(deliveries[0].change.classes, audio);
    EXPECT_TRUE(deliveries[0].change.events.empty());

    const auto later = later_deliveries();
    // Subscribers are called in the order they were added.
    EXPECT_EQ(later[0].subscriber, 1);
    EXPECT_EQ(later[0].change.classes, audio);
    EXPECT_EQ(devices_of(later[0].change), (std::vector<std::string>{"pcm1", "uaudio0"}));
    EXPECT_EQ(later[1].subscriber, 2);
    EXPECT_EQ(later[1].change.classes, network);
    EXPECT_EQ(devices_of(later[1].change), (std::vector<std::string>{"em0"}));
    // 600 ms more loop time proves that each window is delivered only once.
    zd_test::run_for(600ms);
    EXPECT_EQ(later_deliveries().size(), 2u);
}

// No FakeDevd here; handle_line feeds lines straight in while the watcher is not connected.
TEST_F(WatcherTest, WindowIsFixedFromItsFirstEvent)
{
    DevdWatcher watcher(socket_path);
    watcher.add(audio, recorder(1));
    // Lets the initial delivery happen before any line.
    zd_test::run_for(50ms);

    // A line without a class arms nothing: the window starts at the next one.
    watcher.handle_line("?pcm0");
    watcher.handle_line("!system=USB type=ATTACH");
    // If the unclassified lines had opened a window, it would close 100 ms after "+pcm0", and the
    // 400 ms check below would fail.
    zd_test::run_for(300ms);
    const auto first = std::chrono::steady_clock::now();
    watcher.handle_line("+pcm0");
    // Well inside the window, so that a slow loop does not split it.
    zd_test::run_for(250ms);
    const auto second = std::chrono::steady_clock::now();
    watcher.handle_line("+pcm1");
    ASSERT_TRUE(wait_later(1));

    const auto later = later_deliveries();
    EXPECT_EQ(devices_of(later[0].change), (std::vector<std::string>{"pcm0", "pcm1"}));
    // Worked timing: first event at 0, second near 250 ms, delivery near 400 ms. That is at least
    // 400 ms after the first and only about 150 ms after the second.
    EXPECT_GE(later[0].at - first, 400ms);
    // A restarted window would end 400 ms after the second event at the earliest.
    EXPECT_LT(later[0].at - second, 400ms) << "the window was restarted by the second event";
}

// 299 audio lines then one network line: the events stop at 256 (pcm0 to pcm255), but the classes
// still gain network from the 300th line.
TEST_F(WatcherTest, KeepsTheFirst256EventsButEveryClass)
{
    DevdWatcher watcher(socket_path);
    watcher.add(zd_shell::device_class_all, recorder(1));
    for (int i = 0; i < 299; ++i) {
        watcher.handle_line("+pcm" + std::to_string(i));
    }
    watcher.handle_line("!system=IFNET subsystem=em0 type=LINK_UP");
    ASSERT_TRUE(wait_later(1));

    const DeviceChange change = later_deliveries()[0].change;
    EXPECT_EQ(change.classes, audio | network);
    ASSERT_EQ(change.events.size(), 256u);
    EXPECT_EQ(change.events.front().device, "pcm0");
    EXPECT_EQ(change.events.back().device, "pcm255");
}

// Subscriber 1's callback changes the subscription list and feeds a line during its own delivery.
TEST_F(WatcherTest, SubscriptionChangesDuringDelivery)
{
    DevdWatcher watcher(socket_path);
    int removed_id = 0;
    int added_calls = 0;
    watcher.add(audio, [&](const DeviceChange& change) {
        deliveries.push_back({1, change, std::chrono::steady_clock::now()});
        if (!change.initial && later_deliveries().size() == 1) {
            // removed_id is captured by reference, so it holds subscriber 2's id by the time this
            // runs.
            watcher.remove(removed_id);
            watcher.add(audio, [&](const DeviceChange& c) { added_calls += c.initial ? 0 : 1; });
            // A line handled inside a delivery opens a new window.
            watcher.handle_line("+pcm9");
        }
    });
    removed_id = watcher.add(audio, recorder(2));
    const int never = watcher.add(audio, recorder(3));
    watcher.remove(never);  // before the loop ran: no initial delivery either
    // A mask of 0 matches no window, so this subscriber gets only its initial delivery.
    watcher.add(0, recorder(4));
    zd_test::run_for(50ms);

    watcher.handle_line("+pcm0");
    // One delivery for pcm0 and one for pcm9; the extra 100 ms catches any stray delivery.
    ASSERT_TRUE(wait_later(2));
    zd_test::run_for(100ms);

    std::vector<int> order;
    for (const Delivery& d : deliveries) {
        // A negative tag marks an initial delivery, so one vector records both who was called and
        // which kind.
        order.push_back(d.subscriber * (d.change.initial ? -1 : 1));
    }
    // Initials of 1, 2 and 4 (mask 0 gets its initial with classes 0), then
    // subscriber 1 alone twice: 2 was removed by 1, 3 before it started.
    EXPECT_EQ(order, (std::vector<int>{-1, -2, -4, 1, 1}));
    EXPECT_EQ(deliveries[2].change.classes, 0u);
    EXPECT_EQ(devices_of(deliveries.back().change), (std::vector<std::string>{"pcm9"}));
    // The added subscriber does not write to deliveries, so only this counter shows it got the
    // pcm9 window.
    EXPECT_EQ(added_calls, 1) << "added during a pass, called in the next one";
}

// devd is absent at first. The watcher retries on a timer, and each tick delivers a rescan: the
// subscribed classes with no events, 400 ms later.
TEST_F(WatcherTest, PollsRescansAndReconnectsWhenDevdComesAndGoes)
{
    zd_test::FakeDevd devd(socket_path, false);
    const auto start = std::chrono::steady_clock::now();
    DevdWatcher watcher(socket_path);
    EXPECT_FALSE(watcher.connected());
    watcher.add(audio | network, recorder(1));

    // Every retry tick signals a rescan of the subscribed classes.
    ASSERT_TRUE(wait_later(1));
    EXPECT_EQ(later_deliveries()[0].change.classes, audio | network);
    EXPECT_TRUE(later_deliveries()[0].change.events.empty());
    // A whole-second timer may fire up to a quarter second early; the
    // delivery follows it by 400 ms.
    EXPECT_GE(later_deliveries()[0].at - start, 4750ms + 400ms);

    // Starting the listener lets the next retry tick connect.
    ASSERT_TRUE(devd.start());
    ASSERT_TRUE(zd_test::run_until([&] { return watcher.connected(); }, zd_test::event_deadline));
    ASSERT_TRUE(zd_test::run_until([&] { return devd.clients() == 1; }, zd_test::event_deadline));
    // The connecting tick rescans once more.
    const std::size_t rescans = later_deliveries().size();
    ASSERT_TRUE(wait_later(rescans + 1));
    EXPECT_TRUE(later_deliveries().back().change.events.empty());
    // Ticks after the first keep to whole periods of the timer.
    EXPECT_GE(later_deliveries()[1].at - later_deliveries()[0].at, 4500ms)
        << "retries come more often than every 5 seconds";

    // Once connected, socket lines are delivered through the usual window.
    devd.send_line("+pcm3");
    ASSERT_TRUE(wait_later(rescans + 2));
    EXPECT_EQ(devices_of(later_deliveries().back().change), (std::vector<std::string>{"pcm3"}));

    // devd closes the connection: the next tick reconnects.
    devd.drop_clients();
    // Waits for the drop to be seen and then for the retry to reconnect; accepted_total of 2
    // proves that a new connection was made.
    ASSERT_TRUE(zd_test::run_until([&] { return !watcher.connected(); }, zd_test::event_deadline));
    ASSERT_TRUE(zd_test::run_until([&] { return devd.clients() == 1; }, zd_test::event_deadline));
    EXPECT_TRUE(watcher.connected());
    EXPECT_EQ(devd.accepted_total(), 2u);
}

// The server path is exactly 103 bytes. The watcher gets those bytes plus 7 digits, 110 in all,
// and it still connects, so it uses only the first 103.
TEST_F(WatcherTest, CutsASocketPathOf110BytesTo103)
{
    std::string server_path = dir.path() + "/";
    // Pads with 's' so the path is 103 bytes whatever the folder's length.
    server_path.append(103 - server_path.size(), 's');
    zd_test::FakeDevd devd(server_path);
    ASSERT_TRUE(zd_test::exists(server_path));

    DevdWatcher watcher(server_path + "1234567");
    EXPECT_TRUE(watcher.connected());
}

// The watcher is destroyed with a pending window and an initial delivery not yet run; 600 ms of
// loop time shows that neither arrives.
TEST_F(WatcherTest, DestroyedWatcherDeliversNothing)
{
    {
        DevdWatcher watcher(socket_path);
        watcher.add(audio, recorder(1));
        watcher.handle_line("+pcm0");
    }
    zd_test::run_for(600ms);
    EXPECT_TRUE(deliveries.empty());
}

}  // namespace
