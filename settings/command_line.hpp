#pragma once

// The command line of zd-settings and its start-up before the window: our
// own parser (GTK never sees the options), help, the window-less actions and
// the desktop preflight.

#include "settings/run_as_home_user.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zd_settings
{
enum class CommandAction : int
{
    open_window = 0,
    help,
    list_themes,
    apply_theme,
    apply_lock,
};

struct CommandLine
{
    CommandAction action = CommandAction::open_window;
    // The last page option's value; "" for none.
    std::string requested_page;
    // The last -c / -s value, for ZANDRE_CONFIG_FILE / ZD_SHELL_CONFIG_FILE.
    std::optional<std::string> config_file;
    std::optional<std::string> shell_config_file;
    // The argument after --apply-theme, when there is one.
    std::optional<std::string> theme_id;
    // --which-user: only say whom it runs as, with the options that follow.
    bool which_user = false;
};

// `args` are the arguments after the program name. Help and the window-less
// actions end the parse (--which-user does not: it comes first, and the
// paths of the options after it count); unknown arguments are ignored.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The help text before translation.
const char *help_text();

// The whole start-up: options, the identity of root in another user's
// folders (run_as_home_user.hpp) or only whom it runs as, translation, help or a window-less action,
// the session bus and desktop checks; then run_app(requested page) when the
// desktop can be reached; `identity` makes that change. Returns the process
// exit status.
int settings_main(int argc, char **argv,
    const std::function<int(const std::string& requested_page)>& run_app,
    const IdentityCalls& identity = system_identity_calls());
} // namespace zd_settings
