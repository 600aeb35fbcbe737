/*
 * Runs display commands as GLib subprocesses without blocking. run_command_async heap-allocates a
 * job that holds the callback and the process, then hands it to g_subprocess_communicate_async.
 * on_command_finished takes the job back, gathers standard output, standard error and the exit
 * status into a DisplayCommandResult, and calls the callback. Restores take another path:
 * keep_restore_process stores one handle in a static list and gives a copy to
 * g_subprocess_wait_async, and on_restore_exited erases the list entry when the process ends. The
 * remaining functions build command words and tidy messages.
 */
#include "settings/display/display_command_runner.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

namespace zd_shell
{
namespace
{
// One running command, owned by its pending completion.
struct DisplayCommandJob
{
    DisplayCommandCallback callback;
    SubprocessHandle process;
};

std::vector<SubprocessHandle>& restore_processes()
{
    // A function-local static, built on first use. It holds one entry per restore still running,
    // which is the count pending_restore_count reports.
    static std::vector<SubprocessHandle> processes;
    return processes;
}

std::string take_bytes(GBytes *bytes)
{
    gsize size = 0;
    const auto *data = static_cast<const char *>(g_bytes_get_data(bytes, &size));
    // A null data pointer gives an empty string; the caller's reference to the bytes is consumed
    // either way.
    std::string text = data ? std::string(data, size) : std::string();
    g_bytes_unref(bytes);
    return text;
}

// A signal death has no exit code; report it as a shell does, never as 0.
int exit_status_of(GSubprocess *process)
{
    if (g_subprocess_get_if_exited(process))
        return g_subprocess_get_exit_status(process);
    if (g_subprocess_get_if_signaled(process))
        return 128 + g_subprocess_get_term_sig(process);
    return -1;
}

void on_command_finished(GObject *source, GAsyncResult *result, gpointer data)
{
    // Takes back ownership of the job released in run_command_async, so the job and its process
    // handle are freed when this returns.
    std::unique_ptr<DisplayCommandJob> job(static_cast<DisplayCommandJob *>(data));
    auto *process = G_SUBPROCESS(source);
    DisplayCommandResult outcome;

    GBytes *out = nullptr;
    GBytes *err = nullptr;
    GError *failure = nullptr;
    if (g_subprocess_communicate_finish(process, result, &out, &err, &failure))
        outcome.exit_status = exit_status_of(process);
    else
    {
        if (failure)
            outcome.err = failure->message && *failure->message ? failure->message
                                                                : "command failed";
        g_clear_error(&failure);
        if (outcome.err.empty())
            outcome.err = "command did not exit normally";
    }
    if (out)
        outcome.out = take_bytes(out);
    if (err)
    {
        const std::string text = take_bytes(err);
        // Standard error text follows any failure message on its own line.
        if (!text.empty())
            outcome.err = outcome.err.empty() ? text : outcome.err + "\n" + text;
    }
    if (job->callback)
    {
        auto callback = job->callback;
        callback(outcome);
    }
}

void on_restore_exited(GObject *source, GAsyncResult *result, gpointer data)
{
    // Owns the extra handle made by keep_restore_process; this handle and the erased list entry
    // are both dropped here.
    std::unique_ptr<SubprocessHandle> handle(static_cast<SubprocessHandle *>(data));
    auto *process = G_SUBPROCESS(source);
    GError *failure = nullptr;
    // A wait failure is cleared and otherwise ignored: the entry is removed either way.
    if (!g_subprocess_wait_finish(process, result, &failure))
        g_clear_error(&failure);
    auto& processes = restore_processes();
    processes.erase(std::remove_if(processes.begin(), processes.end(),
                        [&](const SubprocessHandle& entry) { return entry.get() == process; }),
        processes.end());
}
} // namespace

void run_command_async(const std::vector<std::string>& argv, DisplayCommandCallback callback)
{
    if (argv.empty())
    {
        // An empty command is reported before returning, with exit status -1 and no process
        // started.
        if (callback)
            callback({-1, "", "empty command"});
        return;
    }
    auto job = std::make_unique<DisplayCommandJob>();
    job->callback = std::move(callback);
    std::string error;
    job->process = SubprocessHandle::spawn(argv,
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE),
        error);
    if (!job->process)
    {
        if (job->callback)
            job->callback({-1, "", error});
        return;
    }
    GSubprocess *process = job->process.get();
    // The job's ownership passes to the async call through release(), and on_command_finished
    // reclaims it.
    g_subprocess_communicate_async(process, nullptr, nullptr, on_command_finished, job.release());
}

std::string find_in_path(const std::string& name)
{
    const char *path = std::getenv("PATH");
    if (name.empty() || !path || !*path)
        return {};
    const std::string dirs(path);
    std::size_t start = 0;
    // The <= lets a trailing ':' produce a final empty field. Empty fields are skipped, not read
    // as the current folder: PATH "/usr/bin:/bin" with "ls" tries /usr/bin/ls, then /bin/ls.
    while (start <= dirs.size())
    {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        if (end > start)
        {
            const std::string candidate = dirs.substr(start, end - start) + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

std::vector<std::string> with_time_limit(std::vector<std::string> argv, int seconds)
{
    if (argv.empty())
        return argv;
    const std::string timeout = find_in_path("timeout");
    if (timeout.empty())
        return argv;
    // For example, {"wlr-randr", "--output", "A"} at limit 5 becomes {full path of timeout, "5",
    // "wlr-randr", "--output", "A"}.
    argv.insert(argv.begin(), {timeout, std::to_string(seconds)});
    return argv;
}

std::vector<std::string> with_timeout(std::vector<std::string> argv)
{
    return with_time_limit(std::move(argv), apply_time_limit);
}

std::string trim_line(std::string text)
{
    // For example, "  failed\r\n" becomes "failed"; trailing tabs are kept.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    const auto first = text.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first);
}

void keep_restore_process(SubprocessHandle process)
{
    if (!process)
        return;
    // The raw pointer is taken before process is moved into the list.
    GSubprocess *raw = process.get();
    auto *wait_ref = new SubprocessHandle(process);
    restore_processes().push_back(std::move(process));
    g_subprocess_wait_async(raw, nullptr, on_restore_exited, wait_ref);
}

std::size_t pending_restore_count()
{
    return restore_processes().size();
}
} // namespace zd_shell
