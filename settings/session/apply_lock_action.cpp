/*
 * Applies the lock settings without a window. It loads lock.ini from the lock paths and
 * regenerates their outputs through save_lock_settings, using the current theme's saver style.
 * Success and failure each print one translated line.
 */
#include "settings/session/apply_lock_action.hpp"

#include "settings/session/lock_settings.hpp"
#include "settings/session/theme_saver_style.hpp"
#include "settings/text_format.hpp"

namespace zd_settings {

int apply_lock_settings_action(std::ostream& out, std::ostream& err)
{
    const LockPaths paths = lock_settings_paths();
    const LockSettings settings = load_lock_settings(paths.lock_ini);
    const std::string style = theme_saver_style();
    std::string error;
    if (!save_lock_settings(paths, settings, style, &error)) {
        err << tr_compose("zd-settings: %1", error) << '\n';
        return 1;
    }
    out << tr("applied lock settings") << '\n';
    return 0;
}

}  // namespace zd_settings
