// A real window and button on the display whose handlers may lose an
// allocation; the leak check runs it to show the sanitizer build still sees
// leaks made under the toolkit's main loop, however our code is called.
//
//   leak-probe MODE
//
// One run goes through every kind of handler in turn: a plain C tick
// callback of the widget, a plain C idle callback (which also loses bytes
// from g_malloc), a glibmm idle slot, a plain C async-ready callback of GIO, a
// giomm async-ready slot, a click on the button that a plain C handler and a
// gtkmm slot both take, a key press taken by a gtkmm key controller's slot,
// then a gtkmm draw function. MODE names the handler that loses its bytes
// (see leak_probe_handlers.hpp); "all" plants in every one, "none" in none.
// Before the window, "xml-text" loses the text of an XML attribute read the
// way the metadata readers read it, "xml-get-prop" the copy of one that
// xmlGetProp made, and "refptr-cycle" two objects that hold each other.
// Exits 0 after the drawing, 2 on a bad argument, 3 when the run never gets
// that far.

#include "settings/xml_text.hpp"
#include "tests/leak_probe_handlers.hpp"
#include "tests/support/event_deadline.hpp"

#include <giomm.h>
#include <gtk/gtk.h>
#include <gtkmm.h>
#include <gtkmm/init.h>
#include <libxml/parser.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string>

namespace
{

struct Probe
{
    std::string mode;
    Gtk::Button *button = nullptr;
    Glib::RefPtr<Gtk::EventControllerKey> keys;
    Gtk::DrawingArea *area = nullptr;
    bool key_pressed = false;
    Glib::RefPtr<Glib::MainLoop> loop;
    int status = 3;
};

char *volatile last_allocation = nullptr;

// Kept out of line so the report names it.
[[gnu::noinline]] void zd_planted_leak(std::size_t bytes)
{
    last_allocation = new char[bytes];
    last_allocation[0] = 1;
    last_allocation = nullptr;
}

// Named without "g_malloc": a suppression matches any part of a frame's name.
[[gnu::noinline]] void zd_planted_glib_allocation(std::size_t bytes)
{
    last_allocation = static_cast<char *>(g_malloc(bytes));
    last_allocation[0] = 1;
    last_allocation = nullptr;
}

void plant_if(const Probe& probe, const std::string& handler)
{
    if (probe.mode != "all" && probe.mode != handler)
        return;
    for (const auto& planted : zd_test::probe_handlers)
    {
        if (planted.name != handler)
            continue;
        if (std::strcmp(planted.allocator, "g_malloc") == 0)
            zd_planted_glib_allocation(planted.bytes);
        else
            zd_planted_leak(planted.bytes);
    }
}

// An owner of a text whose destructor never runs: what a reader that missed
// libxml2's free would leave.
[[gnu::noinline]] void lose_xml_text()
{
    union Lost
    {
        Lost() {}
        ~Lost() {}
        zd_settings::XmlText text;
    } lost;
    static constexpr char xml[] = "<option type='int'/>";
    xmlDoc *doc = xmlReadMemory(xml, sizeof xml - 1, "probe.xml", nullptr, 0);
    const xmlAttr *type = xmlHasProp(xmlDocGetRootElement(doc),
        reinterpret_cast<const xmlChar *>("type"));
    new (&lost.text) zd_settings::XmlText(reinterpret_cast<const xmlNode *>(type));
    xmlFreeDoc(doc);
}

// What a reader that took an attribute with xmlGetProp and never freed it
// would leave.
[[gnu::noinline]] void zd_planted_xml_get_prop()
{
    static constexpr char xml[] = "<option type='int'/>";
    xmlDoc *doc = xmlReadMemory(xml, sizeof xml - 1, "probe.xml", nullptr, 0);
    xmlChar *type = xmlGetProp(xmlDocGetRootElement(doc), reinterpret_cast<const xmlChar *>("type"));
    last_allocation = reinterpret_cast<char *>(type);
    last_allocation = nullptr;
    xmlFreeDoc(doc);
}

class Holder : public Glib::Object
{
  public:
    static Glib::RefPtr<Holder> create() { return Glib::make_refptr_for_instance(new Holder); }

