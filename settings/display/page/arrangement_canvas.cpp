/*
 * Places monitor boxes on the arrangement canvas and snaps a dropped box against the others.
 * canvas_transform takes the bounding box of all outputs in layout pixels and picks a clamped
 * scale and a centring offset within the margins. monitor_rects applies that transform to each
 * output and enlarges small boxes. snap_position pairs rects with outputs by index and measures
 * the dragged box's canvas edges against each other box. It then builds the winning position in
 * layout pixels from the other output's position and rounded logical size.
 */
#include "settings/display/page/arrangement_canvas.hpp"

#include "settings/display/layout_validation.hpp"

#include <algorithm>
#include <cmath>

namespace zd_settings
{
namespace
{
// These are canvas pixels per layout pixel. On the default 460x200 canvas, the usable 420x160
// would give a lone 1920x1080 monitor min(0.219, 0.148), which is capped to 0.08.
constexpr double max_scale = 0.08;
constexpr double min_scale = 0.005;
// Used below the smallest scale: the drawing then overflows the area.
constexpr double fallback_scale = 0.02;

// Logical size in whole layout pixels, halves away from zero.
std::pair<int, int> rounded_size(const zd_shell::DisplayOutput& output)
{
    const auto [width, height] = logical_size(output);
    return {static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height))};
}

struct SnapCandidate
{
    SnapKind kind = SnapKind::right_of;
    double distance = 0;
    int x = 0;
    int y = 0;
};

// Whether `candidate` beats `best`: the kind first, then the distance; the
// first found wins a tie.
bool better(const SnapCandidate& candidate, const SnapCandidate& best)
{
    if (candidate.kind != best.kind)
        return candidate.kind < best.kind;
    return candidate.distance < best.distance;
}
} // namespace

CanvasTransform canvas_transform(const std::vector<zd_shell::DisplayOutput>& outputs,
    double width, double height)
{
    CanvasTransform t;
    if (outputs.empty())
        return t;
    double min_x = 999999, min_y = 999999, max_x = -999999, max_y = -999999;
    for (const auto& output : outputs)
    {
        const auto [w, h] = logical_size(output);
        min_x = std::min(min_x, static_cast<double>(output.x));
        min_y = std::min(min_y, static_cast<double>(output.y));
        max_x = std::max(max_x, output.x + w);
        max_y = std::max(max_y, output.y + h);
    }
    // A layout with no width or no height keeps the default transform: scale 1 and no offset.
    if (max_x <= min_x || max_y <= min_y)
        return t;
    const double available_w = width - 2 * canvas_margin;
    const double available_h = height - 2 * canvas_margin;
    const double span_x = max_x - min_x;
    const double span_y = max_y - min_y;
    double scale = std::min(available_w / span_x, available_h / span_y);
    if (scale > max_scale)
        scale = max_scale;
    // The fallback exceeds the minimum, so a huge layout is drawn larger than fits rather than
    // smaller. For example, a span of 100000 gives 0.0042, which is replaced by 0.02. An area no
    // larger than its margins gives a negative scale and lands here too.
    if (scale < min_scale)
        scale = fallback_scale;
    t.scale = scale;
    // Centres the scaled span. For example, 1920x1080 at 0.08 is 153.6x86.4, so offset_x =
    // (420-153.6)/2+20 = 153.2 and offset_y = 56.8.
    t.offset_x = (available_w - scale * span_x) / 2 + canvas_margin;
    t.offset_y = (available_h - scale * span_y) / 2 + canvas_margin;
    t.min_x = min_x;
    t.min_y = min_y;
    return t;
}

std::vector<CanvasRect> monitor_rects(const std::vector<zd_shell::DisplayOutput>& outputs,
    double width, double height)
{
    std::vector<CanvasRect> rects;
    if (outputs.empty())
        return rects;
    const CanvasTransform t = canvas_transform(outputs, width, height);
    for (const auto& output : outputs)
    {
        const auto [w, h] = logical_size(output);
        // The minimum enlarges the width and height but not the corner, so boxes grow right and
        // down. For example, 1280x720 at 0.08 is 102.4x57.6 and is drawn 102.4x60.
        rects.push_back({(output.x - t.min_x) * t.scale + t.offset_x,
            (output.y - t.min_y) * t.scale + t.offset_y, std::max(min_box_width, w * t.scale),
            std::max(min_box_height, h * t.scale)});
    }
    return rects;
}

double snap_threshold(double width)
{
    return width > 0 ? 0.04 * width : 0;
}

SnapResult snap_position(const std::vector<zd_shell::DisplayOutput>& outputs,
    const std::vector<CanvasRect>& rects, std::size_t dragged, double box_x, double box_y,
    double threshold)
{
    if (dragged >= outputs.size() || dragged >= rects.size())
        return {};
    const double own_w = rects[dragged].width;
    const double own_h = rects[dragged].height;
    const int own_layout_w = rounded_size(outputs[dragged]).first;
    const int own_layout_h = rounded_size(outputs[dragged]).second;

    bool found = false;
    SnapCandidate best;
    const std::size_t count = std::min(outputs.size(), rects.size());
    for (std::size_t i = 0; i < count; ++i)
    {
        if (i == dragged)
            continue;
        const CanvasRect& r = rects[i];
        const int X = outputs[i].x;
        const int Y = outputs[i].y;
        const auto [W, H] = rounded_size(outputs[i]);
        // Compares centre against centre. Only level_with uses this, to put the dragged output to
        // the right or left of the other.
        const bool right_side = box_x + own_w * 0.5 >= r.x + r.width * 0.5;
        // Each candidate measures one axis only, in canvas pixels, while the result is in layout
        // pixels. With the other output at (0,0) sized 1920x1080 and the dragged one 1280 wide,
        // right_of gives (1920,0), left_of gives (-1280,0) and below gives (0,1080).
        const SnapCandidate candidates[] = {
            {SnapKind::right_of, std::abs(box_x - (r.x + r.width)), X + W, Y},
            {SnapKind::left_of, std::abs(r.x - (box_x + own_w)), X - own_layout_w, Y},
            {SnapKind::below, std::abs(box_y - (r.y + r.height)), X, Y + H},
            {SnapKind::above, std::abs(r.y - (box_y + own_h)), X, Y - own_layout_h},
            {SnapKind::level_with, std::abs(box_y - r.y), right_side ? X + W : X - own_layout_w,
                Y},
        };
        for (const auto& candidate : candidates)
        {
            if (candidate.distance > threshold)
                continue;
            // A lower kind wins whatever its distance. Within a kind, only a strictly smaller
            // distance replaces the best, so earlier outputs win ties.
            if (!found || better(candidate, best))
                best = candidate;
            found = true;
        }
    }
    if (!found)
        return {};
    return {true, best.x, best.y};
}
} // namespace zd_settings
