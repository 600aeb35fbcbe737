#pragma once

// What zd-settings does without a window or a desktop: list the installed
// themes, switch to a theme, apply the saved screen saver and lock settings,
// say whom it runs as.
// Each returns the process exit status; results go to standard output,
// failures to standard error.

#include <optional>
#include <string>

namespace zd_settings
{
int list_themes_action();
// `id` is empty when nothing followed the option.
int apply_theme_action(const std::optional<std::string>& id);
int apply_lock_action();
// The account it would run as with this environment, on a line of its own
// (as root in another user's folders, that user); the refusal, on standard
// error, where it would not run. Nothing else is done.
int which_user_action();
} // namespace zd_settings
