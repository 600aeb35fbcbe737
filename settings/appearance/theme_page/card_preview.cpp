/*
 * Turns two colour texts into the three colours of a theme card and paints them with cairo: a
 * diagonal gradient over the whole area, then a band across the top in the first colour, then a
 * dot in the second.
 */
#include "settings/appearance/theme_page/card_preview.hpp"

#include <gdkmm/rgba.h>

#include <cairomm/pattern.h>

#include <numbers>
#include <optional>

namespace zd_settings
{

namespace
{

std::optional<PreviewColour> parse_colour(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    Gdk::RGBA rgba;
    // Text Gdk::RGBA cannot parse gives no colour; the alpha of one that parses is dropped below.
    if (!rgba.set(text))
        return std::nullopt;
    return PreviewColour{rgba.get_red(), rgba.get_green(), rgba.get_blue()};
}

PreviewColour mix(const PreviewColour& a, double share_a, const PreviewColour& b)
{
    const double share_b = 1.0 - share_a;
    return {share_a * a.red + share_b * b.red, share_a * a.green + share_b * b.green,
        share_a * a.blue + share_b * b.blue};
}

void set_colour(const Cairo::RefPtr<Cairo::Context>& cr, const PreviewColour& colour)
{
    cr->set_source_rgb(colour.red, colour.green, colour.blue);
}

} // namespace

CardPreview card_preview_colours(const std::string& first, const std::string& second)
{
    CardPreview preview;
    preview.first = parse_colour(first).value_or(*parse_colour(fallback_preview_colour));
    // The second falls back to the already resolved first, so an empty second copies the first
    // colour or the grey.
    preview.second = parse_colour(second).value_or(preview.first);
    // 0.6 first + 0.4 second: red and blue give (0.6, 0, 0.4), i.e. 153, 0, 102.
    preview.gradient_end = mix(preview.first, 0.6, preview.second);
    return preview;
}

void draw_card_preview(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height,
    const CardPreview& colours)
{
    const double w = width;
    const double h = height;

    // The gradient runs from top left to bottom right and is filled first so the band and dot
    // paint over it.
    auto gradient = Cairo::LinearGradient::create(0, 0, w, h);
    gradient->add_color_stop_rgb(0, colours.second.red, colours.second.green,
        colours.second.blue);
    gradient->add_color_stop_rgb(1, colours.gradient_end.red, colours.gradient_end.green,
        colours.gradient_end.blue);
    cr->set_source(gradient);
    cr->rectangle(0, 0, w, h);
    cr->fill();

    set_colour(cr, colours.first);
    // On a 56-pixel card the band covers 14.56 rows.
    cr->rectangle(0, 0, w, 0.26 * h);
    cr->fill();

    set_colour(cr, colours.second);
    // Centre (4 + 0.13h, 0.13h), radius 0.08h: at h = 56 that is (11.28, 7.28) with radius 4.48,
    // inside the band.
    cr->arc(4 + 0.13 * h, 0.13 * h, 0.08 * h, 0, 2 * std::numbers::pi);
    cr->fill();
}

} // namespace zd_settings
