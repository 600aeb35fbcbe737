// The rules that turn option metadata and value texts into row widgets,
// without a display.

#include "settings/plugin/option_metadata.hpp"

#include "tests/support/xml_doc.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace zd_settings;

namespace
{
using DocPtr = zd_test::XmlDocPtr;
using zd_test::parse_xml;

// Parses the XML text and hands its root element to read_choice_entries; the parsed document
// belongs to doc and is released when this helper returns.
std::vector<ChoiceEntry> choices_of(const std::string& option_xml)
{
    DocPtr doc = parse_xml(option_xml);
    return read_choice_entries(xmlDocGetRootElement(doc.get()));
}

// Turns a widget kind into a name so that a failed comparison prints words rather than enum
// numbers; "?" appears only for a value outside the listed enumerators.
const char *kind_name(OptionWidgetKind kind)
{
    switch (kind)
    {
      case OptionWidgetKind::toggle:
        return "toggle";
      case OptionWidgetKind::colour:
        return "colour";
      case OptionWidgetKind::choice:
        return "choice";
      case OptionWidgetKind::decimal:
        return "decimal";
      case OptionWidgetKind::whole_number:
        return "whole_number";
      case OptionWidgetKind::text:
        return "text";
    }

    return "?";
}

// Underscores, hyphens and spaces all end a word, and the first character after each is
// upper-cased while the rest of the word keeps its case ("CAPS_word" gives "CAPS Word").
// Separators are not collapsed ("a__b" keeps two spaces), a leading one still becomes a space
// ("_lead" gives " Lead"), and a word that starts with a digit stays as it is ("9lives"). A tab
// does not end a word.
TEST(OptionMetadata, DisplayNameSpacesAndCapitalisesWords)
{
    const std::pair<const char*, const char*> cases[] = {
        {"snap_to-edge", "Snap To Edge"},
        {"", ""},
        {"already Up", "Already Up"},
        {"a__b", "A  B"},
        {"_lead", " Lead"},
        {"x1_y2", "X1 Y2"},
        {"9lives", "9lives"},
        {"CAPS_word", "CAPS Word"},
        {"\xc3\xa9t\xc3\xa9_d\xc3\xa9j\xc3\xa0", "\xc3\xa9t\xc3\xa9 D\xc3\xa9j\xc3\xa0"},
        {"tab\there", "Tab\there"},
    };
    // Each failure message carries the input name, so the failing row of the table can be told
    // apart.
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(display_name(name), expected) << name;
}

// Both tag spellings are read (_short next to long, min next to _max). Bound texts are kept
// exactly as written, padding included, and each desc child becomes one choice entry.
TEST(OptionMetadata, ReadsTypeTextsAndBoundsFromTheNode)
{
    DocPtr doc = parse_xml(
        "<option name='n' type='int'><_short>Count</_short><long>How many.</long>"
        "<min> 1 </min><_max>9</_max><desc><value>3</value></desc></option>");
    OptionMetadata metadata = read_option_metadata(xmlDocGetRootElement(doc.get()));
    EXPECT_EQ(metadata.type, "int");
    EXPECT_EQ(metadata.short_text, "Count");
    EXPECT_EQ(metadata.long_text, "How many.");
    EXPECT_EQ(metadata.min, " 1 ");
    EXPECT_EQ(metadata.max, "9");
    ASSERT_EQ(metadata.choices.size(), 1u);

    // A null node yields default, empty metadata instead of failing, so callers may pass a lookup
    // result that found nothing.
    OptionMetadata none = read_option_metadata(nullptr);
    EXPECT_EQ(none.type, "");
    EXPECT_EQ(none.short_text, "");
    EXPECT_TRUE(none.choices.empty());

    DocPtr untyped = parse_xml("<option name='n'/>");
    EXPECT_EQ(read_option_metadata(xmlDocGetRootElement(untyped.get())).type, "");
}

// The type attribute as libxml2 gives it back: references resolved, a
// document type's default taken, an empty value empty.
TEST(OptionMetadata, ReadsTheTypeAttributeAsWritten)
{
    const std::pair<const char *, const char *> cases[] = {
        {"<option type='in&#116;'/>", "int"},
        {"<option type='a&amp;b'/>", "a&b"},
        {"<!DOCTYPE option [<!ENTITY kind 'double'>]><option type='&kind;'/>", "double"},
        {"<!DOCTYPE option [<!ENTITY kind 'dou'>]><option type='&kind;ble'/>", "double"},
        {"<!DOCTYPE option [<!ATTLIST option type CDATA 'bool'>]><option/>", "bool"},
        {"<option type=''/>", ""},
    };
    for (const auto& [xml, type] : cases)
    {
        DocPtr doc = parse_xml(xml);
        // ASSERT returns from the whole test body, so a text that fails to parse ends the test
        // rather than only skipping its own case.
        ASSERT_TRUE(doc) << xml;
        EXPECT_EQ(read_option_metadata(xmlDocGetRootElement(doc.get())).type, type) << xml;
    }
}

TEST(OptionMetadata, ChoiceEntries)
{
    // Each case has a label for failure messages, an option element, and the (value, label) pairs
    // expected in document order.
    struct Case
    {
        const char *name;
        const char *xml;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // Within one desc, the last value element and the last name element, in either spelling,
    // decide the entry. A missing name, or a name equal to the value, is replaced by display_name
    // of the value, and a name that differs only in case is kept. An entry whose final value is
    // empty or missing is dropped. Elements other than desc, value and the two name spellings are
    // ignored.
    const std::vector<Case> cases = {
        {"name kept as given", "<o><desc><value>top</value><_name>At the top</_name></desc></o>",
         {{"top", "At the top"}}},
        {"no name: display form of the value",
         "<o><desc><value>snap_to-edge</value></desc></o>", {{"snap_to-edge", "Snap To Edge"}}},
        {"name equal to the value: display form",
         "<o><desc><value>left</value><name>left</name></desc></o>", {{"left", "Left"}}},
        {"name differing only in case stays",
         "<o><desc><value>left</value><name>Left side</name></desc></o>", {{"left", "Left side"}}},
        {"empty or missing value left out",
         "<o><desc><value></value><name>Empty</name></desc><desc><name>None</name></desc>"
         "<desc><value>a</value></desc></o>", {{"a", "A"}}},
        {"last value wins",
         "<o><desc><value>one</value><value>two</value><name>N</name></desc></o>",
         {{"two", "N"}}},
        {"_name after name wins",
         "<o><desc><value>v</value><name>Plain</name><_name>Under</_name></desc></o>",
         {{"v", "Under"}}},
        {"name after _name wins",
         "<o><desc><value>v</value><_name>Under</_name><name>Plain</name></desc></o>",
         {{"v", "Plain"}}},
        {"a later empty value drops the entry",
         "<o><desc><value>v</value><value/></desc></o>", {}},
        {"fresh texts per desc",
         "<o><desc><value>a</value><name>First</name></desc><desc><value>b_c</value></desc></o>",
         {{"a", "First"}, {"b_c", "B C"}}},
        {"other elements ignored",
         "<o><description><value>x</value></description><desc><value>1</value>"
         "<label>L</label></desc></o>", {{"1", "1"}}},
        {"document order, duplicates kept",
         "<o><desc><value>b</value></desc><desc><value>a</value></desc>"
         "<desc><value>b</value><name>B again</name></desc></o>",
         {{"b", "B"}, {"a", "A"}, {"b", "B again"}}},
        {"metadata texts are not trimmed or translated",
         "<o><desc><value> x </value><_name>&lt;b&gt;</_name></desc></o>", {{" x ", "<b>"}}},
    };
    for (const auto& c : cases)
    {
        std::vector<std::pair<std::string, std::string>> got;
        // The entries are copied into plain pairs so that EXPECT_EQ can compare them with the
        // table and print both sides.
        for (const auto& entry : choices_of(c.xml))
            got.emplace_back(entry.value, entry.label);
        EXPECT_EQ(got, c.expected) << c.name;
    }

    // A null node gives no entries rather than an error.
    EXPECT_TRUE(read_choice_entries(nullptr).empty());
}

// Rules tried in order, shown by the table. Type "bool", or an empty type with exactly "true",
// "false", "0" or "1", gives a toggle even when choices exist. Type "color" gives a colour row.
// Choice entries give a drop-down, except for double (still decimal) and key or activator (text).
// Doubles and plain or untyped decimals come next, then whole numbers. Everything else becomes
// text. All matching is case-sensitive ("Bool" and "TRUE" give text).
TEST(OptionMetadata, WidgetKindFirstMatchingRuleWins)
{
    struct Case
    {
        const char *type;
        bool choices;
        const char *value;
        OptionWidgetKind expected;
    };
    using K = OptionWidgetKind;
    // An untyped value counts as a decimal only as an optional sign, digits and one dot ("1e5" is
    // text even though parse_decimal accepts it). A typed or untyped number that does not convert,
    // such as "99999999999", "1e400" or "nan", falls back to text so the row shows exactly what is
    // stored.
    const Case cases[] = {
        // switch
        {"bool", false, "yes", K::toggle},
        {"bool", false, "", K::toggle},
        {"bool", true, "true", K::toggle},
        {"", false, "true", K::toggle},
        {"", false, "false", K::toggle},
        {"", false, "0", K::toggle},
        {"", false, "1", K::toggle},
        {"", true, "1", K::toggle},
        {"", false, "TRUE", K::text},
        {"", false, "yes", K::text},
        {"Bool", false, "true", K::text},
        // colour
        {"color", false, "0 0 0 1", K::colour},
        {"color", true, "0 0 0 1", K::colour},
        {"color", false, "", K::colour},
        // choice
        {"int", true, "2", K::choice},
        {"string", true, "left", K::choice},
        {"", true, "left", K::choice},
        {"", true, "2", K::choice},
        {"double", true, "0.5", K::decimal},
        {"key", true, "<super> KEY_T", K::text},
        {"activator", true, "x", K::text},
        // decimal
        {"double", false, "1.500000", K::decimal},
        {"double", false, "2", K::decimal},
        {"", false, "0.25", K::decimal},
        {"", false, ".5", K::decimal},
        {"", false, "3.", K::decimal},
        {"", false, "-3.", K::decimal},
        {"", false, "+0.5", K::decimal},
        // whole number
        {"int", false, "5", K::whole_number},
        {"int", false, "-2147483648", K::whole_number},
        {"", false, "2", K::whole_number},
        {"", false, "-3", K::whole_number},
        {"", false, "+7", K::whole_number},
        {"", false, "007", K::whole_number},
        // text
        {"string", false, "5", K::text},
        {"key", false, "<super> KEY_T", K::text},
        {"float", false, "1.5", K::text},
        {"", false, "1.2.3", K::text},
        {"", false, "+", K::text},
        {"", false, "-", K::text},
        {"", false, "", K::text},
        {"", false, "word", K::text},
        {"", false, " 5", K::text},
        {"", false, "5 ", K::text},
        {"", false, "1e5", K::text},
        {"", false, "+-1", K::text},
        {"", false, "1,5", K::text},
        // numbers that do not convert: a text row shows what is stored
        {"", false, ".", K::text},
        {"", false, "+.", K::text},
        {"", false, "-.", K::text},
        {"", false, "99999999999", K::text},
        {"", false, "-2147483649", K::text},
        {"int", false, "abc", K::text},
        {"int", false, "", K::text},
        {"double", false, "nan", K::text},
        {"double", false, "1e400", K::text},
    };
    for (const auto& c : cases)
    {
        // Each case starts from default metadata with only the type set. A single placeholder
        // entry stands for any non-empty choice list.
        OptionMetadata metadata;
        metadata.type = c.type;
        if (c.choices)
            metadata.choices = {{"a", "A"}};
        // The names are compared as C strings so a mismatch prints both kind names.
        EXPECT_STREQ(kind_name(choose_widget_kind(metadata, c.value)), kind_name(c.expected))
            << "type '" << c.type << "' value '" << c.value << "' choices " << c.choices;
    }
}

// parse_decimal accepts a sign, a bare leading or trailing dot and an exponent ("1e3" gives 1000).
// It rejects padding, trailing characters, stacked signs, a lone sign or dot, a decimal comma, and
// non-finite results ("inf", "nan", the overflowing "1e400"). parse_whole_number accepts a sign
// and leading zeros ("007" gives 7). It rejects dots, a hex prefix, padding and anything outside
// int ("2147483648").
TEST(OptionMetadata, NumbersParseOnlyWhole)
{
    const std::pair<const char*, std::optional<double>> decimals[] = {
        {"1.5", 1.5}, {"+2", 2.0}, {"-0.5", -0.5}, {".5", 0.5}, {"3.", 3.0}, {"1e3", 1000.0},
        {".", std::nullopt}, {"+.", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
        {"1e400", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt},
        {"1.5x", std::nullopt}, {" 1", std::nullopt}, {"+-1", std::nullopt},
        {"++1", std::nullopt}, {"1,5", std::nullopt},
    };
    for (const auto& [text, expected] : decimals)
        EXPECT_EQ(parse_decimal(text), expected) << text;

    const std::pair<const char*, std::optional<int>> whole[] = {
        {"42", 42}, {"-42", -42}, {"+42", 42}, {"007", 7}, {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN}, {"2147483648", std::nullopt}, {"1.0", std::nullopt},
        {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {"+-1", std::nullopt},
        {"0x10", std::nullopt}, {"12 ", std::nullopt}, {" 12", std::nullopt},
    };
    for (const auto& [text, expected] : whole)
        EXPECT_EQ(parse_whole_number(text), expected) << text;
}

// Each bound falls back on its own: an unusable text becomes the default, -1e12..1e12 for decimals
// and -1e9..1e9 for whole numbers. Padding around a bound is accepted here (" 1 " gives 1). If
// lower ends above upper, both revert ("5".."1" gives the full default range), while equal bounds
// stay. Whole-number bounds may be fractional ("1.5") and are clamped to int, so "-5e9" becomes
// INT_MIN. "5e9" as a minimum clamps to INT_MAX, which exceeds the default upper 1e9, so both
// revert.
TEST(OptionMetadata, SpinRangesFallBackPerBound)
{
    struct Case
    {
        bool whole;
        const char *min;
        const char *max;
        double lower;
        double upper;
    };
    const Case cases[] = {
        {false, "", "", -1e12, 1e12},
        {false, "0.5", "4.0", 0.5, 4.0},
        {false, " 1 ", "2\n", 1, 2},
        {false, "abc", "5", -1e12, 5},
        {false, "1", ".", 1, 1e12},
        {false, "-", "1e400", -1e12, 1e12},
        {false, "5", "1", -1e12, 1e12},
        {false, "3", "3", 3, 3},
        {true, "", "", -1e9, 1e9},
        {true, "0", "10", 0, 10},
        {true, "1.5", "x", 1.5, 1e9},
        {true, "0", "1e12", 0, INT_MAX},
        {true, "-5e9", "", INT_MIN, 1e9},
        {true, "5e9", "", -1e9, 1e9},
    };
    for (const auto& c : cases)
    {
        SpinRange range = c.whole ? whole_number_range(c.min, c.max) : decimal_range(c.min, c.max);
        EXPECT_EQ(range.lower, c.lower) << c.min << " .. " << c.max;
        EXPECT_EQ(range.upper, c.upper) << c.min << " .. " << c.max;
    }
}

// The result is the index of the last entry whose value matches exactly; labels are never compared
// ("A" finds nothing). With no match, or an empty list, the result is 0, so callers always get an
// index to select.
TEST(OptionMetadata, SelectedChoiceIsTheLastMatchElseTheFirst)
{
    const std::vector<ChoiceEntry> choices = {{"a", "A"}, {"b", "B"}, {"a", "A2"}};
    EXPECT_EQ(selected_choice(choices, "a"), 2u);
    EXPECT_EQ(selected_choice(choices, "b"), 1u);
    EXPECT_EQ(selected_choice(choices, "z"), 0u);
    EXPECT_EQ(selected_choice(choices, "A"), 0u);
    EXPECT_EQ(selected_choice({}, "a"), 0u);
}

TEST(OptionMetadata, SwitchState)
{
    // Only these four exact lower-case words mean on. Other casing, padding or any other number
    // counts as off.
    for (const char *on : {"1", "on", "yes", "true"})
        EXPECT_TRUE(switch_is_on(on)) << on;
    for (const char *off : {"0", "off", "false", "", "True", "YES", " 1", "2"})
        EXPECT_FALSE(switch_is_on(off)) << off;
}

TEST(OptionMetadata, ColourTexts)
{
    struct Case
    {
        const char *text;
        ColourValue expected;
    };
    const ColourValue grey;
    // Three or four numbers are read in sequence: a sign may start the next number without a space
    // ("0.5-0.25" gives 0.5 and -0.25), a missing alpha is 1, and anything after the fourth number
    // or after a third one that is followed by a non-number is ignored. Fewer than three numbers,
    // commas or a nan give the fallback. A leading "#" needs exactly six or eight hex digits with
    // no padding; six digits leave alpha at 1.
    const Case cases[] = {
        {"0.1 0.2 0.3 0.4", {0.1, 0.2, 0.3, 0.4}},
        {"1 0 0", {1, 0, 0, 1}},
        {"  0.5\t0.25\n1  ", {0.5, 0.25, 1, 1}},
        {"1 2 3 4 5", {1, 2, 3, 4}},
        {"0.5-0.25 1", {0.5, -0.25, 1, 1}},
        {"+1 .5 0.", {1, 0.5, 0, 1}},
        {"1 0 0 x", {1, 0, 0, 1}},
        {"1 0", grey},
        {"", grey},
        {"red", grey},
        {"#FF800000", {1, 128 / 255.0, 0, 0}},
        {"#1a334d", {26 / 255.0, 51 / 255.0, 77 / 255.0, 1}},
        {"#ff0000f", grey},
        {"#gg0000ff", grey},
        {" #ff0000ff", grey},
        {"#ff0000ff ", grey},
        {"0.5,0.2,0.1", grey},
        {"1 nan 0 1", grey},
    };
    for (const auto& c : cases)
    {
        ColourValue got = parse_colour_text(c.text);
        // The channels are checked separately so that a failure names the channel that differs.
        EXPECT_EQ(got.red, c.expected.red) << c.text;
        EXPECT_EQ(got.green, c.expected.green) << c.text;
        EXPECT_EQ(got.blue, c.expected.blue) << c.text;
        EXPECT_EQ(got.alpha, c.expected.alpha) << c.text;
    }

    // Each channel is written with exactly four rounded decimals, separated by single spaces: 2/3
    // gives 0.6667 and 0.00004 gives 0.0000.
    EXPECT_EQ(format_colour_text({1, 0.5, 0.25, 1}), "1.0000 0.5000 0.2500 1.0000");
    EXPECT_EQ(format_colour_text({1.0 / 3, 2.0 / 3, 0, 0.00004}), "0.3333 0.6667 0.0000 0.0000");
    EXPECT_EQ(format_colour_text(grey), "0.1000 0.1000 0.1000 1.0000");
}
} // namespace
