#pragma once

// Names for controls in the accessibility tree, so a screen reader reads what
// a control is for rather than its widget type.

#include <gtkmm/widget.h>

#include <string>

namespace zd_settings
{
// Sets the accessible label of `control` (made valid UTF-8 first).
void set_accessible_label(Gtk::Widget& control, const std::string& label);
// Names `control` after the text of `label`, the row's visible label.
void set_labelled_by(Gtk::Widget& control, Gtk::Widget& label);
} // namespace zd_settings
