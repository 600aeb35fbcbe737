/*
 * Runs the shell application's startup and monitor tracking. init_app creates the application and
 * its options. The first activation holds the application, requires a Wayland display and binds
 * the shell manager through the registry. It then builds the configuration and runs the first
 * config and CSS reloads. Unless skip_outputs is set, it then follows the monitor list, keeping
 * one ShellOutput per monitor with its wl_output and, when a manager is bound, its zwf_output.
 * Derived programs hear of added and removed records through handle_new_output,
 * handle_output_removed and outputs_changed.
 */
#include "shell/runtime/zandre_shell_app.hpp"

#include "shell/runtime/inotify_seam.hpp"
#include "shell/runtime/session_env.hpp"
#include "shell/storage/metadata_configuration.hpp"

#include <gdk/wayland/gdkwayland.h>
#include <gdkmm/display.h>
#include <glibmm/main.h>
#include <wayland-client.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace zd_shell {

std::unique_ptr<ZandreShellApp> ZandreShellApp::instance;

namespace {

// Null for a missing monitor or one that is not a Wayland monitor, so ShellOutput then gets no
// zwf_output.
wl_output *monitor_wl_output(const Glib::RefPtr<Gdk::Monitor>& monitor)
{
    if (!monitor || !GDK_IS_WAYLAND_MONITOR(monitor->gobj()))
        return nullptr;
    return gdk_wayland_monitor_get_wl_output(monitor->gobj());
}

// A fresh snapshot of the default display's monitor list; empty when there is no display.
std::vector<Glib::RefPtr<Gdk::Monitor>> current_monitors()
{
    std::vector<Glib::RefPtr<Gdk::Monitor>> list;
    auto display = Gdk::Display::get_default();
    if (!display)
        return list;
    auto model = display->get_monitors();
    for (guint i = 0; i < model->get_n_items(); ++i)
        if (auto monitor = std::dynamic_pointer_cast<Gdk::Monitor>(model->get_object(i)))
            list.push_back(monitor);
    return list;
}

// Only the global announcement is handled; removals of globals are ignored.
const wl_registry_listener registry_listener = {
    &ZandreShellApp::handle_registry_global_entry,
    [](void *, wl_registry *, uint32_t) {},
};

}  // namespace

ShellOutput::ShellOutput(Glib::RefPtr<Gdk::Monitor> monitor_, zwf_shell_manager_v2 *manager)
    : ShellOutput(monitor_, monitor_wl_output(monitor_), manager)
{
}

ShellOutput::ShellOutput(Glib::RefPtr<Gdk::Monitor> monitor_, wl_output *output_,
                         zwf_shell_manager_v2 *manager)
    : monitor(std::move(monitor_)), output(output_)
{
    if (manager && output)
        zwf_output = zwf_shell_manager_v2_get_wf_output(manager, output);
}

// The invalidate slot is cut before the proxy goes, so it cannot fire for a record that is being
// torn down.
ShellOutput::~ShellOutput()
{
    invalidate_connection.disconnect();
    if (zwf_output)
        wl_proxy_destroy(reinterpret_cast<wl_proxy *>(zwf_output));
}

ZandreShellApp::ZandreShellApp() = default;

ZandreShellApp::~ZandreShellApp()
{
    // Every timer, IO watch and signal connection is cut first, so no callback can reach members
    // that are about to be closed or destroyed.
    output_retry.disconnect();
    reload_timer.disconnect();
    config_io.disconnect();
    css_io.disconnect();
    monitors_changed.disconnect();
    live_preview_invalidate.disconnect();
    if (config_inotify_fd >= 0)
        close(config_inotify_fd);
    if (css_inotify_fd >= 0)
        close(css_inotify_fd);
    if (registry)
        wl_registry_destroy(registry);
    if (shell_manager)
        zwf_shell_manager_v2_destroy(shell_manager);
    // Records go before the manager they were made from is gone from the
    // server's view; the client proxies themselves are independent.
    outputs.clear();
}

Gio::Application::Flags ZandreShellApp::get_application_flags()
{
    return Gio::Application::Flags::NONE;
}

void ZandreShellApp::init_app()
{
    std::cout << "setting up" << std::endl;
    // Before the toolkit starts (creating the application starts it): the
    // toolkit connects with what the preflight repairs, and its threads read
    // the environment, which setenv must not change under them.
    try {
        SessionEnvHooks hooks = default_session_env_hooks();
        session_env_preflight(true, &hooks);
    } catch (...) {
        std::cerr << "zd-shell: session-env preflight failed (continuing)\n";
    }
    app = Gtk::Application::create(get_application_id(), get_application_flags());
    app->signal_activate().connect([this] { handle_activate(); });
    app->add_main_option_entry_filename(sigc::mem_fun(*this, &ZandreShellApp::on_config_option),
                                        "config", 'c', "config file to use", "file");
    app->add_main_option_entry_filename(sigc::mem_fun(*this, &ZandreShellApp::on_css_option),
                                        "css", 's', "css style directory to use", "directory");
    add_extra_options();
    app->signal_command_line().connect_notify(
        [this](const Glib::RefPtr<Gio::ApplicationCommandLine>&) { app->activate(); }, false);
}

int ZandreShellApp::run(int argc, char **argv)
{
    return app->run(argc, argv);
}

