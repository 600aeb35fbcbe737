// Which listed panel theme a stored css_path names, and when a save has a
// theme change to apply.

#include "settings/appearance/panel_theme_selection.hpp"

#include <gtest/gtest.h>

using namespace zd_shell;

namespace
{

const std::vector<CssThemeEntry> themes = {
    default_css_theme_entry(),
    {"nord", "Nord", "/usr/local/share/zd-shell/themes/nord.css", "modern"},
    {"win95", "Windows 95", "/home/u/.config/zd-shell/themes/win95.css", "retro"},
};

TEST(PanelThemeSelection, LoadMatchesByFileName)
{
    struct Case
    {
        std::string css_path;
        std::string theme_id;
        int index;
        bool custom;
    };
    const std::vector<Case> cases = {
        {"", "default", 0, false},
        {"/anywhere/else/nord.css", "nord", 1, false},
        {"win95.css", "win95", 2, false},
        {"/mine/custom.css", "", -1, true},
    };
    for (const auto& c : cases)
    {
        PanelThemeSelection selection;
        selection.custom_css_path = "stale";
        const PanelThemeMatch match = select_panel_theme_from_config(selection, c.css_path, themes);
        EXPECT_EQ(match.theme_id, c.theme_id) << c.css_path;
        EXPECT_EQ(match.index, c.index) << c.css_path;
        EXPECT_EQ(match.custom, c.custom) << c.css_path;
        EXPECT_FALSE(match.pending) << c.css_path;
        EXPECT_EQ(selection.theme_id, c.theme_id);
        EXPECT_EQ(selection.custom_css_path, c.custom ? c.css_path : "");
    }

    // Without "default" in the list an empty path matches nothing and is
    // not custom either.
    PanelThemeSelection selection;
    const PanelThemeMatch match = select_panel_theme_from_config(selection, "",
        {themes.begin() + 1, themes.end()});
    EXPECT_EQ(match.index, -1);
    EXPECT_FALSE(match.custom);
}

TEST(PanelThemeSelection, SaveReportsPendingChanges)
{
    PanelThemeSelection selection;
    select_panel_theme_from_config(selection, themes[1].css_path, themes);

    PanelThemeMatch match = prepare_panel_theme_save(selection, themes, "nord");
    EXPECT_FALSE(match.pending);
    EXPECT_EQ(match.index, 1);

    match = prepare_panel_theme_save(selection, themes, "");
    EXPECT_FALSE(match.pending);

    match = prepare_panel_theme_save(selection, themes, "win95");
    EXPECT_TRUE(match.pending);
    EXPECT_EQ(match.pending_id, "win95");
    EXPECT_EQ(match.theme_id, "nord");
    EXPECT_EQ(selection.chosen_id, "win95");
    // Not applied yet: the next save asks again.
    EXPECT_EQ(prepare_panel_theme_save(selection, themes, "win95").pending_id, "win95");

    // A load keeps the choice; its pending fields compare it with the theme
    // applied before the load.
    match = select_panel_theme_from_config(selection, themes[2].css_path, themes);
    EXPECT_EQ(match.pending_id, "win95");
    EXPECT_EQ(selection.theme_id, "win95");
    EXPECT_EQ(selection.chosen_id, "win95");
    EXPECT_FALSE(prepare_panel_theme_save(selection, themes, "win95").pending);
}

TEST(PanelThemeSelection, SaveAfterCustomPathOrLostTheme)
{
    PanelThemeSelection selection;
    select_panel_theme_from_config(selection, "/mine/custom.css", themes);
    PanelThemeMatch match = prepare_panel_theme_save(selection, themes, "nord");
    EXPECT_TRUE(match.custom);
    EXPECT_EQ(match.index, -1);
    EXPECT_EQ(match.pending_id, "nord");

    // The applied theme is gone from the list: it resolves as the default.
    selection = {"vanished", "", ""};
    match = prepare_panel_theme_save(selection, themes, "vanished");
    EXPECT_EQ(match.index, 0);
    EXPECT_EQ(match.theme_id, "default");
    EXPECT_FALSE(match.pending);
}

} // namespace
