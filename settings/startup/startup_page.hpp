#pragma once

// The "Startup Apps" page: lists the commands started at log-in and lets the
// user add and remove them, editing the user's compositor INI file directly.
// Main thread only.

#include "settings/saving_page.hpp"

#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>

#include <string>

namespace zd_settings
{
class StartupPage : public Gtk::Box, public SavingPage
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

    Gtk::Box *rows_box = nullptr;
    Gtk::Entry *command_entry = nullptr;

  private:
    void add_row(const std::string& key, const std::string& command);
    // Brings the live configurations in line with the files, then the rows.
    void reload_after_edit();

};
} // namespace zd_settings
