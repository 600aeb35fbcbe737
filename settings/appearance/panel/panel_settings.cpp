/*
 * Holds the widget-free helpers of the Panel page: a barrier that turns a throwing save into false
 * plus a message, strict readers for option text, the conversion between a stored widget list and
 * its ids, and the lookup of the theme folders. A widget list is always filtered by
 * sanitize_widgets before it is split.
 */
#include "settings/appearance/panel/panel_settings.hpp"

#include "settings/appearance/css_theme_entry.hpp"
#include "settings/appearance/panel/panel_widget_catalogue.hpp"
#include "settings/text_format.hpp"
#include "shell/storage/apply_gate.hpp"
#include "shell/storage/config_store.hpp"
#include "shell/storage/settings_paths.hpp"

#include <charconv>
#include <cstdlib>
#include <exception>
#include <filesystem>

namespace zd_settings
{
namespace
{

std::string home_dir()
{
    return settings_home_dir().value_or("");
}

bool is_directory(const std::string& path)
{
    // The error_code overload makes a missing or unreadable path give false instead of throwing.
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}
} // namespace

bool run_guarded_save(bool& saving, const std::function<bool(std::string *)>& save,
    std::string *error)
{
    // The save may set the flag itself. Keeping the entry value lets the line after the try
    // restore it whether save returned or threw.
    const bool was_saving = saving;
    bool ok = false;
    try
    {
        ok = save(error);
    } catch (const std::exception& e)
    {
        if (error)
            *error = e.what();
        gate_log(panel_log_scope, std::string("save threw: ") + e.what());
    } catch (...)
    {
        if (error)
            *error = "Could not save the panel settings.";
        gate_log(panel_log_scope, "save threw");
    }

    saving = was_saving;
    return ok;
}

bool parse_bool_value(const std::string& text)
{
    return text == "1" || text == "on" || text == "yes" || text == "true";
}

int parse_whole_int(const std::string& text, int fallback)
{
    const char *begin = text.data();
    const char *end = begin + text.size();
    // from_chars takes a leading minus but no plus and no blanks.
    int value = 0;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    // Examples: "28" gives 28; "28px" stops ptr before end; "99999999999" sets
    // result_out_of_range; both of those give fallback.
    if (text.empty() || ec != std::errc() || ptr != end)
        return fallback;
    return value;
}

std::string position_error_message(const std::string& position)
{
    return tr_compose("We couldn't set the panel position to %1.", position_label(position));
}

std::string get_panel_option(const SettingsDocument& doc, const std::string& key,
    const std::string& fallback)
{
    const ConfigStore& store = config_store();
    // Before the store has loaded the shell configuration, a null pointer leaves the document and
    // fallback alone to decide.
    return json_setting_or_default(doc, "panel", key, fallback,
        store.shell_loaded ? &store.shell : nullptr);
}

std::vector<std::string> split_widget_list(const std::string& widgets)
{
    const std::string clean = sanitize_widgets(widgets);
    std::vector<std::string> ids;
    std::size_t pos = 0;
    // sanitize_widgets never returns "", so there is at least one pass. pos = end + 1 steps past
    // the size after the last piece. Example: "clock tray" gives "clock", then "tray"; "none"
    // gives an empty vector.
    while (pos <= clean.size())
    {
        std::size_t end = clean.find_first_of(" \t,", pos);
        if (end == std::string::npos)
            end = clean.size();
        std::string piece = clean.substr(pos, end - pos);
        if (!piece.empty() && piece != "none")
            ids.push_back(std::move(piece));
        pos = end + 1;
    }

    return ids;
}

std::string join_widget_ids(const std::vector<std::string>& ids)
{
    std::string out;
    for (const auto& id : ids)
    {
        if (!out.empty())
            out += ' ';
        out += id;
    }

    return out.empty() ? "none" : out;
}

std::string system_themes_dir()
{
    const std::string system = zd_shell::installed_share_dir() + "/themes";
    if (is_directory(system))
        return system;
    const std::string home = home_dir();
    if (!home.empty() && is_directory(home + "/.local/share/zd-shell/themes"))
        return home + "/.local/share/zd-shell/themes";
    // When neither folder exists, the system path is still returned, so callers get a path that
    // may not exist.
    return system;
}

std::string user_themes_dir()
{
    const std::string home = home_dir();
    return home.empty() ? std::string() : home + "/.config/zd-shell/themes";
}
} // namespace zd_settings
