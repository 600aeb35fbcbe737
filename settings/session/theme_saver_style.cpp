/*
 * Picks the screensaver style for the current desktop theme. It reads the recorded theme id,
 * rescans the theme bundle folders on every call, and returns the bundle's screensaver only when
 * that name equals the id of a known saver style. A missing bundle, or an unknown style name,
 * falls back to the default style for the id.
 */
#include "settings/session/theme_saver_style.hpp"

#include "settings/appearance/theme_apply.hpp"
#include "settings/appearance/theme_catalogue.hpp"
#include "settings/appearance/user_config_paths.hpp"
#include "shell/saver-styles/saver_style.hpp"

namespace zd_settings {

std::string theme_saver_style()
{
    const std::string id = zd_shell::current_theme_id(zd_shell::user_config_paths());
    const zd_shell::ThemeCatalogue catalogue =
        zd_shell::discover_theme_bundles(zd_shell::theme_bundle_dirs(), zd_shell::theme_dirs());
    if (const zd_shell::ThemeBundle* theme = catalogue.find(id)) {
        for (const zd_shell::SaverStyle& style : zd_shell::saver_styles())
            if (style.id == theme->screensaver)
                return style.id;
    }
    return zd_shell::default_saver_style(id);
}

}  // namespace zd_settings
