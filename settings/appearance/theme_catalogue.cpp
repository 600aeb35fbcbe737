/*
 * Builds the theme catalogue by listing each bundle folder's ".theme" packs, parsing them, then
 * adding a bundle for every panel CSS theme that no pack or alias already covers, and orders
 * bundles for display. Folders are walked in the given order and packs within one folder in name
 * order, so a later pack with the same id replaces an earlier one in `bundles`. Aliases are
 * collected from the packs and pruned once all bundles are in, and `find` resolves an id through
 * them.
 */
#include "settings/appearance/theme_catalogue.hpp"

#include "settings/appearance/css_theme_entry.hpp"
#include "shell/storage/settings_paths.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace zd_shell {

namespace {

// The ".theme" files of one folder (links followed), in byte order of their
// names. A folder that cannot be listed, or an entry whose type cannot be
// read, contributes nothing.
std::vector<fs::path> pack_files(const std::string& dir)
{
    std::vector<fs::path> packs;
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return packs;

    // An error while listing ends the loop; packs gathered before it are kept.
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    {
        std::error_code type_ec;
        // The extension test is case-sensitive, and `is_regular_file` follows links; an entry
        // whose type cannot be read counts as not regular and is skipped.
        if (it->path().extension() == ".theme" && fs::is_regular_file(it->path(), type_ec))
            packs.push_back(it->path());
    }
    // Path order decides which of two packs in one folder with the same id wins: the later one
    // overwrites the earlier in `discover_theme_bundles`.
    std::sort(packs.begin(), packs.end());
    return packs;
}

// Rank 0 for `first_id`, 2 only for era exactly "retro", 1 for anything else, including "Modern"
// or an empty era.
int display_rank(const ThemeBundle& bundle, const std::string& first_id)
{
    if (bundle.id == first_id)
        return 0;
    return bundle.era == "retro" ? 2 : 1;
}

} // namespace

const ThemeBundle *ThemeCatalogue::find(const std::string& id) const
{
    // An exact id is looked up before the alias map, so a bundle id always wins over an alias
    // spelled the same.
    if (const auto bundle = bundles.find(id); bundle != bundles.end())
        return &bundle->second;
    if (const auto alias = aliases.find(id); alias != aliases.end())
    {
        const auto target = bundles.find(alias->second);
        // An alias whose target is not in `bundles` gives null rather than a dangling pointer.
        return target == bundles.end() ? nullptr : &target->second;
    }
    return nullptr;
}

std::vector<std::string> theme_bundle_dirs()
{
    // The system folder comes first; `discover_theme_bundles` treats the last of two or more
    // folders as the user's.
    std::vector<std::string> dirs{installed_share_dir() + "/theme-bundles"};
    if (const auto home = settings_home_dir())
        dirs.push_back(*home + "/.local/share/zd-shell/theme-bundles");
    return dirs;
}

std::string theme_bundle_dirs_text()
{
    std::string text;
    for (const std::string& dir : theme_bundle_dirs())
        text += (text.empty() ? "" : ", ") + dir;
    return text;
}

std::vector<std::string> theme_dirs()
{
    std::vector<std::string> dirs{installed_share_dir() + "/themes"};
    if (const auto home = settings_home_dir())
        dirs.push_back(*home + "/.config/zd-shell/themes");
    return dirs;
}

ThemeCatalogue discover_theme_bundles(const std::vector<std::string>& bundle_dirs,
    const std::vector<std::string>& css_theme_dirs)
{
    ThemeCatalogue catalogue;
    for (std::size_t i = 0; i < bundle_dirs.size(); ++i)
    {
        // Only the last folder of two or more counts as the user's; with a single folder no pack
        // is marked as a user pack. For {system, user}, i = 1 gives true.
        const bool user_dir = bundle_dirs.size() > 1 && i + 1 == bundle_dirs.size();
        for (const auto& path : pack_files(bundle_dirs[i]))
        {
            std::string error;
            auto bundle = parse_theme_pack(path.string(), css_theme_dirs, &error);
            if (!bundle)
            {
                // A pack that fails is not fatal: its message is kept and the scan goes on.
                catalogue.unreadable.push_back(error);
                continue;
            }

            bundle->user_pack = user_dir;
            // A later pack that claims the same alias takes it over.
            for (const auto& alias : bundle->aliases)
                catalogue.aliases[alias] = bundle->id;
            // The id is copied so the map key does not depend on the bundle about to be moved
            // from.
            const std::string id = bundle->id;
            catalogue.bundles[id] = std::move(*bundle);
        }
    }

    const std::string data_dir = css_theme_dirs.empty() ? std::string() : css_theme_dirs.front();
    // With a single CSS folder it is treated as the system one and no user folder is searched.
    const std::string user_dir = css_theme_dirs.size() >= 2 ? css_theme_dirs.back() :
        std::string();
    for (const auto& [id, entry] : discover_themes(data_dir, user_dir))
    {
        // Skipped: the built-in "default", entries without a CSS file, ids a pack already owns,
        // and ids a pack lists as an alias, so a pack can take over an older CSS theme by naming
        // it as an alias.
        if (id == "default" || entry.css_path.empty() || catalogue.bundles.count(id) ||
            catalogue.aliases.count(id))
        {
            continue;
        }
        catalogue.bundles.emplace(id, bundle_from_css_theme(id, entry.name, entry.era,
            entry.css_path));
    }

    // An alias equal to a bundle id would never be reached by `find`, so it is dropped; e.g. pack
    // "a" aliasing "b" while pack "b" exists.
    std::erase_if(catalogue.aliases, [&] (const auto& alias)
    {
        return catalogue.bundles.count(alias.first) > 0;
    });
    return catalogue;
}

std::vector<const ThemeBundle *> sorted_theme_bundles(
    const std::map<std::string, ThemeBundle>& bundles, const std::string& first_id)
{
    std::vector<const ThemeBundle *> sorted;
    for (const auto& [id, bundle] : bundles)
        sorted.push_back(&bundle);
    std::sort(sorted.begin(), sorted.end(), [&] (const ThemeBundle *a, const ThemeBundle *b)
    {
        const int rank_a = display_rank(*a, first_id);
        const int rank_b = display_rank(*b, first_id);
        if (rank_a != rank_b)
            return rank_a < rank_b;
        // Names compare byte by byte, so "Workbench" sorts before "beos" (upper case first).
        return a->name < b->name;
    });
    return sorted;
}

std::vector<const ThemeBundle *> sorted_theme_bundles(const ThemeCatalogue& catalogue,
    const std::string& first_id)
{
    return sorted_theme_bundles(catalogue.bundles, first_id);
}

} // namespace zd_shell