    Glib::RefPtr<Holder> other;
};

// Two objects that keep each other alive, so neither is ever freed.
[[gnu::noinline]] void zd_planted_refptr_cycle()
{
    auto first = Holder::create();
    auto second = Holder::create();
    first->other = second;
    second->other = first;
}

bool known_mode(const std::string& mode)
{
    if (mode == "all" || mode == "none" || mode == "xml-text" || mode == "xml-get-prop" ||
        mode == "refptr-cycle")
        return true;
    for (const auto& handler : zd_test::probe_handlers)
        if (handler.name == mode)
            return true;
    return false;
}

// Then the last steps: a click, taken by both kinds of handler, a key press
// and a drawing.
void query_with_giomm(Probe& probe)
{
    auto file = Gio::File::create_for_path("/");
    file->query_info_async(
        [&probe, file](Glib::RefPtr<Gio::AsyncResult>& result) {
            plant_if(probe, "async-ready");
            file->query_info_finish(result);
            probe.button->activate();
        },
        G_FILE_ATTRIBUTE_STANDARD_TYPE);
}

void on_gio_query_done(GObject *file, GAsyncResult *result, gpointer data)
{
    auto& probe = *static_cast<Probe *>(data);
    plant_if(probe, "gio-async-ready");
    if (GFileInfo *info = g_file_query_info_finish(G_FILE(file), result, nullptr))
        g_object_unref(info);
    // The reference query_with_gio() made.
    g_object_unref(file);
    query_with_giomm(probe);
}

void query_with_gio(Probe& probe)
{
    g_file_query_info_async(g_file_new_for_path("/"), G_FILE_ATTRIBUTE_STANDARD_TYPE,
        G_FILE_QUERY_INFO_NONE, G_PRIORITY_DEFAULT, nullptr, on_gio_query_done, &probe);
}

gboolean on_idle(gpointer data)
{
    auto& probe = *static_cast<Probe *>(data);
    plant_if(probe, "idle");
    plant_if(probe, "g-malloc");
    Glib::signal_idle().connect([&probe] {
        plant_if(probe, "signal-idle");
        query_with_gio(probe);
        return false;
    });
    return G_SOURCE_REMOVE;
}

gboolean on_tick(GtkWidget *, GdkFrameClock *, gpointer data)
{
    plant_if(*static_cast<Probe *>(data), "tick");
    g_idle_add(on_idle, data);
    return G_SOURCE_REMOVE;
}

void on_map(GtkWidget *window, gpointer data)
{
    gtk_widget_add_tick_callback(window, on_tick, data, nullptr);
}

void on_clicked(GtkButton *, gpointer data)
{
    plant_if(*static_cast<Probe *>(data), "clicked");
}

}  // namespace

int main(int argc, char **argv)
{
    Probe probe;
    probe.mode = argc == 2 ? argv[1] : "";
    if (!known_mode(probe.mode))
        return 2;
    if (probe.mode == "xml-text")
        lose_xml_text();
    if (probe.mode == "xml-get-prop")
        zd_planted_xml_get_prop();

    gtk_init();
    Gtk::init_gtkmm_internals();
    if (probe.mode == "refptr-cycle")
        zd_planted_refptr_cycle();
    probe.loop = Glib::MainLoop::create();
    {
        Gtk::Window window;
        Gtk::Box box(Gtk::Orientation::VERTICAL);
        Gtk::Button button("Probe");
        Gtk::DrawingArea area;
        probe.button = &button;
        probe.area = &area;
        area.set_content_width(16);
        area.set_content_height(16);
        box.append(button);
        box.append(area);
        window.set_child(box);
        g_signal_connect(button.gobj(), "clicked", G_CALLBACK(on_clicked), &probe);
        button.signal_clicked().connect([&probe] {
            plant_if(probe, "signal-clicked");
            gboolean handled = FALSE;
            g_signal_emit_by_name(probe.keys->gobj(), "key-pressed", GDK_KEY_a, 38u,
                static_cast<GdkModifierType>(0), &handled);
        });
        probe.keys = Gtk::EventControllerKey::create();
        probe.keys->signal_key_pressed().connect(
            [&probe](guint, guint, Gdk::ModifierType) {
                plant_if(probe, "key-pressed");
                probe.key_pressed = true;
                probe.area->queue_draw();
                return true;
            },
            false);
        window.add_controller(probe.keys);
        // The first frames come before the key press.
        area.set_draw_func([&probe](const Cairo::RefPtr<Cairo::Context>&, int, int) {
            if (!probe.key_pressed || probe.status == 0)
                return;
            plant_if(probe, "draw");
            probe.status = 0;
            probe.loop->quit();
        });
        g_signal_connect(window.gobj(), "map", G_CALLBACK(on_map), &probe);
        auto give_up = Glib::signal_timeout().connect(
            [&probe] {
                probe.loop->quit();
                return false;
            },
            static_cast<unsigned>(zd_test::event_deadline.count()));
        window.present();
        probe.loop->run();
        give_up.disconnect();
    }
    probe.keys.reset();
    probe.loop.reset();
    return probe.status;
}
