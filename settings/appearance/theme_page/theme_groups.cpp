/*
 * Sorts the catalogue once per call and keeps only one group's bundles, in that sorted order.
 */
#include "settings/appearance/theme_page/theme_groups.hpp"

namespace zd_settings
{

bool is_brand_theme(const std::string& id)
{
    return id == "ombrix-blue" || id == "solvey-neon";
}

std::vector<const zd_shell::ThemeBundle *> bundles_for_group(
    const zd_shell::ThemeCatalogue& catalogue, const std::string& era, bool brand)
{
    std::vector<const zd_shell::ThemeBundle *> taken;
    for (const auto *bundle : zd_shell::sorted_theme_bundles(catalogue, first_theme_id))
    {
        // Brand bundles ignore era, so they never join an era group.
        if (brand ? is_brand_theme(bundle->id) :
                !is_brand_theme(bundle->id) && bundle->era == era)
        {
            taken.push_back(bundle);
        }
    }
    return taken;
}

} // namespace zd_settings
