/*
 * Chooses the locker program and starts it through GLib. start_locker_process keeps the child, so
 * a GLib child watch can report on the main loop how it ended. start_locker_detached leaves
 * reaping to GLib and does not watch the child.
 */
#include "saver/locker_launcher.hpp"

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

namespace zd_saver
{
std::string locker_program(const std::string& installed_path)
{
    // Only an absolute path to an executable file is used as given; anything else falls back to a
    // PATH search through G_SPAWN_SEARCH_PATH.
    if (!installed_path.empty() && installed_path.front() == '/' &&
        ::access(installed_path.c_str(), X_OK) == 0)
        return installed_path;
    return "zd-locker";
}

bool start_locker_process(const std::string& program, std::function<void(bool success)> exited,
    std::string& error)
{
    // Copied because argv needs a non-const char pointer.
    std::string arg0 = program;
    gchar *argv[] = {arg0.data(), nullptr};
    GPid pid = 0;
    GError *spawn_error = nullptr;
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD);
    if (!g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, &pid, &spawn_error))
    {
        // The message is copied before g_clear_error frees the error.
        error = spawn_error ? spawn_error->message : "";
        g_clear_error(&spawn_error);
        return false;
    }

    using Callback = std::function<void(bool)>;
    // Kept on the heap so it lives as long as the watch does; the destroy-notify lambda deletes
    // it.
    auto *callback = new Callback(std::move(exited));
    g_child_watch_add_full(G_PRIORITY_DEFAULT, pid,
        [](GPid child, gint status, gpointer data) {
            // Needed because DO_NOT_REAP_CHILD leaves the pid to the caller. A locker killed by a
            // signal counts as a failure.
            g_spawn_close_pid(child);
            const bool success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            (*static_cast<Callback*>(data))(success);
        },
        callback, [](gpointer data) { delete static_cast<Callback*>(data); });
    return true;
}

bool start_locker_detached(const std::string& program, std::string& error)
{
    std::string arg0 = program;
    gchar *argv[] = {arg0.data(), nullptr};
    GError *spawn_error = nullptr;
    // Without DO_NOT_REAP_CHILD GLib starts it through a child of its own
    // that ends at once, so it outlives this process without a zombie.
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
            &spawn_error))
    {
        error = spawn_error ? spawn_error->message : "";
        g_clear_error(&spawn_error);
        return false;
    }
    return true;
}
} // namespace zd_saver
