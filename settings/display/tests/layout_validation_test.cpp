/*
 * Checks two display-settings helpers against tables of hand-built outputs. One is `logical_size`,
 * with `logical_width` and `logical_height`, which turns an output's mode, transform and scale
 * into a size in layout pixels. The other is `validate_layout_geometry`, which accepts or refuses
 * a whole arrangement and may write a reason. The helpers `current` and `monitor` build every
 * input, so each case states only what differs from an enabled 1920×1080 output at scale 1. Each
 * row carries a name that is streamed into its failures, so a broken row can be found.
 */
#include "settings/display/layout_validation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zd_shell::DisplayMode;
using zd_shell::DisplayOutput;
using zd_settings::logical_size;
using zd_settings::validate_layout_geometry;

namespace
{
// Every refusal message is expected to end with this text, so the table rows hold only the part
// that names the problem.
const std::string tail = " \u2014 refusing to apply the layout";

// Refresh defaults to 60 so the mode counts as usable; the cases below show a mode with refresh 0
// is passed over.
DisplayMode current(int w, int h, double hz = 60.0)
{
    DisplayMode m;
    m.width = w;
    m.height = h;
    m.refresh = hz;
    m.current = true;
    return m;
}

// Gives one enabled output exactly one current mode, so a case can later clear, replace or add
// modes to test the fallbacks.
DisplayOutput monitor(const std::string& name, int x, int y, int w = 1920, int h = 1080,
                      double scale = 1.0, bool enabled = true)
{
    DisplayOutput out;
    out.name = name;
    out.x = x;
    out.y = y;
    out.scale = scale;
    out.enabled = enabled;
    out.modes.push_back(current(w, h));
    return out;
}
} // namespace

TEST(LogicalSize, ModeTransformAndScale)
{
    // Expected sizes are mode size divided by scale, with width and height swapped for 90, 270,
    // flipped-90 and flipped-270: 3840×2160 at scale 2 turned 90 gives 1080×1920, and 2560×1440 at
    // 1.25 gives 2048×1152. Transform names must match exactly, and a scale of zero or below is
    // read as 1. With no usable mode the size falls back to 1920×1080, and only the first current
    // mode is looked at. A valid pending mode takes the place of the current one.
    const struct {
        DisplayOutput output;
        double width, height;
        const char *name;
    } cases[] = {
        {[] { auto o = monitor("A", 0, 0, 3840, 2160, 2.0); o.transform = "90"; return o; }(),
         1080, 1920, "turned and halved"},
        {monitor("A", 0, 0, 2560, 1440, 1.25), 2048, 1152, "scale 1.25"},
        {[] { auto o = monitor("A", 0, 0, 2560, 1440, 1.25); o.transform = "flipped-270"; return o; }(),
         1152, 2048, "flipped-270"},
        {[] { auto o = monitor("A", 0, 0, 1280, 1024); o.transform = "270"; return o; }(),
         1024, 1280, "270"},
        {[] { auto o = monitor("A", 0, 0, 1280, 1024); o.transform = "flipped-90"; return o; }(),
         1024, 1280, "flipped-90"},
        {[] { auto o = monitor("A", 0, 0, 1280, 1024); o.transform = "90 "; return o; }(),
         1280, 1024, "trailing blank does not turn"},
        {[] { auto o = monitor("A", 0, 0, 1280, 1024); o.transform = "180"; return o; }(),
         1280, 1024, "180 does not turn"},
        {[] { auto o = monitor("A", 0, 0, 1280, 1024); o.transform.clear(); return o; }(),
         1280, 1024, "empty transform"},
        {monitor("A", 0, 0, 1280, 1024, 0.0), 1280, 1024, "scale 0 counts as 1"},
        {monitor("A", 0, 0, 1280, 1024, -2.0), 1280, 1024, "negative scale counts as 1"},
        {[] { auto o = monitor("A", 0, 0); o.modes.clear(); return o; }(), 1920, 1080, "no mode"},
        {[] { auto o = monitor("A", 0, 0); o.modes.clear(); o.scale = 2; return o; }(),
         960, 540, "no mode, scaled"},
        {[] {
             auto o = monitor("A", 0, 0, 1280, 1024);
             o.modes.front().refresh = 0;
             o.modes.push_back(current(800, 600));
             return o;
         }(),
         1920, 1080, "first current mode invalid, later ones not searched"},
        {[] { auto o = monitor("A", 0, 0, 1280, 1024); o.pending = current(800, 600); return o; }(),
         800, 600, "pending mode wins"},
    };
    for (const auto& c : cases)
    {
        // The pair and the two single-axis helpers must agree for every case.
        const auto [width, height] = logical_size(c.output);
        EXPECT_DOUBLE_EQ(width, c.width) << c.name;
        EXPECT_DOUBLE_EQ(height, c.height) << c.name;
        EXPECT_DOUBLE_EQ(zd_settings::logical_width(c.output), c.width) << c.name;
        EXPECT_DOUBLE_EQ(zd_settings::logical_height(c.output), c.height) << c.name;
    }
}

