#pragma once

// Stands in for a settings page that this build does not include yet: it says
// so plainly and offers the operations the page registry calls on pages.

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <string>

namespace zd_settings
{
class PlaceholderPage : public Gtk::Box
{
  public:
    explicit PlaceholderPage(const std::string& title);
    ~PlaceholderPage() override;

    // Stored only: the page has nothing to report.
    void set_status_label(Gtk::Label *label);
    // Nothing is read: the page has no settings.
    void load_from_config();

    Gtk::Label *status_label() const
    {
        return status_label_;
    }

  private:
    Gtk::Label *status_label_ = nullptr;
};
} // namespace zd_settings
