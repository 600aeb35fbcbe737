#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "json.hpp"

namespace
{
zd::json_t parse(std::string_view text)
{
    zd::json_t v;
    auto err = zd::json_t::parse_string(text, v);
    EXPECT_FALSE(err.has_value()) << *err;
    return v;
}
} // namespace

TEST(JsonKinds, NumberKindsFollowTheText)
{
    struct Case
    {
        const char *text;
        bool is_int, is_int64, is_uint, is_uint64, is_double;
    };
    const Case cases[] = {
        {"5", true, true, true, true, true},
        {"-5", true, true, false, false, true},
        {"5.0", false, false, false, false, true},
        {"2147483648", false, true, true, true, true},
        {"-2147483649", false, true, false, false, true},
        {"9223372036854775808", false, false, false, true, true},
        {"4294967296", false, true, false, true, true},
    };
    for (const auto& c : cases)
    {
        auto v = parse(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(v.is_int(), c.is_int);
        EXPECT_EQ(v.is_int64(), c.is_int64);
        EXPECT_EQ(v.is_uint(), c.is_uint);
        EXPECT_EQ(v.is_uint64(), c.is_uint64);
        EXPECT_EQ(v.is_double(), c.is_double);
        EXPECT_FALSE(v.is_string());
    }

    EXPECT_EQ(static_cast<long>(parse("-9223372036854775808")), INT64_MIN);
    EXPECT_DOUBLE_EQ(static_cast<double>(parse("3")), 3.0);
}

TEST(JsonKinds, EmptyValueAnswersFalseToEveryTest)
{
    zd::json_t v;
    zd::json_t moved(std::move(v));
    EXPECT_TRUE(moved.is_null());
    EXPECT_FALSE(v.is_null());
    EXPECT_FALSE(v.is_object());
    EXPECT_FALSE(v.has_member("a"));
    EXPECT_EQ(v.serialize(), "");
}

TEST(JsonParse, RefusesNonStandardTextAndKeepsOutput)
{
    using namespace std::string_view_literals;
    struct Case
    {
        std::string_view text;
        const char *error;
    };
    const Case cases[] = {
        {"[1,]", "Failed to parse JSON, error 3: Invalid value.(at offset 3)"},
        {"{\"a\":1,}", "Failed to parse JSON, error 4: Missing a name for object member.(at offset 7)"},
        {"", "Failed to parse JSON, error 1: The document is empty.(at offset 0)"},
        {"[1] x", "Failed to parse JSON, error 2: The document root must not be followed by other values.(at offset 4)"},
        {"[1] [2]", nullptr},
        // A NUL byte is not the end of the text.
        {"{}\0x"sv, "Failed to parse JSON, error 2: The document root must not be followed by other values.(at offset 2)"},
        {"[1]\0"sv, nullptr},
        {"// c\n[1]", nullptr},
        {"[NaN]", nullptr},
        {"\"\xff\"", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        auto out = parse(R"({"keep":true})");
        auto err = zd::json_t::parse_string(c.text, out);
        ASSERT_TRUE(err.has_value());
        if (c.error)
        {
            EXPECT_EQ(*err, c.error);
        }

        EXPECT_EQ(out.serialize(), R"({"keep":true})");
    }
}

TEST(JsonParse, NumbersReadAsTheNearestDouble)
{
    for (const char *text : {"0.500000000000000166533453693773481063544750213623046875",
             "2.2250738585072011e-308", "59.951999", "1e23"})
    {
        EXPECT_EQ(static_cast<double>(parse(text)), std::strtod(text, nullptr)) << text;
    }
}

TEST(JsonParse, DeepNestingIsRefusedNotCrashing)
{
    std::string deep(200000, '[');
    zd::json_t out;
    auto err = zd::json_t::parse_string(deep, out);
    ASSERT_TRUE(err.has_value());
    EXPECT_NE(err->find("error 16"), std::string::npos) << *err;

    std::string ok(std::string(zd::json_max_depth, '[') + std::string(zd::json_max_depth, ']'));
    EXPECT_FALSE(zd::json_t::parse_string(ok, out).has_value());
}

TEST(JsonParse, InputNeedNotBeNulTerminated)
{
    std::string text = "[1,2]garbage";
    zd::json_t out;
    EXPECT_FALSE(zd::json_t::parse_string(std::string_view(text).substr(0, 5), out).has_value());
    EXPECT_EQ(out.size(), 2u);
}

TEST(JsonAccess, KeyAccessAddsMissingMembersAtTheEnd)
{
    zd::json_t v;
    v["a"];
    EXPECT_TRUE(v.is_object());
    EXPECT_TRUE(v["a"].is_null());

    auto o = parse(R"({"x":1,"y":2})");
    EXPECT_FALSE(o.has_member("z"));
    o["z"] = std::string("new");
    EXPECT_EQ(o.get_member_names(), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(static_cast<std::string>(o["z"]), "new");
}

TEST(JsonAccess, DuplicateKeysFindTheFirst)
{
    auto o = parse(R"({"k":1,"k":2})");
    EXPECT_TRUE(o.has_member("k"));
    EXPECT_EQ(static_cast<int>(o["k"]), 1);
    EXPECT_EQ(o.get_member_names(), (std::vector<std::string>{"k", "k"}));
}

TEST(JsonAccess, NonObjectsHaveNoMembers)
{
    for (const char *text : {"[1]", "3", "{}", "\"s\""})
    {
        auto v = parse(text);
        EXPECT_TRUE(v.get_member_names().empty()) << text;
        EXPECT_FALSE(v.has_member("0")) << text;
    }

    EXPECT_FALSE(parse(R"({"a":1})").has_member(static_cast<const char *>(nullptr)));
}

TEST(JsonAccess, StringsStopAtNul)
{
    auto v = parse(R"(["ab\u0000cd"])");
    EXPECT_EQ(static_cast<std::string>(v[0]), "ab");

    zd::json_t s(std::string("x\0y", 3));
    EXPECT_EQ(static_cast<std::string>(s), "x");
}

TEST(JsonBuild, CopiesAreIndependent)
{
    auto original = parse(R"({"list":[1,{"n":"a"}]})");
    zd::json_t copy(original);
    copy["list"][1]["n"] = std::string("b");
    copy["list"].append(3);
    EXPECT_EQ(original.serialize(), R"({"list":[1,{"n":"a"}]})");
    EXPECT_EQ(copy.serialize(), R"({"list":[1,{"n":"b"},3]})");

    zd::json_t sub(original["list"][1]);
    EXPECT_EQ(sub.serialize(), R"({"n":"a"})");
}

TEST(JsonBuild, AssignmentThroughReferencesReplacesInPlace)
{
    auto doc = parse(R"({"a":[1,2],"b":0})");
    doc["b"] = doc["a"];
    EXPECT_EQ(doc.serialize(), R"({"a":[1,2],"b":[1,2]})");

    // Assigning a child to its own parent must not read freed memory.
    doc["a"] = doc["a"][0];
    EXPECT_EQ(doc.serialize(), R"({"a":1,"b":[1,2]})");

    zd::json_t root = parse(R"({"inner":{"k":true}})");
    root = root["inner"];
    EXPECT_EQ(root.serialize(), R"({"k":true})");
}

// Growing a container must not cut references to what it already holds.
TEST(JsonBuild, ReferencesSurviveTheirContainerGrowing)
{
    zd::json_t doc;
    auto first = doc["first"];
    auto list = doc["list"];
    list = zd::json_t::array();
    list.append(std::string("element zero, long enough to live outside the value"));
    auto element = list[0];
    for (int i = 0; i < 40; ++i)
    {
        doc["a member name long enough to need its own memory " + std::to_string(i)] = i;
        list.append(std::string("another element long enough to need its own memory"));
    }

    first = 42;
    element = std::string("changed");
    EXPECT_EQ(static_cast<int>(doc["first"]), 42);
    EXPECT_EQ(static_cast<std::string>(doc["list"][0]), "changed");
    EXPECT_EQ(doc["list"].size(), 41u);

    // A reference into a value that was replaced has no value any more.
    doc["list"] = 7;
    EXPECT_FALSE(element.is_string());
    element = std::string("lost");
    EXPECT_EQ(static_cast<int>(doc["list"]), 7);
}

TEST(JsonBuild, AppendsAndValueConstructors)
{
    auto arr = zd::json_t::array();
    arr.append(-1);
    arr.append(2u);
    arr.append(1.5);
    arr.append(true);
    arr.append("text");
    arr.append(static_cast<const char *>(nullptr));
    arr.append(parse(R"({"x":null})"));
    EXPECT_EQ(arr.serialize(), R"([-1,2,1.5,true,"text",{"x":null}])");

    zd::json_t n(7);
    EXPECT_TRUE(n.is_int());
    n = std::string("s");
    EXPECT_TRUE(n.is_string());
    EXPECT_TRUE(zd::json_t::null().is_null());
}

TEST(JsonText, SerializeEscapesControlCharacters)
{
    zd::json_t v(std::string("a\x01\"b\\\n"));
    EXPECT_EQ(v.serialize(), "\"a\\u0001\\\"b\\\\\\n\"");

    std::function<void(const char *, std::size_t)> empty;
    EXPECT_THROW(v.serialize(empty), std::bad_function_call);
}

TEST(JsonDeath, PreconditionsStopTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto arr = parse("[1,2]");
    EXPECT_DEATH((void)arr[2], "size\\(\\) > idx");
    EXPECT_DEATH((void)arr["k"], "not an object");
    EXPECT_DEATH((void)static_cast<int>(parse("\"s\"")), "operator int");
    EXPECT_DEATH((void)static_cast<std::string>(parse("1")), "operator basic_string");
    EXPECT_DEATH((void)parse("{}").size(), "size");
}
