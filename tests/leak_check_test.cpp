// The sanitizer build with the tree's suppression file: a leak made in a
// real widget's tick, clicked, key or draw handler, an idle callback or an
// async-ready callback, called through the C libraries or through gtkmm,
// glibmm and giomm, or made with g_malloc, is reported with the function
// that made it; a program that makes none exits cleanly. The text of an XML
// node that its owner never freed is reported, and so is a copy of an
// attribute from xmlGetProp, although wf-config keeps its XML documents. So
// are two objects that hold each other, with the GLib settings of the test
// run. A suppression naming a library our handlers run under, or the
// allocator they call, hides the leaks of those handlers: those are what the
// check would then miss. A step of a test run in a forked child, which ends
// with _exit, is checked too: what it loses fails the test, as another user
// as well, while what the fork itself cut off (the memory the parent's other
// threads held) does not.

#include "tests/leak_probe_handlers.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/event_deadline.hpp"
#include "tests/support/exec_args.hpp"
#include "tests/support/headless_display.hpp"
#include "tests/support/run_as_user.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using zd_test::env_value;

const bool display_ready = zd_test::use_headless_display({.init_gtk = false});

struct ProbeCase
{
    const char *name;
    const char *mode;
    // A library or function named in a line added to a copy of the tree's
    // suppression file, or "".
    const char *suppressed;
    // For a mode that plants before the window: a text the report names.
    const char *reported = "";
};

void PrintTo(const ProbeCase& c, std::ostream *os)
{
    *os << c.name;
}

class LeakCheck : public ::testing::TestWithParam<ProbeCase>
{
  protected:
    void SetUp() override { ASSERT_TRUE(display_ready); }

    // A value of a sanitizer option: they split their options at white
    // space and colons, so a path is quoted with a quote it does not hold.
    static std::string sanitizer_value(const std::string& text)
    {
        const char quote = text.find('\'') == std::string::npos ? '\'' : '"';
        return quote + text + quote;
    }

    // The display's environment and the sanitizer settings of a test run,
    // with the suppression file `suppressions`.
    static std::vector<std::string> env(const std::string& suppressions)
    {
        std::vector<std::string> vars{"HOME=" + env_value("XDG_RUNTIME_DIR"),
            "XDG_RUNTIME_DIR=" + env_value("XDG_RUNTIME_DIR"),
            "WAYLAND_DISPLAY=" + env_value("WAYLAND_DISPLAY"), "GDK_BACKEND=wayland",
            "PATH=/usr/bin:/bin",
            "ASAN_OPTIONS=" + env_value("ASAN_OPTIONS") + ":detect_leaks=1",
            "LSAN_OPTIONS=suppressions=" + sanitizer_value(suppressions) + ":print_suppressions=0",
            "UBSAN_OPTIONS=" + env_value("UBSAN_OPTIONS")};
        // GLib's own allocator keeps object memory reachable unless the test
        // run turns it off.
        if (const char *slice = std::getenv("G_SLICE"))
            vars.push_back(std::string("G_SLICE=") + slice);
        return vars;
    }
};

TEST_P(LeakCheck, ReportsALeakUnderTheMainLoop)
{
    const ProbeCase c = GetParam();
    const std::string base = env_value("XDG_RUNTIME_DIR") + "/leak-probe-" + c.name;
    std::string suppressions = env_value("ZD_TESTS_DIR") + "/lsan.supp";
    if (*c.suppressed) {
        std::ifstream tree_file(suppressions);
        std::ostringstream text;
        text << tree_file.rdbuf() << "leak:" << c.suppressed << "\n";
        suppressions = base + ".supp";
        std::ofstream(suppressions) << text.str();
    }
    // LeakSanitizer's own tracer can crash while it stops the threads
    // (seen once under load): that run gave no verdict, so it runs again.
    int status = -1;
    std::string err;
    for (int run = 0; run < 3; ++run) {
        zd_test::ChildProgram probe(base + ".out", base + ".err");
        ASSERT_TRUE(probe.start({env_value("ZD_LEAK_PROBE"), c.mode}, env(suppressions)));
        status = probe.wait_exit(zd_test::event_deadline);
        err = probe.err();
        if (err.find("LeakSanitizer has encountered a fatal error") == std::string::npos)
            break;
    }
    if (std::string(c.mode) == "none") {
        EXPECT_EQ(status, 0) << err;
        EXPECT_EQ(err.find("LeakSanitizer"), std::string::npos) << err;
        return;
    }
    if (*c.reported) {
        EXPECT_NE(status, 0) << err;
        EXPECT_NE(err.find("detected memory leaks"), std::string::npos) << err;
        EXPECT_NE(err.find(c.reported), std::string::npos) << err;
        return;
    }
    EXPECT_NE(status, 0) << err;
    EXPECT_NE(err.find("detected memory leaks"), std::string::npos) << err;
    EXPECT_NE(err.find("zd_planted_leak"), std::string::npos) << err;
    for (const auto& handler : zd_test::probe_handlers) {
        const bool reported =
            err.find("leak of " + std::to_string(handler.bytes) + " byte(s)") != std::string::npos;
        const std::string suppressed = c.suppressed;
        const bool silenced =
            !suppressed.empty() && (handler.caller == suppressed || handler.allocator == suppressed);
        EXPECT_EQ(reported, !silenced)
            << handler.name << " under " << handler.caller
            << (*handler.allocator ? std::string(", from ") + handler.allocator : "") << "\n"
            << err;
    }
}

