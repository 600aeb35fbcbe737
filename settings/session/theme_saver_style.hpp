#pragma once

// The saver style the current desktop theme asks for. Scans the theme
// folders on every call.

#include <string>

namespace zd_settings {

// The current theme's own saver style when it names a known style, else the
// style that suits the recorded theme id.
std::string theme_saver_style();

}  // namespace zd_settings
