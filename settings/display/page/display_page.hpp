#pragma once

// The "Displays" page: detects the monitors through wlr-randr, offers the
// modes they advertise and an arrangement canvas to drag them on, applies a
// change to the live compositor and puts the previous layout back unless the
// user keeps it within 15 seconds. Main thread only.
//
// Every asynchronous callback holds copies of `alive` and `apply_hold`, so it
// may safely run after the page is gone; an apply or revert in flight holds
// the window's application until its callback has run.

#include "settings/display/display_apply_hold.hpp"
#include "settings/display/display_confirm_state.hpp"
#include "settings/display/display_records.hpp"
#include "settings/display/page/arrangement_canvas.hpp"
#include "settings/saving_page.hpp"

#include <gio/gio.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/fixed.h>
#include <gtkmm/label.h>
#include <sigc++/connection.h>

#include <memory>
#include <string>
#include <vector>

namespace zd_settings
{
class DisplayPage : public Gtk::Box, public SavingPage
{
  public:
    DisplayPage();
    // Puts the previous layout back when a change is still unconfirmed.
    ~DisplayPage() override;
    DisplayPage(const DisplayPage&) = delete;
    DisplayPage& operator=(const DisplayPage&) = delete;


    // Detection and the lists.
    void start_probe(bool force);
    void on_probe_result(zd_shell::DisplayProbeResult result);
    void fill_size_list();
    void fill_rate_list();
    zd_shell::DisplayOutput *selected_output();
    // The advertised mode the three selections denote, or the zero mode.
    zd_shell::DisplayMode selected_mode();
    zd_shell::DisplayOutput *find_probed_output(const zd_shell::DisplayOutput& output);
    void update_details();
    void update_apply_mode_sensitivity();
    void update_apply_layout_sensitivity();
    void update_selected_highlight();

    // The arrangement canvas.
    void update_layout_visualization();
    void reposition_monitor_boxes();
    void on_box_clicked(std::size_t index);
    void on_box_drag_begin(std::size_t index);
    void on_box_drag_update(std::size_t index, double dx, double dy);
    void on_box_drag_end(std::size_t index, double dx, double dy);

    // The change flow.
    void apply_selected_mode();
    // `command_ran`: wlr-randr was started, so the screen may have changed.
    void on_mode_applied(bool ok, const std::string& message, const zd_shell::DisplayMode& mode,
        bool command_ran);
    void apply_pending_layout();
    void on_layout_applied(bool ok, const std::string& message, bool command_ran);
    void start_confirm_countdown();
    void update_countdown_label();
    // One second of the question; false once the countdown has ended.
    bool on_countdown_tick();
    void stop_countdown();
    // Keeps the applied change and saves it once the settings edit lock is
    // had, without stalling the window meanwhile.
    void keep_display_settings();
    void revert_layout(const std::string& note);
    void restore_previous_layout_now();
    void hook_window_close();
    void handle_window_close();
    // The application of the page's window; null without one.
    GApplication *window_application();

    Gtk::DropDown *monitor_dropdown = nullptr;
    Gtk::DropDown *size_dropdown = nullptr;
    Gtk::DropDown *rate_dropdown = nullptr;
    Gtk::Label *details_label = nullptr;
    Gtk::Button *detect_button = nullptr;
    Gtk::Button *apply_mode_button = nullptr;
    Gtk::Button *apply_layout_button = nullptr;
    Gtk::Box *confirm_bar = nullptr;
    Gtk::Label *confirm_label = nullptr;
    Gtk::Button *keep_button = nullptr;
    Gtk::Button *revert_button = nullptr;
    Gtk::Box *canvas_frame = nullptr;
    Gtk::Fixed *canvas = nullptr;
    std::vector<Gtk::Button *> monitor_boxes;
    std::vector<CanvasRect> box_rects;
    DisplayConfirmState confirm;
    zd_shell::DisplayProbeResult probe;
    std::vector<zd_shell::DisplayOutput> layout;
    std::vector<zd_shell::DisplaySize> sizes;
    std::vector<double> rates;
    bool refilling = false;
    bool dragging = false;
    sigc::connection size_changed_connection;
    sigc::connection rate_changed_connection;
    sigc::connection monitor_changed_connection;
    sigc::connection countdown_connection;
    sigc::connection close_connection;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    std::shared_ptr<bool> window_closed = std::make_shared<bool>(false);
    std::shared_ptr<zd_shell::DisplayApplyHold> apply_hold =
        std::make_shared<zd_shell::DisplayApplyHold>();

  private:
    void build_widgets();
    void connect_handlers();
    void refresh_buttons();
    void on_monitor_selected();
    Gtk::Button *make_monitor_box(std::size_t index, const CanvasRect& rect);
    // Writes a kept layout to zandre.ini and the kanshi profile and says how
    // that went; the edit lock is held.
    void save_kept_layout(bool has_changes, const std::vector<zd_shell::DisplayOutput>& kept);

};
} // namespace zd_settings
