/*
 * Table-driven checks of parse_saver_args. Each case gives words and the style, delay, preview and
 * help they should yield. The fields are compared one by one, with the case name in any failure.
 * Separate tests pin read_seconds saturation and the exact help text.
 */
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
    // Notable rows: the value after an option is taken as it stands, so "--style --preview" sets
    // the style and leaves preview off. "--style=cube" is not split at '=', so it is ignored. A
    // trailing "--lock-after" without a value keeps the earlier 5. "42s" reads as 42 because
    // reading stops at the first non-digit. "--preview" after "--help" is never read.
    const std::vector<ArgsCase> cases = {
        {"none", {}, "starfield", -1, false, false},
        {"style and lock", {"--style", "aurora", "--lock-after", "300"}, "aurora", 300, false, false},
        {"idle configuration line", {"--style", "it's", "--lock-after", "2147483"}, "it's", 2147483,
            false, false},
        {"style last", {"--style"}, "starfield", -1, false, false},
        {"lock last", {"--lock-after", "5", "--lock-after"}, "starfield", 5, false, false},
        {"later overrides", {"--style", "cube", "--style", "blank"}, "blank", -1, false, false},
        {"style unchecked", {"--style", "no-such"}, "no-such", -1, false, false},
        {"lock without digits", {"--lock-after", "abc"}, "starfield", 0, false, false},
        {"lock empty", {"--lock-after", ""}, "starfield", 0, false, false},
        {"lock sign alone", {"--lock-after", "-"}, "starfield", 0, false, false},
        {"lock with a unit", {"--lock-after", "42s"}, "starfield", 42, false, false},
        {"lock with blanks", {"--lock-after", " \t42"}, "starfield", 42, false, false},
        {"signed lock", {"--lock-after", "+42"}, "starfield", 42, false, false},
        {"negative never locks", {"--lock-after", "-5"}, "starfield", -5, false, false},
        {"unknown option", {"--bogus", "--preview"}, "starfield", -1, true, false},
        {"stray words", {"aurora", "--preview", "-x", "--style=cube", "--"}, "starfield", -1, true,
            false},
        {"value taken as is", {"--style", "--preview"}, "--preview", -1, false, false},
        {"help stops the scan", {"--style", "cube", "--help", "--preview"}, "cube", -1, false, true},
        {"short help", {"-h", "--bogus"}, "starfield", -1, false, true},
        {"unknown before help", {"--bogus", "--help"}, "starfield", -1, false, true},
    };
    for (const auto& c : cases)
    {
        // Every field is checked for every row, so a row also proves the fields it leaves at their
        // defaults.
        const SaverOptions o = parse_saver_args(c.words);
        EXPECT_EQ(o.help, c.help) << c.name;
        EXPECT_EQ(o.style_id, c.style) << c.name;
        EXPECT_EQ(o.lock_after_seconds, c.lock_after) << c.name;
        EXPECT_EQ(o.preview_mode, c.preview) << c.name;
    }
}

TEST(SaverOptions, HugeDelaySaturates)
{
    // Both inputs are far beyond a long's range. Reading saturates at the matching limit rather
    // than wrapping.
    EXPECT_EQ(read_seconds("99999999999999999999999"), LONG_MAX);
    EXPECT_EQ(read_seconds("-99999999999999999999999"), LONG_MIN);
}

TEST(SaverOptions, UsageListsEveryStyleOnOneLine)
{
    // The second line lists the seven style ids in this order, separated by single spaces and
    // ending in a newline.
    EXPECT_EQ(saver_usage_text(),
        "usage: zd-saver [--style <id>] [--lock-after <seconds>] [--preview]\n"
        "styles: starfield neon-grid phosphor aurora bouncing-logo blank cube\n");
}
} // namespace
} // namespace zd_saver
