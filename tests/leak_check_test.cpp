// The sanitizer build with the tree's suppression file: a leak made in a
// real widget's handler, or in an idle callback, is reported with the
// function that made it; a program that makes none exits cleanly.

#include "tests/support/child_program.hpp"
#include "tests/support/event_deadline.hpp"
#include "tests/support/exec_args.hpp"
#include "tests/support/headless_display.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using zd_test::env_value;

const bool display_ready = zd_test::use_headless_display({.init_gtk = false});

struct ProbeCase
{
    const char *mode;
    bool leaks;
};

class LeakCheck : public ::testing::TestWithParam<ProbeCase>
{
  protected:
    void SetUp() override { ASSERT_TRUE(display_ready); }

    // The display's environment and the sanitizer settings of a test run,
    // with the tree's suppression file.
    static std::vector<std::string> env()
    {
        std::vector<std::string> vars{"HOME=" + env_value("XDG_RUNTIME_DIR"),
            "XDG_RUNTIME_DIR=" + env_value("XDG_RUNTIME_DIR"),
            "WAYLAND_DISPLAY=" + env_value("WAYLAND_DISPLAY"), "GDK_BACKEND=wayland",
            "PATH=/usr/bin:/bin",
            "ASAN_OPTIONS=" + env_value("ASAN_OPTIONS") + ":detect_leaks=1",
            "LSAN_OPTIONS=suppressions=" + env_value("ZD_TESTS_DIR") +
                "/lsan.supp:print_suppressions=0",
            "UBSAN_OPTIONS=" + env_value("UBSAN_OPTIONS")};
        return vars;
    }
};

TEST_P(LeakCheck, ReportsALeakUnderTheMainLoop)
{
    const ProbeCase c = GetParam();
    const std::string base = env_value("XDG_RUNTIME_DIR") + "/leak-probe-" + c.mode;
    zd_test::ChildProgram probe(base + ".out", base + ".err");
    ASSERT_TRUE(probe.start({env_value("ZD_LEAK_PROBE"), c.mode}, env()));
    const int status = probe.wait_exit(zd_test::event_deadline);
    const std::string err = probe.err();
    if (c.leaks) {
        EXPECT_NE(status, 0) << err;
        EXPECT_NE(err.find("detected memory leaks"), std::string::npos) << err;
        EXPECT_NE(err.find("4096 byte(s)"), std::string::npos) << err;
        EXPECT_NE(err.find("zd_planted_leak"), std::string::npos) << err;
    } else {
        EXPECT_EQ(status, 0) << err;
        EXPECT_EQ(err.find("LeakSanitizer"), std::string::npos) << err;
    }
}

INSTANTIATE_TEST_SUITE_P(Probe, LeakCheck,
    ::testing::Values(ProbeCase{"clicked", true}, ProbeCase{"idle", true},
        ProbeCase{"none", false}),
    [](const auto& info) { return std::string(info.param.mode); });

}  // namespace
