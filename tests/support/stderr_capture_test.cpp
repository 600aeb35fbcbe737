#include "tests/support/stderr_capture.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

// A capture that cannot start fails its test: its "" would pass a test that
// expects nothing written without capturing anything.
TEST(StderrCapture, ACaptureThatCannotStartFailsItsTest)
{
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    // Every descriptor below the lowest free one is taken: with the limit
    // there, none can be opened.
    const int lowest = ::dup(STDIN_FILENO);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    struct rlimit none = before;
    none.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    EXPECT_NONFATAL_FAILURE(
        {
            zd_test::StderrCapture capture;
            EXPECT_EQ(capture.text(), "");
        },
        "the capture of standard error could not start");
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);

    zd_test::StderrCapture capture;
    std::fputs("seen\n", stderr);
    EXPECT_EQ(capture.text(), "seen\n");
}
