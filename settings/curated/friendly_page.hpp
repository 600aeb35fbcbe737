#pragma once

// The plain-language settings page: turns one curated page spec into rows of
// label and control, shows a row only when what it controls is installed,
// and writes compositor options through the configuration store, at once or
// (spin buttons) merged over 400 ms.

#include "settings/curated/curated_catalogue.hpp"
#include "settings/saving_page.hpp"
#include "settings/text_entry_row.hpp"
#include "shell/storage/write_debouncer.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/spinbutton.h>
#include <gtkmm/switch.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zd_settings
{
class FriendlyPage : public Gtk::Box, public SavingPage
{
  public:
    explicit FriendlyPage(CuratedPageSpec spec);
    ~FriendlyPage() override;

    FriendlyPage(const FriendlyPage&) = delete;
    FriendlyPage& operator =(const FriendlyPage&) = delete;

    // Sets one compositor option and saves it once the settings edit lock
    // is had, without stalling the window meanwhile. On failure the option
    // is reverted and dropped from the pending changes, the status line
    // says why the status line says why, and the control of `row`
    // (the index of its refresher) is put back; false when the save ran at
    // once and failed.
    bool write_now(const std::string& section, const std::string& option,
        const std::string& value, std::size_t row = no_row);
    // Sets one compositor option now and saves it 400 ms after the last
    // change; `row` is the index of the refresher that puts the control back
    // when the merged save fails.
    void write_debounced(const std::string& section, const std::string& option,
        const std::string& value, std::size_t row);
    static bool is_plugin_enabled(const std::string& plugin);
    // Adds the plugin to or removes it from core/plugins and saves; true
    // when nothing had to change or the save succeeded.
    bool toggle_plugin(const std::string& plugin, bool enable, std::size_t row = no_row);
    static constexpr std::size_t no_row = static_cast<std::size_t>(-1);

    CuratedPageSpec spec;
    Gtk::Box *rows_box = nullptr;
    bool loading = false;
    bool alive = true;
    // One per shown row with a control, in row order.
    std::vector<std::function<void()>> refreshers;
    WriteDebouncer debouncer{400};

    // Writes every text entry changed and not yet written: the page is left
    // or goes.
    void commit_texts();

  private:
    void build();
    void refresh();
    // Runs one refresher with `loading` set.
    void refresh_row(std::size_t row);
    // Drops the option's unsaved change and says why its save failed.
    void undo_failed_save(const std::string& section, const std::string& option,
        std::size_t row, const std::string& error);

    void add_switch(Gtk::Box& row_box, const CuratedRow& row);
    void add_spin(Gtk::Box& row_box, const CuratedRow& row);
    void add_choice(Gtk::Box& row_box, const CuratedRow& row);
    void add_key_button(Gtk::Box& row_box, const CuratedRow& row);
    void add_entry(Gtk::Box& row_box, const CuratedRow& row);

    void on_switch_changed(Gtk::Switch& toggle, bool plugin, const std::string& section,
        const std::string& option, std::size_t row);
    static void refresh_switch(Gtk::Switch& toggle, bool plugin, const std::string& section,
        const std::string& option);
    void on_spin_changed(Gtk::SpinButton& spin, const CuratedRow& row, std::size_t index);
    static void refresh_spin(Gtk::SpinButton& spin, const std::string& section,
        const std::string& option);
    void on_choice_changed(Gtk::DropDown& drop_down, const std::string& section,
        const std::string& option, const std::vector<CuratedChoice>& choices, std::size_t row);
    static void refresh_choice(Gtk::DropDown& drop_down, const std::string& section,
        const std::string& option, const std::vector<CuratedChoice>& choices);

    static void refresh_key_label(Gtk::Button& button, const std::string& section,
        const std::string& option);
    void on_key_button_clicked(Gtk::Button& button, const std::shared_ptr<bool>& capturing);
    bool on_key_pressed(Gtk::Button& button, const std::string& section,
        const std::string& option, std::size_t row, const std::shared_ptr<bool>& capturing,
        guint keyval, guint keycode, GdkModifierType state);

    // One per text entry, in row order.
    std::vector<std::unique_ptr<TextEntryRow>> text_rows;
    // Cut in the destructor: they may fire while the page is taken apart.
    std::vector<sigc::connection> leave_connections;
};
} // namespace zd_settings
