/*
 * Checks the renderer by painting into ARGB32 image surfaces and reading the pixels back. Frame
 * owns a surface and its context, and Frame::of paints one style at one size and time. The
 * parameterised suite runs every id from saver_styles through the same checks: opacity, distinct
 * colours, repeatability, and the clip and matrix left as found. Single tests then pin down the
 * fallback for unknown ids, star placement and period, phosphor cell margins and the logo's
 * bounds.
 */
#include "shell/saver-styles/saver_renderer.hpp"

#include "shell/saver-styles/saver_style.hpp"
#include "shell/saver-styles/unit_hash.hpp"

#include <gtest/gtest.h>

#include <cairomm/surface.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <set>
#include <vector>

namespace zd_shell {
namespace {

struct Pixel {
    int r, g, b, a;
};

// An ARGB32 image painted by the renderer, read back pixel by pixel.
class Frame {
public:
    // A new image surface starts fully transparent, so any pixel with alpha 0 afterwards was never
    // painted; the bouncing-logo test relies on this.
    Frame(int width, int height)
        : surface_(Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, width, height)),
          cr_(Cairo::Context::create(surface_))
    {
    }

    static Frame of(const std::string& style, int width, int height, double seconds)
    {
        Frame frame(width, height);
        draw_saver_style(frame.cr_, style, width, height, seconds);
        frame.surface_->flush();
        return frame;
    }

    const SaverContext& context() const { return cr_; }
    void finish() const { surface_->flush(); }
    int width() const { return surface_->get_width(); }
    int height() const { return surface_->get_height(); }

    // Reads the native-endian 32-bit word of one pixel; memcpy avoids an unaligned read. Cairo
    // stores colour premultiplied, so only opaque pixels give plain channel values. After painting
    // through context(), call finish() first.
    Pixel at(int x, int y) const
    {
        const unsigned char* row = surface_->get_data() + y * surface_->get_stride();
        std::uint32_t v;
        std::memcpy(&v, row + 4 * x, sizeof v);
        return {int(v >> 16 & 0xff), int(v >> 8 & 0xff), int(v & 0xff), int(v >> 24)};
    }

    // Repacks row by row as 0xAARRGGBB, so two frames compare with == and largest_difference can
    // walk both in step.
    std::vector<std::uint32_t> pixels() const
    {
        surface_->flush();
        std::vector<std::uint32_t> out;
        for (int y = 0; y < height(); ++y) {
            for (int x = 0; x < width(); ++x) {
                const Pixel p = at(x, y);
                out.push_back(std::uint32_t(p.a) << 24 | p.r << 16 | p.g << 8 | p.b);
            }
        }
        return out;
    }

private:
    Cairo::RefPtr<Cairo::ImageSurface> surface_;
    SaverContext cr_;
};

std::vector<std::string> style_ids()
{
    std::vector<std::string> ids;
    for (const auto& style : saver_styles())
        ids.push_back(style.id);
    return ids;
}

// Largest difference in any one 8-bit channel over all pixels, e.g. 0xff102030 against 0xff122030
// gives 2; b must be at least as long as a, since it is indexed with a's size.
int largest_difference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
{
    int largest = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (int shift = 0; shift < 32; shift += 8) {
            const int d = std::abs(int(a[i] >> shift & 0xff) - int(b[i] >> shift & 0xff));
            largest = std::max(largest, d);
        }
    }
    return largest;
}

class EveryStyle : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryStyle, PaintsTheWholeAreaWithMoreThanOneColour)
{
    for (double t : {0.0, 2.5, 1e6}) {
        const auto pixels = Frame::of(GetParam(), 320, 200, t).pixels();
        EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(),
                                [](std::uint32_t v) { return v >> 24 == 0xff; }))
            << "t=" << t << ": a pixel is not opaque";
        const std::set<std::uint32_t> colours(pixels.begin(), pixels.end());
        // Blank must be opaque black and nothing else at every time; any other style must show at
        // least three distinct colours.
        if (GetParam() == "blank")
            EXPECT_EQ(colours, std::set<std::uint32_t>{0xff000000u}) << "t=" << t;
        else
            EXPECT_GT(colours.size(), 2u) << "t=" << t << ": the frame is blank";
    }
}

