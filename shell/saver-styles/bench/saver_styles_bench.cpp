// CPU time of one 1920x1080 frame of each saver style, painted into an
// ARGB32 image surface at successive frame times (60 frames a second).
#include "shell/saver-styles/saver_renderer.hpp"
#include "shell/saver-styles/saver_style.hpp"

#include <cairomm/surface.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

constexpr int frames = 240;
constexpr double budget_ms = 4.0;

double cpu_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

}  // namespace

int main()
{
    auto surface = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, 1920, 1080);
    auto cr = Cairo::Context::create(surface);
    std::printf("%-14s %9s %9s  (1920x1080, %d frames, aim %.1f ms)\n", "style", "mean ms",
                "max ms", frames, budget_ms);
    bool over = false;
    for (const auto& style : zd_shell::saver_styles()) {
        // One untimed frame first: the surface's pages are touched on first use.
        zd_shell::draw_saver_style(cr, style.id, 1920.0, 1080.0, 0.0);
        surface->flush();
        double total = 0.0, worst = 0.0;
        for (int i = 0; i < frames; ++i) {
            const double start = cpu_ms();
            zd_shell::draw_saver_style(cr, style.id, 1920.0, 1080.0, 5.0 + i / 60.0);
            surface->flush();
            const double spent = cpu_ms() - start;
            total += spent;
            worst = std::max(worst, spent);
        }
        const double mean = total / frames;
        over = over || mean > budget_ms;
        std::printf("%-14s %9.3f %9.3f%s\n", style.id.c_str(), mean, worst,
                    mean > budget_ms ? "  over the aim" : "");
    }
    return over ? 1 : 0;
}
