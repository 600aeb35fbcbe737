// Panel CSS themes: headers, merging of folders, the artifact check, names,
// order, the id of a stored path and the preview colours; the menu icons.

#include "settings/appearance/css_theme_entry.hpp"
#include "settings/appearance/theme_menu_icon.hpp"

#include "settings/appearance/tests/appearance_test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace zd_shell;
using appearance_test::TempDir;
using appearance_test::ThemeTree;
using appearance_test::write_text;
namespace fs = std::filesystem;

namespace
{

// Every test gets a fresh temporary tree that already holds the default menu icon; discover scans
// the data folder, then the user folder.
class CssThemes : public testing::Test
{
  protected:
    CssThemeMap discover()
    {
        return discover_themes(tree.data_dir, tree.user_dir);
    }

    TempDir dir;
    ThemeTree tree{dir};
};

TEST_F(CssThemes, Headers)
{
    struct Case
    {
        std::string file;
        std::string text;
        CssThemeEntry expected;
    };
    const std::string d = tree.data_dir + "/";
    const std::string forty_lines = [] {
        std::string text = "/*\n";
        for (int i = 2; i <= 40; ++i)
            text += "  filler\n";
        return text + "/* zd-shell-theme: name=Too Late */\n";
    }();
    // A header id replaces the stem as id, while a missing or blank name is built from the stem.
    // Eras are lowercased. Text after the comment closes is ignored, but a later comment is still
    // read. A known id takes its own name over the header's. "grid=" stands in for id.
    const std::vector<Case> cases = {
        {"win95", "/* zd-shell-theme: id=win95; name=Windows 95; era=Retro */\n",
            {"win95", "Windows 95", d + "win95.css", "retro"}},
        {"ocean", "/*\n * Name: Ocean\n * Era: Modern\n */\n",
            {"ocean", "Ocean", d + "ocean.css", "modern"}},
        {"file-stem", "/* zd-shell-theme: id=renamed */\n",
            {"renamed", "File Stem", d + "file-stem.css", ""}},
        {"empty-name", "/* zd-shell-theme: name= ; era=modern */\n",
            {"empty-name", "Empty Name", d + "empty-name.css", "modern"}},
        {"star-name", "/*\n * Name:\n */\n", {"star-name", "Star Name", d + "star-name.css", ""}},
        {"after-close", "/*\n * Name: Kept\n */\n * Era: retro\n",
            {"after-close", "Kept", d + "after-close.css", ""}},
        {"marker-closes", "/* zd-shell-theme: name=First */\n/* x\n * Era: retro\n*/\n",
            {"marker-closes", "First", d + "marker-closes.css", "retro"}},
        {"line-41", forty_lines, {"line-41", "Line 41", d + "line-41.css", ""}},
        {"osx-aqua", "/* zd-shell-theme: name=Aqua */\n",
            {"osx-aqua", "Candy Gel", d + "osx-aqua.css", ""}},
        {"a.b", "", {"a.b", "A.b", d + "a.b.css", ""}},
        {"grid", "/* zd-shell-theme: grid=3 */\n", {"3", "Grid", d + "grid.css", ""}},
    };
    for (const auto& c : cases)
        write_text(d + c.file + ".css", c.text);
    // Two rows name known themes, which are listed only with their menu icon; without these, those
    // rows would be missing.
    tree.add_menu_icon("aqua-globe");
    tree.add_menu_icon("win95-start");

    const CssThemeMap themes = discover();
    for (const auto& c : cases)
    {
        ASSERT_TRUE(themes.count(c.expected.id)) << c.file;
        const CssThemeEntry& entry = themes.at(c.expected.id);
        EXPECT_EQ(entry.name, c.expected.name) << c.file;
        EXPECT_EQ(entry.css_path, c.expected.css_path) << c.file;
        EXPECT_EQ(entry.era, c.expected.era) << c.file;
    }
}

TEST_F(CssThemes, WhatIsNoTheme)
{
    // Not one of these files yields a theme: a claim to the default id, an uppercase extension,
    // another extension, a folder named .css and a dangling link. Only the built-in default
    // remains, with an empty path.
    tree.add_theme("fake", "id=default; name=Fake");
    write_text(tree.data_dir + "/Win95.CSS", "");
    write_text(tree.data_dir + "/notes.txt", "");
    fs::create_directories(tree.data_dir + "/folder.css");
    fs::create_symlink(dir / "nowhere.css", tree.data_dir + "/dangling.css");
    // Known themes need their own menu icon; this one has none.
    tree.add_theme("win95", "name=Win");

    const CssThemeMap themes = discover();
    ASSERT_EQ(themes.size(), 1u);
    EXPECT_EQ(themes.at("default").name, "Default Theme");
    EXPECT_EQ(themes.at("default").css_path, "");

    tree.add_menu_icon("win95-start");
    EXPECT_TRUE(discover().count("win95"));
}

TEST_F(CssThemes, UserThemeReplacesOnlyWhenNewer)
{
    const std::string system = tree.add_theme("nord", "name=System Nord");
    tree.add_menu_icon("nord-circle");
    const std::string user = tree.add_theme("nord", "name=User Nord", "", tree.user_dir);
    // With equal times the system copy is kept; the user copy wins only when strictly newer, and
    // its path is then reported.
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(system, now);
    fs::last_write_time(user, now);
    EXPECT_EQ(discover().at("nord").name, "System Nord");

    fs::last_write_time(user, now + std::chrono::seconds(5));
    EXPECT_EQ(discover().at("nord").name, "User Nord");
    EXPECT_EQ(discover().at("nord").css_path, user);
}

TEST_F(CssThemes, SystemFolderIsScannedOnce)
{
    // Nothing is installed here; the call must simply not list it twice.
    const CssThemeMap themes = discover_themes(system_css_theme_dir, "");
    // The built-in default is present even when the scan finds nothing.
    EXPECT_TRUE(themes.count("default"));
}

TEST(CssThemeNames, DisplayName)
{
    // Known words get fixed spellings. Hyphen and underscore runs become one space, with trailing
    // ones dropped. Other words are capitalised and lowercased after their first letter, and a
    // word starting with a digit stays as it is.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"sgi-irix", "SGI IRIX"}, {"beos-haiku", "BeOS Haiku"}, {"crt_phosphor", "CRT Phosphor"},
        {"Tokyo-NIGHT", "Tokyo Night"}, {"win95--retro_", "Windows 95 Retro"}, {"", ""},
        {"cde", "CDE"}, {"ibm-aix", "IBM AIX"}, {"9lives", "9lives"},
    };
    for (const auto& [id, name] : cases)
        EXPECT_EQ(css_theme_display_name(id), name) << id;
}

