#include "tests/support/widget_census.hpp"

#include <gtk/gtk.h>
#include <gtkmm/label.h>
#include <gtkmm/object.h>

#include <cxxabi.h>
#include <link.h>
#include <execinfo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <typeinfo>
#include <unordered_set>

namespace zd_test {
namespace {

// Never freed: the census lasts as long as the program.
std::unordered_set<GObject*>* alive = nullptr;
// The widgets this program's own code made through the C API.
std::unordered_set<GObject*>* made_here = nullptr;
void (*widget_constructed)(GObject*) = nullptr;

void forget(gpointer, GObject* where_the_widget_was)
{
    alive->erase(where_the_widget_was);
    made_here->erase(where_the_widget_was);
}

// The addresses an object file (the program or a library) is loaded at.
struct LoadedSpan {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    bool holds(const void* address) const
    {
        const auto at = reinterpret_cast<std::uintptr_t>(address);
        return at >= begin && at < end;
    }
};

// The span of the object file holding `known` (looked up once: a lookup by
// symbol for each frame of each widget would cost far more).
LoadedSpan span_of(const void* known)
{
    struct Search {
        std::uintptr_t known;
        LoadedSpan span;
    } search{reinterpret_cast<std::uintptr_t>(known), {}};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* search = static_cast<Search*>(data);
            LoadedSpan span{UINTPTR_MAX, 0};
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& header = info->dlpi_phdr[i];
                if (header.p_type != PT_LOAD)
                    continue;
                const std::uintptr_t begin = info->dlpi_addr + header.p_vaddr;
                span.begin = std::min(span.begin, begin);
                span.end = std::max(span.end, std::uintptr_t(begin + header.p_memsz));
            }
            if (search->known < span.begin || search->known >= span.end)
                return 0;
            search->span = span;
            return 1;
        },
        &search);
    return search.span;
}

// Whether the code that asked for the widget is this program's own (the
// test and the libraries linked into it), not the toolkit making a part of
// its own: past the object system's frames and the one toolkit function that
// makes the widget, the caller lies in the program.
bool made_by_this_program()
{
    static const LoadedSpan program = span_of(reinterpret_cast<const void*>(&forget));
    static const LoadedSpan gobject = span_of(reinterpret_cast<const void*>(&g_object_new));
    static const LoadedSpan glib = span_of(reinterpret_cast<const void*>(&g_malloc));
    static const LoadedSpan gtk = span_of(reinterpret_cast<const void*>(&gtk_widget_show));
    void* frames[16];
    const int n = ::backtrace(frames, 16);
    int i = 1;
    // The constructed handlers of the widget's classes, then the object
    // system making it.
    while (i < n && !gobject.holds(frames[i]))
        ++i;
    while (i < n && (gobject.holds(frames[i]) || glib.holds(frames[i])))
        ++i;
    if (i < n && gtk.holds(frames[i]))
        ++i;
    return i < n && program.holds(frames[i]);
}

void counted_constructed(GObject* widget)
{
    alive->insert(widget);
    if (made_by_this_program())
        made_here->insert(widget);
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

// What the widget shows, after `text`.
std::string describe(GtkWidget* widget, std::string text);

// The wrapper's C++ type, then what the widget shows.
std::string describe(GtkWidget* widget, const Gtk::Object& wrapper)
{
    const char* mangled = typeid(wrapper).name();
    int status = -1;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string text = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    return describe(widget, text);
}

// The widget's GType, then what it shows.
std::string describe(GtkWidget* widget)
{
    return describe(widget, G_OBJECT_TYPE_NAME(widget));
}

std::string describe(GtkWidget* widget, std::string text)
{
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
    made_here = new std::unordered_set<GObject*>;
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
        GtkWidget* widget = GTK_WIDGET(object);
        if (gtk_widget_get_parent(widget))
            continue;
        auto* wrapper = dynamic_cast<Gtk::Object*>(Glib::ObjectBase::_get_current_wrapper(object));
        if (wrapper && !wrapper->is_managed_())
            found.push_back(describe(widget, *wrapper));
        else if (!wrapper && made_here->count(object))
            found.push_back(describe(widget) + " (made through the C API)");
    }
    return found;
}

bool census_sees_its_probes()
{
    const auto listed = [](const std::string& widget) {
        const auto found = unowned_widgets();
        return std::find(found.begin(), found.end(), widget) != found.end();
    };
    auto* probe = new Gtk::Label("widget census probe");
    const bool probe_seen = listed("Gtk::Label \"widget census probe\"");
    delete probe;
    GtkWidget* c_probe = gtk_label_new("widget census C probe");
    g_object_ref_sink(c_probe);
    const bool c_probe_seen = listed("GtkLabel \"widget census C probe\" (made through the C API)");
    g_object_unref(c_probe);
    return probe_seen && c_probe_seen && !listed("Gtk::Label \"widget census probe\"") &&
        !listed("GtkLabel \"widget census C probe\" (made through the C API)");
}

}  // namespace zd_test
