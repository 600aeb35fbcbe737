/*
 * Runs the two theme gate checks. The CSS check passes an empty path as the default theme;
 * otherwise it screens the file with check_css_file and then trial-loads it. The apply check
 * screens the id and path first, then hands the path to the CSS check and reports that verdict as
 * its own.
 */
#include "shell/runtime/theme_validators.hpp"

#include "shell/runtime/css_loader.hpp"

namespace zd_shell {

GateResult validate_theme_css(const std::string& css_path)
{
    gate_log("theme-css", "validate path=\"" + css_path + "\"");
    GateResult result;
    // No file to check: an empty path means the built-in default theme.
    if (css_path.empty()) {
        result.ok = true;
        gate_log("theme-css", "empty path → default theme (ok)");
        return result;
    }
    const CssFileCheck check = check_css_file(css_path, false);
    if (!check.ok) {
        result.reasons.push_back(check.error);
        gate_log_decision("theme-css", result);
        return result;
    }
    // Trial load only: the provider is dropped, never added to a display.
    if (load_css_from_path(css_path)) {
        result.ok = true;
        gate_log("theme-css", "probe-load ok, size validated for " + css_path);
    } else {
        result.reasons.push_back("CSS failed GTK load probe: " + css_path);
    }
    gate_log_decision("theme-css", result);
    return result;
}

GateResult validate_theme_apply(const std::string& theme_id, const std::string& css_path)
{
    gate_log("theme-apply", "id=\"" + theme_id + "\" css=\"" + css_path + "\"");
    GateResult result;
    // Example: id "ocean" with an empty path is refused here, while id "default" with an empty
    // path goes on and passes as the default theme.
    if (theme_id != "default" && (theme_id.empty() || css_path.empty())) {
        result.reasons.push_back(theme_id.empty()
                                     ? std::string("theme id empty")
                                     : "non-default theme has empty css path: " + theme_id);
        gate_log_decision("theme-apply", result);
        return result;
    }
    const GateResult css = validate_theme_css(css_path);
    // Reasons, warnings and ok are copied from the CSS verdict, so the theme-apply log line
    // repeats the theme-css decision.
    result.reasons = css.reasons;
    result.warnings = css.warnings;
    result.ok = css.ok;
    gate_log_decision("theme-apply", result);
    return result;
}

}  // namespace zd_shell
