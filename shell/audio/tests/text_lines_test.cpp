#include "shell/audio/text_lines.hpp"

#include <gtest/gtest.h>

namespace zd_audio {
namespace {

using Lines = std::vector<std::string>;

TEST(SplitLines, Cases)
{
    const struct {
        const char* name;
        std::string text;
        Lines expected;
    } cases[] = {
        {"empty", "", {}},
        {"one char and LF", "x\n", {"x"}},
        {"CRLF with blank line", "a\r\n\r\nb", {"a", "", "b"}},
        {"trailing blank line", "x\n\n", {"x", ""}},
        {"no final LF", "a\nb", {"a", "b"}},
        {"only one CR removed", "a\r\r\n", {"a\r"}},
        {"lone final CR", "a\n\r", {"a", ""}},
        {"leading LF", "\nx", {"", "x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split_lines(c.text), c.expected);
    }
}

TEST(TrimLineEndings, Cases)
{
    EXPECT_EQ(trim_line_endings("7\r\n\n"), "7");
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
