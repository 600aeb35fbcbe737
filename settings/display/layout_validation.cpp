/*
 * Checks that the enabled outputs, each placed at its position with its logical size, neither
 * overlap nor split into separate groups. validate_layout_geometry builds rectangles through
 * enabled_rectangles and logical_size, tests every pair for overlap, then links each pair that
 * shares an edge and walks those links from the first rectangle. Any failure goes through refuse,
 * which writes a message and returns false; fewer than two enabled outputs always pass.
 */
#include "settings/display/layout_validation.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace zd_settings
{
namespace
{
// Size assumed when the effective mode is not valid.
constexpr int fallback_width = 1920;
constexpr int fallback_height = 1080;
// Edges closer than this meet; shared lengths must be longer than this.
constexpr double edge_tolerance = 0.5;
constexpr const char *refusal_tail = " \u2014 refusing to apply the layout";

// An enabled output's rectangle in layout coordinates, already scaled and rotated.
struct Placed
{
    std::string name;
    double left;
    double top;
    double width;
    double height;

    double right() const { return left + width; }
    double bottom() const { return top + height; }
};

bool turns_a_quarter(const std::string& transform)
{
    return transform == "90" || transform == "270" || transform == "flipped-90" ||
           transform == "flipped-270";
}

// Strict comparisons, so rectangles that only share an edge do not overlap.
bool overlap(const Placed& a, const Placed& b)
{
    return b.right() > a.left && a.right() > b.left && b.bottom() > a.top && a.bottom() > b.top;
}

// Edges must lie within the tolerance and share more than the tolerance in length. A left 0 width
// 1920 and B left 1920 give |1920 − 1920| = 0, so they touch if their heights share more than 0.5;
// corner contact shares 0 and does not.
bool touch(const Placed& a, const Placed& b)
{
    if (overlap(a, b))
        return false;
    const double shared_height = std::min(a.bottom(), b.bottom()) - std::max(a.top, b.top);
    if (shared_height > edge_tolerance &&
        (std::fabs(a.right() - b.left) <= edge_tolerance || std::fabs(b.right() - a.left) <= edge_tolerance))
        return true;
    const double shared_width = std::min(a.right(), b.right()) - std::max(a.left, b.left);
    return shared_width > edge_tolerance &&
           (std::fabs(a.bottom() - b.top) <= edge_tolerance || std::fabs(b.bottom() - a.top) <= edge_tolerance);
}

std::vector<Placed> enabled_rectangles(const std::vector<zd_shell::DisplayOutput>& outputs)
{
    std::vector<Placed> placed;
    for (const auto& output : outputs)
    {
        if (!output.enabled)
            continue;
        const auto [width, height] = logical_size(output);
        placed.push_back({output.name, static_cast<double>(output.x), static_cast<double>(output.y),
                          width, height});
    }
    return placed;
}

// Depth-first walk from node 0, so `neighbours` must not be empty; the caller passes at least two.
std::size_t count_reachable(const std::vector<std::vector<std::size_t>>& neighbours)
{
    std::vector<bool> visited(neighbours.size(), false);
    std::vector<std::size_t> stack{0};
    visited[0] = true;
    std::size_t count = 1;
    while (!stack.empty())
    {
        const std::size_t at = stack.back();
        stack.pop_back();
        for (std::size_t next : neighbours[at])
        {
            if (visited[next])
                continue;
            visited[next] = true;
            ++count;
            stack.push_back(next);
        }
    }
    return count;
}

// Always false, so callers can return its result directly; a null `message` is skipped.
bool refuse(std::string *message, const std::string& reason)
{
    if (message)
        *message = reason + refusal_tail;
    return false;
}
} // namespace

// Rotation swaps before scaling: a 3840×2160 mode with transform "90" and scale 2 gives 2160×3840,
// then 1080×1920.
std::pair<double, double> logical_size(const zd_shell::DisplayOutput& output)
{
    const zd_shell::DisplayMode mode = zd_shell::effective_mode(output);
    double width = fallback_width;
    double height = fallback_height;
    if (zd_shell::mode_is_valid(mode))
    {
        width = mode.width;
        height = mode.height;
    }
    if (turns_a_quarter(output.transform))
        std::swap(width, height);
    // A zero or negative scale counts as 1, which avoids a division by zero.
    const double scale = output.scale > 0 ? output.scale : 1.0;
    return {width / scale, height / scale};
}

double logical_width(const zd_shell::DisplayOutput& output)
{
    return logical_size(output).first;
}

double logical_height(const zd_shell::DisplayOutput& output)
{
    return logical_size(output).second;
}

bool validate_layout_geometry(const std::vector<zd_shell::DisplayOutput>& outputs,
                              std::string *message)
{
    const std::vector<Placed> placed = enabled_rectangles(outputs);
    if (placed.size() < 2)
        return true;

    for (std::size_t i = 0; i < placed.size(); ++i)
        for (std::size_t j = i + 1; j < placed.size(); ++j)
            if (overlap(placed[i], placed[j]))
                return refuse(message, placed[i].name + " overlaps " + placed[j].name);

    std::vector<std::vector<std::size_t>> neighbours(placed.size());
    for (std::size_t i = 0; i < placed.size(); ++i)
        for (std::size_t j = i + 1; j < placed.size(); ++j)
            if (touch(placed[i], placed[j]))
            {
                neighbours[i].push_back(j);
                neighbours[j].push_back(i);
            }

    // An isolated display gets its own message before the broader connectivity check.
    for (std::size_t i = 0; i < placed.size(); ++i)
        if (neighbours[i].empty())
            return refuse(message, placed[i].name + " does not touch any other display");

    // Catches layouts where every display touches another yet the groups are apart, such as two
    // separate pairs.
    if (count_reachable(neighbours) < placed.size())
        return refuse(message, "the displays do not form one connected group");
    return true;
}
} // namespace zd_settings
