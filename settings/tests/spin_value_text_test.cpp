/*
 * Checks three number helpers with table-driven cases. spin_value_text writes a spin button's
 * value rounded to its step or to its shown digits, without binary noise. shown_spin_value rounds
 * to the shown digits as printf does. read_typed_number reads typed text with either "." or the
 * locale's decimal point, and gives nothing for anything that is not a plain decimal number. Each
 * loop streams the inputs into the failure message so a broken case can be told apart.
 */
#include "settings/spin_value_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace
{
TEST(SpinValueText, RoundsToTheStepAndDropsTheNoise)
{
    struct Case
    {
        double value, step;
        unsigned digits;
        std::string written;
    };
    // 0.1 + 0.1 + 0.1 is 0.30000000000000004 in binary, so "0.3" shows that rounding to the step
    // removes the tail; -1 + 0.1 checks the same for a negative sum.
    const Case cases[] = {
        // Three steps up from 0.
        {0.1 + 0.1 + 0.1, 0.1, 1, "0.3"},
        {0.05 + 0.05 + 0.05, 0.05, 4, "0.15"},
        {-1 + 0.1, 0.1, 1, "-0.9"},
        {0.5, 0.1, 1, "0.5"},
        {2.125, 0.05, 4, "2.125"},
        // A typed value keeps the decimals the spin button shows.
        {0.12345678, 0.05, 4, "0.1235"},
        // The step's decimals count when the spin button shows fewer.
        {0.15000000000000002, 0.05, 1, "0.15"},
        {1.00000000001, 0.25, 0, "1"},
        {-0.00001, 0.1, 1, "0"},
        {1e-05 * 3, 1e-05, 0, "0.00003"},
        {1000000000000, 0.05, 4, "1000000000000"},
        {-1000000000000, 0.05, 4, "-1000000000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zd_settings::spin_value_text(c.value, c.step, c.digits), c.written)
            << c.value << " step " << c.step;
}

TEST(ShownSpinValue, IsTheValueAsTheSpinButtonShowsIt)
{
    struct Case
    {
        double value;
        unsigned digits;
        double shown;
    };
    // 0.25 is exact in binary, so it is a true half and goes to the even neighbour 0.2, unlike
    // 1.005 below.
    const Case cases[] = {
        {7.6, 0, 8},
        {-7.6, 0, -8},
        {7.4, 0, 7},
        // Halves go to the even neighbour, as printf's "%.0f" does.
        {2.5, 0, 2},
        {3.5, 0, 4},
        {-2.5, 0, -2},
        {0.125, 2, 0.12},
        // The binary value lies below the half.
        {1.005, 2, 1},
        {0.12345678, 4, 0.1235},
        {0.25, 1, 0.2},
        {1000000000, 0, 1000000000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zd_settings::shown_spin_value(c.value, c.digits), c.shown)
            << c.value << " with " << c.digits << " digits";
    // No "-0" for a small negative value.
    EXPECT_FALSE(std::signbit(zd_settings::shown_spin_value(-0.4, 0)));
    EXPECT_FALSE(std::signbit(zd_settings::shown_spin_value(-0.001, 2)));
}
} // namespace

namespace
{
TEST(ReadTypedNumber, TakesThePointAndTheLocaleSeparator)
{
    struct Case
    {
        std::string text;
        std::string decimal_point;
        std::optional<double> read;
    };
    // "." is read even when the locale uses ",", but "," is refused when the locale uses ".";
    // "1.000,5" holds two separators and is refused rather than read as a grouped thousand, and
    // exponents, hexadecimal and "inf", which strtod would accept, are refused too.
    const Case cases[] = {
        {"0,7", ",", 0.7},
        {"0.7", ",", 0.7},
        {"-0,25", ",", -0.25},
        {"+3", ",", 3},
        {" 12 ", ",", 12},
        {",5", ",", 0.5},
        {"5,", ",", 5},
        {"0.7", ".", 0.7},
        {"1\u066b5", "\u066b", 1.5},
        // No number: nothing, never a silent 0.
        {"abc", ",", std::nullopt},
        {"1,2,3", ",", std::nullopt},
        {"1.000,5", ",", std::nullopt},
        {"0,7", ".", std::nullopt},
        {"", ",", std::nullopt},
        {",", ",", std::nullopt},
        {"-", ",", std::nullopt},
        {"1e3", ".", std::nullopt},
        {"0x10", ".", std::nullopt},
        {"inf", ".", std::nullopt},
        {"7abc", ".", std::nullopt},
        {"--1", ".", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zd_settings::read_typed_number(c.text, c.decimal_point), c.read)
            << "\"" << c.text << "\" with \"" << c.decimal_point << "\"";
}
} // namespace
