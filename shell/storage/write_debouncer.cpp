/*
 * Each schedule call re-arms a single GLib timeout, so only the last action given for a key runs
 * once the delay passes quietly. The timer, flush and cancel all clear the key and action first;
 * flush and the timer then run the action they took.
 */
#include "shell/storage/write_debouncer.hpp"

#include <glib.h>

#include <utility>

namespace
{

gboolean debouncer_timeout(gpointer data)
{
    static_cast<WriteDebouncer*>(data)->on_timeout();
    return G_SOURCE_REMOVE;
}

} // namespace

WriteDebouncer::WriteDebouncer(int delay) : delay_ms(delay)
{}

WriteDebouncer::~WriteDebouncer()
{
    flush();
}

void WriteDebouncer::schedule(const std::string& new_key, std::function<void()> new_action)
{
    // A pending action for another key would otherwise be replaced unrun, so it runs now.
    if (action && key != new_key)
        flush();

    key = new_key;
    action = std::move(new_action);
    if (source_id != 0)
    {
        g_source_remove(source_id);
        source_id = 0;
    }

    source_id = g_timeout_add(static_cast<guint>(delay_ms), debouncer_timeout, this);
}

void WriteDebouncer::flush()
{
    if (source_id != 0)
    {
        g_source_remove(source_id);
        source_id = 0;
    }

    if (!action)
        return;

    // Clearing state before the call lets the action schedule a new write without it being wiped.
    auto pending = std::move(action);
    action = nullptr;
    key.clear();
    pending();
}

void WriteDebouncer::cancel(const std::string& cancel_key)
{
    if (!action || key != cancel_key)
        return;

    if (source_id != 0)
    {
        g_source_remove(source_id);
        source_id = 0;
    }

    action = nullptr;
    key.clear();
}

void WriteDebouncer::on_timeout()
{
    // GLib drops this source on return, so it must not be removed again.
    source_id = 0;
    auto pending = std::move(action);
    action = nullptr;
    key.clear();
    if (pending)
        pending();
}
