#pragma once

// One saver window: a drawing area animating the style, sending every key
// press, pointer motion and click to `on_input`.

#include <gdkmm/monitor.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <string>

namespace zd_saver
{
enum class Cover
{
    // An ordinary 960 x 600 window with a visible pointer.
    preview,
    // A layer-shell overlay over the whole monitor, taking every key.
    overlay,
    // A full-screen toplevel on the monitor, where layer-shell is missing.
    fullscreen,
};

// Whether this build and the compositor offer layer-shell overlays.
bool overlay_supported();

// `seconds` gives the animation clock; `monitor` may be null.
std::unique_ptr<Gtk::Window> make_window(const std::string& style_id, Cover cover,
    const Glib::RefPtr<Gdk::Monitor>& monitor, std::function<double()> seconds,
    std::function<void()> on_input);
} // namespace zd_saver
