#include "settings/display/page/arrangement_canvas.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace zd_settings;
using zd_shell::DisplayMode;
using zd_shell::DisplayOutput;

DisplayOutput monitor(const std::string& name, int x, int y, int width = 1920, int height = 1080,
    double scale = 1.0)
{
    DisplayOutput o;
    o.name = name;
    o.x = x;
    o.y = y;
    o.scale = scale;
    DisplayMode m;
    m.width = width;
    m.height = height;
    m.refresh = 60;
    m.current = true;
    o.modes = {m};
    return o;
}

TEST(CanvasTransform, CentresAndCapsTheScale)
{
    const auto one = canvas_transform({monitor("A", 0, 0)}, 460, 200);
    EXPECT_DOUBLE_EQ(one.scale, 0.08);
    const auto rects = monitor_rects({monitor("A", 0, 0)}, 460, 200);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_NEAR(rects[0].x, 153.2, 1e-9);
    EXPECT_NEAR(rects[0].y, 56.8, 1e-9);
    EXPECT_NEAR(rects[0].width, 153.6, 1e-9);
    EXPECT_NEAR(rects[0].height, 86.4, 1e-9);

    const auto pair = monitor_rects({monitor("A", 0, 0), monitor("B", 1920, 0)}, 460, 200);
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_NEAR(pair[0].x, 76.4, 1e-9);
    EXPECT_NEAR(pair[1].x, 230, 1e-9);

    // A hi-dpi monitor occupies its logical size.
    const auto hidpi = monitor_rects({monitor("A", 0, 0, 3840, 2160, 2.0)}, 460, 200);
    EXPECT_NEAR(hidpi[0].width, 153.6, 1e-9);
    EXPECT_NEAR(hidpi[0].x, 153.2, 1e-9);
}

TEST(CanvasTransform, DegenerateAndHugeLayouts)
{
    const CanvasTransform none = canvas_transform({}, 460, 200);
    EXPECT_DOUBLE_EQ(none.scale, 1);
    EXPECT_DOUBLE_EQ(none.offset_x, 0);
    EXPECT_TRUE(monitor_rects({}, 460, 200).empty());

    // Below the smallest scale the drawing gets a fixed one and overflows.
    const auto huge = canvas_transform({monitor("A", 0, 0), monitor("B", 90000, 0)}, 460, 200);
    EXPECT_DOUBLE_EQ(huge.scale, 0.02);
    const auto rects = monitor_rects({monitor("A", 0, 0), monitor("B", 90000, 0)}, 460, 200);
    EXPECT_GT(rects[1].x, 460);

    // Small monitors keep the minimum box.
    const auto tiny = monitor_rects({monitor("A", 0, 0, 640, 480), monitor("B", 640, 0, 640, 480)},
        460, 200);
    EXPECT_DOUBLE_EQ(tiny[0].width, 100);
    EXPECT_DOUBLE_EQ(tiny[0].height, 60);
    EXPECT_DOUBLE_EQ(snap_threshold(460), 18.4);
    EXPECT_DOUBLE_EQ(snap_threshold(0), 0);
}

TEST(SnapPosition, Cases)
{
    const auto a = monitor("A", 0, 0);
    const auto b = monitor("B", 1920, 0);
    const auto c = monitor("C", 0, 1080);
    struct Case
    {
        const char *name;
        std::vector<DisplayOutput> outputs;
        std::size_t dragged;
        double dx, dy; // drop offset from the dragged box's rectangle
        bool snapped;
        int x, y;
    };
    const std::vector<Case> cases = {
        {"right of the other, even when dropped lower", {a, b}, 1, 10, 30, true, 1920, 0},
        {"left of the other", {a, b}, 0, -10, 50, true, 0, 0},
        {"dropped in place", {a, b}, 1, 0, 0, true, 1920, 0},
        {"no partner", {a}, 0, 80, 0, false, 0, 0},
        {"index out of range", {a, b}, 5, 0, 0, false, 0, 0},
        // Below A and within reach of A's right edge: the side wins.
        {"kind before distance", {a, b, c}, 2, 150, 2, true, 1920, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto rects = monitor_rects(c.outputs, 460, 200);
        const double bx = c.dragged < rects.size() ? rects[c.dragged].x + c.dx : 0;
        const double by = c.dragged < rects.size() ? rects[c.dragged].y + c.dy : 0;
        const auto snap = snap_position(c.outputs, rects, c.dragged, bx, by, 18.4);
        EXPECT_EQ(snap.snapped, c.snapped);
        if (c.snapped)
        {
            EXPECT_EQ(snap.x, c.x);
            EXPECT_EQ(snap.y, c.y);
        }
    }
}

TEST(SnapPosition, TiesAndLevelTops)
{
    // A and B stacked on the left; C dropped with its left edge exactly on
    // both right edges: the first in the list wins.
    const std::vector<DisplayOutput> outputs = {monitor("A", 0, 0), monitor("B", 0, 1080),
        monitor("C", 5000, 0)};
    std::vector<CanvasRect> rects = {{0, 0, 100, 60}, {0, 60, 100, 60}, {300, 0, 100, 60}};
    auto snap = snap_position(outputs, rects, 2, 100, 30, 18.4);
    EXPECT_TRUE(snap.snapped);
    EXPECT_EQ(snap.x, 1920);
    EXPECT_EQ(snap.y, 0);

    // Tops level, sides far: beside the other on the side of the centre;
    // equal centres go right.
    const std::vector<DisplayOutput> two = {monitor("A", 0, 0), monitor("B", 5000, 0, 1280, 720)};
    rects = {{100, 50, 100, 60}, {300, 0, 100, 60}};
    snap = snap_position(two, rects, 1, 100, 55, 18.4);
    EXPECT_TRUE(snap.snapped);
    EXPECT_EQ(snap.x, 1920);
    snap = snap_position(two, rects, 1, 60, 55, 18.4);
    EXPECT_TRUE(snap.snapped);
    EXPECT_EQ(snap.x, -1280);
    EXPECT_EQ(snap.y, 0);
}
} // namespace
