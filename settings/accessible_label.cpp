#include "settings/accessible_label.hpp"

#include "shell/storage/text.hpp"

#include <gtk/gtk.h>

namespace zd_settings
{
void set_accessible_label(Gtk::Widget& control, const std::string& label)
{
    const std::string text = valid_utf8(label);
    gtk_accessible_update_property(GTK_ACCESSIBLE(control.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
        text.c_str(), -1);
}

void set_control_label(Gtk::Widget& control, const std::string& label)
{
    set_accessible_label(control, label);
    for (Gtk::Widget *part = control.get_first_child(); part; part = part->get_next_sibling())
    {
        if (GTK_IS_BUTTON(part->gobj()))
        {
            set_accessible_label(*part, label);
        }
    }
}

void set_labelled_by(Gtk::Widget& control, Gtk::Widget& label)
{
    gtk_accessible_update_relation(GTK_ACCESSIBLE(control.gobj()),
        GTK_ACCESSIBLE_RELATION_LABELLED_BY, label.gobj(), nullptr, -1);
}
} // namespace zd_settings
