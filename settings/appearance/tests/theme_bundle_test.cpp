// Theme pack files: the format, the fields and every refusal.

#include "settings/appearance/theme_bundle.hpp"

#include "settings/appearance/tests/appearance_test_support.hpp"

#include <gtest/gtest.h>

using namespace zd_shell;
using appearance_test::TempDir;
using appearance_test::write_text;

namespace
{

// Every test gets a fresh temporary folder: pack files are written under bundles/, and "pack:" CSS
// ids are looked up in system-themes and then user-themes.
class ThemePack : public testing::Test
{
  protected:
    // Writes `text` as `name` in the bundle folder and parses it.
    std::optional<ThemeBundle> parse(const std::string& name, const std::string& text)
    {
        // The path is kept so that tests can match the bundle's source and the refusal messages,
        // which all begin with this path.
        path = dir / ("bundles/" + name);
        write_text(path, text);
        // Cleared first, so a message left by an earlier parse in the same loop cannot pass for
        // this parse's message.
        error.clear();
        return parse_theme_pack(path, css_dirs, &error);
    }

    TempDir dir;
    // The order matters: PackCssPrefersTheUserFolder shows that a file in the later folder,
    // user-themes, wins over one in system-themes.
    std::vector<std::string> css_dirs{dir / "system-themes", dir / "user-themes"};
    std::string path;
    std::string error;
};

TEST(ThemeId, Rule)
{
    // Accepted ids are 1 to 64 characters of lowercase ASCII letters, digits and hyphens, not
    // starting with a hyphen. A trailing hyphen or a leading digit is fine.
    for (const std::string& id : std::vector<std::string>{"a", "9", "ombrix-blue", "a-", "0-b-c", std::string(64, 'x')})
        EXPECT_TRUE(is_valid_theme_id(id)) << id;
    // Refused: the empty id, a leading hyphen, uppercase, underscore, dot, slash, blank,
    // non-ASCII, and 65 characters, one past the limit.
    for (const std::string& id : std::vector<std::string>{"", "-a", "Ombrix", "a_b", "a.b", "a/b", "../x", "a b", "é",
             std::string(65, 'x')})
    {
        EXPECT_FALSE(is_valid_theme_id(id)) << id;
    }
}

TEST_F(ThemePack, EmptyFileTakesItsIdFromTheFileName)
{
    // With no content, the id is the file name without ".theme". Every other field takes its
    // default: the name copies the id, era is modern, variant is dark, cursor size is 24. A pack
    // parsed alone is never marked as a user pack.
    const auto bundle = parse("solar.theme", "");
    ASSERT_TRUE(bundle) << error;
    EXPECT_EQ(bundle->id, "solar");
    EXPECT_EQ(bundle->name, "solar");
    EXPECT_EQ(bundle->era, "modern");
    EXPECT_EQ(bundle->variant, "dark");
    EXPECT_TRUE(bundle->aliases.empty());
    EXPECT_EQ(bundle->css, "");
    EXPECT_EQ(bundle->cursor_size, 24);
    EXPECT_EQ(bundle->source, path);
    EXPECT_FALSE(bundle->user_pack);
}

TEST_F(ThemePack, FullPack)
{
    write_text(dir / "user-themes/night.css", "x");
    // CRLF endings, whole-line "#" and ";" comments, blanks inside brackets and a repeated [theme]
    // section are all accepted. A value is split at its first '=' only, so the name keeps "Night =
    // Day".
    const auto bundle = parse("a.theme",
        "# a comment\r\n"
        "; another\r\n"
        "[theme]\r\n"
        "id = b\r\n"
        "name = Night = Day\r\n"
        "era = retro\r\n"
        "variant = light\r\n"
        "aliases = b Night night-2 b night-2\r\n"
        "[ panel ]\r\n"
        "css = pack:night\r\n"
        "[wallpaper]\npath = ./pictures//sky.png # not a comment\n"
        "[terminal]\nalacritty = /abs/colours.toml\n"
        "[gtk]\ntheme = Adwaita-dark\nicon_theme = Papirus\ncursor_theme = Bibata\n"
        "font = Sans 10\ncursor_size = 32px\n"
        "[screensaver]\nid = starfield\n"
        "[login]\nsddm = breeze\n"
        "[plasma]\nlookandfeel = org.kde.breeze\n"
        "[license]\nsummary = CC-BY\nnotes = long text\n"
        "[theme]\nid = b\n");
    ASSERT_TRUE(bundle) << error;
    EXPECT_EQ(bundle->id, "b");
    EXPECT_EQ(bundle->name, "Night = Day");
    EXPECT_EQ(bundle->era, "retro");
    EXPECT_EQ(bundle->variant, "light");
    // The alias "b" repeats the pack's own id and "Night" is not a valid id, so both are dropped.
    // Duplicates of a valid alias are kept as written.
    EXPECT_EQ(bundle->aliases, (std::vector<std::string>{"night-2", "night-2"}));
    // "pack:night" resolves to the CSS file found in the theme folders, here the user one.
    EXPECT_EQ(bundle->css, dir / "user-themes/night.css");
    // A relative path is resolved against the pack's folder, with "./" and "//" collapsed. A "#"
    // after the value is not a comment and stays part of the path.
    EXPECT_EQ(bundle->wallpaper, dir / "bundles/pictures/sky.png # not a comment");
    EXPECT_EQ(bundle->terminal, "/abs/colours.toml");
    EXPECT_EQ(bundle->gtk_theme, "Adwaita-dark");
    EXPECT_EQ(bundle->icon_theme, "Papirus");
    EXPECT_EQ(bundle->cursor_theme, "Bibata");
    EXPECT_EQ(bundle->font, "Sans 10");
    // Leading digits are read and a trailing unit is ignored.
    EXPECT_EQ(bundle->cursor_size, 32);
    EXPECT_EQ(bundle->screensaver, "starfield");
    EXPECT_EQ(bundle->sddm, "breeze");
    EXPECT_EQ(bundle->lookandfeel, "org.kde.breeze");
    EXPECT_EQ(bundle->license_summary, "CC-BY");
    EXPECT_EQ(bundle->license_notes, "long text");
}

TEST_F(ThemePack, Fields)
{
    struct Case
    {
        std::string text;
        // A pointer to a string member lets one loop check a different field for each case.
        std::string ThemeBundle::*field;
        std::string expected;
    };
    // Era and variant are matched case-sensitively, and anything unknown falls back to the
    // default. An empty name falls back to the id. "." segments are dropped, while "...css" and
    // "..x" are not ".." segments and pass. A bad screensaver, sddm or lookandfeel value is
    // cleared without refusing the pack. Section names are case-sensitive, so [Theme] is ignored.
    const std::vector<Case> cases = {
        {"[theme]\nera = Retro\n", &ThemeBundle::era, "modern"},
        {"[theme]\nvariant = LIGHT\n", &ThemeBundle::variant, "dark"},
        {"[theme]\nname =\n", &ThemeBundle::name, "x"},
        {"[panel]\ncss = a/./b.css\n", &ThemeBundle::css, dir / "bundles/a/b.css"},
        {"[panel]\ncss = ...css\n", &ThemeBundle::css, dir / "bundles/...css"},
        {"[panel]\ncss = ..x/b.css\n", &ThemeBundle::css, dir / "bundles/..x/b.css"},
        {"[screensaver]\nid = Bad_Id\n", &ThemeBundle::screensaver, ""},
        {"[login]\nsddm = ../../etc\n", &ThemeBundle::sddm, ""},
        {"[plasma]\nlookandfeel = a\\b\n", &ThemeBundle::lookandfeel, ""},
        {"[Theme]\nname = other\n", &ThemeBundle::name, "x"},
    };
    for (const auto& c : cases)
    {
        const auto bundle = parse("x.theme", c.text);
        ASSERT_TRUE(bundle) << c.text << error;
        EXPECT_EQ((*bundle).*c.field, c.expected) << c.text;
    }
}

TEST_F(ThemePack, CursorSize)
{
    // Sizes are clamped to 16..256, so 8 and -5 both give 16 and 1000 gives 256. A leading blank
    // and '+' are accepted. Text with no number, an empty value or an overflowing number gives the
    // default 24.
    const std::vector<std::pair<std::string, int>> cases = {
        {"8", 16}, {"1000", 256}, {"32px", 32}, {"-5", 16}, {" +40", 40}, {"abc", 24},
        {"99999999999", 24}, {"", 24},
    };
    for (const auto& [value, expected] : cases)
    {
        const auto bundle = parse("x.theme", "[gtk]\ncursor_size = " + value + "\n");
        ASSERT_TRUE(bundle) << error;
        EXPECT_EQ(bundle->cursor_size, expected) << value;
    }
}

TEST_F(ThemePack, Refusals)
{
    struct Case
    {
        std::string name;
        std::string text;
        std::string message;  // after the path
    };
    const std::vector<Case> cases = {
        {"Solar.theme", "", ": invalid id 'Solar'"},
        {"solar.2.theme", "", ": invalid id 'solar.2'"},
        {"x.theme", "[theme]\nid = ../up\n", ": invalid id '../up'"},
        {"x.theme", "# one\n; two\n[theme\n", ":3: bad section"},
        {"x.theme", "id = x\n", ":1: expected key=value in a section"},
        {"x.theme", "\xEF\xBB\xBF[theme]\n", ":1: expected key=value in a section"},
        {"x.theme", "[ ]\nid = x\n", ":2: expected key=value in a section"},
        {"x.theme", "[theme]\njust words\n", ":2: expected key=value in a section"},
        {"x.theme", "[panel]\ncss = ../x.css\n", ": panel.css: '..' not allowed: ../x.css"},
        {"x.theme", "[panel]\ncss = /a/../b.css\n", ": panel.css: '..' not allowed: /a/../b.css"},
        {"x.theme", "[wallpaper]\npath = a/../../b\n", ": wallpaper: '..' not allowed: a/../../b"},
        {"x.theme", "[terminal]\nalacritty = ..\n", ": terminal: '..' not allowed: .."},
        {"x.theme", "[panel]\ncss = pack:missing\n", ": panel pack not found: pack:missing"},
        {"x.theme", "[gtk]\ntheme = a/b\n", ": bad name in [gtk]"},
        {"x.theme", "[gtk]\nfont = a\x01\n", ": bad name in [gtk]"},
        {"x.theme", "[gtk]\nicon_theme = " + std::string(129, 'i') + "\n", ": bad name in [gtk]"},
    };
    for (const auto& c : cases)
    {
        EXPECT_FALSE(parse(c.name, c.text)) << c.text;
        EXPECT_EQ(error, path + c.message) << c.text;
    }

    // 128 characters is the longest name that is accepted.
    EXPECT_TRUE(parse("x.theme", "[gtk]\nicon_theme = " + std::string(128, 'i') + "\n"));
    // Set before the null-pointer call, to show that the next call replaces it.
    error = "untouched";
    // A null error pointer is allowed; the parse still fails.
    EXPECT_FALSE(parse_theme_pack(dir / "missing.theme", css_dirs, nullptr));
    EXPECT_FALSE(parse_theme_pack(dir / "missing.theme", css_dirs, &error));
    EXPECT_EQ(error, "cannot read " + dir / "missing.theme");
}

// A "pack:" id names a file of the theme folders; it can never be a path.
TEST_F(ThemePack, PackCssIdIsAThemeId)
{
    // These files exist, so the refusals below cannot be put down to a file that is not found.
    write_text(dir / "secret.css", "x");
    write_text(dir / "system-themes/sub/x.css", "x");
    // A traversal, an absolute path, a subfolder, uppercase and the empty id are all refused by
    // the theme-id rule before any lookup takes place.
    for (const std::string id : {"../secret", "/etc/passwd", "sub/x", "Night", ""})
    {
        EXPECT_FALSE(parse("x.theme", "[panel]\ncss = pack:" + id + "\n")) << id;
        EXPECT_EQ(error, path + ": invalid panel pack id '" + id + "'");
    }
}

TEST_F(ThemePack, PackCssPrefersTheUserFolder)
{
    write_text(dir / "system-themes/night.css", "x");
    auto bundle = parse("x.theme", "[panel]\ncss = pack:night\n");
    ASSERT_TRUE(bundle) << error;
    // With only the system copy present, it is the one found.
    EXPECT_EQ(bundle->css, dir / "system-themes/night.css");

    write_text(dir / "user-themes/night.css", "x");
    bundle = parse("x.theme", "[panel]\ncss = pack:night\n");
    ASSERT_TRUE(bundle) << error;
    // Once both folders hold night.css, the user copy wins.
    EXPECT_EQ(bundle->css, dir / "user-themes/night.css");
}

TEST(BundleFromCssTheme, Defaults)
{
    // The id is not checked against the theme-id rule here. The empty name falls back to the id,
    // the inexact era "Retro" falls back to modern, and the source stays empty because no pack
    // file lies behind the bundle.
    const ThemeBundle bundle = bundle_from_css_theme("Any_Id", "", "Retro", "/t/a.css");
    EXPECT_EQ(bundle.id, "Any_Id");
    EXPECT_EQ(bundle.name, "Any_Id");
    EXPECT_EQ(bundle.era, "modern");
    EXPECT_EQ(bundle.variant, "dark");
    EXPECT_EQ(bundle.css, "/t/a.css");
    EXPECT_EQ(bundle.cursor_size, 24);
    EXPECT_TRUE(bundle.source.empty());
    // An exact "retro" is kept.
    EXPECT_EQ(bundle_from_css_theme("a", "A", "retro", "").era, "retro");
}

} // namespace
