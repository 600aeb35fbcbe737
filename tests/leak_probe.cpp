// A real window and button on the display whose handlers may lose an
// allocation; the leak check runs it to show the sanitizer build still sees
// leaks made under the toolkit's main loop, however our code is called.
//
//   leak-probe MODE
//
// One run goes through every kind of handler in turn: a plain C tick
// callback of the widget, a plain C idle callback, a glibmm idle slot, a
// plain C async-ready callback of GIO, a giomm async-ready slot, then a click
// on the button that a plain C handler and a gtkmm slot both take. MODE names
// the handler that loses its bytes (see leak_probe_handlers.hpp); "all" plants
// in every one, "none" in none. "xml-text" loses, before the window, the text
// of an XML attribute read the way the metadata readers read it. Exits 0
// after the click, 2 on a bad argument, 3 when the run never gets that far.

#include "settings/xml_text.hpp"
#include "tests/leak_probe_handlers.hpp"
#include "tests/support/event_deadline.hpp"

#include <giomm.h>
#include <gtk/gtk.h>
#include <gtkmm.h>
#include <gtkmm/init.h>
#include <libxml/parser.h>

#include <cstddef>
#include <new>
#include <string>

namespace
{

struct Probe
{
    std::string mode;
    Gtk::Button *button = nullptr;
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

void plant_if(const Probe& probe, const std::string& handler)
{
    if (probe.mode != "all" && probe.mode != handler)
        return;
    for (const auto& planted : zd_test::probe_handlers)
        if (planted.name == handler)
            zd_planted_leak(planted.bytes);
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

bool known_mode(const std::string& mode)
{
    if (mode == "all" || mode == "none" || mode == "xml-text")
        return true;
    for (const auto& handler : zd_test::probe_handlers)
        if (handler.name == mode)
            return true;
    return false;
}

// Then the last step: a click, taken by both kinds of handler.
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

    gtk_init();
    Gtk::init_gtkmm_internals();
    probe.loop = Glib::MainLoop::create();
    {
        Gtk::Window window;
        Gtk::Button button("Probe");
        probe.button = &button;
        window.set_child(button);
        g_signal_connect(button.gobj(), "clicked", G_CALLBACK(on_clicked), &probe);
        button.signal_clicked().connect([&probe] {
            plant_if(probe, "signal-clicked");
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
    probe.loop.reset();
    return probe.status;
}
