// Painting of the saver styles: a pure function of style, size and elapsed
// time, so the settings preview and the saver show the same frame. Call on
// the thread that owns the context.
#pragma once

#include <cairomm/context.h>

#include <string>

namespace zd_shell {

using SaverContext = Cairo::RefPtr<Cairo::Context>;

// Paints the whole area (0, 0, width, height), background included. Unknown
// ids paint the starfield. The clip and the transformation are left as found.
void draw_saver_style(const SaverContext& cr, const std::string& style_id, double width,
                      double height, double seconds);

void fill_background(const SaverContext& cr, double red, double green, double blue, double width,
                     double height);

void draw_starfield(const SaverContext& cr, double width, double height, double seconds);

}  // namespace zd_shell
