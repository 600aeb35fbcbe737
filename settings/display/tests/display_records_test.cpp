/*
 * Tests pin down how display mode records turn into text and how modes are chosen from an output's
 * list. The text tests cover wlr-randr strings, ini strings in millihertz, labels, and
 * independence from the global locale. The rule tests cover current, preferred and effective
 * modes, advertised checks with their refusal texts, marking the current entry by nearest rate,
 * closest-mode lookup, and sorted size and rate lists. The anonymous-namespace helpers build modes
 * and an output named DP-1, and compare all five mode fields exactly.
 */
#include "settings/display/display_records.hpp"

#include <gtest/gtest.h>

#include <locale>
#include <string>
#include <vector>

using namespace zd_shell;

namespace
{
// Flags default to false, so an expected mode built with the same numbers compares equal to a
// listed one.
DisplayMode record_mode(int w, int h, double hz, bool preferred = false, bool current = false)
{
    DisplayMode m;
    m.width = w;
    m.height = h;
    m.refresh = hz;
    m.preferred = preferred;
    m.current = current;
    return m;
}

// The name DP-1 is what the refusal texts in ModeIsAdvertised quote.
DisplayOutput output_with(std::vector<DisplayMode> modes)
{
    DisplayOutput out;
    out.name = "DP-1";
    out.modes = std::move(modes);
    return out;
}

// Refresh is compared with exact ==, and both flags are compared too, so a test can check that a
// lookup returns the listed entry itself, flags included.
bool same_mode(const DisplayMode& a, const DisplayMode& b)
{
    return a.width == b.width && a.height == b.height && a.refresh == b.refresh &&
           a.preferred == b.preferred && a.current == b.current;
}
} // namespace

