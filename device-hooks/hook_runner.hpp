#pragma once

#include "device-hooks/devd_event.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace zd_shell {

// One planned execution of a hook file.
struct HookRun {
    std::string path;
    // DEVICE_CLASS, DEVICE_ACTION, DEVICE_NAME and DEVD_EVENT, in this order,
    // each as "NAME=value".
    std::vector<std::string> env;
};

constexpr std::size_t max_hook_runs = 64;

// The system directory, then the user's, from the password entry of the
// effective user (HOME is not consulted).
std::vector<std::string> default_hook_dirs();

// Executable hook files of `dirs` (the defaults when empty), directory by
// directory, each sorted by name. Anything that is not safe to run (foreign
// owner, group- or world-writable, symbolic link, hidden or backup name) is
// skipped silently; a directory named as "link/" or "link/." is a link too.
std::vector<std::string> list_hooks(const std::vector<std::string>& dirs);

// Runs in order event, class, hook; cut after max_hook_runs.
std::vector<HookRun> plan_hook_runs(const DeviceChange& change,
                                    const std::vector<std::string>& hooks);

// Replaces every byte outside [A-Za-z0-9 +,-./:=_] with '_' and cuts the text
// to `limit` bytes.
std::string sanitize_env_value(const std::string& text, std::size_t limit);

// Prints the run's line ("run ..." or "would run ...") and, unless dry-run,
// starts the hook without waiting for it. A failed start is reported on
// standard error.
void execute_hook_run(const HookRun& run, bool dry_run);

}  // namespace zd_shell
