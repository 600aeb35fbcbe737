#pragma once

// What every settings page shares: the window's status line and the saves
// that run under the settings edit lock and say through it. The destructor
// of a page that saves calls saves_.finish() (or status_.page_goes() first,
// where it writes more before that), so what it says then reaches standard
// error rather than the window's label.

#include "settings/locked_save.hpp"
#include "settings/status_line.hpp"

namespace zd_settings
{

class SavingPage
{
  public:
    // The window's shared status label, not owned.
    void set_status_label(Gtk::Label *label)
    {
        status_.set_label(label);
    }
    Gtk::Label *status_label() const
    {
        return status_.label();
    }
    // Whether a save waits for the settings edit lock.
    bool save_waiting() const
    {
        return saves_.waiting();
    }

  protected:
    SavingPage() = default;
    ~SavingPage() = default;
    SavingPage(const SavingPage&) = delete;
    SavingPage& operator =(const SavingPage&) = delete;

    StatusLine status_;
    // Saves run once the settings edit lock is had, without stalling the
    // window meanwhile.
    LockedSave saves_{status_};
};

} // namespace zd_settings