TEST(DisplayModeTexts, WlrRandrModeText)
{
    // The rate is rounded before trailing zeros are dropped: 59.9999996 prints as 60, while 59.951
    // keeps its three decimals.
    const struct { DisplayMode mode; const char *text; } cases[] = {
        {record_mode(1920, 1080, 60.0), "1920x1080@60"},
        {record_mode(1920, 1080, 59.951), "1920x1080@59.951"},
        {record_mode(1280, 720, 29.97), "1280x720@29.97"},
        {record_mode(2560, 1440, 143.856), "2560x1440@143.856"},
        {record_mode(1024, 768, 75.0), "1024x768@75"},
        {record_mode(800, 600, 0), "800x600@0"},
        {record_mode(800, 600, 100.0), "800x600@100"},
        {record_mode(800, 600, 59.9999996), "800x600@60"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wlr_randr_mode_text(c.mode), c.text) << c.text;
}

TEST(DisplayModeTexts, IniModeText)
{
    // Millihertz is the rate times 1000, rounded: 60.0196 gives 60019.6, so 60020. Negative rates
    // give 0, and so does 3000000 Hz, whose 3e9 mHz exceeds the int maximum 2147483647 that
    // 2147483.647 Hz just reaches.
    const struct { DisplayMode mode; const char *text; int millihertz; } cases[] = {
        {record_mode(1920, 1080, 59.951), "1920x1080@59951", 59951},
        {record_mode(1920, 1080, 60), "1920x1080@60000", 60000},
        {record_mode(1920, 1080, 0), "1920x1080@0", 0},
        {record_mode(1920, 1080, -60), "1920x1080@0", 0},
        {record_mode(1280, 1024, 60.0196), "1280x1024@60020", 60020},
        {record_mode(1920, 1080, 2147483.647), "1920x1080@2147483647", 2147483647},
        {record_mode(1920, 1080, 3000000), "1920x1080@0", 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(ini_mode_text(c.mode), c.text) << c.text;
        EXPECT_EQ(refresh_millihertz(c.mode.refresh), c.millihertz) << c.text;
    }
}

TEST(DisplayModeTexts, LabelsAndDropdownEntries)
{
    // Labels round the rate to whole hertz (59.951 to 60, 74.5 to 75, 59.49 to 59), put
    // (preferred) before (current), and show (invalid) for a zero width or height.
    EXPECT_EQ(mode_label(record_mode(1920, 1080, 59.951, false, true)),
              "1920×1080 @ 60 Hz (current)");
    EXPECT_EQ(mode_label(record_mode(1920, 1080, 59.951, true, true)),
              "1920×1080 @ 60 Hz (preferred) (current)");
    EXPECT_EQ(mode_label(record_mode(1280, 720, 74.5)), "1280×720 @ 75 Hz");
    EXPECT_EQ(mode_label(DisplayMode{}), "(invalid)");
    EXPECT_EQ(mode_label(record_mode(1920, 0, 60, true, true)), "(invalid)");
    EXPECT_EQ(rate_text(74.5), "75 Hz");
    EXPECT_EQ(rate_text(59.49), "59 Hz");
    EXPECT_EQ(size_text(2560, 1440), "2560×1440");
}

TEST(DisplayModeTexts, SameInAnyLocale)
{
    // A global locale with a decimal comma and digit grouping must not leak
    // into the texts.
    struct CommaPunct : std::numpunct<char>
    {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    // std::locale::global returns the previous global locale. Both texts are taken under the comma
    // locale, and the old one is restored before the checks so later tests do not inherit it.
    const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    const std::string mode_text = wlr_randr_mode_text(record_mode(1920, 1080, 1234.5));
    const std::string ini_text = ini_mode_text(record_mode(1920, 1080, 1234.5));
    std::locale::global(saved);
    EXPECT_EQ(mode_text, "1920x1080@1234.5");
    EXPECT_EQ(ini_text, "1920x1080@1234500");
}

TEST(DisplayModeRules, EffectiveMode)
{
    // Two entries carry the current flag; current_mode must return the first of them, 1280x720.
    auto out = output_with({record_mode(1920, 1080, 60, true, false),
                            record_mode(1280, 720, 60, false, true),
                            record_mode(1024, 768, 60, false, true)});
    EXPECT_TRUE(same_mode(current_mode(out), record_mode(1280, 720, 60, false, true)));
    EXPECT_TRUE(same_mode(preferred_mode(out), record_mode(1920, 1080, 60, true, false)));
    EXPECT_TRUE(same_mode(effective_mode(out), record_mode(1280, 720, 60, false, true)));

    // A valid pending mode overrides the current one.
    out.pending = record_mode(800, 600, 75);
    EXPECT_TRUE(same_mode(effective_mode(out), record_mode(800, 600, 75)));

    out.pending = record_mode(800, 600, 0); // not valid: falls back to the current mode
    EXPECT_TRUE(same_mode(effective_mode(out), record_mode(1280, 720, 60, false, true)));

    // With no current entry and no pending mode, the result is an empty mode, not the preferred
    // one.
    const auto none = output_with({record_mode(1920, 1080, 60, true, false)});
    EXPECT_TRUE(same_mode(effective_mode(none), DisplayMode{}));
    EXPECT_TRUE(same_mode(preferred_mode(output_with({})), DisplayMode{}));
}

TEST(DisplayModeRules, ModeIsAdvertised)
{
    // The list also holds an invalid entry and out-of-range entries, so being listed is not enough
    // to count as advertised.
    const auto out = output_with({record_mode(1920, 1080, 60.0), record_mode(0, 0, 0),
        record_mode(1920, 1080, 3000000), record_mode(1920, 1080, 0.0004)});
    // Whether the output advertises the mode, and mode_refusal's text.
    const struct { DisplayMode mode; bool advertised; const char *refusal; const char *name; }
    // 60.03 matches the listed 60 and 59.94 does not, so the tolerance lies between 0.03 and 0.06
    // Hz. The out-of-range refusal wins over the not-advertised one, even for a listed mode;
    // 0.0004 Hz rounds to 0 mHz and is refused that way.
    cases[] = {
        {record_mode(1920, 1080, 60.0), true, "", "same"},
        {record_mode(1920, 1080, 60.03), true, "", "0.03 Hz away"},
        {record_mode(1920, 1080, 59.94), false, "mode not advertised by DP-1: 1920×1080 @ 60 Hz",
            "0.06 Hz away"},
        {record_mode(1920, 1200, 60.0), false, "mode not advertised by DP-1: 1920×1200 @ 60 Hz",
            "other size"},
        {record_mode(0, 0, 0), false, "mode not advertised by DP-1: (invalid)",
            "invalid, though listed"},
        {record_mode(1920, 1080, 60.0, true, true), true, "", "flags ignored"},
        {record_mode(1920, 1080, 3000000, true, true), false,
            "mode numbers out of range for DP-1: 1920×1080 @ 3000000 Hz (preferred) (current)",
            "beyond the int range in millihertz, though listed"},
        {record_mode(1920, 1080, 0.0004), false,
            "mode numbers out of range for DP-1: 1920×1080 @ 0 Hz",
            "0 in millihertz, though listed"},
        {record_mode(1920, 1200, 3000000), false,
            "mode numbers out of range for DP-1: 1920×1200 @ 3000000 Hz",
            "out of range and not listed"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(mode_is_advertised(out, c.mode), c.advertised) << c.name;
        EXPECT_EQ(mode_refusal(out, c.mode), c.refusal) << c.name;
    }
    // 2147483.647 Hz is 2147483647 mHz and fits, while 2147483.6475 rounds to 2147483648, one past
    // the int maximum.
    EXPECT_TRUE(mode_fits_texts(record_mode(1, 1, 2147483.647)));
    EXPECT_FALSE(mode_fits_texts(record_mode(1, 1, 2147483.6475)));
}

TEST(DisplayModeRules, MarkCurrentMode)
{
    const struct {
        DisplayMode chosen;
        int current_index; // -1: none
        const char *name;
    } cases[] = {
        {record_mode(1920, 1080, 60.0), 1, "exact"},
        {record_mode(1920, 1080, 59.99), 1, "nearest of two within 0.05 Hz"},
        {record_mode(1920, 1080, 59.955), 0, "nearest is the first"},
        {record_mode(1920, 1080, 75.0), -1, "no rate within 0.05 Hz"},
        {record_mode(1280, 720, 60.0), -1, "other size"},
    };
    for (const auto& c : cases)
    {
        // The list is rebuilt for each case because marking rewrites the flags. Every other flag
        // must end cleared, including those on entries 2 and 3 and on the other size. For 59.99,
        // entry 0 is 0.039 Hz away and entry 1 is 0.01 Hz away, and entry 1 is the first of the
        // two 60.0 entries.
        auto out = output_with({record_mode(1920, 1080, 59.951), record_mode(1920, 1080, 60.0),
                                record_mode(1920, 1080, 60.0, false, true),
                                record_mode(1024, 768, 60, false, true)});
        mark_current_mode(out, c.chosen);
        for (int i = 0; i < static_cast<int>(out.modes.size()); ++i)
            EXPECT_EQ(out.modes[i].current, i == c.current_index) << c.name << " entry " << i;
    }
}

TEST(DisplayModeRules, MarkCurrentModeEqualDistanceKeepsTheEarlier)
{
    // Both rates lie 0.02 Hz from 60.
    auto out = output_with({record_mode(1920, 1080, 60.02), record_mode(1920, 1080, 59.98)});
    mark_current_mode(out, record_mode(1920, 1080, 60.0));
    EXPECT_TRUE(out.modes[0].current);
    EXPECT_FALSE(out.modes[1].current);
}

TEST(DisplayModeRules, ClosestMode)
{
    const auto out = output_with({record_mode(1920, 1080, 60.0, true, false),
                                  record_mode(1920, 1080, 59.94), record_mode(1280, 720, 60.0),
                                  record_mode(1280, 720, 0)});
    // 60.4 is accepted and 61.0, exactly 1 Hz away, is refused, so the match must be under 1 Hz. A
    // listed entry with rate 0 is never returned, even when it is nearest, as for 0.4.
    const struct { int w, h; double hz; DisplayMode expected; const char *name; } cases[] = {
        {1920, 1080, 60.4, record_mode(1920, 1080, 60.0, true, false), "nearest, flags kept"},
        {1920, 1080, 59.90, record_mode(1920, 1080, 59.94), "the other rate"},
        {1920, 1080, 75.0, DisplayMode{}, "too far"},
        {1920, 1080, 61.0, DisplayMode{}, "exactly 1 Hz away"},
        {1280, 720, 0.4, DisplayMode{}, "nearest has no rate"},
        {2560, 1440, 60.0, DisplayMode{}, "size not offered"},
        {0, 0, 0, DisplayMode{}, "zero size"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(same_mode(closest_mode(out, c.w, c.h, c.hz), c.expected)) << c.name;
}

TEST(DisplayModeRules, ModeSizesLargestFirstWiderOnTies)
{
    const auto out = output_with({record_mode(1920, 1200, 60), record_mode(2560, 900, 60),
                                  record_mode(1920, 1200, 50), record_mode(3840, 2160, 30),
                                  record_mode(800, 600, 60)});
    // Sizes are distinct and ordered by area, largest first. 2560×900 and 1920×1200 both cover
    // 2304000 pixels, so the wider comes first, and the repeated 1920×1200 appears once.
    const std::vector<DisplaySize> expected{{3840, 2160}, {2560, 900}, {1920, 1200}, {800, 600}};
    EXPECT_EQ(mode_sizes(out), expected);
    EXPECT_TRUE(mode_sizes(output_with({})).empty());
}

TEST(DisplayModeRules, RefreshRatesDistinctHighestFirst)
{
    const auto out = output_with({record_mode(1920, 1080, 60.00), record_mode(1920, 1080, 60.02),
                                  record_mode(1920, 1080, 59.94), record_mode(1920, 1080, 144.0),
                                  record_mode(1280, 720, 75.0)});
    // 60.02 is dropped as a near duplicate of the first-listed 60.00, and rates run highest first.
    EXPECT_EQ(refresh_rates(out, 1920, 1080), (std::vector<double>{144.0, 60.00, 59.94}));
    EXPECT_EQ(refresh_rates(out, 1280, 720), (std::vector<double>{75.0}));
    EXPECT_TRUE(refresh_rates(out, 640, 480).empty());
}
