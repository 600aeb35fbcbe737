// The six plain-language pages as data: shape, look-up and the invariants
// the page class relies on.

#include "settings/curated/curated_catalogue.hpp"

#include <gtest/gtest.h>

#include <set>

namespace
{
using zd_settings::CuratedRowKind;
using zd_settings::curated_page_specs;
using zd_settings::find_curated_page_spec;

// Pins the catalogue's page order, ids, titles and row counts, so adding, removing or reordering a
// page or row must be mirrored in this table.
TEST(CuratedCatalogue, SixPagesInOrderWithTheirRowCounts)
{
    const auto& specs = curated_page_specs();
    struct Expected { const char *id; const char *title; std::size_t rows; };
    const Expected expected[] = {
        {"keyboard", "Keyboard & Shortcuts", 19},
        {"mouse", "Mouse & Touchpad", 10},
        {"workspaces", "Workspaces", 6},
        {"windows", "Window Behavior", 12},
        {"effects", "Effects & Gestures", 15},
        {"accessibility", "Accessibility", 5},
    };
    // ASSERT rather than EXPECT because the loop below indexes `expected` with the catalogue's
    // size and would read past the table if they differed.
    ASSERT_EQ(specs.size(), std::size(expected));
    for (std::size_t i = 0; i < specs.size(); ++i)
    {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(specs[i].id, expected[i].id);
        EXPECT_EQ(specs[i].title, expected[i].title);
        EXPECT_FALSE(specs[i].subtitle.empty());
        EXPECT_EQ(specs[i].rows.size(), expected[i].rows);
    }

    // A second call must return the same object, so callers may keep references or pointers into
    // the catalogue.
    EXPECT_EQ(&curated_page_specs(), &specs);
}

TEST(CuratedCatalogue, RowInvariants)
{
    for (const auto& spec : curated_page_specs())
    {
        for (const auto& row : spec.rows)
        {
            SCOPED_TRACE(spec.id + ": " + row.label);
            // Compared as an int so a kind outside 0 to 6, such as one made by a bad cast, fails
            // here.
            int kind = static_cast<int>(row.kind);
            EXPECT_GE(kind, 0);
            EXPECT_LE(kind, 6);
            EXPECT_FALSE(row.label.empty());
            // Headings carry only a label; every other kind must name the section it belongs to.
            if (row.kind == CuratedRowKind::heading)
            {
                EXPECT_TRUE(row.section.empty() && row.option.empty());
            } else
            {
                EXPECT_FALSE(row.section.empty());
            }
            // Only headings and plugin toggles go without an option; every other kind must name
            // one.
            bool without_option = row.kind == CuratedRowKind::heading ||
                row.kind == CuratedRowKind::plugin_toggle;
            EXPECT_EQ(row.option.empty(), without_option);
            // Number rows need a non-empty range and a positive step; every other kind must keep
            // the defaults of 0, 0 and 1.
            if (row.kind == CuratedRowKind::number)
            {
                EXPECT_LT(row.min, row.max);
                EXPECT_GT(row.step, 0);
            } else
            {
                EXPECT_EQ(row.min, 0);
                EXPECT_EQ(row.max, 0);
                EXPECT_EQ(row.step, 1.0);
            }
            // Choices are present exactly when the row is a choice row.
            EXPECT_EQ(row.choices.empty(), row.kind != CuratedRowKind::choice);
        }
    }
}

// The rows whose exact values the page writes: ranges, choice values and
// the two lone-modifier options.
TEST(CuratedCatalogue, WrittenValues)
{
    struct NumberRow { const char *page, *section, *option; double min, max, step; };
    const NumberRow numbers[] = {
        {"keyboard", "input", "kb_repeat_delay", 100, 2000, 50},
        {"keyboard", "input", "kb_repeat_rate", 1, 100, 1},
        {"mouse", "input", "mouse_cursor_speed", -1, 1, 0.1},
        {"mouse", "input", "touchpad_cursor_speed", -1, 1, 0.1},
        {"workspaces", "core", "vwidth", 1, 9, 1},
        {"workspaces", "core", "vheight", 1, 9, 1},
        {"windows", "simple-tile", "inner_gap_size", 0, 64, 1},
        {"effects", "wobbly", "spring_k", 1, 20, 0.5},
    };
    // Counting every number row across all pages and comparing with the table means a number row
    // added to the catalogue without an entry below fails.
    std::size_t number_rows = 0;
    for (const auto& spec : curated_page_specs())
    {
        for (const auto& row : spec.rows)
            number_rows += row.kind == CuratedRowKind::number;
    }
    EXPECT_EQ(number_rows, std::size(numbers));

    for (const auto& n : numbers)
    {
        SCOPED_TRACE(n.option);
        const auto *spec = find_curated_page_spec(n.page);
        ASSERT_NE(spec, nullptr);
        bool found = false;
        for (const auto& row : spec->rows)
        {
            // The row must match on kind, section and option; if several match, each one is
            // checked against the same range.
            if (row.kind != CuratedRowKind::number || row.section != n.section ||
                row.option != n.option)
                continue;
            found = true;
            EXPECT_EQ(row.min, n.min);
            EXPECT_EQ(row.max, n.max);
            EXPECT_EQ(row.step, n.step);
        }
        // Catches a table entry whose row was renamed, moved to another page or changed to another
        // kind.
        EXPECT_TRUE(found);
    }

    // Collects choice values in row order from every row on the page with this option name,
    // whatever its section.
    auto choice_values = [] (const char *page, const char *option) {
        std::vector<std::string> values;
        for (const auto& row : find_curated_page_spec(page)->rows)
        {
            if (row.option == option)
            {
                for (const auto& choice : row.choices)
                    values.push_back(choice.value);
            }
        }
        return values;
    };
    const std::vector<std::string> animations = {"zoom", "fade", "fire", "none"};
    EXPECT_EQ(choice_values("workspaces", "wraparound"),
        (std::vector<std::string>{"none", "horizontal", "vertical", "both"}));
    EXPECT_EQ(choice_values("effects", "open_animation"), animations);
    EXPECT_EQ(choice_values("effects", "close_animation"), animations);

    std::set<std::string> modifier_rows;
    for (const auto& spec : curated_page_specs())
    {
        for (const auto& row : spec.rows)
        {
            if (row.kind == CuratedRowKind::key_binding && row.option == "modifier")
                modifier_rows.insert(row.section);
        }
    }
    // Only these two sections may hold a key-binding row whose option is `modifier`; such a row
    // takes a lone modifier rather than a full shortcut.
    EXPECT_EQ(modifier_rows, (std::set<std::string>{"alpha", "zoom"}));
}

TEST(CuratedCatalogue, LookUpIsExact)
{
    const auto *keyboard = find_curated_page_spec("keyboard");
    ASSERT_NE(keyboard, nullptr);
    // Look-up hands back a pointer into the catalogue itself, so it compares equal to the first
    // element.
    EXPECT_EQ(keyboard, &curated_page_specs().front());
    EXPECT_EQ(find_curated_page_spec("accessibility"), &curated_page_specs().back());
    // Wrong case, a trailing space, the empty string and ids of pages outside the catalogue all
    // give null, so matching is exact.
    for (const char *id : {"Keyboard", "keyboard ", "", "users", "datetime", "panel"})
        EXPECT_EQ(find_curated_page_spec(id), nullptr) << id;
}
} // namespace
