// Preloaded into a GTK program by the start-up benchmark: writes the
// monotonic time of the first frame painted after the program's first
// gtk_window_present() to the file named by ZD_BENCH_FRAME_FILE.

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace
{
void on_after_paint(GdkFrameClock *clock, gpointer)
{
    static bool written = false;
    if (written)
        return;
    written = true;
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (const char *path = std::getenv("ZD_BENCH_FRAME_FILE"))
    {
        if (FILE *out = std::fopen(path, "w"))
        {
            std::fprintf(out, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL +
                now.tv_nsec);
            std::fclose(out);
        }
    }

    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_after_paint),
        nullptr);
}
} // namespace

extern "C" void gtk_window_present(GtkWindow *window)
{
    using present_fn = void (*)(GtkWindow *);
    static const auto real = reinterpret_cast<present_fn>(dlsym(RTLD_NEXT, "gtk_window_present"));
    real(window);
    static bool hooked = false;
    GdkFrameClock *clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
    if (hooked || !clock)
        return;
    hooked = true;
    g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), nullptr);
}