// Loses a few blocks; kept out of line so the report names it.
[[gnu::noinline]] void zd_lose_in_child()
{
    static char *volatile last = nullptr;
    for (int i = 0; i < 4; ++i) {
        last = new char[48];
        last[0] = 1;
    }
    last = nullptr;
}

// A thread of the parent that holds memory in its thread-specific data, which
// a forked child never has, until it is told to end.
class BusyThread
{
  public:
    BusyThread()
    {
        ::pthread_key_create(&key_, [](void *data) { delete[] static_cast<char *>(data); });
        thread_ = std::thread([this] {
            ::pthread_setspecific(key_, new char[64]);
            std::unique_lock<std::mutex> lock(mutex_);
            started_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return ending_; });
        });
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return started_; });
    }

    ~BusyThread()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        thread_.join();
        ::pthread_key_delete(key_);
    }

  private:
    pthread_key_t key_{};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool ending_ = false;
    std::thread thread_;
};

// How the step is forked: through run_in_child, as nobody through
// run_as_user, through a ForkedChild the test waits for with or without a
// time limit, or through one that stops after the step until the test ends
// it there.
enum class Fork
{
    in_child,
    as_nobody,
    forked_child,
    forked_child_timed,
    forked_child_stopped,
};

struct ChildCase
{
    const char *name;
    Fork fork;
    bool busy_thread;
    bool loses;
};

TEST(ChildLeakCheck, AStepThatLosesMemoryInAChildFailsItsTest)
{
    const ChildCase cases[] = {
        {"clean", Fork::in_child, false, false},
        {"lost", Fork::in_child, false, true},
        {"lost as nobody", Fork::as_nobody, false, true},
        {"clean beside a thread", Fork::in_child, true, false},
        {"lost beside a thread", Fork::as_nobody, true, true},
        {"clean in a forked child", Fork::forked_child, false, false},
        {"lost in a forked child", Fork::forked_child, false, true},
        {"lost in a forked child waited for in time", Fork::forked_child_timed, true, true},
        {"clean in a forked child ended where it stopped", Fork::forked_child_stopped, false, false},
        {"lost in a forked child ended where it stopped", Fork::forked_child_stopped, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<BusyThread> thread;
        if (c.busy_thread)
            thread = std::make_unique<BusyThread>();
        auto step = [&c] {
            if (c.loses)
                zd_lose_in_child();
            return 0;
        };
        auto run = [&] {
            switch (c.fork) {
            case Fork::as_nobody:
                return zd_test::run_as_user(65534, 65534, step);
            case Fork::forked_child:
                return zd_test::ForkedChild(step).wait();
            case Fork::forked_child_timed:
                return zd_test::ForkedChild(step).wait(zd_test::event_deadline);
            case Fork::forked_child_stopped: {
                const zd_test::ProcessGate reached;
                zd_test::ForkedChild child([&]() -> int {
                    step();
                    zd_test::ForkedChild::stop_here(reached);
                });
                if (!reached.wait(zd_test::event_deadline))
                    return -1;
                const int status = child.end(zd_test::event_deadline);
                return status == zd_test::child_ended_at_stop ? 0 : status;
            }
            case Fork::in_child:
                break;
            }
            return zd_test::run_in_child([] { return true; }, 1, step);
        };
        int status = -1;
        if (c.loses) {
            EXPECT_NONFATAL_FAILURE(status = run(), "lost memory");
            EXPECT_EQ(status, zd_test::child_leaked);
        } else {
            EXPECT_EQ(run(), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Probe, LeakCheck,
    ::testing::Values(ProbeCase{"every_handler", "all", ""}, ProbeCase{"none", "none", ""},
        ProbeCase{"xml_text", "xml-text", "", "libxml2.so"},
        ProbeCase{"xml_get_prop", "xml-get-prop", "", "xmlStrdup"},
        ProbeCase{"refptr_cycle", "refptr-cycle", "", "zd_planted_refptr_cycle"},
        ProbeCase{"gtk_suppressed", "all", "libgtk-4"},
        ProbeCase{"glib_suppressed", "all", "libglib-2.0"},
        ProbeCase{"gobject_suppressed", "all", "libgobject-2.0"},
        ProbeCase{"gio_suppressed", "all", "libgio-2.0"},
        ProbeCase{"glibmm_suppressed", "all", "libglibmm-2.68"},
        ProbeCase{"giomm_suppressed", "all", "libgiomm-2.68"},
        ProbeCase{"gtkmm_suppressed", "all", "libgtkmm-4.0"},
        ProbeCase{"g_malloc_suppressed", "all", "g_malloc"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
