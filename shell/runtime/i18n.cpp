#include "shell/runtime/i18n.hpp"

#include <libintl.h>

#include <clocale>
#include <mutex>

namespace zd_settings {

void init_i18n()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::setlocale(LC_ALL, "");
        // Numbers are always read and written with a point.
        std::setlocale(LC_NUMERIC, "C");
        bindtextdomain("zd-shell", "/usr/local/share/locale");
        bind_textdomain_codeset("zd-shell", "UTF-8");
        textdomain("zd-shell");
    });
}

}  // namespace zd_settings
