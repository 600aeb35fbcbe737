/*
 * Reads a plugin option's description from its XML node and turns text values into what the option
 * rows need: the widget kind, parsed numbers, spin ranges, the selected choice, switch state and
 * colours. read_option_metadata collects the type, texts, bounds and choices. choose_widget_kind
 * decides from that metadata and the current value, and falls back to text when the value does not
 * parse as the chosen number kind. Numbers are read after a leading "+" is dropped, and a decimal
 * must use up the whole text.
 */
#include "settings/plugin/option_metadata.hpp"

#include "settings/text_format.hpp"
#include "settings/xml_text.hpp"
#include "shell/storage/text.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>

namespace zd_settings
{
namespace
{
// The default spin range, used when a bound is missing or the bounds cross: plus or minus 1e12 for
// decimals, 1e9 for whole numbers.
constexpr double decimal_limit = 1000000000000.0;
constexpr double whole_number_limit = 1000000000.0;

bool element_named(xmlNode *node, const char *name)
{
    return node->type == XML_ELEMENT_NODE && node->name &&
           std::string_view(reinterpret_cast<const char*>(node->name)) == name;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The text after an optional "+" or "-".
std::string_view unsigned_part(std::string_view text)
{
    // Strips at most one sign, so "+-5" leaves "-5", which then fails the digit check.
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
        text.remove_prefix(1);
    return text;
}

bool looks_like_whole_number(std::string_view text)
{
    std::string_view digits = unsigned_part(text);
    return !digits.empty() && std::all_of(digits.begin(), digits.end(), is_digit);
}

bool looks_like_decimal(std::string_view text)
{
    std::string_view body = unsigned_part(text);
    // Exactly one point, in any place: "5." and ".5" pass, while "1e3" and "5" do not.
    return !body.empty() && std::count(body.begin(), body.end(), '.') == 1 &&
           std::all_of(body.begin(), body.end(), [] (char c) { return c == '.' || is_digit(c); });
}

// The number readers refuse a leading "+"; drop one that a digit or point follows.
std::string_view without_plus(std::string_view text)
{
    // For example, "+1.5" becomes "1.5", but "+-1" and a lone "+" are kept, so the reader fails on
    // them.
    if (text.size() > 1 && text.front() == '+' && text[1] != '+' && text[1] != '-')
        text.remove_prefix(1);
    return text;
}

// Reads a finite double at the start of `text`; the length read, or 0.
std::size_t read_double(std::string_view text, double& out)
{
    std::string_view number = without_plus(text);
    const std::size_t used = read_double_c(number, out);
    if (used == 0)
        return 0;
    // The length is measured from the start of `text`, so a dropped "+" counts: "+2.5x" gives 4.
    return static_cast<std::size_t>(number.data() + used - text.data());
}

std::optional<double> parse_bound(const std::string& text)
{
    return parse_decimal(trim_text(text));
}

// "#RRGGBB" or "#RRGGBBAA": the form the configuration hands out for colours.
std::optional<ColourValue> parse_hex_colour(std::string_view text)
{
    if (text.empty() || text.front() != '#' || (text.size() != 7 && text.size() != 9))
        return std::nullopt;

    double parts[4] = {0, 0, 0, 1.0};
    // Steps two hex digits at a time; i + 1 stays in range because both allowed lengths are odd.
    // For example, "#ff8000" gives 1.0, about 0.502 and 0.0, with alpha 1.
    for (std::size_t i = 1, part = 0; i < text.size(); i += 2, ++part)
    {
        int high = hex_digit_value(text[i]);
        int low = hex_digit_value(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        parts[part] = (high * 16 + low) / 255.0;
    }

    return ColourValue{parts[0], parts[1], parts[2], parts[3]};
}

SpinRange range_from(const std::string& min, const std::string& max, double limit, double floor,
    double ceiling)
{
    // Each bound is parsed and clamped on its own, so a missing one keeps its default. For whole
    // numbers, min "5" alone gives 5 to 1e9, and min "10" with max "5" falls back to both
    // defaults.
    SpinRange range{-limit, limit};
    if (auto lower = parse_bound(min))
        range.lower = std::clamp(*lower, floor, ceiling);
    if (auto upper = parse_bound(max))
        range.upper = std::clamp(*upper, floor, ceiling);
    if (range.lower > range.upper)
        range = {-limit, limit};
    return range;
}
} // namespace

OptionMetadata read_option_metadata(xmlNode *node)
{
    OptionMetadata metadata;
    // A null node yields metadata with every field empty.
    if (!node)
        return metadata;

    metadata.type = attribute_text(node, "type");
    metadata.short_text = xml_child_text(node, "short");
    metadata.long_text = xml_child_text(node, "long");
    metadata.min = xml_child_text(node, "min");
    metadata.max = xml_child_text(node, "max");
    metadata.choices = read_choice_entries(node);
    return metadata;
}

std::vector<ChoiceEntry> read_choice_entries(xmlNode *node)
{
    std::vector<ChoiceEntry> entries;
    if (!node)
        return entries;

    // Only direct desc children count. One without a value is skipped, and a missing label falls
    // back to the value.
    for (xmlNode *desc = node->children; desc; desc = desc->next)
    {
        if (!element_named(desc, "desc"))
            continue;

        ChoiceEntry entry;
        for (xmlNode *part = desc->children; part; part = part->next)
        {
            if (element_named(part, "value"))
                entry.value = node_text(part);
            else if (element_named(part, "name") || element_named(part, "_name"))
                entry.label = node_text(part);
        }

        if (entry.value.empty())
            continue;
        if (entry.label.empty())
            entry.label = entry.value;
        entries.push_back(std::move(entry));
    }

    // Any label equal to its value, given or defaulted, is turned into a display name, so "c_d"
    // shows as "C D".
    for (auto& entry : entries)
    {
        if (entry.label == entry.value)
            entry.label = display_name(entry.value);
    }

    return entries;
}

std::string display_name(const std::string& name)
{
    std::string shown = name;
    bool word_start = true;
    // "_" and "-" become spaces, and an ASCII lowercase letter that starts the text or follows a
    // space is uppercased: "dark-mode_x" gives "Dark Mode X".
    for (char& c : shown)
    {
        if (c == '_' || c == '-')
            c = ' ';
        if (word_start && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        word_start = c == ' ';
    }

    return shown;
}

OptionWidgetKind choose_widget_kind(const OptionMetadata& metadata, const std::string& value)
{
    const std::string& type = metadata.type;
    const bool untyped = type.empty();
    // The order of the checks decides ties: bool and color win over choices, and untyped "0" or
    // "1" becomes a toggle rather than a number.
    if (type == "bool" ||
        (untyped && (value == "true" || value == "false" || value == "0" || value == "1")))
        return OptionWidgetKind::toggle;
    if (type == "color")
        return OptionWidgetKind::colour;
    // Choices apply only to int, string or untyped options; a double with choices goes on to the
    // decimal check.
    if (!metadata.choices.empty() && (type == "int" || type == "string" || untyped))
        return OptionWidgetKind::choice;
    // An untyped "5" has no point, so it falls to the whole-number check. A typed double "abc"
    // fails to parse and becomes text.
    if (type == "double" || (untyped && looks_like_decimal(value)))
        return parse_decimal(value) ? OptionWidgetKind::decimal : OptionWidgetKind::text;
    if (type == "int" || (untyped && looks_like_whole_number(value)))
        return parse_whole_number(value) ? OptionWidgetKind::whole_number : OptionWidgetKind::text;
    return OptionWidgetKind::text;
}

std::optional<double> parse_decimal(std::string_view text)
{
    double value = 0;
    // Rejects empty text and any partial read, such as "0.5x".
    if (text.empty() || read_double(text, value) != text.size())
        return std::nullopt;
    return value;
}

std::optional<int> parse_whole_number(std::string_view text)
{
    std::string_view number = without_plus(text);
    const char *end = number.data() + number.size();
    int value = 0;
    auto [stop, ec] = std::from_chars(number.data(), end, value, 10);
    if (number.empty() || ec != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

SpinRange decimal_range(const std::string& min, const std::string& max)
{
    // Decimal bounds are left unclamped, while whole-number bounds are clamped to the range of
    // int.
    return range_from(min, max, decimal_limit, -HUGE_VAL, HUGE_VAL);
}

SpinRange whole_number_range(const std::string& min, const std::string& max)
{
    return range_from(min, max, whole_number_limit, INT_MIN, INT_MAX);
}

std::size_t selected_choice(const std::vector<ChoiceEntry>& choices, const std::string& value)
{
    // The last match wins. No match, or no choices at all, gives 0, the first entry.
    std::size_t selected = 0;
    for (std::size_t i = 0; i < choices.size(); ++i)
    {
        if (choices[i].value == value)
            selected = i;
    }

    return selected;
}

bool switch_is_on(const std::string& value)
{
    // Only exact lowercase words count, so "True" reads as off.
    return value == "1" || value == "on" || value == "yes" || value == "true";
}

ColourValue parse_colour_text(const std::string& text)
{
    // Hex comes first. Otherwise up to four numbers separated by blanks (space, or \t through \r)
    // are read, and anything after them is ignored.
    if (auto colour = parse_hex_colour(text))
        return *colour;

    double numbers[4] = {0, 0, 0, 1.0};
    int count = 0;
    std::string_view rest = text;
    while (count < 4)
    {
        std::size_t blanks = 0;
        while (blanks < rest.size() &&
               (rest[blanks] == ' ' || (rest[blanks] >= '\t' && rest[blanks] <= '\r')))
            ++blanks;
        rest.remove_prefix(blanks);

        std::size_t used = read_double(rest, numbers[count]);
        if (used == 0)
            break;
        rest.remove_prefix(used);
        ++count;
    }

    // Fewer than three numbers give a default ColourValue; exactly three get alpha 1.
    if (count < 3)
        return ColourValue{};
    return ColourValue{numbers[0], numbers[1], numbers[2], count == 4 ? numbers[3] : 1.0};
}

std::string format_colour_text(const ColourValue& colour)
{
    std::string text;
    for (double part : {colour.red, colour.green, colour.blue, colour.alpha})
    {
        char buffer[64];
        // Each part is written fixed with four decimals, so the output looks like "0.1000 0.2000
        // 0.3000 1.0000".
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), part,
            std::chars_format::fixed, 4);
        if (!text.empty())
            text += ' ';
        text.append(buffer, ec == std::errc() ? end : buffer);
    }

    return text;
}
} // namespace zd_settings
