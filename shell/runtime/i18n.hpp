#pragma once

namespace zd_settings {

// Locale and the "zd-shell" text domain; does its work once per process.
void init_i18n();

}  // namespace zd_settings
