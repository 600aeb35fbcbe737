#pragma once

// The settings page of one configuration section: a header, the section's
// description, the Enabled check of a compositor plugin and one row per option,
// built from the option metadata each time the page is shown. Rows write
// through set_value, apply_value (at once) and apply_value_debounced (400 ms
// after the last change), each write once the settings edit lock is had.
// Main thread only.

#include "settings/saving_page.hpp"
#include "settings/plugin/option_binding.hpp"
#include "shell/storage/config_store.hpp"
#include "shell/storage/write_debouncer.hpp"

#include <gtkmm/box.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/label.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zd_settings
{
class OptionRow;

// Compositor sections that are not plugins and so have no Enabled check.
extern const std::set<std::string> non_plugin_sections;

class PluginPage : public Gtk::Box, public SavingPage
{
  public:
    PluginPage(ConfigDomain domain, std::string section, std::string title,
        std::string description, std::string category);
    ~PluginPage() override;

    PluginPage(const PluginPage&) = delete;
    PluginPage& operator =(const PluginPage&) = delete;

    // Header, description, Enabled check and rows from the live configuration.
    void reload();
    // The shared status label (not owned); no status text is shown without one.

    void sync_enabled_check();
    void on_enabled_toggled();
    void clear_rows();
    void rebuild();

    // Sets the value in memory; fills `error` ("Rejected: %1" when the store
    // gives no reason) on failure.
    bool set_value(const OptionBinding& binding, const std::string& value, std::string *error);
    // Sets and writes at once.
    bool apply_value(const OptionBinding& binding, const std::string& value);
    // Sets at once and writes once the option has been left alone for 400 ms.
    void apply_value_debounced(const OptionBinding& binding, const std::string& value);
    // Drops a pending merged write of the option, writes its default and
    // shows in the row what is stored then.
    void reset_option(const OptionBinding& binding);
    // Writes every text row changed and not yet set: the page is left, shown
    // again or goes.
    void commit_text_rows();

    const ConfigDomain domain;
    const std::string section;
    const std::string title;
    const std::string description;
    const std::string category;
    Gtk::Label *header_label = nullptr;
    Gtk::Label *description_label = nullptr;
    Gtk::CheckButton *enabled_check = nullptr;
    Gtk::Box *rows_box = nullptr;
    // Set while sync_enabled_check changes the check.
    bool syncing = false;
    // Cleared first thing in the destructor.
    bool alive = true;
    WriteDebouncer debouncer{400};

  private:
    bool is_shell() const;
    bool has_enabled_check() const;
    void run_deferred_write(const OptionBinding& binding, const std::string& value);
    bool write_value(const OptionBinding& binding, const std::string& value, std::string *error);
    void undo_failed_write(const OptionBinding& binding);
    // Undoes the option's change and says why its write failed.
    void report_failed_write(const OptionBinding& binding, const std::string& error);
    // Puts the option's live value into its row.
    void show_stored_value(const OptionBinding& binding);
    // Shows the stored Enabled state and says why the change failed.
    void report_failed_plugins_change(const std::string& error);
    std::string failed_write_text(const std::string& error) const;

    std::vector<std::unique_ptr<OptionRow>> rows;
    // Cut in the destructor: unparenting the page later unmaps it.
    sigc::connection unmap_connection;
    // Shell options changed in memory but not yet saved: path -> the value
    // they had before, put back when their save fails.
    std::map<std::string, std::string> unsaved_shell_values;
    // Writes run once the settings edit lock is had, without stalling the
    // window meanwhile.
};
} // namespace zd_settings
