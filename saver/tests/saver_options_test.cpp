#include "saver/saver_options.hpp"

#include <gtest/gtest.h>

#include <climits>

namespace zd_saver
{
namespace
{
struct ArgsCase
{
    const char *name;
    std::vector<std::string> words;
    std::string style;
    long lock_after;
    bool preview;
    bool help;
};

TEST(SaverOptions, CommandLineTable)
{
    const std::vector<ArgsCase> cases = {
        {"none", {}, "starfield", -1, false, false},
        {"style and lock", {"--style", "aurora", "--lock-after", "300"}, "aurora", 300, false, false},
        {"style last is ignored", {"--style"}, "starfield", -1, false, false},
        {"lock last is ignored", {"--lock-after"}, "starfield", -1, false, false},
        {"later overrides", {"--style", "cube", "--style", "blank"}, "blank", -1, false, false},
        {"style unchecked", {"--style", "no-such"}, "no-such", -1, false, false},
        {"no digits is zero", {"--lock-after", "soon"}, "starfield", 0, false, false},
        {"negative never locks", {"--lock-after", "-5"}, "starfield", -5, false, false},
        {"atol reading", {"--lock-after", "  +42s"}, "starfield", 42, false, false},
        {"preview and unknown", {"--bogus", "--preview"}, "starfield", -1, true, false},
        {"help stops the scan", {"--style", "cube", "--help", "--preview"}, "cube", -1, false, true},
    };
    for (const auto& c : cases)
    {
        const SaverOptions o = parse_saver_args(c.words);
        EXPECT_EQ(o.style_id, c.style) << c.name;
        EXPECT_EQ(o.lock_after_seconds, c.lock_after) << c.name;
        EXPECT_EQ(o.preview_mode, c.preview) << c.name;
        EXPECT_EQ(o.help, c.help) << c.name;
    }
}

TEST(SaverOptions, HugeDelaySaturates)
{
    EXPECT_EQ(read_seconds("99999999999999999999999"), LONG_MAX);
    EXPECT_EQ(read_seconds("-99999999999999999999999"), LONG_MIN);
}

TEST(SaverOptions, UsageListsEveryStyleOnOneLine)
{
    EXPECT_EQ(saver_usage_text(),
        "usage: zd-saver [--style <id>] [--lock-after <seconds>] [--preview]\n"
        "styles: starfield neon-grid phosphor aurora bouncing-logo blank cube\n");
}
} // namespace
} // namespace zd_saver
