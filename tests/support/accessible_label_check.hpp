// Reading back a control's accessible label, for tests of the pages' names.
#pragma once

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

#include <string>

namespace zd_test {

// "" when the accessibility tree calls `control` `expected`, else GTK's
// description of what it calls it.
inline std::string accessible_label_mismatch(Gtk::Widget& control, const std::string& expected)
{
    char *found = gtk_test_accessible_check_property(GTK_ACCESSIBLE(control.gobj()),
        GTK_ACCESSIBLE_PROPERTY_LABEL, expected.c_str());
    const std::string text = found ? found : "";
    g_free(found);
    return text;
}

}  // namespace zd_test
