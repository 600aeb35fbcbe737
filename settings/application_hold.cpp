/*
 * Holds the default GApplication for the object's lifetime by taking a reference and a hold, and
 * releases both in reverse order; no_window_left() checks the same default application for open
 * windows.
 */
#include "settings/application_hold.hpp"

#include <gtk/gtk.h>

namespace zd_settings
{

ApplicationHold::ApplicationHold() : app_(g_application_get_default())
{
    if (app_)
    {
        // The extra reference keeps the application object alive until the destructor has released
        // the hold.
        g_object_ref(app_);
        g_application_hold(app_);
    }
}

ApplicationHold::~ApplicationHold()
{
    if (app_)
    {
        g_application_release(app_);
        g_object_unref(app_);
    }
}

bool no_window_left()
{
    GApplication *app = g_application_get_default();
    return app && GTK_IS_APPLICATION(app) &&
        gtk_application_get_windows(GTK_APPLICATION(app)) == nullptr;
}

} // namespace zd_settings