void ZandreShellApp::handle_activate()
{
    // Activation can be requested more than once, for example by each command line; only the first
    // one sets up the shell.
    if (activated)
        return;
    activated = true;
    // Keeps the application running even though it may have no windows.
    app->hold();

    auto display = Gdk::Display::get_default();
    if (!display || !GDK_IS_WAYLAND_DISPLAY(display->gobj())) {
        std::cerr << "Failed to connect to wayland display!"
                  << " Are you sure you are running a wayland compositor?" << std::endl;
        std::exit(-1);
    }
    // Binding happens before any output is added, so each ShellOutput can ask the manager for its
    // zwf_output.
    bind_shell_manager(gdk_wayland_display_get_wl_display(display->gobj()));

    // The user file is read by config_reload, which never waits on a FIFO.
    config = build_metadata_configuration({data_dir + "/metadata"}, defaults_file);

    // Each inotify descriptor is opened just before its first reload, and arm_watches runs only
    // after both reloads.
    config_inotify_fd = open_inotify();
    config_reload();
    css_inotify_fd = open_inotify();
    css_reload();
    arm_watches();

    if (skip_outputs)
        return;
    monitors_changed = display->get_monitors()->signal_items_changed().connect(
        sigc::mem_fun(*this, &ZandreShellApp::output_list_updated));
    for (const auto& monitor : current_monitors())
        add_output(monitor);
}

void ZandreShellApp::bind_shell_manager(wl_display *display)
{
    // The roundtrip makes the server announce its globals now, so shell_manager is set, if the
    // server offers the interface, by the time this returns.
    registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, this);
    wl_display_roundtrip(display);
}

void ZandreShellApp::handle_registry_global_entry(void *data, wl_registry *registry,
                                                  uint32_t name, const char *interface,
                                                  uint32_t version)
{
    static_cast<ZandreShellApp *>(data)->handle_registry_global(registry, name, interface,
                                                                version);
}

void ZandreShellApp::handle_registry_global(wl_registry *registry_, uint32_t name,
                                            const char *interface, uint32_t version)
{
    if (std::string(interface) != zwf_shell_manager_v2_interface.name)
        return;
    // A second announcement replaces the earlier binding instead of leaking it.
    if (shell_manager)
        zwf_shell_manager_v2_destroy(shell_manager);
    // The version is capped at 2; a server announcing 1 is bound at 1.
    shell_manager = static_cast<zwf_shell_manager_v2 *>(wl_registry_bind(
        registry_, name, &zwf_shell_manager_v2_interface, std::min<uint32_t>(version, 2)));
}

void ZandreShellApp::output_list_updated(guint, guint, guint)
{
    // At most one retry is pending, since each call cancels the previous one.
    output_retry.disconnect();
    if (!all_monitors_have_connectors()) {
        // Monitors without a connector name cannot yet be told apart from the live preview, so the
        // whole pass is retried from an idle callback that runs once, because it returns false.
        output_retry = Glib::signal_idle().connect(
            [this] {
                output_list_updated(0, 0, 0);
                return false;
            },
            200);
        return;
    }
    // Only additions happen here; a removed monitor's record goes through its own invalidate slot,
    // and add_output skips monitors it already tracks.
    for (const auto& monitor : current_monitors()) {
        // The preview monitor gets no record; its wl_output is kept separately and cleared when
        // that monitor is invalidated.
        if (monitor->get_connector().raw() == live_preview_name) {
            live_preview_output = monitor_wl_output(monitor);
            live_preview_invalidate.disconnect();
            live_preview_invalidate =
                monitor->signal_invalidate().connect([this] { live_preview_output = nullptr; });
            continue;
        }
        add_output(monitor);
    }
}

bool ZandreShellApp::all_monitors_have_connectors() const
{
    for (const auto& monitor : current_monitors())
        if (monitor->get_connector().empty())
            return false;
    return true;
}

void ZandreShellApp::add_output(Glib::RefPtr<Gdk::Monitor> monitor)
{
    // A monitor already in outputs is ignored, so repeated list updates add nothing twice.
    for (const auto& output : outputs)
        if (output->monitor == monitor)
            return;
    auto record = std::make_unique<ShellOutput>(monitor, shell_manager);
    // Capturing the raw pointer rather than the RefPtr keeps the slot, which the monitor's own
    // signal stores, from holding a reference to that monitor.
    Gdk::Monitor *key = monitor.get();
    record->invalidate_connection = monitor->signal_invalidate().connect([this, key] {
        for (const auto& output : outputs)
            if (output->monitor.get() == key) {
                rem_output(output->monitor);
                // rem_output erases from outputs, which invalidates this loop's iterators, so the
                // search stops at once.
                break;
            }
        outputs_changed.emit();
    });
    outputs.push_back(std::move(record));
    // The hook runs after the record is in outputs, so a derived program already sees it there.
    handle_new_output(outputs.back().get());
    outputs_changed.emit();
}

void ZandreShellApp::rem_output(Glib::RefPtr<Gdk::Monitor> monitor)
{
    auto it = std::find_if(outputs.begin(), outputs.end(),
                           [&](const auto& output) { return output->monitor == monitor; });
    if (it == outputs.end()) {
        std::cerr << "rem_output didn't find monitor" << std::endl;
        return;
    }
    // The hook sees the record while it is still alive; erasing it then runs ~ShellOutput, which
    // destroys the zwf_output proxy.
    handle_output_removed(it->get());
    outputs.erase(it);
}

}  // namespace zd_shell
