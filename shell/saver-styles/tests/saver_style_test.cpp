/*
 * Pins the public style list and the theme-to-style mapping. The list must hold exactly seven ids
 * and titles in display order, and every call must return the same vector. Theme lookup must match
 * exactly and case-sensitively, with "starfield" for empty or unknown themes.
 */
#include "shell/saver-styles/saver_style.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace zd_shell {
namespace {

TEST(SaverStyles, ListsTheSevenStylesInDisplayOrder)
{
    const std::vector<std::pair<std::string, std::string>> expected{
        {"starfield", "Starfield"},   {"neon-grid", "Neon horizon"},
        {"phosphor", "Phosphor rain"}, {"aurora", "Aurora"},
        {"bouncing-logo", "Bouncing logo"}, {"blank", "Blank screen"},
        {"cube", "Spinning desktop"},
    };
    const auto& styles = saver_styles();
    ASSERT_EQ(styles.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(styles[i].id, expected[i].first);
        EXPECT_EQ(styles[i].title, expected[i].second);
    }
    // Same address on a second call: the vector is built once and shared, never rebuilt.
    EXPECT_EQ(&saver_styles(), &styles);
}

TEST(SaverStyles, DefaultStyleForATheme)
{
    // The last two rows show that a different case or a trailing space is not stripped before the
    // lookup and falls back to the starfield.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"nord", "aurora"},
        {"dracula", "aurora"},
        {"catppuccin-mocha", "aurora"},
        {"synthwave", "neon-grid"},
        {"solvey-cyberpunk", "neon-grid"},
        {"crt-phosphor", "phosphor"},
        {"win95", "bouncing-logo"},
        {"beos-haiku", "bouncing-logo"},
        {"candy-gel", "bouncing-logo"},
        {"", "starfield"},
        {"unknown-theme", "starfield"},
        {"Nord", "starfield"},           // case-sensitive
        {"crt-phosphor ", "starfield"},  // exact match
    };
    for (const auto& [theme, style] : cases)
        EXPECT_EQ(default_saver_style(theme), style) << "theme \"" << theme << "\"";
}

}  // namespace
}  // namespace zd_shell
