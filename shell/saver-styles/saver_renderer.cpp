/*
 * Paints saver styles with cairo for a given area and a time in seconds. draw_saver_style picks a
 * painter by id and falls back to the starfield for any id it does not know. Each painter first
 * covers the whole area with its own background, so a frame never depends on the one before it.
 * Placements that look random come from spread_index and unit_hash on fixed integer keys, so the
 * same column, cell or star gets the same values on every frame, and all motion comes from the
 * time argument alone.
 */
#include "shell/saver-styles/saver_renderer.hpp"

#include "shell/saver-styles/unit_hash.hpp"

#include <cairomm/pattern.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace zd_shell {

namespace {

constexpr double pi = std::numbers::pi;

// An integral value reduced modulo 2^32, as the hash arithmetic wants it.
std::uint32_t wrap_u32(double whole)
{
    constexpr double two_32 = 4294967296.0;
    // Infinite and NaN inputs map to 0. A negative value is shifted into range: for example, -1
    // gives fmod -1, then 4294967295.
    if (!std::isfinite(whole))
        return 0;
    double reduced = std::fmod(whole, two_32);
    if (reduced < 0.0)
        reduced += two_32;
    return static_cast<std::uint32_t>(reduced);
}

void draw_neon_grid(const SaverContext& cr, double w, double h, double t)
{
    // The horizon sits at 55% of the height; the sky is above it and the floor grid below it.
    const double y0 = 0.55 * h;

    auto sky = Cairo::LinearGradient::create(0.0, 0.0, 0.0, y0);
    sky->add_color_stop_rgb(0.0, 0.05, 0.0, 0.12);
    sky->add_color_stop_rgb(1.0, 0.45, 0.02, 0.35);
    cr->set_source(sky);
    cr->rectangle(0.0, 0.0, w, h);
    cr->fill();

    const double r = 0.18 * h;
    // The sun's centre is 0.35 r above the horizon, so the clip at y0 cuts off its lower part. At
    // 1920x1080: r = 194.4, y0 = 594, sun_y ≈ 526.
    const double sun_y = y0 - 0.35 * r;
    auto sun = Cairo::LinearGradient::create(0.0, y0 - 2.0 * r, 0.0, y0);
    sun->add_color_stop_rgb(0.0, 1.0, 0.85, 0.3);
    sun->add_color_stop_rgb(1.0, 1.0, 0.2, 0.55);
    cr->save();
    cr->rectangle(0.0, 0.0, w, y0);
    cr->clip();
    cr->set_source(sun);
    cr->arc(w / 2.0, sun_y, r, 0.0, 2.0 * pi);
    cr->fill();
    cr->set_source_rgb(0.3, 0.02, 0.25);
    // Six dark bands, each thicker than the one before, cross the sun's lower half. Bands that
    // start below the horizon, such as k = 5 at about 682 for 1080 pixels, are removed by the
    // clip.
    for (int k = 0; k < 6; ++k)
        cr->rectangle(0.0, sun_y + 0.16 * r * k, w, 2.0 + 1.2 * k);
    cr->fill();
    cr->restore();

    cr->set_source_rgb(0.03, 0.0, 0.08);
    cr->rectangle(0.0, y0, w, h - y0);
    cr->fill();

    cr->set_source_rgba(0.0, 0.95, 1.0, 0.85);
    cr->set_line_width(std::max(h / 400.0, 1.0));
    // 29 lines fan out from a spacing of 0.02 w at the horizon to 0.16 w at the bottom edge.
    for (int k = -14; k <= 14; ++k) {
        cr->move_to(w / 2.0 + 0.02 * k * w, y0);
        cr->line_to(w / 2.0 + 0.16 * k * w, h);
    }
    // Phase goes from 0 to 1 every 1/0.6 ≈ 1.67 s, moving each horizontal line into the next
    // line's slot, so the grid seems to scroll toward the viewer.
    const double phase = std::fmod(0.6 * t, 1.0);
    for (int j = 0; j < 14; ++j) {
        const double f = (j + phase) / 14.0;
        // Squaring f crowds the lines near the horizon: j = 7 with phase 0 lands a quarter of the
        // way down the floor, not halfway.
        const double y = y0 + (h - y0) * f * f;
        cr->move_to(0.0, y);
        cr->line_to(w, y);
    }
    cr->stroke();
}

void draw_phosphor(const SaverContext& cr, double w, double h, double t)
{
    fill_background(cr, 0.0, 0.04, 0.01, w, h);

    // Cells are at least 10 pixels. At 1920x1080: cell = 27, cols = 71, rows = 40, cycle = 61.
    const double cell = std::max(h / 40.0, 10.0);
    const double cols = std::trunc(w / cell);
    const double rows = std::trunc(h / cell);
    const double cycle = rows + 1.0 + 20.0;  // room for a trail to leave the bottom
    const std::uint32_t tick = wrap_u32(std::trunc(3.0 * t));
    const double square = 0.32 * cell;

    // Both c <= cols and row <= rows include a partly visible last column and row at the right and
    // bottom edges.
    for (double c = 0.0; c <= cols; c += 1.0) {
        const std::uint32_t column = wrap_u32(c);
        const std::uint32_t base = spread_index(column);
        const double speed = 4.0 + 10.0 * unit_hash(base ^ 0x91c35f65u);
        const double offset = unit_hash(base ^ 0x17af29dcu) * (rows + 1.0);
        // Each column has its own speed, between 4 and 14 rows per second, and its own start. The
        // head wraps every cycle rows, so the 18-cell trail can leave the bottom before the head
        // comes back at the top.
        const double head_row = std::trunc(std::fmod(offset + speed * t, cycle));
        for (int k = 0; k < 18; ++k) {
            const double row = head_row - k;
            if (row < 0.0 || row > rows)
                continue;
            // The head is fully bright; the trail fades from 0.85 - 1/22 ≈ 0.80 at k = 1 to about
            // 0.08 at k = 17.
            const double alpha = k == 0 ? 1.0 : 0.85 - k / 22.0;
            const std::uint32_t cell_key = spread_index(wrap_u32(row) + 131u * column);
            // The glyph of a cell changes three times a second as tick advances. Adding k ties
            // each trail cell to a different tick, so a glyph passed down the trail keeps its
            // shape.
            const std::uint32_t time_key = (tick + static_cast<std::uint32_t>(k)) * 0x85ebca77u;
            const int glyph = 1 + static_cast<int>(std::trunc(15.0 * unit_hash(cell_key ^ time_key)));
            const double x = c * cell;
            const double y = row * cell;
            // Each of the four low bits of glyph lights one quarter square of the cell.
            if (glyph & 1)
                cr->rectangle(x + 0.1 * cell, y + 0.1 * cell, square, square);
            if (glyph & 2)
                cr->rectangle(x + 0.5 * cell, y + 0.1 * cell, square, square);
            if (glyph & 4)
                cr->rectangle(x + 0.1 * cell, y + 0.5 * cell, square, square);
            if (glyph & 8)
                cr->rectangle(x + 0.5 * cell, y + 0.5 * cell, square, square);
            cr->set_source_rgba(0.2, 1.0, 0.35, alpha);
            cr->fill();
        }
    }

    // Scanlines: a 1-pixel dark band every 3 pixels over the whole area, all filled in one pass.
    cr->set_source_rgba(0.0, 0.0, 0.0, 0.25);
    for (double y = 0.0; y < h; y += 3.0)
        cr->rectangle(0.0, y, w, 1.0);
    cr->fill();
}

void draw_aurora(const SaverContext& cr, double w, double h, double t)
{
    fill_background(cr, 0.02, 0.04, 0.09, w, h);

    struct Colour {
        double r, g, b;
    };
    constexpr Colour curtains[3] = {{0.2, 0.9, 0.7}, {0.4, 0.5, 1.0}, {0.8, 0.4, 0.9}};
    // A narrower area than one step could ever advance gets no curtains.
    const double step = w / 60.0;
    // A zero, negative or NaN width would stop x from ever advancing, so nothing is drawn after
    // the background.
    if (!(step > 0.0))
        return;

    for (int i = 0; i < 3; ++i) {
        const Colour& c = curtains[i];
        auto gradient = Cairo::LinearGradient::create(0.0, 0.0, 0.0, h);
        gradient->add_color_stop_rgba(0.0, c.r, c.g, c.b, 0.0);
        gradient->add_color_stop_rgba(0.45, c.r, c.g, c.b, 0.35);
        gradient->add_color_stop_rgba(1.0, c.r, c.g, c.b, 0.0);

        // Each curtain is one polygon: from the bottom left corner, along a wave sampled every
        // step, back down at the right edge and closed. Its baseline is at 0.35, 0.47 and 0.59 of
        // the height.
        cr->move_to(0.0, h);
        for (double x = 0.0; x <= w; x += step) {
            const double u = x / w;
            cr->line_to(x, h * (0.35 + 0.12 * i) + 0.08 * h * std::sin(6.0 * u + (0.3 + 0.17 * i) * t + i)
                               + 0.03 * h * std::sin(13.0 * u - 0.5 * t));
        }
        // Steps of w/60 may fall short of w, so the right edge is joined explicitly.
        cr->line_to(w, h);
        cr->close_path();
        cr->set_source(gradient);
        cr->fill();
    }
}

// Position along a range travelled back and forth; 0 when there is no room.
double bounce(double travel, double range)
{
    // Covers a zero, negative or NaN range: the shape then stays at 0 on that axis.
    if (!(range > 0.0))
        return 0.0;
    const double m = std::fmod(travel, 2.0 * range);
    // A triangle wave. For example, travel 130 in a range of 100 gives m = 130 and returns 70.
    return m < range ? m : 2.0 * range - m;
}

void draw_bouncing_logo(const SaverContext& cr, double w, double h, double t)
{
    fill_background(cr, 0.0, 0.0, 0.0, w, h);

    const double s = 0.12 * h;
    // The shape is 2s wide and s tall, so it has w - 2s of room across and h - s of room down. The
    // extra 37 on y keeps the two axes from reaching their edges at the same moment.
    const double x = bounce(0.11 * w * t, w - 2.0 * s);
    const double y = bounce(0.09 * h * t + 37.0, h - s);

    // q goes around a six-part hue wheel every 1/0.07 ≈ 14 s. Clamping each channel to at least
    // 0.2 keeps the shape visible on black; at q = 0 the colour is (1, 0.2, 0.2).
    const double q = 6.0 * std::fmod(0.07 * t, 1.0);
    const auto channel = [](double v) { return std::clamp(v, 0.2, 1.0); };
    cr->set_source_rgb(channel(std::abs(q - 3.0) - 1.0), channel(2.0 - std::abs(q - 2.0)),
                       channel(2.0 - std::abs(q - 4.0)));

    cr->begin_new_sub_path();
    // Two half circles, joined by close_path, form a rounded bar that spans x to x + 2s.
    cr->arc(x + s / 2.0, y + s / 2.0, s / 2.0, pi / 2.0, 3.0 * pi / 2.0);
    cr->arc(x + 1.5 * s, y + s / 2.0, s / 2.0, -pi / 2.0, pi / 2.0);
    cr->close_path();
    cr->fill();

    cr->set_source_rgb(0.0, 0.0, 0.0);
    cr->set_line_width(0.07 * s);
    cr->rectangle(x + 0.65 * s, y + 0.25 * s, 0.7 * s, 0.5 * s);
    cr->stroke();
}

void draw_cube(const SaverContext& cr, double w, double h, double t)
{
    fill_background(cr, 0.05, 0.07, 0.12, w, h);

    // save and restore undo the translation to the centre for whatever is drawn after this
    // painter.
    cr->save();
    cr->translate(w / 2.0, h / 2.0);
    const double a = 0.8 * t;
    const double r = 0.22 * std::min(w, h);
    cr->set_source_rgba(0.5, 0.75, 1.0, 0.9);
    cr->set_line_width(2.0);
    // A side view of a square prism turning on the vertical axis: each corner's x is r·cos of its
    // angle, and the top and bottom edges sit at ±0.7 r. Edges at the back are drawn too, since
    // nothing hides them.
    for (int k = 0; k < 4; ++k) {
        const double xa = r * std::cos(a + k * pi / 2.0);
        const double xb = r * std::cos(a + (k + 1) * pi / 2.0);
        cr->move_to(xa, -0.7 * r);
        cr->line_to(xb, -0.7 * r);
        cr->move_to(xa, 0.7 * r);
        cr->line_to(xb, 0.7 * r);
        cr->move_to(xa, -0.7 * r);
        cr->line_to(xa, 0.7 * r);
    }
    cr->stroke();
    cr->restore();
}

}  // namespace

