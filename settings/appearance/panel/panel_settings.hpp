#pragma once

// The rules behind the Panel page's load and save that need no widget: the
// exception barrier of a save, the value readers of the [panel] section, the
// widget list texts and the theme folders.

#include "shell/storage/settings_document.hpp"

#include <functional>
#include <string>
#include <vector>

namespace zd_settings
{
// The panel's section of zd-shell.ini.
inline constexpr const char *panel_section = "panel";
// How the panel pages name themselves in the log.
inline constexpr const char *panel_log_scope = "panel-page";

// Runs `save` with `error` and returns its result; an exception becomes false
// with its message in `error`. `saving` is cleared afterwards unless it was
// already set on entry: a nested save leaves the running save's flag alone.
bool run_guarded_save(bool& saving, const std::function<bool(std::string *)>& save,
    std::string *error);

// True only for exactly "1", "on", "yes" or "true".
bool parse_bool_value(const std::string& text);
// The value of a text that is, as a whole, a decimal integer (optional
// leading minus, digits, within int); else `fallback`.
int parse_whole_int(const std::string& text, int fallback);

// "We couldn't set the panel position to <label>.", translated.
std::string position_error_message(const std::string& position);

// The "panel" value of `key` in `doc`, checked against the live shell option
// once the shell configuration is loaded; else `fallback`.
std::string get_panel_option(const SettingsDocument& doc, const std::string& key,
    const std::string& fallback);

// The ids of a stored widget list: sanitised, split at blanks, tabs and
// commas, without empty pieces and "none". Order and duplicates stay.
std::vector<std::string> split_widget_list(const std::string& widgets);
// The ids joined by single spaces; "none" when there are none.
std::string join_widget_ids(const std::vector<std::string>& ids);

// The installed panel themes: the system folder (installed_share_dir's) when
// it exists, else the one under HOME/.local/share when that
// exists, else the system folder.
std::string system_themes_dir();
// HOME/.config/zd-shell/themes; "" without HOME.
std::string user_themes_dir();
} // namespace zd_settings
