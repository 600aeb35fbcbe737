#pragma once

// Geometry of the Displays page's arrangement canvas: where the monitor boxes
// stand on the small canvas, and where a dropped box snaps against the
// others. Pure functions; every output of a list takes part, enabled or not.

#include "settings/display/display_records.hpp"

#include <vector>

namespace zd_settings
{
// The area the geometry is computed for, and its margin on every side.
inline constexpr double canvas_width = 460;
inline constexpr double canvas_height = 200;
inline constexpr double canvas_margin = 20;
// Smallest box drawn, whatever the monitor's size.
inline constexpr double min_box_width = 100;
inline constexpr double min_box_height = 60;

// Layout to canvas: canvas = (layout - min) * scale + offset.
struct CanvasTransform
{
    double scale = 1;
    double offset_x = 0;
    double offset_y = 0;
    double min_x = 0; // layout corner drawn at the offset
    double min_y = 0;
};

struct CanvasRect
{
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct SnapResult
{
    bool snapped = false;
    int x = 0; // layout position; meaningful only when snapped
    int y = 0;
};

// The ways a dropped box snaps to another; a lower value takes precedence.
enum class SnapKind : int
{
    right_of = 1,
    left_of = 2,
    below = 3,
    above = 4,
    level_with = 5, // tops aligned; beside the other on the side of its centre
};

// Centres the layout in the area, at most 0.08 canvas pixels per layout pixel.
CanvasTransform canvas_transform(const std::vector<zd_shell::DisplayOutput>& outputs,
    double width, double height);
// One rectangle per output, in order; boxes keep the minimum size.
std::vector<CanvasRect> monitor_rects(const std::vector<zd_shell::DisplayOutput>& outputs,
    double width, double height);
// 4% of the canvas width; 0 for an empty canvas.
double snap_threshold(double width);
// Where output `dragged`, dropped with its box's corner at (box_x, box_y),
// snaps to; not snapped when no edge of another box lies within threshold.
SnapResult snap_position(const std::vector<zd_shell::DisplayOutput>& outputs,
    const std::vector<CanvasRect>& rects, std::size_t dragged, double box_x, double box_y,
    double threshold);
} // namespace zd_settings
