/*
 * Sets screen-reader names and labelled-by relations on GTK widgets through the GTK accessibility
 * API, and copies each name onto the parts a toolkit widget builds inside itself.
 * set_control_label and set_labelled_by share toolkit_parts: for a scrolled window it returns the
 * scroll bars, and for any other control it returns each direct button child plus every focusable
 * widget below that button. Text is made valid UTF-8 before GTK gets it. hide_while_empty and
 * make_decorative_icon keep widgets that would only be announced by their type out of what a
 * screen reader reads.
 */
#include "settings/accessible_label.hpp"

#include "shell/storage/text.hpp"

#include <gtk/gtk.h>

#include <vector>

namespace zd_settings
{
namespace
{
// Depth-first: a focusable child is added, then its own children are searched too, so nested
// focusable widgets are all collected in tree order.
void add_focusable_inside(GtkWidget *widget, std::vector<GtkWidget *>& parts)
{
    for (GtkWidget *child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child))
    {
        if (gtk_widget_get_focusable(child))
            parts.push_back(child);
        add_focusable_inside(child, parts);
    }
}

// The parts set_control_label names besides the control.
std::vector<GtkWidget *> toolkit_parts(Gtk::Widget& control)
{
    std::vector<GtkWidget *> parts;
    // A scrolled window gives only its scroll bars, and its other children are not searched; a
    // getter that returns null is skipped.
    if (GTK_IS_SCROLLED_WINDOW(control.gobj()))
    {
        auto *scroller = GTK_SCROLLED_WINDOW(control.gobj());
        for (GtkWidget *bar : {gtk_scrolled_window_get_hscrollbar(scroller),
                 gtk_scrolled_window_get_vscrollbar(scroller)})
        {
            if (bar)
                parts.push_back(bar);
        }
        return parts;
    }

    // Only direct children that are buttons count; the descendants of a child that is not a button
    // are never searched.
    for (GtkWidget *child = gtk_widget_get_first_child(control.gobj()); child;
         child = gtk_widget_get_next_sibling(child))
    {
        if (GTK_IS_BUTTON(child))
        {
            parts.push_back(child);
            add_focusable_inside(child, parts);
        }
    }
    return parts;
}

void set_label_property(GtkWidget *widget, const std::string& text)
{
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL,
        text.c_str(), -1);
}

void set_labelled_by_relation(GtkWidget *widget, Gtk::Widget& label)
{
    // The nullptr ends the list of label widgets and the -1 ends the list of relations.
    gtk_accessible_update_relation(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
        label.gobj(), nullptr, -1);
}
} // namespace

void set_accessible_label(Gtk::Widget& control, const std::string& label)
{
    set_label_property(control.gobj(), valid_utf8(label));
}

void set_control_label(Gtk::Widget& control, const std::string& label)
{
    // Converted once, so the control and every part get the same text.
    const std::string text = valid_utf8(label);
    set_label_property(control.gobj(), text);
    for (GtkWidget *part : toolkit_parts(control))
        set_label_property(part, text);
}

void set_labelled_by(Gtk::Widget& control, Gtk::Widget& label)
{
    set_labelled_by_relation(control.gobj(), label);
    for (GtkWidget *part : toolkit_parts(control))
        set_labelled_by_relation(part, label);
}

void append_named_card(Gtk::FlowBox& flow, Gtk::Widget& card, const std::string& label)
{
    set_accessible_label(card, label);
    flow.append(card);
    // Before the append the card has no parent; after it, the parent is the child widget the flow
    // box wrapped it in, so this lookup must come after flow.append.
    if (Gtk::Widget *wrapper = card.get_parent())
        set_accessible_label(*wrapper, label);
}

void hide_while_empty(Gtk::Label& label)
{
    // The lambda captures the label by reference and is connected to that label's own property
    // signal.
    const auto update = [&label] { label.set_visible(!label.get_label().empty()); };
    label.property_label().signal_changed().connect(update);
    // Applies the rule once now, because the signal fires only on later changes.
    update();
}

Gtk::Image *make_decorative_icon(const std::string& icon_name)
{
    // The role can only be given when the widget is made.
    auto *icon = g_object_new(GTK_TYPE_IMAGE, "icon-name", icon_name.c_str(), "accessible-role",
        GTK_ACCESSIBLE_ROLE_PRESENTATION, nullptr);
    // Gtk::manage leaves the image to be owned by the container it is added to.
    return Gtk::manage(Glib::wrap(GTK_IMAGE(icon)));
}
} // namespace zd_settings