TEST_P(EveryStyle, SameArgumentsSameFrameAndTheFrameMoves)
{
    // Two paints with identical arguments must match bit for bit, so the renderer carries no state
    // between calls; 1.3 s later the frame must change, except for blank.
    const auto first = Frame::of(GetParam(), 320, 200, 3.0).pixels();
    EXPECT_EQ(Frame::of(GetParam(), 320, 200, 3.0).pixels(), first);
    const auto later = Frame::of(GetParam(), 320, 200, 4.3).pixels();
    if (GetParam() == "blank")
        EXPECT_EQ(later, first);
    else
        EXPECT_NE(later, first);
}

TEST_P(EveryStyle, LeavesNoClipOrTransformationBehind)
{
    Frame frame(200, 100);
    const auto& cr = frame.context();
    // With a (10, 5) translation on a 200x100 surface, the clip in user space is the whole
    // surface, (-10, -5) to (190, 95). Finding exactly that afterwards shows the renderer undid
    // its own clip to the 150x80 area and restored the matrix.
    cr->translate(10.0, 5.0);
    draw_saver_style(cr, GetParam(), 150.0, 80.0, 7.0);
    Cairo::Matrix m;
    cr->get_matrix(m);
    EXPECT_EQ(m.x0, 10.0);
    EXPECT_EQ(m.y0, 5.0);
    EXPECT_EQ(m.xx, 1.0);
    double x1, y1, x2, y2;
    cr->get_clip_extents(x1, y1, x2, y2);
    EXPECT_EQ(x1, -10.0);
    EXPECT_EQ(y1, -5.0);
    EXPECT_EQ(x2, 190.0);
    EXPECT_EQ(y2, 95.0);
}

// Sizes a widget may have for a moment, and times far into a long run.
TEST_P(EveryStyle, DegenerateSizesAndLongRunsPaintWithoutFailing)
{
    struct Size {
        double w, h;
    };
    for (const Size size : {Size{0, 0}, Size{1, 1}, Size{0, 120}, Size{120, 0}, Size{1, 900},
                            Size{900, 1}, Size{2.5, 3.7}, Size{20, 300}}) {
        for (double t : {0.0, 0.016, 86400.0 * 30, 1e12}) {
            // The surface is rounded up to at least one pixel each way, e.g. 2.5x3.7 gives 3x4 and
            // 0x120 gives 1x120, while the renderer still gets the fractional or zero size.
            Frame frame(std::max(1, int(std::ceil(size.w))), std::max(1, int(std::ceil(size.h))));
            ASSERT_NO_THROW(draw_saver_style(frame.context(), GetParam(), size.w, size.h, t))
                << size.w << "x" << size.h << " t=" << t;
            // Cairo records drawing errors in the context's status, so the status is checked as
            // well as the absence of exceptions.
            EXPECT_EQ(cairo_status(frame.context()->cobj()), CAIRO_STATUS_SUCCESS);
            if (size.w >= 1 && size.h >= 1) {
                frame.finish();
                EXPECT_EQ(frame.at(0, 0).a, 255) << size.w << "x" << size.h << " t=" << t;
            }
        }
    }
}

// One instance per listed style, each named after its id with '-' turned into '_', since test
// names take only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(SaverRenderer, EveryStyle, ::testing::ValuesIn(style_ids()),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(SaverRenderer, UnknownAndEmptyIdsPaintTheStarfield)
{
    const auto starfield = Frame::of("starfield", 240, 160, 1.5).pixels();
    // The empty id, an unknown one, a wrong case and a trailing space must all match the starfield
    // pixel for pixel.
    for (const char* id : {"", "no-such-style", "Starfield", "blank "})
        EXPECT_EQ(Frame::of(id, 240, 160, 1.5).pixels(), starfield) << "id \"" << id << "\"";
}

