#pragma once

// The application object of zd-settings and its one main window: a sidebar
// with search beside a stack of pages, and a status line the pages share.
// Pages are created on first show and kept until the application object is
// destroyed. Main thread only.

#include "settings/locked_save.hpp"
#include "settings/sidebar_catalogue.hpp"

#include <gtkmm/application.h>
#include <gtkmm/applicationwindow.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/listboxrow.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/stack.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zd_settings
{
class DesktopPage;
class DisplayPage;
class DockPage;
class FriendlyPage;
class LockPage;
class NetworkPage;
class PanelPage;
class PluginPage;
class SessionPage;
class SoundPage;
class StartupPage;
class ThemePage;

class SettingsApp : public Gtk::Application
{
  public:
    static Glib::RefPtr<SettingsApp> create();
    // Creates the application, runs it with only the program name (argv[0])
    // and returns the process exit status: run's own, or exit_status.
    static int run_window(const std::string& requested_page, char **argv);
    ~SettingsApp() override;

    bool desktop_still_reachable();
    void build_ui();
    void show_page(const std::string& id);
    void open_requested_page(const std::string& name);
    void ensure_section_page(const SectionEntry& entry);

    // Sidebar.
    void collect_sections();
    void populate_sidebar();
    void apply_filter();

    // Page registry.
    void ensure_curated_page(const std::string& id);

    Gtk::ApplicationWindow *window = nullptr;
    Gtk::SearchEntry *search_entry = nullptr;
    Gtk::ListBox *sidebar = nullptr;
    Gtk::Stack *stack = nullptr;
    Gtk::Label *status_label = nullptr;
    // Owns the status label apart from the window and is declared before the
    // pages, so the label outlives them: a page's delayed write may report
    // after the window has gone.
    std::unique_ptr<Gtk::Label> owned_status_label;
    std::unique_ptr<DisplayPage> display_page;
    std::unique_ptr<ThemePage> theme_page;
    std::unique_ptr<StartupPage> startup_page;
    std::unique_ptr<LockPage> lock_page;
    std::map<std::string, std::unique_ptr<FriendlyPage>> curated_pages;
    std::unique_ptr<PanelPage> panel_page;
    std::unique_ptr<DesktopPage> desktop_page;
    std::unique_ptr<DockPage> dock_page;
    std::unique_ptr<SoundPage> sound_page;
    std::unique_ptr<NetworkPage> network_page;
    std::unique_ptr<SessionPage> session_page;
    std::vector<SectionEntry> section_entries;
    std::map<std::string, std::unique_ptr<PluginPage>> section_pages;
    std::map<std::string, Gtk::ListBoxRow*> rows_by_name;
    std::vector<Gtk::ListBoxRow*> header_rows;
    std::string requested_page;
    std::string search_text;
    bool rebuilding = false;
    // What the process should exit with once run returns: 2 when the desktop
    // went away at activation, 1 when the window could not be built.
    int exit_status = 0;

  protected:
    SettingsApp();
    void on_activate() override;

  private:
    void update_sidebar_width();
    void on_search_changed();
    void on_row_selected(Gtk::ListBoxRow *row);
    void on_row_activated(Gtk::ListBoxRow *row);
    // Down, Tab, Escape and Return from the search field; in the list the
    // moving keys, Return and Escape. Moves go to shown page rows only and
    // change the focus only; the focus ring stays drawn.
    void connect_keyboard();
    bool on_search_key(guint keyval, Gdk::ModifierType state);
    bool on_list_key(guint keyval, Gdk::ModifierType state);
    void focus_first_match();
    // One shown page row down (step 1) or up (-1); up from the first one
    // back to the search field.
    void move_focus_by_key(int step);
    // Focuses `row`, when there is one, and draws the ring.
    void focus_row_by_key(Gtk::ListBoxRow *row);
    void focus_by_key(Gtk::Widget& widget);
    // The first (last) shown row that opens a page, or null.
    Gtk::ListBoxRow *first_page_row() const;
    Gtk::ListBoxRow *last_page_row() const;
    // The next shown page row after (step 1) or before (-1) `row`, or null.
    Gtk::ListBoxRow *neighbour_page_row(Gtk::ListBoxRow& row, int step) const;
    // The farthest shown page row after (step 1) or before (-1) `row` that
    // fits in the list's view together with it; at least the neighbour.
    Gtk::ListBoxRow *page_row_a_page_away(Gtk::ListBoxRow& row, int step) const;
    // The shown page row that has the keyboard focus, or null.
    Gtk::ListBoxRow *focused_page_row() const;
    // The shown row, page or header, that has the keyboard focus, or null.
    Gtk::ListBoxRow *focused_list_row() const;
    void open_first_match();
    // After the page's own refresh, so that the status line keeps it: names
    // a user settings file the page needs that was left unread.
    void name_unread_settings_file(const std::string& id);
    void select_row(const std::string& name);
    void add_header_row(const SidebarRowSpec& spec);
    void add_page_row(const std::string& name, const std::string& title,
        const std::string& subtitle);

    // Page registry.
    void place_page(const std::string& id, Gtk::Widget& page);
    void create_dedicated_page(const std::string& id);
    void refresh_on_show(const std::string& id);

    Gtk::Box *sidebar_box_ = nullptr;
    Gtk::ScrolledWindow *sidebar_scroller_ = nullptr;
    // The list's sentence for a search that matches no page.
    Gtk::Label *no_match_label_ = nullptr;
    // Why the page asked for last could not be opened, or "".
    std::string unopened_page_note_;
    // The start's set-up of the settings files, when another process held
    // the edit lock: it runs once the lock is had, with the window open.
    void set_up_files_when_free();
    // What went wrong at the start, on the status line ("" clears it).
    void show_start_problems();
    // Why the settings files could not be set up at the start, or "".
    std::string setup_problem_;
    bool setup_waits_ = false;
    StatusLine setup_line_;
    std::unique_ptr<LockedSave> setup_;
    // A sidebar key was handled: its release draws the focus ring again.
    bool ring_on_release_ = false;
    // Declared last so the window goes before the pages it shows.
    std::unique_ptr<Gtk::ApplicationWindow> owned_window_;
};
} // namespace zd_settings
