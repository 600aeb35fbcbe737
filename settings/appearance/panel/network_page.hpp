#pragma once

// The "network" page: how the bar's network icon looks and what a click on
// it runs; four keys of the [panel] section, saved at every change through
// the shell settings store once the edit lock is had. Main thread only.

#include "settings/saving_page.hpp"

#include <gtkmm/box.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/spinbutton.h>

#include <map>
#include <memory>
#include <string>

namespace zd_settings
{
// The four network icon keys, as saved; the command is kept as typed.
std::map<std::string, std::string> collect_network_values(int icon_size, bool invert_colors,
    bool no_label, const std::string& onclick_command);

class NetworkPage : public Gtk::Box, public SavingPage
{
  public:
    NetworkPage();
    ~NetworkPage() override;

    // Fills the controls from the user shell INI and clears the status line.
    void load_from_config();
    // Writes the four keys from the controls and shows the outcome.
    bool save_network_settings();
    // What a change of a control does: save_network_settings once the edit
    // lock is had, without stalling the window meanwhile. Changes made while
    // one waits, each keystroke of the command included, join it.
    void request_save();

    Gtk::SpinButton *icon_size_spin = nullptr;
    Gtk::CheckButton *invert_colors_check = nullptr;
    Gtk::CheckButton *no_label_check = nullptr;
    Gtk::Entry *onclick_command_entry = nullptr;
    bool loading = false;

  private:

};

std::unique_ptr<NetworkPage> new_network_page();
} // namespace zd_settings
