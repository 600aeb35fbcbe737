#pragma once

// The "dock" page: the dock's screen edge, icon height, own height and
// autohide, saved at every change through the shell settings store. Main
// thread only.

#include "settings/saving_page.hpp"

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

class DockPage : public Gtk::Box, public SavingPage
{
  public:
    DockPage();
    ~DockPage() override;

    // Fills the controls from the [dock] section of the user shell INI.
    void load_from_config();
    // Writes the four keys from the controls and shows the outcome.
    bool save_dock_settings();
    // What a change of a control does: save_dock_settings once the edit
    // lock is had, without stalling the window meanwhile.
    void request_save();

    Gtk::DropDown *position_dropdown = nullptr;
    Gtk::SpinButton *icon_height_spin = nullptr;
    Gtk::SpinButton *dock_height_spin = nullptr;
    Gtk::CheckButton *autohide_check = nullptr;
    bool loading = false;

  private:

};
} // namespace zd_settings