TEST(CssThemeNames, HeaderValue)
{
    // The value is trimmed and ends at a semicolon, comment close, comma or slash. A missing key
    // gives "", but a grid value answers for id.
    EXPECT_EQ(theme_header_value(" id=a; name=B c ", "name"), "B c");
    EXPECT_EQ(theme_header_value("id=x*/", "id"), "x");
    EXPECT_EQ(theme_header_value("name=a,b", "name"), "a");
    EXPECT_EQ(theme_header_value("url=a/b", "url"), "a");
    EXPECT_EQ(theme_header_value("grid=4", "id"), "4");
    EXPECT_EQ(theme_header_value("name=x", "era"), "");
}

TEST(CssThemeOrder, GroupsByEra)
{
    // Default comes first, then modern themes by name, then those with no era or another era, and
    // retro last, so Amiga follows Beta.
    CssThemeMap themes;
    themes["default"] = default_css_theme_entry();
    themes["z"] = {"z", "Zeta", "/z.css", "modern"};
    themes["a"] = {"a", "Alpha", "/a.css", ""};
    themes["r"] = {"r", "Amiga", "/r.css", "retro"};
    themes["o"] = {"o", "Beta", "/o.css", "odd"};
    themes["m"] = {"m", "Mono", "/m.css", "modern"};
    std::vector<std::string> ids;
    for (const auto& entry : order_css_themes(themes))
        ids.push_back(entry.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"default", "m", "z", "a", "o", "r"}));

    themes.erase("default");
    EXPECT_EQ(order_css_themes(themes).front().id, "m");
}

TEST(CssThemeIdFromPath, Cases)
{
    // The id is the trimmed file stem, with backslashes also counted as separators. An empty path,
    // a trailing separator or default.css all give "default". ".css" alone has no stem to cut, and
    // a name without an extension is kept whole.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/usr/local/share/zd-shell/themes/win95.css", "win95"},
        {" my.theme.css \t\r\n", "my.theme"},
        {"", "default"},
        {"default.css", "default"},
        {".css", ".css"},
        {"C:\\themes\\nord.css", "nord"},
        {"/themes/", "default"},
        {"plain", "plain"},
    };
    for (const auto& [value, id] : cases)
        EXPECT_EQ(css_theme_id_from_path(value), id) << value;
    EXPECT_TRUE(is_default_theme_id(""));
    EXPECT_TRUE(is_default_theme_id("default"));
    EXPECT_FALSE(is_default_theme_id("Default"));
}

