/*
 * Runs a job's work on a detached thread and brings its waiting calls and its result back to the
 * GLib main loop as one-shot idles; each idle owns a heap note and frees it, and the weak alive
 * flag lets delivery be skipped once the page is gone.
 */
#include "settings/appearance/theme_page/theme_job.hpp"

#include "settings/application_hold.hpp"

#include <glib.h>

#include <system_error>
#include <thread>

namespace zd_settings
{

namespace
{

struct PendingJob
{
    std::weak_ptr<bool> alive;
    std::function<void(const ThemeJobResult&)> done;
    ThemeJobResult result;
    ApplicationHold hold;
};

gboolean deliver(gpointer data)
{
    // Frees the job, and with it the done callback and the hold, on the main thread, even when
    // alive has expired.
    const std::unique_ptr<PendingJob> job(static_cast<PendingJob *>(data));
    if (!job->alive.expired())
        job->done(job->result);
    return G_SOURCE_REMOVE;
}

// A job's word that it waits, on its way to the main thread.
struct WaitingNote
{
    std::weak_ptr<bool> alive;
    std::shared_ptr<std::function<void()>> waiting;
};

gboolean deliver_waiting(gpointer data)
{
    const std::unique_ptr<WaitingNote> note(static_cast<WaitingNote *>(data));
    if (!note->alive.expired() && *note->waiting)
        (*note->waiting)();
    return G_SOURCE_REMOVE;
}

} // namespace

void run_theme_job(std::function<ThemeJobResult(const ThemeJobWaiting&)> work,
    std::function<void()> waiting, std::function<void(const ThemeJobResult&)> done,
    std::weak_ptr<bool> alive)
{
    auto job = std::make_unique<PendingJob>();
    job->alive = alive;
    job->done = std::move(done);
    PendingJob *pending = job.get();
    // g_idle_add is the one GLib call of the worker, and it is thread-safe.
    const ThemeJobWaiting say_waiting = [alive = std::move(alive),
        waiting = std::make_shared<std::function<void()>>(std::move(waiting))]
    {
        // Each call queues its own note, so two waits give two main-thread calls.
        g_idle_add(deliver_waiting, new WaitingNote{alive, waiting});
    };
    const auto shared_work = std::make_shared<std::function<ThemeJobResult(
        const ThemeJobWaiting&)>>(std::move(work));
    try
    {
        std::thread([shared_work, pending, say_waiting]
        {
            pending->result = (*shared_work)(say_waiting);
            g_idle_add(deliver, pending);
        }).detach();
        // The worker owns the job only once the thread has started; if std::thread throws, job
        // still owns it and the work runs inline below.
        job.release();
    }
    catch (const std::system_error&)
    {
        job->result = (*shared_work)(say_waiting);
        g_idle_add(deliver, job.release());
    }
}

} // namespace zd_settings
