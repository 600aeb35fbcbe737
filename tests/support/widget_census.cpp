#include "tests/support/widget_census.hpp"

#include <gtk/gtk.h>
#include <gtkmm/object.h>

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>
#include <unordered_set>

namespace zd_test {
namespace {

// Never freed: the census lasts as long as the program.
std::unordered_set<GObject*>* alive = nullptr;
void (*widget_constructed)(GObject*) = nullptr;

void forget(gpointer, GObject* where_the_widget_was)
{
    alive->erase(where_the_widget_was);
}

void counted_constructed(GObject* widget)
{
    alive->insert(widget);
    g_object_weak_ref(widget, forget, nullptr);
    widget_constructed(widget);
}

// A widget class copies its parent's functions when it is initialised; the
// classes initialised before counting began get the counting one here, and
// those initialised later copy it.
void count_in(GType type)
{
    if (auto* klass = static_cast<GObjectClass*>(g_type_class_peek(type));
        klass && klass->constructed == widget_constructed)
        klass->constructed = counted_constructed;
    guint n = 0;
    GType* children = g_type_children(type, &n);
    for (guint i = 0; i < n; ++i)
        count_in(children[i]);
    g_free(children);
}

// The wrapper's C++ type, then what the widget shows.
std::string describe(GtkWidget* widget, const Gtk::Object& wrapper)
{
    const char* mangled = typeid(wrapper).name();
    int status = -1;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string text = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    const char* shown = nullptr;
    if (GTK_IS_LABEL(widget))
        shown = gtk_label_get_text(GTK_LABEL(widget));
    else if (GTK_IS_BUTTON(widget))
        shown = gtk_button_get_label(GTK_BUTTON(widget));
    else if (GTK_IS_WINDOW(widget))
        shown = gtk_window_get_title(GTK_WINDOW(widget));
    if (shown)
        text += std::string(" \"") + shown + "\"";
    return text;
}

}  // namespace

void count_widgets()
{
    if (alive)
        return;
    alive = new std::unordered_set<GObject*>;
    auto* klass = G_OBJECT_CLASS(g_type_class_ref(GTK_TYPE_WIDGET));
    widget_constructed = klass->constructed;
    count_in(GTK_TYPE_WIDGET);
}

std::vector<std::string> unowned_widgets()
{
    std::vector<std::string> found;
    if (!alive)
        return found;
    for (GObject* object : *alive) {
        auto* wrapper = dynamic_cast<Gtk::Object*>(Glib::ObjectBase::_get_current_wrapper(object));
        if (wrapper && !wrapper->is_managed_() && !gtk_widget_get_parent(GTK_WIDGET(object)))
            found.push_back(describe(GTK_WIDGET(object), *wrapper));
    }
    return found;
}

}  // namespace zd_test
