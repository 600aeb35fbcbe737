#pragma once

// Base class of the shell's long-running GUI programs: the application
// object, the shell configuration with live reload, the CSS stack on the
// default display, one record per monitor and the shell manager binding.
// A derived program supplies its application id and reacts to the hooks.

#include "shell/runtime/zd-shell-manager-client-protocol.h"

#include <gdkmm/monitor.h>
#include <giomm/liststore.h>
#include <gtkmm/application.h>
#include <gtkmm/cssprovider.h>
#include <sigc++/signal.h>
#include <wayfire/config/config-manager.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct wl_display;
struct wl_output;
struct wl_registry;

namespace zd_shell {

// One tracked monitor.
struct ShellOutput
{
    ShellOutput(Glib::RefPtr<Gdk::Monitor> monitor, zwf_shell_manager_v2 *manager);
    // For a known wl_output (the monitor may then be null).
    ShellOutput(Glib::RefPtr<Gdk::Monitor> monitor, wl_output *output,
                zwf_shell_manager_v2 *manager);
    ~ShellOutput();
    ShellOutput(const ShellOutput&) = delete;
    ShellOutput& operator=(const ShellOutput&) = delete;

    Glib::RefPtr<Gdk::Monitor> monitor;
    wl_output *output = nullptr;
    zwf_output_v2 *zwf_output = nullptr;  // null when no shell manager was bound
    sigc::signal<void()> signal;          // free for derived programs
    sigc::connection invalidate_connection;
};

// One CSS provider waiting for the swap of a CSS reload.
struct StagedCss
{
    Glib::RefPtr<Gtk::CssProvider> provider;
    int priority = 0;
};

// One watched configuration directory.
struct WatchEntry
{
    int wd = -1;
    std::string dir;
    std::string file;  // the name that counts; empty matches any
    std::uint32_t mask = 0;
};

// IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE.
inline constexpr std::uint32_t config_watch_mask = 968;
// IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE.
inline constexpr std::uint32_t css_watch_mask = 962;
inline constexpr int base_css_priority = 600;
inline constexpr int user_css_priority = 800;
inline constexpr unsigned reload_delay_ms = 250;
inline constexpr std::size_t inotify_buffer_size = 16384;

// Parent directory of a path; "." when it has none.
std::string config_dir_of(const std::string& path);
// Creates a folder the shell reads its settings from. The shell's own folder
// (named zd-shell) holds config.json and is kept private to its user.
void make_config_dir(const std::string& dir);
// Overflow always reloads; otherwise a matched name or a dropped watch does.
bool event_needs_reload(std::uint32_t mask, bool matched);
bool is_ignored_event(std::uint32_t mask);

class ZandreShellApp
{
public:
    ZandreShellApp();
    ZandreShellApp(const ZandreShellApp&) = delete;
    ZandreShellApp& operator=(const ZandreShellApp&) = delete;

    virtual void add_output(Glib::RefPtr<Gdk::Monitor> monitor);
    virtual void rem_output(Glib::RefPtr<Gdk::Monitor> monitor);
    virtual void handle_activate();
    // Paths as given, whatever the locale: filename options are not converted.
    virtual bool on_config_option(const Glib::ustring& option_name, const std::string& value,
                                  bool has_value);
    virtual bool on_css_option(const Glib::ustring& option_name, const std::string& value,
                               bool has_value);
    virtual void handle_new_output(ShellOutput *) {}
    virtual void handle_output_removed(ShellOutput *) {}
    virtual ~ZandreShellApp();
    virtual std::string get_config_file();
    // Throws std::filesystem::filesystem_error when the default folder
    // cannot be created.
    virtual std::string get_css_dir();
    virtual int run(int argc, char **argv);
    virtual void add_extra_options() {}
    virtual void on_config_reloaded() {}
    virtual Gio::Application::Flags get_application_flags();
    virtual std::string get_application_id() = 0;

    // Creates the application and connects its signals and options.
    void init_app();

    void output_list_updated(guint position, guint removed, guint added);
    bool all_monitors_have_connectors() const;
    std::vector<std::unique_ptr<ShellOutput>>& get_outputs() { return outputs; }

    void config_reload();
    void css_reload();
    void remove_css_providers();
    void load_custom_css_path(const std::string& path, int priority);

    // The process-wide object; set by the program's entry point before any
    // ZdOption is made.
    static std::unique_ptr<ZandreShellApp> instance;
    static ZandreShellApp *get() { return instance.get(); }

    // Registry listener entry; `data` is the application object.
    static void handle_registry_global_entry(void *data, wl_registry *registry, uint32_t name,
                                             const char *interface, uint32_t version);

    std::vector<std::unique_ptr<ShellOutput>> outputs;
    std::vector<Glib::RefPtr<Gtk::CssProvider>> css_providers;
    sigc::signal<void()> outputs_changed;
    bool skip_outputs = false;
    std::optional<std::string> config_file_override;
    std::optional<std::string> css_dir_override;
    sigc::connection output_retry;
    Glib::RefPtr<Gtk::Application> app;
    bool activated = false;
    int config_inotify_fd = -1;
    int css_inotify_fd = -1;
    wf::config::config_manager_t config;
    zwf_shell_manager_v2 *shell_manager = nullptr;
    std::string css_path;
    bool css_reload_busy = false;
    bool config_reload_busy = false;
    sigc::connection reload_timer;
    wl_output *live_preview_output = nullptr;
    std::string live_preview_name = "live-preview";

protected:
    // Installed data and system defaults; derived programs may point them
    // elsewhere before activation.
    std::string data_dir = "/usr/local/share/zd-shell";
    std::string defaults_file = "/usr/local/etc/zandre/zd-shell-defaults.ini";

    // Adds the registry listener to `display` and binds the shell manager
    // during one roundtrip.
    void bind_shell_manager(wl_display *display);
    // Binds the shell manager at min(announced, 2); a later announcement
    // replaces the earlier binding.
    void handle_registry_global(wl_registry *registry, uint32_t name, const char *interface,
                                uint32_t version);

    bool stage_css_file(const std::string& path, int priority);
    bool handle_config_inotify_event(Glib::IOCondition condition);
    bool handle_css_inotify_event(Glib::IOCondition condition);
    void schedule_reload_config();
    void arm_watches();

    std::vector<WatchEntry> watch_list;
    std::vector<StagedCss> staged_css;

private:
    void schedule_reload(bool config_changed, bool css_changed);
    void run_pending_reloads();
    void rearm_watch(int wd);
    void overlay_json_settings();
    std::string read_panel_css_path();
    std::string config_home();

    wl_registry *registry = nullptr;
    sigc::connection config_io;
    sigc::connection css_io;
    sigc::connection monitors_changed;
    sigc::connection live_preview_invalidate;
    // A configuration change and a CSS change inside one wait both reload.
    bool pending_config_reload = false;
    bool pending_css_reload = false;
    unsigned css_reload_count = 0;
    alignas(8) char inotify_read_buffer[inotify_buffer_size];
};

}  // namespace zd_shell
