// The card picture and the grouping of cards, without a display: the picture
// is painted into an image surface and read back pixel by pixel.

#include "settings/appearance/theme_page/card_preview.hpp"
#include "settings/appearance/theme_page/theme_groups.hpp"

#include <gtest/gtest.h>

#include <cairomm/surface.h>

#include <cmath>

using namespace zd_settings;

namespace
{

// Channels as 0 to 255 integers so pixels and computed colours compare alike.
struct Rgb
{
    int red;
    int green;
    int blue;
};

std::ostream& operator <<(std::ostream& out, const Rgb& c)
{
    return out << "(" << c.red << ", " << c.green << ", " << c.blue << ")";
}

// A tolerance of 3 per channel absorbs rounding and the small steps of the gradient.
bool near(const Rgb& a, const Rgb& b)
{
    return std::abs(a.red - b.red) <= 3 && std::abs(a.green - b.green) <= 3 &&
        std::abs(a.blue - b.blue) <= 3;
}

Rgb rgb(const PreviewColour& c)
{
    // Scales 0..1 to 0..255 rounded: 0.6 becomes 153.
    return {static_cast<int>(std::lround(c.red * 255)),
        static_cast<int>(std::lround(c.green * 255)), static_cast<int>(std::lround(c.blue * 255))};
}

// A card painted at its usual 160 x 56 on a transparent surface.
class Painted
{
  public:
    // A new ARGB32 surface starts fully transparent, so an alpha of 255 later shows the picture
    // covered that pixel.
    Painted(const std::string& first, const std::string& second) :
        surface_(Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, 160, 56))
    {
        auto cr = Cairo::Context::create(surface_);
        draw_card_preview(cr, 160, 56, card_preview_colours(first, second));
        // Pending drawing must reach the surface before its memory is read directly.
        surface_->flush();
    }

    Rgb at(int x, int y) const
    {
        const unsigned char *row = surface_->get_data() + y * surface_->get_stride();
        // ARGB32 pixels are native-endian 32-bit words with alpha in the top byte, then red, green
        // and blue, so reading the whole word avoids byte order concerns; an opaque pixel's
        // channels are unaffected by premultiplication.
        const auto pixel = *reinterpret_cast<const uint32_t *>(row + 4 * x);
        return {static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
            static_cast<int>(pixel & 0xff)};
    }

    int alpha(int x, int y) const
    {
        const unsigned char *row = surface_->get_data() + y * surface_->get_stride();
        return static_cast<int>(*reinterpret_cast<const uint32_t *>(row + 4 * x) >> 24);
    }

  private:
    Cairo::RefPtr<Cairo::ImageSurface> surface_;
};

// The grey of the fallback colour text "#3a3f4b".
const Rgb grey{0x3a, 0x3f, 0x4b};
const Rgb red{255, 0, 0};
const Rgb blue{0, 0, 255};

TEST(CardPreviewColours, FallBackFirstToGreyAndSecondToFirst)
{
    struct Case
    {
        const char *name;
        std::string first;
        std::string second;
        Rgb band;
        Rgb dot;
    };
    const Case cases[] = {
        {"no colours", "", "", grey, grey},
        {"first only", "#ff0000", "", red, red},
        {"both", "#ff0000", "#0000ff", red, blue},
        {"first unparsable", "not-a-colour", "#0000ff", grey, blue},
        {"second unparsable", "#0000ff", "#12", blue, blue},
        {"alpha ignored", "rgba(255,0,0,0.2)", "#0000ff80", red, blue},
    };
    for (const auto& c : cases)
    {
        const CardPreview preview = card_preview_colours(c.first, c.second);
        EXPECT_PRED2(near, rgb(preview.first), c.band) << c.name;
        EXPECT_PRED2(near, rgb(preview.second), c.dot) << c.name;
    }
}

