#pragma once

// The "Screen Saver & Lock Screen" page: when the saver starts and in which
// style (with a live preview), when the displays switch off, when and how
// the screen locks and what the locker shows. Every change saves at once and
// restarts swayidle. Main thread only.

#include "settings/saving_page.hpp"
#include "settings/session/lock_settings.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>

#include <functional>
#include <string>
#include <vector>

namespace zd_settings {

// Starts `argv` (the program searched on PATH) without waiting for it or
// keeping its process id. False when it could not be started, with the
// reason in `error` when given.
bool spawn_detached(const std::vector<std::string>& argv, std::string* error = nullptr);

// "Never" for 0 or less, else "1 minute", "N minutes".
std::string minutes_label(int minutes);
// 1, 2, 5, 10, 15, 30 and 0 (never).
const std::vector<int>& saver_minute_choices();
// 0 (right away), 1, 5, 15 and -1 (never).
const std::vector<int>& lock_delay_choices();

class LockPage : public Gtk::Box, public SavingPage {
public:
    LockPage();
    ~LockPage() override;

    // Reads every control, saves, restarts swayidle (not in the demo, where
    // ZD_SETTINGS_DEMO is set) and reports.
    void apply_lock_settings();
    // What a change of a control does: apply_lock_settings once the edit
    // lock is had, without stalling the window meanwhile.
    void request_apply();
    // The chosen style, or the theme's when "Match my theme" is chosen.
    std::string effective_saver_style() const;

    LockSettings settings;
    std::string theme_style;
    bool loading = true;
    Gtk::DropDown* saver_after_choice = nullptr;
    Gtk::DropDown* screen_off_choice = nullptr;
    Gtk::DropDown* lock_delay_choice = nullptr;
    Gtk::DropDown* unlock_choice = nullptr;
    Gtk::DropDown* style_choice = nullptr;
    Gtk::DropDown* background_choice = nullptr;
    Gtk::Switch* lid_switch = nullptr;
    Gtk::Switch* clock_switch = nullptr;
    Gtk::Label* pin_warning = nullptr;
    Gtk::Button* pin_button = nullptr;
    Gtk::DrawingArea* preview = nullptr;

    // How programs are started; tests put a recorder here.
    std::function<bool(const std::vector<std::string>&, std::string*)> spawn = spawn_detached;
    // How the running swayidle of ours is ended before the new one starts;
    // tests put a recorder here.
    std::function<void(const LockPaths&)> end_swayidle = [](const LockPaths& paths) {
        end_our_swayidles(paths);
    };

private:
    // Starts a program of a button; the status line says when `what` (the
    // screen saver...) could not be started.
    void start_program(const std::vector<std::string>& argv, const std::string& what);

};

}  // namespace zd_settings
