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
// set_accessible_label for the control and for the buttons it is made of
// (a drop-down's or a colour button's own button), which the tree lists
// apart and would name by their type.
void set_control_label(Gtk::Widget& control, const std::string& label);
} // namespace zd_settings
