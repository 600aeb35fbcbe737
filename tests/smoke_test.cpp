#include <gtest/gtest.h>

#include "json.hpp"

TEST(Smoke, JsonRoundTrip)
{
    zd::json_t v;
    auto err = zd::json_t::parse_string(R"({"a":[1,2]})", v);
    ASSERT_FALSE(err.has_value());
    EXPECT_EQ(v["a"].size(), 2u);
    EXPECT_EQ(v.serialize(), R"({"a":[1,2]})");

    // Refused text is an error value, never an exception or an abort.
    err = zd::json_t::parse_string("[2e308]", v);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->rfind("Failed to parse JSON, error 406: ", 0), 0u) << *err;
}
