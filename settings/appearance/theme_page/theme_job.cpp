#include "settings/appearance/theme_page/theme_job.hpp"

#include <gio/gio.h>

#include <system_error>
#include <thread>

namespace zd_settings
{

namespace
{

// Holds the running application, if any, so that closing its last window
// does not end the program in the middle of a job.
class ApplicationHold
{
  public:
    ApplicationHold() : app_(g_application_get_default())
    {
        if (app_)
        {
            g_object_ref(app_);
            g_application_hold(app_);
        }
    }
    ~ApplicationHold()
    {
        if (app_)
        {
            g_application_release(app_);
            g_object_unref(app_);
        }
    }
    ApplicationHold(const ApplicationHold&) = delete;
    ApplicationHold& operator=(const ApplicationHold&) = delete;

  private:
    GApplication *app_;
};

struct PendingJob
{
    std::weak_ptr<bool> alive;
    std::function<void(const ThemeJobResult&)> done;
    ThemeJobResult result;
    ApplicationHold hold;
};

gboolean deliver(gpointer data)
{
    const std::unique_ptr<PendingJob> job(static_cast<PendingJob *>(data));
    if (!job->alive.expired())
        job->done(job->result);
    return G_SOURCE_REMOVE;
}

} // namespace

void run_theme_job(std::function<ThemeJobResult()> work,
    std::function<void(const ThemeJobResult&)> done, std::weak_ptr<bool> alive)
{
    auto job = std::make_unique<PendingJob>();
    job->alive = std::move(alive);
    job->done = std::move(done);
    PendingJob *pending = job.get();
    const auto shared_work = std::make_shared<std::function<ThemeJobResult()>>(std::move(work));
    try
    {
        std::thread([shared_work, pending]
        {
            pending->result = (*shared_work)();
            // g_idle_add is the one GLib call here, and it is thread-safe.
            g_idle_add(deliver, pending);
        }).detach();
        job.release();
    }
    catch (const std::system_error&)
    {
        job->result = (*shared_work)();
        g_idle_add(deliver, job.release());
    }
}

} // namespace zd_settings
