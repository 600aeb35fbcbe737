// apply_theme_pack lives in the appearance library beside the theme
// discovery it needs; the rest of panel_theme_apply.hpp is in the base
// library.

#include "settings/appearance/css_theme_entry.hpp"
#include "settings/appearance/panel_theme_apply.hpp"
#include "shell/runtime/theme_validators.hpp"
#include "shell/storage/apply_gate.hpp"
#include "shell/storage/shell_settings.hpp"

namespace zd_settings
{

bool apply_theme_pack(const std::string& theme_id, const std::string& ini_path,
    const std::string& data_dir, const std::string& user_dir, std::string *error)
{
    constexpr const char *scope = "apply_theme_pack";
    // Stores the text only when the caller passed a pointer, and returns false, so each refusal is
    // a single return.
    auto fail = [&] (const std::string& text)
    {
        if (error)
            *error = text;
        return false;
    };

    gate_log(scope, "begin id=" + theme_id + " ini=" + ini_path + " res=" + data_dir + " user=" +
        user_dir);
    const zd_shell::CssThemeMap themes = zd_shell::discover_themes(data_dir, user_dir);
    std::string css_path;
    // "" and "default" skip the lookup, so css_path stays empty and the stored value clears the
    // custom theme.
    if (!zd_shell::is_default_theme_id(theme_id))
    {
        const auto theme = themes.find(theme_id);
        if (theme == themes.end())
        {
            gate_log(scope, "REFUSE unknown theme id");
            return fail("unknown theme: " + theme_id);
        }
        css_path = theme->second.css_path;
        gate_log(scope, "resolved path=" + css_path + " name=" + theme->second.name);
    }

    // An empty id reaches the gate as "default", so the gate sees a single name for the default
    // theme.
    const GateResult gate = zd_shell::validate_theme_apply(theme_id.empty() ? "default" :
        theme_id, css_path);
    if (!gate.ok)
    {
        gate_log_decision(scope, gate);
        return fail(gate_summary(gate));
    }

    if (ini_path.empty())
        return fail("ini path empty");
    std::string write_error;
    // The INI is written first. If config.json then fails, the INI already holds the new path, and
    // the message says so.
    if (!write_panel_css_path(ini_path, css_path, &write_error))
    {
        gate_log(scope, "REFUSE: ini write failed: " + write_error);
        // When the writer gave no reason, a message naming the file is used instead.
        return fail(write_error.empty() ? "failed to write " + ini_path : write_error);
    }
    gate_log(scope, "ini written css_path=" + css_path);

    std::string json_error;
    if (!save_shell_settings("panel", {{"css_path", css_path}}, &json_error))
    {
        gate_log(scope, "REFUSE: json write failed: " + json_error);
        return fail("saved ini but not config.json: " + json_error);
    }
    gate_log(scope, "json written; apply complete");
    return true;
}

} // namespace zd_settings
