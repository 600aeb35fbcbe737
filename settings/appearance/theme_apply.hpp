#pragma once

// Applying a theme bundle across the shell, the compositor, GTK, the
// terminal and the desktop interface keys, with a one-step undo from the
// snapshot taken just before. Every call blocks on its file writes and the
// gsettings runs, so the Theme page makes them on a worker thread. Applies
// and undos, of this process and of our others, take turns whole; while the
// files change, the other saves of ours wait (the edit lock).

#include "settings/appearance/theme_bundle.hpp"
#include "settings/appearance/user_config_paths.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zd_shell {

// A gsettings that hangs (a stuck session bus) is killed after this.
inline constexpr std::chrono::milliseconds interface_command_time_limit{4000};

// The limit the apply uses: interface_command_time_limit, or a longer one in
// milliseconds from ZD_INTERFACE_COMMAND_LIMIT_MS (tests that hold a gsettings
// call until they let it go).
std::chrono::milliseconds interface_command_limit();

using InterfaceCommand = std::vector<std::string>;

// The id of the theme last applied or restored; "" when none.
std::string current_theme_id(const UserConfigPaths& paths);

// Snapshots what it will overwrite, then writes the plan, config.json, the
// terminal colours and (with `with_gsettings`) the interface keys. The files
// change as one transaction: a file that no save may write (user_file_refusal)
// stops it before anything is written, and when a write fails every file is
// put back as it was, and the interface keys are not touched. `error` (may be
// null) is set only when false is returned; it names the files that could not
// be put back, if any. Its waits for the theme lock and the edit lock last
// no longer than process_lock_wait() together; `waiting` (may be empty) is
// called, on this thread, when it first has to wait for one.
bool apply_theme_bundle(const ThemeBundle& bundle, const UserConfigPaths& paths,
    bool with_gsettings, std::string *error = nullptr,
    const std::function<void()>& waiting = {});

// Restores the snapshot of the last apply and removes it, as one transaction
// like the apply, and waits as the apply does.
bool revert_theme_bundle(const UserConfigPaths& paths, bool with_gsettings,
    std::string *error = nullptr, const std::function<void()>& waiting = {});

// Whether there is a snapshot to restore, also one that cannot be read.
bool theme_undo_available(const UserConfigPaths& paths);

// "gsettings set org.gnome.desktop.interface KEY VALUE" command lines.
std::vector<InterfaceCommand> desktop_interface_commands(const ThemeBundle& bundle);

// Runs each to completion (PATH search, output discarded, status ignored),
// each under `time_limit`; a command that cannot be started skips the rest.
void run_interface_commands(const std::vector<InterfaceCommand>& commands,
    std::chrono::milliseconds time_limit = interface_command_limit());

// The value the panel uses: config.json's, else `fallback`.
std::string configured_shell_value(const UserConfigPaths& paths, const std::string& section,
    const std::string& key, const std::string& fallback);

} // namespace zd_shell