TEST(CardPreview, WithoutColoursEverythingIsTheGrey)
{
    const Painted card("", "");
    // Corners, a band point, the dot centre and the middle cover every painted part.
    for (const auto& [x, y] : {std::pair{0, 0}, {80, 5}, {11, 7}, {159, 55}, {0, 55}, {80, 30}})
    {
        EXPECT_PRED2(near, card.at(x, y), grey) << x << "," << y;
        EXPECT_EQ(card.alpha(x, y), 255) << x << "," << y;
    }
}

TEST(CardPreview, BandDotAndGradient)
{
    const Painted card("#ff0000", "#0000ff");
    // Band: the top 14.56 rows in the first colour, away from the dot.
    EXPECT_PRED2(near, card.at(80, 2), red);
    // Row 13 is still inside the 14.56-row band.
    EXPECT_PRED2(near, card.at(159, 13), red);
    // Dot: centre (11.28, 7.28), radius 4.48, in the second colour.
    EXPECT_PRED2(near, card.at(11, 7), blue);
    // x = 17 is 5.72 from the dot centre, beyond its radius of 4.48.
    EXPECT_PRED2(near, card.at(17, 7), red);  // just outside the dot
    // Gradient: from the second colour at the top left towards
    // 0.6 first + 0.4 second at the bottom right.
    EXPECT_PRED2(near, card.at(159, 55), (Rgb{153, 0, 102}));
    const Rgb below_band = card.at(0, 20);
    // Row 20 on the left edge is nearer the gradient's blue start than its end.
    EXPECT_GT(below_band.blue, below_band.red);
    EXPECT_EQ(card.alpha(0, 55), 255);
}

// Only id, name and era are set; every other field keeps its default.
zd_shell::ThemeBundle bundle(const std::string& id, const std::string& name,
    const std::string& era)
{
    zd_shell::ThemeBundle b;
    b.id = id;
    b.name = name;
    b.era = era;
    return b;
}

zd_shell::ThemeCatalogue catalogue_of(const std::vector<zd_shell::ThemeBundle>& bundles)
{
    zd_shell::ThemeCatalogue catalogue;
    for (const auto& b : bundles)
        catalogue.bundles[b.id] = b;
    return catalogue;
}

std::vector<std::string> ids(const std::vector<const zd_shell::ThemeBundle *>& bundles)
{
    std::vector<std::string> out;
    for (const auto *b : bundles)
        out.push_back(b->id);
    return out;
}

using Ids = std::vector<std::string>;

TEST(ThemeGroups, BrandThemesOnlyInTheirGroupAndEachGroupByName)
{
    const auto catalogue = catalogue_of({
        bundle("solvey-neon", "Solvey Neon", "retro"),
        bundle("ombrix-blue", "Ombrix Blue", "modern"),
        bundle("neon", "Neon", "modern"),
        bundle("aurora", "Aurora", "modern"),
        bundle("amiga", "Workbench", "retro"),
        bundle("beos", "BeOS", "retro"),
        bundle("odd", "Odd", "Modern"),
    });
    // The brand group holds "ombrix-blue" and "solvey-neon" whatever their era, ordered by name.
    EXPECT_EQ(ids(bundles_for_group(catalogue, "", true)), (Ids{"ombrix-blue", "solvey-neon"}));
    // "neon" is not taken as a brand theme, and "odd", whose era is "Modern" with a capital, is
    // expected in neither era group.
    EXPECT_EQ(ids(bundles_for_group(catalogue, "modern", false)), (Ids{"aurora", "neon"}));
    // By name: "BeOS" before "Workbench", not by id.
    EXPECT_EQ(ids(bundles_for_group(catalogue, "retro", false)), (Ids{"beos", "amiga"}));
}

TEST(ThemeGroups, GroupsWithoutTheirThemesAreEmpty)
{
    const auto catalogue = catalogue_of({bundle("aurora", "Aurora", "modern")});
    // A group with none of its themes comes back empty rather than missing from the call.
    EXPECT_TRUE(bundles_for_group(catalogue, "", true).empty());
    EXPECT_TRUE(bundles_for_group(catalogue, "retro", false).empty());
    EXPECT_EQ(ids(bundles_for_group(catalogue, "modern", false)), (Ids{"aurora"}));
}

} // namespace
