#pragma once

// Names for controls in the accessibility tree, so a screen reader reads what
// a control is for rather than its widget type.

#include <gtkmm/flowbox.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/widget.h>

#include <string>

namespace zd_settings
{
// Sets the accessible label of `control` (made valid UTF-8 first).
void set_accessible_label(Gtk::Widget& control, const std::string& label);
// Names `control` and the parts it is made of (see set_control_label) after
// the text of `label`, the row's visible label.
void set_labelled_by(Gtk::Widget& control, Gtk::Widget& label);
// set_accessible_label for the control and for the parts the toolkit builds
// inside it, which the tree lists apart and would name by their type: a
// drop-down's or a colour button's own button and what it shows that takes
// the focus, a scrolled window's scroll bars.
void set_control_label(Gtk::Widget& control, const std::string& label);
// Appends `card` to `flow` and names it and the child the flow box wraps it
// in (which takes the focus of its own) `label`.
void append_named_card(Gtk::FlowBox& flow, Gtk::Widget& card, const std::string& label);
// Keeps `label` hidden while it has no text, where the tree would name it by
// its type.
void hide_while_empty(Gtk::Label& label);
// An icon that only decorates the control around it (which is named): left
// out of the tree.
Gtk::Image *make_decorative_icon(const std::string& icon_name);
} // namespace zd_settings
