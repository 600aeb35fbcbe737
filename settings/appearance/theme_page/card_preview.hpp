#pragma once

// The little picture on a theme card: a diagonal gradient, a top band in the
// theme's first colour and a dot in its second, drawn from two colour texts
// read once when the card is built.

#include <cairomm/context.h>

#include <string>

namespace zd_settings
{

struct PreviewColour
{
    double red = 0;
    double green = 0;
    double blue = 0;
};

// The grey of a theme without colours.
inline constexpr const char *fallback_preview_colour = "#3a3f4b";

// The colours a card is painted with: `first` is the band, `second` the dot
// and the gradient's start; the gradient ends at 0.6 first + 0.4 second.
struct CardPreview
{
    PreviewColour first;
    PreviewColour second;
    PreviewColour gradient_end;
};

// A colour text that does not parse (or is empty) gives the grey for the
// first colour and the first colour for the second. Alpha is ignored.
CardPreview card_preview_colours(const std::string& first, const std::string& second);

// Paints the card on a `width` x `height` area, fully opaque.
void draw_card_preview(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height,
    const CardPreview& colours);

} // namespace zd_settings
