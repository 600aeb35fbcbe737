#pragma once

// The "Startup Apps" page: lists the commands started at log-in and lets the
// user add and remove them, editing the user's compositor INI file directly.
// Main thread only.

#include "settings/locked_save.hpp"

#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>

#include <string>

namespace zd_settings
{
class StartupPage : public Gtk::Box
{
  public:
    StartupPage();
    ~StartupPage() override;

    // Rebuilds the rows from the file.
    void refresh();
    // The Add button and Enter in the command field. The field keeps the
    // command until it is saved.
    void add_entry();
    // The Remove button of the row of `key`.
    void remove_entry(const std::string& key);
    // Whether a save waits for another holder of the edit lock.
    bool save_waiting() const
    {
        return saves_.waiting();
    }

    Gtk::Box *rows_box = nullptr;
    Gtk::Entry *command_entry = nullptr;
    // The window's shared status line, not owned; null until it is handed over.
    Gtk::Label *status_label = nullptr;

  private:
    void set_status(const std::string& text);
    // The status line itself; set_status() says through saves_, which also puts on
    // standard error what no window shows.
    void show_line(const std::string& text);
    void add_row(const std::string& key, const std::string& command);
    // Brings the live configurations in line with the files, then the rows.
    void reload_after_edit();

    LockedSave saves_;
};
} // namespace zd_settings
