#include <gtest/gtest.h>

#include "json.hpp"

TEST(Smoke, JsonRoundTrip)
{
    zd::json_t v;
    auto err = zd::json_t::parse_string(R"({"a":[1,2]})", v);
    ASSERT_FALSE(err.has_value());
    EXPECT_EQ(v["a"].size(), 2u);
}
