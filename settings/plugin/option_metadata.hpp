#pragma once

// What an option's XML metadata says about it, and the plain rules that turn
// metadata and a value text into an editing widget: the widget kind, number
// ranges, the chosen entry, colours. No GTK here.

#include <libxml/tree.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zd_settings
{
struct ChoiceEntry
{
    std::string value;
    std::string label;
};

struct OptionMetadata
{
    // The "type" attribute; empty for an untyped option.
    std::string type;
    std::string short_text;
    std::string long_text;
    std::string min;
    std::string max;
    std::vector<ChoiceEntry> choices;
};

// Everything is empty for a null node.
OptionMetadata read_option_metadata(xmlNode *node);
// The "desc" children in document order; entries with an empty value are left
// out, and a label equal to its value shows in display form.
std::vector<ChoiceEntry> read_choice_entries(xmlNode *node);

// "_" and "-" become spaces, and each word starts with an upper-case ASCII letter.
std::string display_name(const std::string& name);

enum class OptionWidgetKind
{
    toggle,
    colour,
    choice,
    decimal,
    whole_number,
    text,
};

// The first matching rule: toggle, colour, choice, decimal, whole number,
// text. A decimal or whole-number value that does not convert to its number
// gets a text row instead, so the user sees and can mend what is stored.
OptionWidgetKind choose_widget_kind(const OptionMetadata& metadata, const std::string& value);

// The whole text as a finite double ("C" form, an optional leading "+").
std::optional<double> parse_decimal(std::string_view text);
// The whole text as a base-10 int with an optional sign; nothing when it does
// not fit an int.
std::optional<int> parse_whole_number(std::string_view text);

struct SpinRange
{
    double lower = 0;
    double upper = 0;
};

// From the "min" and "max" texts; an empty or unreadable bound takes its
// default, and bounds in the wrong order give the default range.
SpinRange decimal_range(const std::string& min, const std::string& max);
// As decimal_range, with bounds kept within int so every value truncates to one.
SpinRange whole_number_range(const std::string& min, const std::string& max);

// The last entry whose value equals `value`; the first entry when none does.
std::size_t selected_choice(const std::vector<ChoiceEntry>& choices, const std::string& value);

// "1", "on", "yes" and "true" (case-sensitive) are on.
bool switch_is_on(const std::string& value);

struct ColourValue
{
    double red = 0.1;
    double green = 0.1;
    double blue = 0.1;
    double alpha = 1.0;
};

// Up to four numbers separated by white space (red, green, blue, alpha);
// fewer than three give dark grey, three an opaque colour. The "#RRGGBBAA"
// (or "#RRGGBB") form that the configuration gives for colour options is read
// as well.
ColourValue parse_colour_text(const std::string& text);
// "%.4f %.4f %.4f %.4f" with a point as decimal separator in any locale.
std::string format_colour_text(const ColourValue& colour);
} // namespace zd_settings
