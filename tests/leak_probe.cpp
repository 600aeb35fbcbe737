// A real window and button on the display whose handler may lose an
// allocation; the leak check runs it to show the sanitizer build still sees
// leaks made under the toolkit's main loop.
//
//   leak-probe clicked|idle|none
//
// "clicked" loses 4096 bytes in the button's clicked handler, "idle" in an
// idle callback, "none" loses nothing. Both are plain C callbacks, so the
// toolkit's own frames sit right under them. Exits 0 after one click, 2 on a
// bad argument, 3 when the window never shows.

#include "tests/support/event_deadline.hpp"

#include <gtk/gtk.h>

#include <string>

namespace
{

struct Probe
{
    std::string mode;
    GtkWidget *button = nullptr;
    GMainLoop *loop = nullptr;
    int status = 3;
};

char *volatile last_allocation = nullptr;

// Kept out of line so the report names it.
[[gnu::noinline]] void zd_planted_leak()
{
    last_allocation = new char[4096];
    last_allocation[0] = 1;
    last_allocation = nullptr;
}

void on_clicked(GtkButton *, gpointer data)
{
    auto *probe = static_cast<Probe *>(data);
    if (probe->mode == "clicked")
        zd_planted_leak();
    probe->status = 0;
    g_main_loop_quit(probe->loop);
}

gboolean on_idle(gpointer data)
{
    auto *probe = static_cast<Probe *>(data);
    if (probe->mode == "idle")
        zd_planted_leak();
    gtk_widget_activate(probe->button);
    return G_SOURCE_REMOVE;
}

void on_map(GtkWidget *, gpointer data)
{
    g_idle_add(on_idle, data);
}

gboolean on_give_up(gpointer data)
{
    g_main_loop_quit(static_cast<Probe *>(data)->loop);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char **argv)
{
    Probe probe;
    probe.mode = argc == 2 ? argv[1] : "";
    if (probe.mode != "clicked" && probe.mode != "idle" && probe.mode != "none")
        return 2;

    gtk_init();
    probe.loop = g_main_loop_new(nullptr, FALSE);
    GtkWidget *window = gtk_window_new();
    probe.button = gtk_button_new_with_label("Probe");
    gtk_window_set_child(GTK_WINDOW(window), probe.button);
    g_signal_connect(probe.button, "clicked", G_CALLBACK(on_clicked), &probe);
    g_signal_connect(window, "map", G_CALLBACK(on_map), &probe);
    const guint give_up = g_timeout_add(
        static_cast<guint>(zd_test::event_deadline.count()), on_give_up, &probe);
    gtk_window_present(GTK_WINDOW(window));
    g_main_loop_run(probe.loop);
    g_source_remove(give_up);
    gtk_window_destroy(GTK_WINDOW(window));
    g_main_loop_unref(probe.loop);
    return probe.status;
}
