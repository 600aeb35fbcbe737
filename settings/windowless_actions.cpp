/*
 * Runs the windowless command-line actions, each returning the exit status, with results on
 * standard output and failures on standard error. Both theme actions read one catalogue built from
 * the bundle and theme directories. The identity action follows the identity choice, and otherwise
 * falls back to the account of the effective user.
 */
#include "settings/windowless_actions.hpp"

#include "settings/appearance/theme_apply.hpp"
#include "settings/appearance/theme_catalogue.hpp"
#include "settings/run_as_home_user.hpp"
#include "settings/session/apply_lock_action.hpp"
#include "settings/text_format.hpp"
#include "shell/runtime/session_env.hpp"

#include <unistd.h>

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
    // One tab-separated line per theme, giving id, era and name, in the order sorted_theme_bundles
    // returns when first_theme_id is passed to it.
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

    // An unknown id leaves theme null, so nothing is applied and the message reads "unknown id"
    // instead of the empty error; that case and a failed apply both give status 1.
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
int which_user_action()
{
    // A refusal prints its line and fails with 1, and become prints the other user; any other step
    // names the account of the effective user id.
    const IdentityChoice choice = choose_identity(::geteuid(), settings_folders());
    if (choice.step == IdentityStep::refuse)
    {
        std::cerr << choice.line << "\n";
        return 1;
    }
    if (choice.step == IdentityStep::become)
    {
        std::cout << choice.user << std::endl;
        return 0;
    }
    const std::string self = zd_shell::passwd_entry(::geteuid()).name;
    if (self.empty())
    {
        std::cerr << "zd-settings: user id " << ::geteuid() << " has no account.\n";
        return 1;
    }
    std::cout << self << std::endl;
    return 0;
}
} // namespace zd_settings
