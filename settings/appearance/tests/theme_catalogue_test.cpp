// The theme catalogue: packs of several folders, aliases, CSS themes without
// a pack, lookup and display order.

#include "settings/appearance/theme_catalogue.hpp"

#include "settings/appearance/css_theme_entry.hpp"
#include "settings/appearance/tests/appearance_test_support.hpp"
#include "shell/storage/settings_paths.hpp"

#include <gtest/gtest.h>

using namespace zd_shell;
using appearance_test::ScopedEnv;
using appearance_test::TempDir;
using appearance_test::ThemeTree;
using appearance_test::write_text;

namespace
{

// The pack folders are given system first and user second. The CSS theme folders are the tree's
// data_dir and user_dir.
class Catalogue : public testing::Test
{
  protected:
    ThemeCatalogue discover()
    {
        // The first list holds the pack folders, each later one taking precedence over the
        // earlier. The second list holds the CSS theme folders used for "pack:" lookups and for
        // CSS themes that have no pack.
        return discover_theme_bundles({system_bundles, user_bundles},
            {tree.data_dir, tree.user_dir});
    }

    TempDir dir;
    ThemeTree tree{dir};
    std::string system_bundles = dir / "system-bundles";
    std::string user_bundles = dir / "user-bundles";
};

TEST(ThemeFolders, FollowHome)
{
    // With the test override unset, the installed prefix /usr/local/share/zd-shell is used.
    ScopedEnv installed("ZD_SHELL_TEST_SHARE_DIR", std::nullopt);
    {
        ScopedEnv home("HOME", "/home/u");
        // Packs live under ~/.local/share, while CSS themes live under ~/.config.
        EXPECT_EQ(theme_bundle_dirs(), (std::vector<std::string>{
            "/usr/local/share/zd-shell/theme-bundles",
            "/home/u/.local/share/zd-shell/theme-bundles"}));
        EXPECT_EQ(theme_dirs(), (std::vector<std::string>{"/usr/local/share/zd-shell/themes",
            "/home/u/.config/zd-shell/themes"}));
    }
    // No HOME, or an empty one: the account's home, never "/".
    ASSERT_FALSE(password_home_dir().empty());
    // Both an empty and an unset HOME fall back to the account's home directory.
    for (const std::optional<std::string>& value :
             {std::optional<std::string>(""), std::optional<std::string>()})
    {
        ScopedEnv home("HOME", value);
        EXPECT_EQ(theme_dirs().back(), password_home_dir() + "/.config/zd-shell/themes");
        EXPECT_EQ(theme_bundle_dirs().back(),
            password_home_dir() + "/.local/share/zd-shell/theme-bundles");
    }
}

// The test suites put a folder of their own in place of the installed one.
TEST_F(Catalogue, InstalledFolderStandInForTests)
{
    const std::string share = dir / "share";
    // The override replaces the installed folder; the folders under the home directory keep their
    // usual places.
    ScopedEnv installed("ZD_SHELL_TEST_SHARE_DIR", share);
    const std::string home_dir = dir / "home";
    ScopedEnv home("HOME", home_dir);
    EXPECT_EQ(theme_bundle_dirs(), (std::vector<std::string>{share + "/theme-bundles",
        home_dir + "/.local/share/zd-shell/theme-bundles"}));
    EXPECT_EQ(theme_dirs(), (std::vector<std::string>{share + "/themes",
        home_dir + "/.config/zd-shell/themes"}));

    tree.add_theme("nord", "id=nord; era=modern");
    tree.add_menu_icon("nord-circle");
    write_text(share + "/theme-bundles/dusk.theme", "");
    // No CSS theme folders are passed, so only the pack files are read.
    const ThemeCatalogue catalogue = discover_theme_bundles(theme_bundle_dirs(), {});
    EXPECT_NE(catalogue.find("dusk"), nullptr);
    // discover_themes reads the stand-in as the system theme folder.
    const CssThemeMap themes = discover_themes(dir / "elsewhere", "");
    EXPECT_EQ(themes.count("nord"), 1u);
}

// The user pack mine.theme declares the id aurora. Bundles are keyed by id, not by file name, so
// it replaces the system aurora and the count stays at 2.
TEST_F(Catalogue, LaterFolderWinsAndMarksUserPacks)
{
    write_text(system_bundles + "/aurora.theme", "[theme]\nname = System Aurora\n");
    write_text(system_bundles + "/plain.theme", "");
    write_text(user_bundles + "/mine.theme", "[theme]\nid = aurora\nname = My Aurora\n");
    const ThemeCatalogue catalogue = discover();
    ASSERT_EQ(catalogue.bundles.size(), 2u);
    EXPECT_EQ(catalogue.bundles.at("aurora").name, "My Aurora");
    // Only packs from the last of several folders are marked as the user's.
    EXPECT_TRUE(catalogue.bundles.at("aurora").user_pack);
    EXPECT_FALSE(catalogue.bundles.at("plain").user_pack);

    // One folder alone is never the user's.
    const ThemeCatalogue single = discover_theme_bundles({user_bundles}, {});
    EXPECT_FALSE(single.bundles.at("aurora").user_pack);
}

// Only "*.theme" entries that resolve to regular files are read. A folder with that name and a
// dangling link are skipped without a message. A link to a good pack is read under the link's own
// name.
TEST_F(Catalogue, OnlyThemeFilesAreRead)
{
    write_text(system_bundles + "/notes.txt", "garbage");
    write_text(system_bundles + "/archive.theme.bak", "garbage");
    std::filesystem::create_directories(system_bundles + "/x.theme");
    write_text(system_bundles + "/bad.theme", "[theme\n");
    write_text(system_bundles + "/good.theme", "");
    std::filesystem::create_symlink(system_bundles + "/good.theme", system_bundles + "/link.theme");
    std::filesystem::create_symlink(dir / "nowhere", system_bundles + "/dangling.theme");
    const ThemeCatalogue catalogue = discover();
    EXPECT_EQ(catalogue.bundles.size(), 2u);
    EXPECT_TRUE(catalogue.bundles.count("good"));
    EXPECT_TRUE(catalogue.bundles.count("link"));
    // A pack that fails to parse is left out and recorded as its path with the parse error.
    EXPECT_EQ(catalogue.unreadable, (std::vector<std::string>{
        system_bundles + "/bad.theme:1: bad section"}));
}

// "beta" is dropped as an alias because a pack already has that id, so only "dusk" remains. find()
// looks for an id first, then an alias, and gives nullptr when neither matches.
TEST_F(Catalogue, Aliases)
{
    // Two packs claim "dusk": the later file name wins. "beta" is an id too.
    write_text(system_bundles + "/a.theme", "[theme]\naliases = dusk beta\n");
    write_text(system_bundles + "/b.theme", "[theme]\naliases = dusk\n");
    write_text(system_bundles + "/beta.theme", "[theme]\nname = Beta\n");
    const ThemeCatalogue catalogue = discover();
    EXPECT_EQ(catalogue.aliases, (std::map<std::string, std::string>{{"dusk", "b"}}));
    EXPECT_EQ(catalogue.find("dusk")->id, "b");
    EXPECT_EQ(catalogue.find("beta")->name, "Beta");
    EXPECT_EQ(catalogue.find("a")->id, "a");
    EXPECT_EQ(catalogue.find("nothing"), nullptr);

    // A later pack of the same id takes over the alias's target.
    write_text(user_bundles + "/b2.theme", "[theme]\nid = b\nname = Newer B\n");
    EXPECT_EQ(discover().find("dusk")->name, "Newer B");
}

TEST_F(Catalogue, CssThemesWithoutPack)
{
    // CSS themes with no pack become bundles. One with no "id=" field takes its id from the file
    // name, as plainpanel does. Its css points into the data folder, and its source is empty.
    tree.add_theme("nord", "id=nord; name=Nord; era=modern");
    tree.add_menu_icon("nord-circle");
    tree.add_theme("plainpanel", "name=Plain; era=retro");
    tree.add_theme("night", "name=Night");
    write_text(system_bundles + "/n.theme", "[theme]\nname = Night pack\naliases = night\n");
    const ThemeCatalogue catalogue = discover();

    ASSERT_TRUE(catalogue.bundles.count("nord"));
    const ThemeBundle& nord = catalogue.bundles.at("nord");
    EXPECT_EQ(nord.name, "Nord");
    EXPECT_EQ(nord.css, tree.data_dir + "/nord.css");
    EXPECT_EQ(nord.variant, "dark");
    EXPECT_TRUE(nord.source.empty());
    EXPECT_EQ(catalogue.bundles.at("plainpanel").era, "retro");
    // A pack's alias hides the CSS theme of that id; "default" is no bundle.
    EXPECT_FALSE(catalogue.bundles.count("night"));
    EXPECT_EQ(catalogue.find("night")->name, "Night pack");
    EXPECT_FALSE(catalogue.bundles.count("default"));
    EXPECT_TRUE(catalogue.unreadable.empty());
}

// A folder that does not exist is not an error: the result is empty, with no unreadable entries.
TEST_F(Catalogue, MissingFoldersGiveNothing)
{
    const ThemeCatalogue catalogue = discover_theme_bundles({dir / "none"}, {});
    EXPECT_TRUE(catalogue.bundles.empty());
    EXPECT_TRUE(catalogue.unreadable.empty());
}

// The order is the current id first, then modern bundles before retro ones, each sorted by display
// name and not by id: with no match, beta and zeta come first, then Alpha, Windows 95 and Zzz
// Ombrix.
TEST(SortedThemeBundles, DisplayOrder)
{
    std::map<std::string, ThemeBundle> bundles;
    auto add = [&] (const std::string& id, const std::string& name, const std::string& era)
    {
        bundles[id] = bundle_from_css_theme(id, name, era, "");
    };
    add("ombrix-blue", "Zzz Ombrix", "retro");
    add("zeta", "Zeta", "modern");
    add("alpha-retro", "Alpha", "retro");
    add("beta", "Beta", "modern");
    add("win95", "Windows 95", "retro");
    auto ids = [] (const std::vector<const ThemeBundle *>& sorted)
    {
        std::vector<std::string> out;
        for (const auto *bundle : sorted)
            out.push_back(bundle->id);
        return out;
    };
    EXPECT_EQ(ids(sorted_theme_bundles(bundles, "ombrix-blue")), (std::vector<std::string>{
        "ombrix-blue", "beta", "zeta", "alpha-retro", "win95"}));
    EXPECT_EQ(ids(sorted_theme_bundles(bundles, "absent")), (std::vector<std::string>{
        "beta", "zeta", "alpha-retro", "win95", "ombrix-blue"}));

    ThemeCatalogue catalogue;
    catalogue.bundles = bundles;
    catalogue.aliases["alias"] = "zeta";
    // An alias given as the current id does not bring its target forward: zeta is not placed
    // first, and beta, the first modern bundle by name, leads.
    EXPECT_EQ(ids(sorted_theme_bundles(catalogue, "alias")).front(), "beta");
}

} // namespace