TEST(SaverRenderer, StarsStartWhereTheirHashPutsThemAndReturnAfterOnePeriod)
{
    constexpr int w = 400, h = 300;
    const Frame start = Frame::of("starfield", w, h, 0.0);
    const Pixel background = start.at(0, 0);
    int checked = 0;
    // Recomputes the start positions of the first 260 stars from the same hashes and expects a
    // bright blue pixel at each one in the first frame.
    for (std::uint32_t i = 0; i < 260; ++i) {
        const std::uint32_t s = spread_index(i);
        const double angle = 2.0 * std::numbers::pi * unit_hash(s ^ 0x85ebca77u);
        const double d = unit_hash(s ^ 0x0bd794eeu);
        if (d < 0.5)
            continue;  // small, faint stars may hide under others
        // For example d = 0.8 on 400x300 gives 0.64 * 0.75 * 400 = 192 px from the centre;
        // positions past the edges are skipped below.
        const double distance = d * d * 0.75 * std::max(w, h);
        const double x = w / 2.0 + std::cos(angle) * distance;
        const double y = h / 2.0 + std::sin(angle) * distance;
        if (x < 0 || y < 0 || x >= w || y >= h)
            continue;
        const Pixel p = start.at(int(x), int(y));
        EXPECT_GT(p.b - background.b, 100) << "star " << i << " at " << x << "," << y;
        ++checked;
    }
    // Ensures the loop cannot pass by skipping nearly every star.
    EXPECT_GT(checked, 20);

    // At t = 1 / 0.12, about 8.33 s, the field must be back at its first frame within 2 levels in
    // every channel.
    const auto again = Frame::of("starfield", w, h, 1.0 / 0.12).pixels();
    EXPECT_LE(largest_difference(start.pixels(), again), 2);
}

// Green above 60 and more than twice red: (20, 100, 30) counts, (60, 100, 60) does not.
bool is_green(const Pixel& p)
{
    return p.g > 60 && p.g > 2 * p.r;
}

// A 100 px high area uses the 10 px floor for its cells, and the last, partly
// visible column is drawn too.
TEST(SaverRenderer, PhosphorCellsHaveAFloorAndTheLastColumnIsDrawn)
{
    // At 100 px high the cells are 10 px, so x 0..99 holds ten whole columns and x 100..104 a
    // partly visible eleventh.
    constexpr int w = 105, h = 100;
    bool last_column_lit = false;
    for (double t = 0.0; t < 12.0; t += 0.25) {
        const Frame frame = Frame::of("phosphor", w, h, t);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const bool green = is_green(frame.at(x, y));
                // The first and last pixel row and column of every 10 px cell must stay unlit, so
                // each glyph keeps a one-pixel margin inside its cell.
                if (x % 10 == 0 || x % 10 == 9 || y % 10 == 0 || y % 10 == 9) {
                    ASSERT_FALSE(green) << "glyph outside its 10 px cell at " << x << "," << y
                                        << " t=" << t;
                }
                if (x >= 100 && green)
                    last_column_lit = true;
            }
        }
    }
    EXPECT_TRUE(last_column_lit);
}

// The logo never leaves the area while it has room to move: painted in the
// middle of a larger surface, nothing lands outside the area.
TEST(SaverRenderer, BouncingLogoStaysInsideTheArea)
{
    struct Size {
        int w, h;
    };
    for (const Size area : {Size{160, 120}, Size{90, 240}}) {
        bool logo_seen = false;
        for (double t = 0.0; t < 120.0; t += 1.37) {
            // The area is painted into the middle tile of a surface three times its size, so any
            // non-transparent pixel outside the middle tile means the style drew beyond its
            // bounds.
            Frame frame(3 * area.w, 3 * area.h);
            frame.context()->translate(area.w, area.h);
            draw_saver_style(frame.context(), "bouncing-logo", area.w, area.h, t);
            frame.finish();
            for (int y = 0; y < frame.height(); ++y) {
                for (int x = 0; x < frame.width(); ++x) {
                    const Pixel p = frame.at(x, y);
                    const bool inside =
                        x >= area.w && x < 2 * area.w && y >= area.h && y < 2 * area.h;
                    if (!inside) {
                        ASSERT_EQ(p.a, 0) << "painted outside at " << x << "," << y << " t=" << t;
                    } else if (p.r + p.g + p.b > 0) {
                        logo_seen = true;
                    }
                }
            }
        }
        EXPECT_TRUE(logo_seen) << area.w << "x" << area.h;
    }
}

}  // namespace
}  // namespace zd_shell
