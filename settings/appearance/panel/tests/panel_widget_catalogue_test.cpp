// The panel widget catalogue: which ids pass, how widget lists are cleaned,
// and the names shown for widgets and screen edges.

#include "settings/appearance/panel/panel_widget_catalogue.hpp"

#include "tests/support/scoped_env.hpp"
#include "tests/support/stderr_capture.hpp"

#include <gtest/gtest.h>

using namespace zd_settings;

namespace
{
// Checks the panel widget catalogue. sanitize_widgets cleans a widget list down to ids the bar can
// show and, when debugging is on, logs the dropped ids on one gate line to stderr. Each
// SanitizeCase row holds an input, the expected cleaned list and that log text, and its name
// becomes the name of the parameterised test. Further tests pin the known ids, the offered
// catalogue rows, the labels and descriptions shown for widgets, and the screen edge names.
struct SanitizeCase
{
    const char *name;
    std::string input;
    std::string expected;
    // The gate log line, or "" when nothing is dropped.
    std::string logged;
};

class SanitizeWidgets : public testing::TestWithParam<SanitizeCase>
{
};

TEST_P(SanitizeWidgets, KeepsWhatTheBarCanShow)
{
    // ZD_SHELL_DEBUG=1 turns the gate log on, so each case can compare the exact stderr line,
    // prefix included.
    zd_test::ScopedEnv debug("ZD_SHELL_DEBUG", "1");
    zd_test::StderrCapture capture;
    EXPECT_EQ(sanitize_widgets(GetParam().input), GetParam().expected);
    const std::string log = capture.text();
    if (GetParam().logged.empty())
        EXPECT_EQ(log, "");
    else
        EXPECT_EQ(log, "zd-shell:gate[sanitize_widgets]: " + GetParam().logged + "\n");
}

// Empty text and "none" both become "none". Blanks collapse to single spaces, and a "none" among
// other ids is dropped without a log. Unknown ids are listed in input order. A spacing or
// separator id is kept whatever suffix follows it, but bare "spacing" is not. Matching is
// case-sensitive.
INSTANTIATE_TEST_SUITE_P(Cases, SanitizeWidgets, testing::Values(
    SanitizeCase{"Empty", "", "none", ""},
    SanitizeCase{"None", "none", "none", ""},
    SanitizeCase{"Blanks", " \t clock  \t volume\n ", "clock volume", ""},
    SanitizeCase{"DuplicatesStay", "clock none clock", "clock clock", ""},
    SanitizeCase{"UnofferedDropped", "mixer clock weather", "clock",
        "dropped unavailable: mixer weather"},
    SanitizeCase{"GapsAndSeparators", "spacing12 separator-x spacing", "spacing12 separator-x",
        "dropped unavailable: spacing"},
    SanitizeCase{"AnySpacingSuffix", "spacingXY separator", "spacingXY separator", ""},
    SanitizeCase{"CommaIsNoSeparator", "clock,volume", "none", "dropped unavailable: clock,volume"},
    SanitizeCase{"CaseSensitive", "Clock SPACING4 pkg-updates system-menu", "pkg-updates system-menu",
        "dropped unavailable: Clock SPACING4"}),
    [](const testing::TestParamInfo<SanitizeCase>& info) { return std::string(info.param.name); });

TEST(PanelWidgetCatalogue, LogsNothingWithoutDebugging)
{
    zd_test::ScopedEnv debug("ZD_SHELL_DEBUG", std::nullopt);
    // With ZD_SHELL_DEBUG unset and ZD_SETTINGS_DEBUG at "0", even a dropped id leaves stderr
    // empty.
    zd_test::ScopedEnv settings_debug("ZD_SETTINGS_DEBUG", "0");
    zd_test::StderrCapture capture;
    EXPECT_EQ(sanitize_widgets("mixer"), "none");
    EXPECT_EQ(capture.text(), "");
}

TEST(PanelWidgetCatalogue, KnownIdsAndOfferedRows)
{
    const auto known = known_panel_widgets();
    // 19 known ids in sorted order. The catalogue holds all 19, but only 17 rows are offered, so
    // mixer and weather are known yet never offered.
    ASSERT_EQ(known.size(), 19u);
    EXPECT_EQ(known.front(), "battery");
    EXPECT_EQ(known.back(), "workspace-switcher");
    EXPECT_TRUE(std::is_sorted(known.begin(), known.end()));

    EXPECT_EQ(panel_widget_catalogue().size(), 19u);
    const auto items = available_catalogue_items();
    ASSERT_EQ(items.size(), 17u);
    EXPECT_EQ(items.front().id, "menu");
    EXPECT_EQ(items.front().label, "\U0001F5A5\uFE0F Applications menu");
    EXPECT_EQ(items.back().id, "separator");
    for (const auto& item : items)
    {
        EXPECT_NE(item.id, "mixer");
        EXPECT_NE(item.id, "weather");
    }

    // "" and "none" count as known, as do spacing ids with a suffix and separators with or without
    // one. Bare "spacing", a different case and a trailing blank do not.
    for (const char *id : {"", "none", "spacing1", "separator", "separator-x", "clock"})
        EXPECT_TRUE(is_known_panel_widget(id)) << id;
    for (const char *id : {"spacing", "mixer", "weather", "Clock", "clock "})
        EXPECT_FALSE(is_known_panel_widget(id)) << id;
}

TEST(PanelWidgetCatalogue, LabelsAndDescriptions)
{
    // Only some gap sizes have a named label; any other spacing id reads "Gap (id)", and an id
    // without a label comes back as given.
    EXPECT_EQ(widget_display_label("spacing4"), "\u2194\uFE0F Small gap");
    EXPECT_EQ(widget_display_label("spacing"), "Gap (spacing)");
    EXPECT_EQ(widget_display_label("spacing12"), "Gap (spacing12)");
    EXPECT_EQ(widget_display_label("system-menu"), "system-menu");
    EXPECT_EQ(widget_display_label(""), "");
    EXPECT_EQ(widget_display_label("network"), "\U0001F4F6 Network");

    // A description exists even for the unoffered mixer; an id without one gives "".
    EXPECT_EQ(catalogue_description("mixer"), "Per-app volume");
    EXPECT_EQ(catalogue_description("network"), "Wi\u2011Fi / Ethernet status");
    EXPECT_EQ(catalogue_description("pkg-updates"), "");
}

TEST(PanelWidgetCatalogue, Positions)
{
    EXPECT_EQ(position_label("top"), "Top of screen");
    EXPECT_EQ(position_label("bottom"), "Bottom of screen");
    EXPECT_EQ(position_label("left"), "Left side");
    EXPECT_EQ(position_label("right"), "Right side");
    // Only lowercase edge names are matched; anything else is echoed as given.
    EXPECT_EQ(position_label("Top"), "Top");
    EXPECT_EQ(position_label(""), "");

    const auto positions = panel_positions();
    ASSERT_EQ(positions.size(), 4u);
    EXPECT_EQ(positions[0], std::make_pair(std::string("top"), std::string("Top of screen")));
    EXPECT_EQ(positions[3].first, "right");
}
} // namespace