TEST(LayoutGeometry, Arrangements)
{
    // The pixel cases rest on scaling: 1366×768 at 1.5 is about 910.67×512, so B at x 911 leaves a
    // gap of a third of a pixel, which still counts as touching, while B at 910 overlaps by two
    // thirds. With height 767, A ends near y 511.33, so B at (911, 511) shares only a third of a
    // pixel of edge; a one-pixel shared edge does count, and a shared corner does not. Pairs are
    // checked in list order, so A against C is reported before B against C. Disabled outputs take
    // no part in overlap or contact.
    const struct {
        std::vector<DisplayOutput> outputs;
        bool valid;
        std::string message; // without the common tail; unused when valid
        const char *name;
    } cases[] = {
        {{}, true, "", "empty"},
        {{monitor("A", 0, 0, 1920, 1080, 1, false), monitor("B", 0, 0, 1920, 1080, 1, false)},
         true, "", "only disabled, stacked"},
        {{monitor("A", 500, 500)}, true, "", "one monitor"},
        {{monitor("A", 0, 0), monitor("B", 1920, 0)}, true, "", "side by side"},
        {{monitor("A", 0, 0), monitor("B", 0, 1080)}, true, "", "one above the other"},
        {{monitor("A", 0, 0), monitor("B", -1280, 200, 1280, 1024)}, true, "", "left, shorter"},
        {{monitor("A", 0, 0), monitor("B", 1919, 0)}, false, "A overlaps B", "1 px overlap"},
        {{monitor("A", 0, 0), monitor("B", 1921, 0)}, false, "A does not touch any other display",
         "1 px gap"},
        {{monitor("A", 0, 0), monitor("B", 1920, 1080)}, false,
         "A does not touch any other display", "corner only"},
        {{monitor("A", 0, 0), monitor("B", 1920, 1080 - 1)}, true, "", "1 px of shared edge"},
        {{monitor("A", 0, 0, 1366, 767, 1.5), monitor("B", 911, 511)}, false,
         "A does not touch any other display", "a third of a pixel of shared edge"},
        {{monitor("A", 0, 0, 1366, 768, 1.5), monitor("B", 911, 0)}, true, "",
         "gap under half a pixel through scaling"},
        {{monitor("A", 0, 0, 1366, 768, 1.5), monitor("B", 910, 0)}, false, "A overlaps B",
         "fraction of a pixel overlap"},
        {{monitor("A", 0, 0), monitor("B", 1920, 0), monitor("C", 1000, 500)}, false,
         "A overlaps C", "first overlapping pair in order"},
        {{monitor("A", 0, 0), monitor("B", 1920, 0), monitor("C", 9000, 0), monitor("D", 10920, 0)},
         false, "the displays do not form one connected group", "two separate pairs"},
        {{monitor("A", 0, 0), monitor("B", 1920, 0), monitor("C", 9000, 0)}, false,
         "C does not touch any other display", "third one apart"},
        {{monitor("A", 0, 0), monitor("B", 3840, 0), monitor("C", 1920, 0)}, true, "",
         "chain through the last one"},
        {{monitor("A", 0, 0), monitor("B", 1920, 0), monitor("X", 500, 500, 1920, 1080, 1, false)},
         true, "", "disabled overlapping one is ignored"},
        {{monitor("A", 0, 0), monitor("X", 5000, 0, 1920, 1080, 1, false)}, true, "",
         "disabled lone one is ignored"},
    };
    for (const auto& c : cases)
    {
        // The message is preset so the test can prove that a valid layout leaves it unwritten.
        std::string message = "untouched";
        EXPECT_EQ(validate_layout_geometry(c.outputs, &message), c.valid) << c.name;
        EXPECT_EQ(message, c.valid ? "untouched" : c.message + tail) << c.name;
        // A null message pointer must be accepted and must give the same verdict.
        EXPECT_EQ(validate_layout_geometry(c.outputs, nullptr), c.valid) << c.name << " (no message)";
    }
}
