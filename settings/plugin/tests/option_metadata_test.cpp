#include "settings/plugin/option_metadata.hpp"

#include <gtest/gtest.h>

TEST(OptionMetadata, Placeholder)
{
    EXPECT_EQ(zd_settings::display_name("a_b"), "A B");
}
