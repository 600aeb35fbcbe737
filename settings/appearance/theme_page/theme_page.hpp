#pragma once

// The "Theme" page: a grid of preview cards, one per installed theme; a
// click applies the whole look at once, Undo goes back one step for a short
// while, and a check gives the login screen the current theme's colours
// through the administrator dialog. Main thread only; an apply or Undo runs
// on a worker thread while the page shows that it is busy: a spinner, and a
// shield over the cards that takes their input while leaving them as they
// are drawn (making 40 cards insensitive would restyle and repaint them all).

#include "settings/appearance/theme_catalogue.hpp"
#include "settings/saving_page.hpp"
#include "shell/runtime/admin_dialog.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/spinner.h>
#include <sigc++/connection.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zd_settings
{

// The login screen's drop-in that the administrator helper writes for a
// theme's colours; the page only asks whether it exists.
inline constexpr const char *login_theme_dropin =
    "/usr/local/etc/sddm.conf.d/50-zd-shell-theme.conf";

// What the page reaches outside itself; the defaults are the real ones.
struct ThemePageHooks
{
    std::string login_dropin = login_theme_dropin;
    // Handed to the administrator dialog.
    AdminDialogHooks admin;
    // How long Undo stays offered after an apply.
    std::chrono::milliseconds undo_offer{15000};
};

class ThemePage : public Gtk::Box, public SavingPage
{
  public:
    ThemePage();
    explicit ThemePage(ThemePageHooks hooks);
    ~ThemePage() override;

    // Reads the themes from disk again and updates the "Current theme" line;
    // the cards are built again only when what they show has changed (an
    // apply or Undo usually leaves them as they are, and rebuilding 40 cards
    // would stall the window).
    void reload_catalogue();
    // Starts applying the theme with that id or alias; an unknown id, or a
    // call while busy, does nothing. The outcome arrives on the main thread.
    void apply(const std::string& id);
    // True from the start of an apply or Undo until its outcome is shown.
    bool busy() const;

    // Run after a theme was applied or undone, so the window can restyle.
    std::function<void()> on_theme_changed;

    zd_shell::ThemeCatalogue catalogue;
    Gtk::Box *groups_box = nullptr;
    // Holds `groups_box` and, over it, `busy_shield`.
    Gtk::Overlay *cards_overlay = nullptr;
    // Shown over the cards while busy; takes the pointer input meant for
    // them and draws nothing.
    Gtk::Widget *busy_shield = nullptr;
    Gtk::Label *current_label = nullptr;
    Gtk::Button *undo_button = nullptr;
    // Spins while an apply or Undo runs.
    Gtk::Spinner *busy_spinner = nullptr;
    Gtk::CheckButton *login_check = nullptr;
    bool updating_login_check = false;
    sigc::connection undo_timer;

  private:
    void rebuild_cards();
    void add_group(const std::string& title, const std::string& era, bool brand);
    Gtk::Button *make_card(const zd_shell::ThemeBundle& bundle);
    void on_undo_clicked();
    // The running apply or Undo waits for a lock that another holds.
    void show_waiting();
    void on_applied(const std::string& name, bool ok, const std::string& error);
    // `undo_left`: a failed Undo left the snapshot, so Undo can be tried
    // again.
    void on_undone(bool ok, const std::string& error, bool undo_left);
    void offer_undo();
    void set_busy(bool busy);
    void on_login_toggled();
    void on_login_result(bool wanted, const zd_shell::AdminResult& result);
    void set_login_check(bool active);
    void theme_changed();

    ThemePageHooks hooks_;
    bool busy_ = false;
    // What the cards on the page show, one entry per card in order; empty
    // until they were built.
    std::optional<std::vector<std::string>> shown_cards_;
    // Cleared on destruction: an administrator result, or the outcome of an
    // apply or Undo, may arrive later.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace zd_settings
