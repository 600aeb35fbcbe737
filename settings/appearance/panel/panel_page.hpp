#pragma once

// The "panel" page: the bar's theme, position, thickness, autohide and app
// menu style, and the widgets of its three zones. There is no Apply button:
// every change restarts a 350 ms timer after which the whole [panel] section
// is saved; a save still pending when the window closes is written first,
// or, while another process holds the edit lock, once it is had, the window
// gone meanwhile. Main thread only.

#include "settings/appearance/css_theme_entry.hpp"
#include "settings/appearance/panel_theme_selection.hpp"
#include "settings/saving_page.hpp"

#include <gtkmm/box.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/spinbutton.h>
#include <sigc++/connection.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zd_settings
{
class PanelPage : public Gtk::Box, public SavingPage
{
  public:
    PanelPage();
    ~PanelPage() override;

    // Reads the stored [panel] values into the controls; clears the status line.
    void load_from_config();
    // Applies a newly chosen theme, then writes the whole [panel] section.
    // An interactive save reads the controls first and reports in the status
    // line; a silent one writes the snapshot and touches no widget. True when
    // written, or when another save is running (that save writes nothing).
    bool save_panel_settings(std::string *error, bool interactive);

    // Restarts the 350 ms timer of the live save.
    void schedule_live_save();
    // Writes a pending save now; true when nothing was pending, it worked,
    // or it waits for another holder of the edit lock (and goes on waiting).
    bool flush_pending_save(bool show_errors);
    // Copies the Look controls into the settings snapshot.
    void read_controls();

    void add_to_zone(const std::string& zone, const std::string& id);
    void remove_selected_from_zone(const std::string& zone);
    void move_selected_in_zone(const std::string& zone, int delta);
    void load_zone_lists(const std::string& left, const std::string& center,
        const std::string& right);
    std::string join_zone_list(const std::string& zone) const;

    // Called after an interactive save that applied a new panel theme.
    std::function<void()> on_panel_changed;

    Gtk::DropDown *theme_dropdown = nullptr;
    Gtk::DropDown *position_dropdown = nullptr;
    Gtk::CheckButton *autohide_check = nullptr;
    Gtk::CheckButton *menu_list_check = nullptr;
    Gtk::DropDown *app_menu_dropdown = nullptr;
    Gtk::SpinButton *thickness_spin = nullptr;
    // The sides in one line, or fewer to a line where the page is narrow.
    Gtk::FlowBox *zones_box = nullptr;
    Gtk::Label *preview_label = nullptr;
    Gtk::Label *theme_label = nullptr;

    // In the order of theme_dropdown and position_dropdown.
    std::vector<zd_shell::CssThemeEntry> themes;
    std::vector<std::string> position_ids;
    zd_shell::PanelThemeSelection theme_selection;

    // What a save writes.
    std::string selected_theme_id = "default";
    std::string selected_css_path;
    std::string position = "top";
    std::int32_t minimal_height = 28;
    bool autohide = false;
    bool menu_list = false;
    std::uint32_t app_menu_mode = 0;

    // Zone id ("left", "center", "right") to its widget ids in bar order.
    std::unordered_map<std::string, std::vector<std::string>> zone_items;
    std::unordered_map<std::string, Gtk::ListBox *> zone_lists;
    std::unordered_map<std::string, Gtk::DropDown *> zone_pickers;
    // Parallel to each picker's entries; entry 0 is the placeholder's "".
    std::unordered_map<std::string, std::vector<std::string>> zone_choice_ids;

    bool loading = false;
    bool saving = false;
    bool close_blocked_once = false;
    // The window went away during a save: write the snapshot once it ends.
    bool save_after_current = false;

    sigc::connection save_timer;
    sigc::connection close_request_connection;
    sigc::connection destroy_connection;

  private:
    void rebuild_zone_ui();
    void refresh_zone_list(const std::string& zone);
    void update_preview();
    std::string zone_item_label(const std::string& id) const;
    std::string preview_line(const std::string& title, const std::string& zone) const;
    void hook_window_close();
    // run_guarded_save around save_panel_settings, then a save the window's
    // destruction left waiting.
    bool guarded_save(bool interactive, std::string *error);

    void on_theme_selected();
    void on_look_changed();
    bool on_save_timer();
    bool on_close_request();
    void on_window_destroy();
    void on_add_clicked(const std::string& zone);
    // The live save, now when the edit lock is free, else once it is had;
    // why it failed, when it failed at once.
    std::optional<std::string> save_when_free(bool interactive);
    // A failed save's sentence: on the status line when interactive; where
    // no one sees the line, on standard error either way.
    void say_failure(const std::string& text, bool interactive);

};
} // namespace zd_settings
