/*
 * Runs the saver as a GTK application: one window per monitor, or a preview window, all passing
 * input to a single SaverSession. The session reaches the outside only through the SaverHooks
 * built here: a clock, one-shot timers on the GLib main loop, quitting, reports on stderr and
 * starting the locker. A shared slot holds a pointer to the session, so the locker's exit
 * callback, which may fire after run() returns, finds null instead of a destroyed session. If a
 * FIFO sits at the toolkit settings path, end_without_toolkit runs before GTK starts.
 */
#include "saver/saver_app.hpp"

#include "saver/locker_launcher.hpp"
#include "saver/saver_session.hpp"
#include "saver/saver_window.hpp"
#include "shell/runtime/toolkit_settings_check.hpp"

#include <gdkmm/display.h>
#include <giomm/listmodel.h>
#include <glibmm/main.h>
#include <gtkmm/application.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <vector>

#ifndef ZD_LOCKER_INSTALLED_PATH
// With an empty path, locker_program falls back to a PATH search.
#define ZD_LOCKER_INSTALLED_PATH ""
#endif

namespace zd_saver
{
namespace
{
// The origin of the animation clock and of every delay.
const auto start_time = std::chrono::steady_clock::now();

double seconds_since_start()
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - start_time);
    return static_cast<double>(ns.count()) / 1e9;
}

std::vector<Glib::RefPtr<Gdk::Monitor>> monitors()
{
    std::vector<Glib::RefPtr<Gdk::Monitor>> found;
    auto display = Gdk::Display::get_default();
    if (!display)
        return found;
    auto list = display->get_monitors();
    for (guint i = 0; list && i < list->get_n_items(); ++i)
    {
        // Items that are not monitors are skipped.
        if (auto monitor = std::dynamic_pointer_cast<Gdk::Monitor>(list->get_object(i)))
            found.push_back(monitor);
    }
    return found;
}

SaverHooks session_hooks(const Glib::RefPtr<Gtk::Application>& app,
    std::shared_ptr<SaverSession*> session)
{
    SaverHooks hooks;
    hooks.elapsed = seconds_since_start;
    hooks.quit = [app] { app->quit(); };
    hooks.report = [](const std::string& line) { std::cerr << line << std::endl; };
    hooks.arm_timer = [](unsigned ms, std::function<void()> fire) {
        Glib::signal_timeout().connect_once(std::move(fire), ms);
    };
    hooks.start_locker = [session](std::string& error) {
        return start_locker_process(locker_program(ZD_LOCKER_INSTALLED_PATH),
            [session](bool success) {
                // The slot is null once run_saver has left the main loop, and the exit is then
                // ignored.
                if (*session)
                    (*session)->locker_exited(success);
            },
            error);
    };
    return hooks;
}

// The toolkit cannot start here: say why, and lock all the same when a lock
// was asked for, at once, since no input can reach a saver that never shows.
int end_without_toolkit(const SaverOptions& options, const std::string& fifo)
{
    std::cerr << "zd-saver: " << fifo << " is a named pipe (FIFO), and the toolkit would wait "
                 "on it for ever: no saver shows until it is moved away." << std::endl;
    std::string error;
    // A negative delay means no lock was asked for.
    if (options.lock_after_seconds >= 0 &&
        !start_locker_detached(locker_program(ZD_LOCKER_INSTALLED_PATH), error))
        std::cerr << "zd-saver: could not start zd-locker: " << (error.empty() ? "?" : error)
                  << std::endl;
    return 1;
}
} // namespace

int run_saver(const SaverOptions& options)
{
    if (const std::string fifo = zd_shell::toolkit_settings_fifo(); !fifo.empty())
        return end_without_toolkit(options, fifo);

    auto app = Gtk::Application::create("org.zdshell.Saver", Gio::Application::Flags::NON_UNIQUE);

    // The locker's exit may be reported after the session is gone.
    auto session_slot = std::make_shared<SaverSession*>(nullptr);
    // The hooks capture the slot rather than the session, so they can be built before the session
    // exists.
    SaverSession session(options.lock_after_seconds, session_hooks(app, session_slot));
    *session_slot = &session;

    std::vector<std::unique_ptr<Gtk::Window>> windows;
    bool holding = false;
    // windows and holding are captured by reference; both outlive app->run below.
    app->signal_activate().connect([&] {
        auto on_input = [&session] { session.on_input(); };
        auto add = [&](Cover cover, const Glib::RefPtr<Gdk::Monitor>& monitor) {
            auto window = make_window(options.style_id, cover, monitor, seconds_since_start,
                on_input);
            app->add_window(*window);
            window->present();
            windows.push_back(std::move(window));
        };

        if (options.preview_mode)
        {
            add(Cover::preview, nullptr);
            return;
        }

        const auto found = monitors();
        if (found.empty() && session.locks())
        {
            // Nothing can cover the screen, so no input would reach a
            // window: lock when the delay has passed instead.
            app->hold();
            holding = true;
            const double wait = static_cast<double>(options.lock_after_seconds) -
                                seconds_since_start();
            // The 2.0e6 s cap keeps the milliseconds inside unsigned range. For example, a 60 s
            // delay with 5 s gone gives 55000 ms; a delay that has already passed gives 0, so the
            // lock happens at once.
            const unsigned ms = wait > 0 ? static_cast<unsigned>(std::min(wait, 2.0e6) * 1000) : 0;
            Glib::signal_timeout().connect_once([&session] { session.lock_now(); }, ms);
            return;
        }
        if (found.empty())
        {
            add(Cover::preview, nullptr);
            return;
        }

        const Cover cover = overlay_supported() ? Cover::overlay : Cover::fullscreen;
        for (const auto& monitor : found)
            add(cover, monitor);
    });

    char name[] = "zd-saver";
    char *argv[] = {name, nullptr};
    // The saver's own arguments are not passed on, so GTK sees none of them.
    const int status = app->run(1, argv);
    // This balances the hold taken when no monitor was found.
    if (holding)
        app->release();
    *session_slot = nullptr;
    while (!windows.empty())
        windows.pop_back();
    return status;
}
} // namespace zd_saver
