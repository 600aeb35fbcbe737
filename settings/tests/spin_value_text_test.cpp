#include "settings/spin_value_text.hpp"

#include <gtest/gtest.h>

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
} // namespace
