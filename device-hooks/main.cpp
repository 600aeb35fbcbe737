/*
 * Runs the device-hook daemon. It parses the command line and answers help, usage errors and
 * listing at once. Otherwise it subscribes to every device class on devd and runs the matching
 * hooks for each batched change. In replay mode one given line is fed in as if from devd, and the
 * loop quits after the first batch that ran hooks or after 3 seconds.
 */
#include "device-hooks/command_line.hpp"
#include "device-hooks/devd_watcher.hpp"
#include "device-hooks/hook_runner.hpp"

#include <glibmm/init.h>
#include <glibmm/main.h>

#include <csignal>
#include <iostream>

namespace {

constexpr const char* devd_socket_path = "/var/run/devd.seqpacket.pipe";
constexpr unsigned replay_limit_seconds = 3;
constexpr int exit_usage = 64;
constexpr int exit_failure = 1;

void run_hooks(const zd_shell::DeviceChange& change, const zd_shell::CommandLine& cmd,
               const Glib::RefPtr<Glib::MainLoop>& loop)
{
    // Neither the initial delivery nor a rescan says which device changed.
    if (change.initial || change.events.empty()) {
        return;
    }
    // Hooks are listed again on each change, so files added or removed while the daemon runs are
    // picked up.
    const auto hooks = zd_shell::list_hooks(cmd.hooks_dirs);
    for (const zd_shell::HookRun& run : zd_shell::plan_hook_runs(change, hooks)) {
        zd_shell::execute_hook_run(run, cmd.dry_run);
    }
    if (cmd.replay) {
        loop->quit();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Glib::init();
    // A log reader that goes away must not take the daemon with it.
    std::signal(SIGPIPE, SIG_IGN);

    zd_shell::CommandLine cmd =
        zd_shell::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    if (cmd.help) {
        std::cout << std::string(zd_shell::usage_text) + "\n" << std::flush;
        return 0;
    }
    if (cmd.usage_error) {
        std::cerr << "ombrix-device-hooks: " + cmd.usage_problem + "\n" +
                         std::string(zd_shell::usage_text) + "\n";
        return exit_usage;
    }
    for (std::string& dir : cmd.hooks_dirs) {
        std::string error;
        // Each directory is passed as both input and output. The first one rejected ends the
        // program with status 1.
        if (!zd_shell::absolute_hooks_dir(dir, dir, error)) {
            std::cerr << "ombrix-device-hooks: " + dir + ": " + error + "\n";
            return exit_failure;
        }
    }
    if (cmd.list) {
        for (const std::string& hook : zd_shell::list_hooks(cmd.hooks_dirs)) {
            std::cout << hook << '\n' << std::flush;
        }
        return 0;
    }

    auto loop = Glib::MainLoop::create();
    {
        zd_shell::DevdWatcher watcher(devd_socket_path);
        watcher.add(zd_shell::device_class_all,
                    [&cmd, &loop](const zd_shell::DeviceChange& change) {
                        run_hooks(change, cmd, loop);
                    });
        if (cmd.replay) {
            watcher.handle_line(cmd.replay_line);
            // The replayed line is delivered only after the 400 ms debounce. This limit also ends
            // replays whose line matched no class.
            Glib::signal_timeout().connect_seconds_once([&loop] { loop->quit(); },
                                                        replay_limit_seconds,
                                                        Glib::PRIORITY_DEFAULT);
        }
        // One write, so a log reader never sees half a line.
        const std::string state =
            watcher.connected() ? "listening on devd" : "devd unavailable, polling";
        std::cerr << "ombrix-device-hooks: " + state + "\n" << std::flush;
        loop->run();
    }
    return 0;
}
