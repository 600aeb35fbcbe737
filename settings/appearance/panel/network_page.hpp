#pragma once

// The "network" page: how the bar's network icon looks and what a click on
// it runs; four keys of the [panel] section, saved at every change through
// the shell settings store once the edit lock is had. Main thread only.

#include "settings/locked_save.hpp"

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

class NetworkPage : public Gtk::Box
{
  public:
    NetworkPage();
    ~NetworkPage() override;

    void set_status_label(Gtk::Label *label);
    // Fills the controls from the user shell INI and clears the status line.
    void load_from_config();
    // Writes the four keys from the controls and shows the outcome.
    bool save_network_settings();
    // What a change of a control does: save_network_settings once the edit
    // lock is had, without stalling the window meanwhile. Changes made while
    // one waits, each keystroke of the command included, join it.
    void request_save();
    bool save_waiting() const
    {
        return saves_.waiting();
    }

    Gtk::SpinButton *icon_size_spin = nullptr;
    Gtk::CheckButton *invert_colors_check = nullptr;
    Gtk::CheckButton *no_label_check = nullptr;
    Gtk::Entry *onclick_command_entry = nullptr;
    // The window's shared status line, not owned; null until it is handed over.
    Gtk::Label *status_label = nullptr;
    bool loading = false;

  private:
    void show_status(const std::string& text);
    // The status line itself; show_status() says through saves_, which also puts on
    // standard error what no window shows.
    void show_line(const std::string& text);

    LockedSave saves_{[this](const std::string& text) { show_line(text); }};
};

std::unique_ptr<NetworkPage> new_network_page();
} // namespace zd_settings