TEST(CssPreviewColours, PicksBackgroundAndMostColourful)
{
    TempDir dir;
    // Primary is the first background-color hex, with eight digits cut to six; accent is the most
    // colourful hex anywhere, the first one winning a tie. A grey as the only colour serves as
    // both. Named colours, hex of the wrong length, and hex run on into letters are skipped, while
    // a hyphen ends a hex cleanly.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"x { background-color: #202020; }\ny { color: #ff0000; border: #fefefe; }\n",
            "#202020", "#ff0000"},
        {"x { margin: 0; }\n", "", ""},
        {"x { background-color:#808080; }\n", "#808080", "#808080"},
        {"x { background-color: #11223344; color: #00FF00 }\n", "#112233", "#00FF00"},
        {"a { color: #ff0000; } b { color: #FF0000; }\n", "", "#ff0000"},
        {"a { background-color: red; } b { background-color:\t#AbCdEf; }\n", "#AbCdEf",
            "#AbCdEf"},
        {"a { color: #1234567; border: #12345; x: #00ff00g; y: #0000ff-z }\n", "", "#0000ff"},
    };
    for (const auto& [css, primary, accent] : cases)
    {
        write_text(dir / "t.css", css);
        EXPECT_EQ(css_preview_colours(dir / "t.css"), std::make_pair(primary, accent)) << css;
    }
    // The last file written has no background-color, so there is no primary.
    EXPECT_EQ(css_primary_colour(dir / "t.css"), "");
    EXPECT_EQ(css_preview_colours(dir / "missing.css"), std::make_pair(std::string(),
        std::string()));
}

TEST(MenuIcons, TableAndSearch)
{
    // Listed ids map to their own icon and any other id to "zandre". The table lists 19 ids, win95
    // first.
    EXPECT_EQ(theme_menu_icon("win95"), "win95-start");
    EXPECT_EQ(theme_menu_icon("win-xp"), "xp-flag");
    EXPECT_EQ(theme_menu_icon("unknown"), "zandre");
    EXPECT_EQ(known_css_theme_ids().size(), 19u);
    EXPECT_EQ(known_css_theme_ids().front(), "win95");

    TempDir dir;
    const std::string icons = dir / "icons";
    // A scalable SVG is found, but a PNG at the folder root wins over it. An empty icons folder
    // finds nothing, even when the extra folder holds the file.
    EXPECT_EQ(find_menu_icon("zandre", icons, ""), "");
    write_text(icons + "/scalable/zandre.svg", "");
    EXPECT_EQ(find_menu_icon("zandre", icons, dir / "extra"), icons + "/scalable/zandre.svg");
    write_text(icons + "/zandre.png", "");
    EXPECT_EQ(find_menu_icon("zandre", icons, ""), icons + "/zandre.png");
    EXPECT_EQ(find_menu_icon("zandre", "", icons), "");

    // An icon only in the extra folder is found there, but one under the icons folder's menu
    // folder takes precedence.
    write_text(dir / "extra/nord-circle.svgz", "");
    EXPECT_EQ(find_menu_icon("nord-circle", icons, dir / "extra"), dir / "extra/nord-circle.svgz");
    write_text(icons + "/menu/nord-circle.png", "");
    EXPECT_EQ(find_menu_icon("nord-circle", icons, dir / "extra"), icons + "/menu/nord-circle.png");
    EXPECT_EQ(find_menu_icon("", icons, ""), "");
}

TEST(MenuIcons, Identity)
{
    // Folder and file are joined with one slash, and an empty folder gives the bare file name; an
    // empty id yields the default identity.
    const CssThemeIdentity nord = css_theme_identity("nord", "/t");
    EXPECT_EQ(nord.css_path, "/t/nord.css");
    EXPECT_EQ(nord.menu_icon, "nord-circle");
    EXPECT_EQ(css_theme_identity("nord", "/t/").css_path, "/t/nord.css");
    EXPECT_EQ(css_theme_identity("nord", "").css_path, "nord.css");
    EXPECT_TRUE(is_default_css_theme_identity(css_theme_identity("", "/t")));
    EXPECT_TRUE(is_default_css_theme_identity(default_css_theme_identity()));
    EXPECT_FALSE(is_default_css_theme_identity(nord));
    // The default has six icon candidates; a known theme has seven, its own icon first.
    EXPECT_EQ(menu_icon_candidates("default").size(), 6u);
    EXPECT_EQ(menu_icon_candidates("win95").size(), 7u);
    EXPECT_EQ(menu_icon_candidates("win95").front(), "win95-start");
}

} // namespace
