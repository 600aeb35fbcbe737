#include "settings/windowless_actions.hpp"

#include "settings/text_format.hpp"

#include <iostream>

namespace zd_settings
{
namespace
{
// The theme catalogue and the lock settings are not part of this build yet;
// until they are, the actions say so instead of pretending to work.
int not_available(const char *option)
{
    std::cerr << tr_compose("zd-settings: %1 is not available in this build", option) << "\n";
    return 1;
}
} // namespace

int list_themes_action()
{
    return not_available("--list-themes");
}

int apply_theme_action(const std::optional<std::string>& id)
{
    if (!id)
    {
        std::cerr << tr("zd-settings: --apply-theme needs a theme id") << "\n";
        return 2;
    }

    return not_available("--apply-theme");
}

int apply_lock_action()
{
    return not_available("--apply-lock");
}
} // namespace zd_settings
