/*
 * Builds one saver window: a drawing area, redrawn on every frame, draws the style at the time
 * `seconds` returns. The window is then placed according to Cover, as a sized preview, a
 * layer-shell overlay or a full-screen toplevel. Key, motion and click controllers all call
 * on_input. The layer-shell calls are compiled only with ZD_HAVE_GTK4_LAYER_SHELL. Without it,
 * overlay_supported returns false and make_overlay does nothing.
 */
#include "saver/saver_window.hpp"

#include "shell/saver-styles/saver_renderer.hpp"

#include <gdkmm/cursor.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/gestureclick.h>

#ifdef ZD_HAVE_GTK4_LAYER_SHELL
#include <gtk4-layer-shell.h>
#endif

namespace zd_saver
{
namespace
{
void make_overlay([[maybe_unused]] Gtk::Window& window,
    [[maybe_unused]] const Glib::RefPtr<Gdk::Monitor>& monitor)
{
#ifdef ZD_HAVE_GTK4_LAYER_SHELL
    GtkWindow *raw = window.gobj();
    // gtk4-layer-shell needs this before the window is first mapped, and before the other layer
    // settings below.
    gtk_layer_init_for_window(raw);
    gtk_layer_set_namespace(raw, "zd-saver");
    gtk_layer_set_layer(raw, GTK_LAYER_SHELL_LAYER_OVERLAY);
    // Exclusive keyboard mode sends every key press to this surface while it is shown.
    gtk_layer_set_keyboard_mode(raw, GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
    // A zone of -1 keeps the surface from being moved aside by panels' exclusive zones, so it
    // spans the whole monitor.
    gtk_layer_set_exclusive_zone(raw, -1);
    // Anchoring all four edges stretches the surface to the monitor's size.
    for (auto edge : {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_RIGHT,
             GTK_LAYER_SHELL_EDGE_TOP, GTK_LAYER_SHELL_EDGE_BOTTOM})
        gtk_layer_set_anchor(raw, edge, TRUE);
    // With no monitor, the compositor chooses the output.
    if (monitor)
        gtk_layer_set_monitor(raw, monitor->gobj());
#endif
}
} // namespace

bool overlay_supported()
{
#ifdef ZD_HAVE_GTK4_LAYER_SHELL
    return gtk_layer_is_supported();
#else
    return false;
#endif
}

std::unique_ptr<Gtk::Window> make_window(const std::string& style_id, Cover cover,
    const Glib::RefPtr<Gdk::Monitor>& monitor, std::function<double()> seconds,
    std::function<void()> on_input)
{
    auto window = std::make_unique<Gtk::Window>();
    window->add_css_class("zd-saver");

    auto *area = Gtk::make_managed<Gtk::DrawingArea>();
    // The style id and clock are captured by value, so the caller's copies need not outlive the
    // window.
    area->set_draw_func([style_id, seconds](const Cairo::RefPtr<Cairo::Context>& cr, int width,
                            int height) {
        zd_shell::draw_saver_style(cr, style_id, width, height, seconds());
    });
    // Returning true keeps the callback running every frame. The raw pointer stays valid because
    // the area owns the callback.
    area->add_tick_callback([area](const Glib::RefPtr<Gdk::FrameClock>&) {
        area->queue_draw();
        return true;
    });
    window->set_child(*area);

    switch (cover)
    {
      case Cover::preview:
        window->set_default_size(960, 600);
        window->set_title("Screen saver preview");
        break;
      case Cover::overlay:
        make_overlay(*window, monitor);
        window->set_cursor(Gdk::Cursor::create("none"));
        break;
      case Cover::fullscreen:
        window->set_title("Screen saver");
        window->set_decorated(false);
        if (monitor)
            window->fullscreen_on_monitor(monitor);
        else
            window->fullscreen();
        window->set_cursor(Gdk::Cursor::create("none"));
        break;
    }

    auto keys = Gtk::EventControllerKey::create();
    // The false argument connects before the default handler. Returning true marks the key as
    // handled, so the window does nothing else with it.
    keys->signal_key_pressed().connect(
        [on_input](guint, guint, Gdk::ModifierType) {
            on_input();
            return true;
        },
        false);
    window->add_controller(keys);

    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_motion().connect([on_input](double, double) { on_input(); }, true);
    window->add_controller(motion);

    auto click = Gtk::GestureClick::create();
    // Button 0 makes the gesture react to every mouse button, not just the primary one.
    click->set_button(0);
    click->signal_pressed().connect([on_input](int, double, double) { on_input(); }, true);
    window->add_controller(click);

    return window;
}
} // namespace zd_saver
