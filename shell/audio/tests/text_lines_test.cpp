/*
 * Checks that only trailing CR and LF are trimmed and that levels clamp to the range 0 to 1.
 */
#include "shell/audio/text_lines.hpp"

#include <gtest/gtest.h>

namespace zd_audio {
namespace {

TEST(TrimLineEndings, Cases)
{
    EXPECT_EQ(trim_line_endings("7\r\n\n"), "7");
    // A CR or LF that has other text after it is kept.
    EXPECT_EQ(trim_line_endings("a\n\rb\n\r\r"), "a\n\rb");
    EXPECT_EQ(trim_line_endings(" x \n"), " x ");
    EXPECT_EQ(trim_line_endings("\r\n"), "");
    EXPECT_EQ(trim_line_endings(""), "");
}

TEST(ClampLevel, Cases)
{
    EXPECT_EQ(clamp_level(-0.5), 0.0);
    EXPECT_EQ(clamp_level(0.0), 0.0);
    EXPECT_EQ(clamp_level(0.25), 0.25);
    EXPECT_EQ(clamp_level(1.0), 1.0);
    EXPECT_EQ(clamp_level(1.5), 1.0);
}

}  // namespace
}  // namespace zd_audio
