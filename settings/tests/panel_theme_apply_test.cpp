// Reading the panel theme's CSS path from a shell INI file: the key and the
// section by their whole names, as the writer and wf-config take them.

#include "settings/appearance/panel_theme_apply.hpp"

#include "shell/storage/tests/storage_test_support.hpp"
#include "tests/support/wf_config_read.hpp"

#include <gtest/gtest.h>

using zd_settings::read_panel_css_path;

namespace
{

TEST(ReadPanelCssPath, Cases)
{
    // Each case pairs INI text with the CSS path expected from it, empty where no key applies; the
    // name labels a failing case in the output.
    struct Case
    {
        std::string name;
        std::string text;
        std::string expected;
    };
    // The cases match section and key by whole names, skip comment lines, keep an escaped hash,
    // and let the last css_path in any [panel] section win, e.g. "/one.css" then "/two.css" gives
    // "/two.css".
    const std::vector<Case> cases = {
        {"plain", "[panel]\ncss_path = /t/a.css\n", "/t/a.css"},
        {"no spaces, carriage return", "[panel]\r\ncss_path=/t/b.css\r\n", "/t/b.css"},
        {"indented lines", "  [panel]  \n\tcss_path =  /t/c.css  \n", "/t/c.css"},
        {"other section", "[dock]\ncss_path = /t/dock.css\n", ""},
        {"after the panel section", "[panel]\nheight = 4\n[dock]\ncss_path = /d.css\n", ""},
        {"header with a comment", "[panel] # main\ncss_path = /t/d.css\n", "/t/d.css"},
        {"header with trailing text", "[panel]x\ncss_path = /t/e.css\n", ""},
        {"header with trailing text after the section",
            "[panel]\ncss_path = /t/a.css\n[panel]x\ncss_path = /t/e.css\n", "/t/e.css"},
        {"longer name", "[panelx]\ncss_path = /t/x.css\n", ""},
        {"no equals sign", "[panel]\ncss_path\n", ""},
        {"comment lines", "[panel]\n# css_path = /no.css\n; css_path = /no2.css\n", ""},
        {"a longer key is another key", "[panel]\ncss_path_old = /t/old.css\n", ""},
        {"a longer key after the key",
            "[panel]\ncss_path = /a.css\ncss_path_previous = /mine.css\n", "/a.css"},
        {"a longer key before the key",
            "[panel]\ncss_path_previous = /mine.css\ncss_path = /a.css\n", "/a.css"},
        {"an escaped hash", "[panel]\ncss_path = /t/\\#1.css # note\n", "/t/#1.css"},
        {"last wins across sections",
            "[panel]\ncss_path = /one.css\n[dock]\n[panel]\ncss_path = /two.css\n", "/two.css"},
        {"value keeps its own equals", "[panel]\ncss_path = /a=b.css\n", "/a=b.css"},
        {"empty value", "[panel]\ncss_path =\n", ""},
        {"no section", "css_path = /t/f.css\n", ""},
        {"empty file", "", ""},
    };
    storage_test::TempDir dir;
    for (const auto& c : cases)
    {
        // The same file name is written over on each pass, so each case reads only its own text.
        const std::string path = dir / "zd-shell.ini";
        storage_test::write_text(path, c.text);
        // Both readers must agree on every case.
        EXPECT_EQ(read_panel_css_path(path), c.expected) << c.name;
        // The wf-config helper gives no value for an absent key, which is compared here as the
        // empty string.
        EXPECT_EQ(zd_test::wf_config_value(path, "panel", "css_path").value_or(""), c.expected)
            << c.name;
    }

    // A missing file and a folder at the path are both expected to give an empty path.
    EXPECT_EQ(read_panel_css_path(dir / "missing.ini"), "");
    EXPECT_EQ(read_panel_css_path(dir.path().string()), "") << "a folder";
}

} // namespace
