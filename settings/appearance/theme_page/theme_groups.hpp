#pragma once

// Which theme cards the Theme page shows under which heading: the two house
// themes first, then the modern and the retro themes, each in the
// catalogue's display order.

#include "settings/appearance/theme_catalogue.hpp"

#include <string>
#include <vector>

namespace zd_settings
{

// The theme shown first in every list.
inline constexpr const char *first_theme_id = "ombrix-blue";

// "ombrix-blue" and "solvey-neon": shown in the brand group only.
bool is_brand_theme(const std::string& id);

// The bundles of one group in display order: with `brand`, the brand themes;
// otherwise the other bundles whose era is exactly `era`.
std::vector<const zd_shell::ThemeBundle *> bundles_for_group(
    const zd_shell::ThemeCatalogue& catalogue, const std::string& era, bool brand);

} // namespace zd_settings
