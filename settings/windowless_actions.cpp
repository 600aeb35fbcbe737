#include "settings/windowless_actions.hpp"

#include "settings/appearance/theme_apply.hpp"
#include "settings/appearance/theme_catalogue.hpp"
#include "settings/session/apply_lock_action.hpp"
#include "settings/text_format.hpp"

#include <iostream>

namespace zd_settings
{
namespace
{
// The theme listed first, whatever its name.
constexpr const char *first_theme_id = "ombrix-blue";

zd_shell::ThemeCatalogue installed_themes()
{
    return zd_shell::discover_theme_bundles(zd_shell::theme_bundle_dirs(), zd_shell::theme_dirs());
}
} // namespace

int list_themes_action()
{
    const auto catalogue = installed_themes();
    for (const auto *theme : zd_shell::sorted_theme_bundles(catalogue, first_theme_id))
        std::cout << theme->id << '\t' << theme->era << '\t' << theme->name << '\n';
    std::cout << std::flush;
    // The list itself stays empty; where the packs were looked for goes with
    // the diagnostics.
    if (catalogue.bundles.empty())
    {
        std::cerr << tr_compose("zd-settings: no themes installed; theme packs (.theme files) "
                                "are looked for in %1", zd_shell::theme_bundle_dirs_text())
                  << "\n";
    }
    return 0;
}

int apply_theme_action(const std::optional<std::string>& id)
{
    // The catalogue is read even when no id was given.
    const auto catalogue = installed_themes();
    if (!id)
    {
        std::cerr << tr("zd-settings: --apply-theme needs a theme id") << "\n";
        return 2;
    }

    const zd_shell::ThemeBundle *theme = catalogue.find(*id);
    std::string error;
    if (theme && zd_shell::apply_theme_bundle(*theme, zd_shell::user_config_paths(), true, &error))
    {
        std::cout << tr_compose("applied %1", theme->id) << "\n" << std::flush;
        return 0;
    }

    std::cerr << tr_compose("zd-settings: cannot apply theme: %1",
                     theme ? error : tr("unknown id"))
              << "\n";
    return 1;
}

int apply_lock_action()
{
    return apply_lock_settings_action(std::cout, std::cerr);
}
} // namespace zd_settings
