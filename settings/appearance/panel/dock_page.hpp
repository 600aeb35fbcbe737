#pragma once

// The "dock" page: the dock's screen edge, icon height, own height and
// autohide, saved at every change through the shell settings store. Main
// thread only.

#include "settings/locked_save.hpp"

#include <gtkmm/box.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/label.h>
#include <gtkmm/spinbutton.h>

#include <map>
#include <string>

namespace zd_settings
{
// The four keys of the [dock] section, as saved.
std::map<std::string, std::string> collect_dock_values(const std::string& position,
    int icon_height, int dock_height, bool autohide);

class DockPage : public Gtk::Box
{
  public:
    DockPage();
    ~DockPage() override;

    void set_status_label(Gtk::Label *label);
    // Fills the controls from the [dock] section of the user shell INI.
    void load_from_config();
    // Writes the four keys from the controls and shows the outcome.
    bool save_dock_settings();
    // What a change of a control does: save_dock_settings once the edit
    // lock is had, without stalling the window meanwhile.
    void request_save();
    bool save_waiting() const
    {
        return saves_.waiting();
    }

    Gtk::DropDown *position_dropdown = nullptr;
    Gtk::SpinButton *icon_height_spin = nullptr;
    Gtk::SpinButton *dock_height_spin = nullptr;
    Gtk::CheckButton *autohide_check = nullptr;
    // The window's shared status line, not owned; null until it is handed over.
    Gtk::Label *status_label = nullptr;
    bool loading = false;

  private:
    void show_status(const std::string& text);
    // The status line itself; show_status() says through saves_, which also puts on
    // standard error what no window shows.
    void show_line(const std::string& text);

    LockedSave saves_;
};
} // namespace zd_settings
