#pragma once

// The installed themes: the packs of the bundle folders joined with the panel
// CSS themes that have no pack, with their aliases. Rebuilt from disk on
// every use; nothing is cached.

#include "settings/appearance/theme_bundle.hpp"

#include <map>
#include <string>
#include <vector>

namespace zd_shell {

struct ThemeCatalogue
{
    std::map<std::string, ThemeBundle> bundles;  // by id
    std::map<std::string, std::string> aliases;  // alias to id
    std::vector<std::string> unreadable;         // messages of packs that failed

    // The bundle with that id, else the one that has it as an alias; null
    // when none. Valid while the catalogue is neither changed nor destroyed.
    const ThemeBundle *find(const std::string& id) const;
};

// The system bundle folder, then the user's when HOME is set.
std::vector<std::string> theme_bundle_dirs();
// The system panel CSS theme folder, then the user's when HOME is set.
std::vector<std::string> theme_dirs();
// The bundle folders as one line for messages ("A, B").
std::string theme_bundle_dirs_text();

// Never fails: missing folders are skipped, packs that fail are listed in
// `unreadable`. A later folder wins over an earlier one for the same id.
ThemeCatalogue discover_theme_bundles(const std::vector<std::string>& bundle_dirs,
    const std::vector<std::string>& css_theme_dirs);

// Display order: `first_id`, then every bundle whose era is not "retro", then
// the retro ones; each group by name.
std::vector<const ThemeBundle *> sorted_theme_bundles(
    const std::map<std::string, ThemeBundle>& bundles, const std::string& first_id);
std::vector<const ThemeBundle *> sorted_theme_bundles(const ThemeCatalogue& catalogue,
    const std::string& first_id);

} // namespace zd_shell