// Leaves the colour as the current source; the painters that call it set their own source before
// drawing anything else.
void fill_background(const SaverContext& cr, double red, double green, double blue, double width,
                     double height)
{
    cr->set_source_rgb(red, green, blue);
    cr->rectangle(0.0, 0.0, width, height);
    cr->fill();
}

void draw_starfield(const SaverContext& cr, double width, double height, double seconds)
{
    fill_background(cr, 0.02, 0.03, 0.08, width, height);

    const double reach = std::max(width, height) * 0.75;
    const double drift = 0.12 * seconds;
    // 260 stars, each with a fixed angle. Its progress d grows by 0.12 a second and wraps at 1, so
    // each star crosses from the centre to the outside in about 8.3 s.
    for (std::uint32_t i = 0; i < 260; ++i) {
        const std::uint32_t s = spread_index(i);
        const double angle = 2.0 * pi * unit_hash(s ^ 0x85ebca77u);
        const double d = std::fmod(unit_hash(s ^ 0x0bd794eeu) + drift, 1.0);
        // Squaring d makes a star speed up as it moves out. Its radius grows from 0.6 to 3.0 and
        // its opacity from 0.25 to 1 along the way.
        const double distance = d * d * reach;
        cr->arc(width / 2.0 + std::cos(angle) * distance, height / 2.0 + std::sin(angle) * distance,
                0.6 + 2.4 * d, 0.0, 2.0 * pi);
        cr->set_source_rgba(0.75, 0.85, 1.0, 0.25 + 0.75 * d);
        cr->fill();
    }
}

void draw_saver_style(const SaverContext& cr, const std::string& style_id, double width,
                      double height, double seconds)
{
    // Ids are matched exactly; any other id, including an empty one, paints the starfield.
    if (style_id == "neon-grid")
        draw_neon_grid(cr, width, height, seconds);
    else if (style_id == "phosphor")
        draw_phosphor(cr, width, height, seconds);
    else if (style_id == "aurora")
        draw_aurora(cr, width, height, seconds);
    else if (style_id == "bouncing-logo")
        draw_bouncing_logo(cr, width, height, seconds);
    else if (style_id == "blank")
        fill_background(cr, 0.0, 0.0, 0.0, width, height);
    else if (style_id == "cube")
        draw_cube(cr, width, height, seconds);
    else
        draw_starfield(cr, width, height, seconds);
}

}  // namespace zd_shell
