// The toolkit's file chooser dialog in GUI tests: finding the one a program
// opened, choosing a file in it as a user would, and leaving what the
// toolkit itself loses through it out of the sanitizer build's leak check.
#pragma once

#include "tests/support/event_deadline.hpp"
#include "tests/support/leak_report.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <cstring>
#include <string>

#ifdef ZD_TEST_LEAK_CHECKED
extern "C" int __sanitizer_get_ownership(const volatile void *p);
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void *p);
#endif

namespace zd_test {

// The file chooser dialog on screen, or null.
inline GtkWidget *shown_file_chooser_dialog()
{
    GListModel *toplevels = gtk_window_get_toplevels();
    GtkWidget *found = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(toplevels) && !found; ++i) {
        auto *window = static_cast<GtkWidget *>(g_list_model_get_item(toplevels, i));
        if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_visible(window))
            found = window;
        g_object_unref(window);
    }
    return found;
}

// Selects the file at `path` in `dialog` and answers as its Open button
// does; false when the dialog never selected it.
inline bool choose_in_file_chooser(GtkWidget *dialog, const std::string& path)
{
    GFile *file = g_file_new_for_path(path.c_str());
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    auto *chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_file(chooser, file, nullptr);
    // The dialog selects the file once it has read the folder.
    bool selected = false;
    const auto deadline = std::chrono::steady_clock::now() + event_deadline;
    while (!selected && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
        GFile *chosen = gtk_file_chooser_get_file(chooser);
        selected = chosen && g_file_equal(chosen, file);
        if (chosen)
            g_object_unref(chosen);
        if (!selected)
            g_usleep(1000);
    }
    if (selected)
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(file);
    return selected;
}

#ifdef ZD_TEST_LEAK_CHECKED
namespace file_chooser_leaks {

// The information of a folder that the path bar reads: its display name and
// nothing else.
inline bool is_path_bar_folder_info(const leak_report::LeakedObject& object)
{
    static void *const info_class = g_type_class_ref(G_TYPE_FILE_INFO);
    if (object.size < sizeof(void *) || *static_cast<void **>(object.address) != info_class)
        return false;
    char **names = g_file_info_list_attributes(G_FILE_INFO(object.address), nullptr);
    const bool display_name_alone = names && names[0] &&
        std::strcmp(names[0], G_FILE_ATTRIBUTE_STANDARD_DISPLAY_NAME) == 0 && !names[1];
    g_strfreev(names);
    return display_name_alone;
}

// A one-element list the chooser dropped, whose element it had freed
// already (seen after a file was chosen). Our code makes no GList.
inline bool is_dropped_list_node(const leak_report::LeakedObject& object)
{
    if (object.size != sizeof(GList))
        return false;
    const auto *node = static_cast<const GList *>(object.address);
    return node->data && !node->next && !node->prev && !__sanitizer_get_ownership(node->data);
}

// The error that reaching the session bus gives in this environment, the
// same the toolkit's cloud provider list was given.
inline bool is_session_bus_error(const leak_report::LeakedObject& object)
{
    if (object.size != sizeof(GError))
        return false;
    const auto *error = static_cast<const GError *>(object.address);
    if (error->domain != G_IO_ERROR || !__sanitizer_get_ownership(error->message))
        return false;
    const std::size_t room = __sanitizer_get_allocated_size(error->message);
    if (strnlen(error->message, room) == room)
        return false;
    GError *expected = nullptr;
    if (GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &expected)) {
        g_object_unref(bus);
        return false;
    }
    const bool same = expected->code == error->code &&
        std::strcmp(expected->message, error->message) == 0;
    g_error_free(expected);
    return same;
}

} // namespace file_chooser_leaks
#endif

// GTK 4.8's file chooser loses things of its own: the information of
// folders that its path bar reads (of the root folder always, of every folder
// of a path it was given), now and then a one-element list, and, through the
// cloud provider list, the error of a session bus it could not reach. Our
// code reads no file information and makes no GList. Their stacks end at
// g_malloc, cut short by the frame-pointer unwinder; a suppression naming it
// would hide every g_malloc of ours. So, once a test is done with the
// dialog, exactly those among what is lost now are left out of the leak
// check (with what they hold); everything else lost is still reported at
// exit. Needs LeakSanitizer's report_objects option. Main thread only; the
// number of objects left out.
inline int ignore_file_chooser_leaks()
{
#ifdef ZD_TEST_LEAK_CHECKED
    int ignored = 0;
    for (const auto& object : leak_report::objects(leak_report::run().report)) {
        if (file_chooser_leaks::is_path_bar_folder_info(object) ||
            file_chooser_leaks::is_dropped_list_node(object) ||
            file_chooser_leaks::is_session_bus_error(object)) {
            __lsan_ignore_object(object.address);
            ++ignored;
        }
    }
    return ignored;
#else
    return 0;
#endif
}

} // namespace zd_test
