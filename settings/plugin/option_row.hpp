#pragma once

// One option's row on a plugin page: a frame with the title, the Reset button,
// the long description and the editing widget chosen from the metadata. The
// widget gets its value before its handler is connected, so building writes
// nothing. The page owns its rows and outlives their handlers.

#include "settings/plugin/option_binding.hpp"
#include "settings/plugin/option_metadata.hpp"
#include "settings/text_entry_row.hpp"

#include <gtkmm/entry.h>
#include <gtkmm/frame.h>
#include <gtkmm/spinbutton.h>
#include <gtkmm/widget.h>
#include <sigc++/trackable.h>

#include <memory>
#include <string>
#include <vector>

namespace Gtk
{
class CheckButton;
class DropDown;
#if GTK_CHECK_VERSION(4, 10, 0)
class ColorDialogButton;
#else
class ColorButton;
#endif
} // namespace Gtk

namespace zd_settings
{
class PluginPage;

class OptionRow : public sigc::trackable
{
  public:
    OptionRow(PluginPage& page, OptionBinding binding, const std::string& name,
        const OptionMetadata& metadata, const std::string& value);

    OptionRow(const OptionRow&) = delete;
    OptionRow& operator =(const OptionRow&) = delete;

    Gtk::Frame& frame() const
    {
        return *frame_;
    }

    const OptionBinding& binding() const
    {
        return binding_;
    }

    OptionWidgetKind kind() const
    {
        return kind_;
    }

    // Puts `value` into the editing widget without writing it.
    void show_value(const std::string& value);
    // Writes the text of a text row that was changed and not yet set.
    void commit_text();

    void on_reset_clicked();
    void on_bool_toggled();
    void on_color_chosen();
    void on_choice_selected();
    void on_double_changed();
    void on_int_changed();
    void on_text_set();

  private:
    Gtk::Widget *build_editor(const OptionMetadata& metadata, const std::string& row_title);
    Gtk::Widget *build_colour_button(const std::string& row_title);
    Gtk::SpinButton *build_spin_button(double lower, double upper, double step, double page_step,
        unsigned digits);
    void connect_editor();
    std::string current_value_text() const;
    bool write_text(const std::string& value);

    PluginPage& page_;
    OptionBinding binding_;
    OptionWidgetKind kind_;
    std::vector<ChoiceEntry> choices_;
    Gtk::Frame *frame_ = nullptr;
    Gtk::CheckButton *check_ = nullptr;
#if GTK_CHECK_VERSION(4, 10, 0)
    Gtk::ColorDialogButton *colour_ = nullptr;
#else
    Gtk::ColorButton *colour_ = nullptr;
#endif
    Gtk::DropDown *drop_down_ = nullptr;
    Gtk::SpinButton *spin_ = nullptr;
    Gtk::Entry *entry_ = nullptr;
    std::unique_ptr<TextEntryRow> text_;
    // Set while show_value changes the widget, so its handler stays quiet.
    bool showing_ = false;
    // What the colour button and the drop-down last showed or were given by
    // the user: their change notifications can repeat it.
    std::string shown_colour_;
    guint shown_choice_ = 0;
};
} // namespace zd_settings
