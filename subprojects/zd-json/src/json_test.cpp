/*
 * Exercises zd::json_t through parse_string, the kind predicates, the conversion operators, key
 * and index access, copies, assignment and serialize. Most tests read text through the parse
 * helper, which turns any parse error into a test failure, and then check kinds, values or the
 * serialized text. The parse tests call parse_string directly to inspect its error string, which
 * always starts with "Failed to parse JSON, error N: " and ends with "(at offset K)". The death
 * tests expect broken preconditions to abort with a message that names the failed check or
 * operator.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>

#include "json.hpp"

namespace
{
// Reads text into a fresh value. A parse error becomes a non-fatal failure and the unset value is
// returned, so the calling test carries on. gtest evaluates the streamed `*err` only when the
// expectation fails, which is exactly when err holds a value.
zd::json_t parse(std::string_view text)
{
    zd::json_t v;
    auto err = zd::json_t::parse_string(text, v);
    EXPECT_FALSE(err.has_value()) << *err;
    return v;
}
} // namespace

// The kind depends on the range of the literal. For example, "2147483648" is one past the 32-bit
// signed maximum, so it is int64 but not int. "4294967296" is one past the 32-bit unsigned
// maximum, so it is not uint. Any integer text also answers is_double. Text with a fraction or an
// exponent is only a double, even "0e-166", whose value is zero.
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
        {"18446744073709551615", false, false, false, true, true},
        {"184467440737095516159", false, false, false, false, true},
        {"-9223372036854775809", false, false, false, false, true},
        {"0e-166", false, false, false, false, true},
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

    // The most negative 64-bit integer reads back exactly through the long conversion, while its
    // positive counterpart above falls outside int64.
    EXPECT_EQ(static_cast<long>(parse("-9223372036854775808")), INT64_MIN);
    EXPECT_DOUBLE_EQ(static_cast<double>(parse("3")), 3.0);
}

// A moved-from value holds no value at all. It answers false even to is_null, and it serializes to
// an empty string.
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
        // The error number expected after "error " in the message.
        int id;
        // The byte offset that closes the message, counted from the start of the text. The column
        // in the text is one-based, so offset 3 is reported as column 4.
        std::size_t offset;
        // The whole error text, when the case pins it down.
        const char *error = nullptr;
    };
    // Blank text fails at its end ("  " at offset 2). Literals with an embedded NUL use sv so the
    // view keeps the NUL. "[x\0]" reports the syntax error at offset 1 because it comes before the
    // NUL at offset 2, while "[1\0]" reports the NUL itself.
    const Case cases[] = {
        {"[1,]", 101, 3, "Failed to parse JSON, error 101: parse error at line 1, column 4: syntax "
            "error while parsing value - unexpected ']'; expected '[', '{', or a literal(at offset 3)"},
        {"{\"a\":1,}", 101, 7},
        {"", 101, 0},
        {"  ", 101, 2},
        {"[1] x", 101, 4},
        {"[1] [2]", 101, 4},
        {"// c\n[1]", 101, 0},
        {"[NaN]", 101, 1},
        {"[Infinity]", 101, 1},
        {"[\"\x01\"]", 101, 2},
        // Numbers beyond the range of a double (the library's out_of_range).
        {R"({"version": 1, "theme": 581e308})", 406, 30,
            "Failed to parse JSON, error 406: number overflow parsing '581e308'(at offset 30)"},
        {"[2e308]", 406, 5},
        {"-1e400", 406, 5},
        // Lone surrogates and bytes that are not UTF-8.
        {R"("x\udc00")", 101, 7},
        {R"(["\ud800x"])", 101, 8},
        {"\"\xff\"", 101, 1},
        {"\"\xc0\xaf\"", 101, 1},
        {"\"\xed\xa0\x80\"", 101, 2},
        // Ours: a byte-order mark, and a NUL byte (the library would take it
        // for the end of the text) wherever it is.
        {"\xEF\xBB\xBF{}", zd::json_error_byte_order_mark, 0,
            "Failed to parse JSON, error 2: byte-order mark before the value(at offset 0)"},
        {"{}\0x"sv, zd::json_error_nul_byte, 2,
            "Failed to parse JSON, error 3: NUL byte in the text(at offset 2)"},
        {"[1]\0"sv, zd::json_error_nul_byte, 3},
        {"[1\0]"sv, zd::json_error_nul_byte, 2},
        {"[\"a\0b\"]"sv, zd::json_error_nul_byte, 3},
        {"[x\0]"sv, 101, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.text));
        // The output starts out holding an object, so the last check shows that a failed parse
        // leaves it untouched.
        auto out = parse(R"({"keep":true})");
        auto err = zd::json_t::parse_string(c.text, out);
        ASSERT_TRUE(err.has_value());
        // rfind with position 0 matches only at the start, so this is a prefix test.
        EXPECT_EQ(err->rfind("Failed to parse JSON, error " + std::to_string(c.id) + ": ", 0), 0u)
            << *err;
        EXPECT_TRUE(err->ends_with("(at offset " + std::to_string(c.offset) + ")")) << *err;
        if (c.error)
        {
            EXPECT_EQ(*err, c.error);
        }

        EXPECT_EQ(out.serialize(), R"({"keep":true})");
    }
}

// The error text goes to logs and notes: printable ASCII, and short even
// when the offending token is long.
TEST(JsonParse, ErrorTextIsShortPrintableAscii)
{
    // Three inputs: a 100000-byte string ending in a control byte, a number of 100000 digits whose
    // exponent overflows, and a string where a valid two-byte character is followed by a byte that
    // is not UTF-8.
    for (const std::string& text : {"[\"" + std::string(100000, 'a') + "\x01\"]",
             "[" + std::string(100000, '9') + "e999]", std::string("[\"\xc3\xa9\xff\"]")})
    {
        zd::json_t out;
        auto err = zd::json_t::parse_string(text, out);
        ASSERT_TRUE(err.has_value());
        EXPECT_LT(err->size(), 300u) << *err;
        for (char c : *err)
        {
            // Only bytes 0x20 through 0x7e are allowed, so the invalid input bytes must not be
            // copied into the message.
            EXPECT_TRUE(c >= 0x20 && c < 0x7f) << *err;
        }
    }
}

TEST(JsonParse, NumbersReadExactly)
{
    struct Case
    {
        const char *text;
        double value;
    };
    const Case cases[] = {
        {"0.500000000000000166533453693773481063544750213623046875", 0.5000000000000002},
        {"2.2250738585072011e-308", 2.2250738585072011e-308},
        {"59.951999", 59.951999},
        {"1e23", 1e23},
        {"0e-166", 0.0},
        {"1e-400", 0.0},
        {"5e-324", 5e-324},
        {"-0.0", -0.0},
        // Above the 64-bit range: a real, never a wrapped integer.
        {"184467440737095516159", 184467440737095516159.0},
        {"-92233720368547758090", -92233720368547758090.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        auto v = parse(c.text);
        ASSERT_TRUE(v.is_double());
        EXPECT_EQ(static_cast<double>(v), c.value);
        // Comparing with strtod checks that the parser rounds each decimal as the C library does.
        // Because EXPECT_EQ treats -0.0 and 0.0 as equal, the sign of "-0.0" is not checked here.
        EXPECT_EQ(static_cast<double>(v), std::strtod(c.text, nullptr));
        EXPECT_FALSE(v.is_int64());
        EXPECT_FALSE(v.is_uint64());
    }

    EXPECT_EQ(static_cast<unsigned long>(parse("18446744073709551615")), UINT64_MAX);
    // serialize writes large exponents with a sign ("1e+300") and keeps the full unsigned 64-bit
    // maximum as an integer.
    EXPECT_EQ(parse("[1e300,5e-324,0.1,-5,18446744073709551615]").serialize(),
        "[1e+300,5e-324,0.1,-5,18446744073709551615]");
}

TEST(JsonParse, DeepNestingIsRefusedNotCrashing)
{
    const std::string too_deep_error = "Failed to parse JSON, error " +
        std::to_string(zd::json_error_too_deep) + ": arrays and objects nested deeper than 512";
    // The expected message hard-codes 512, so it matches only while json_max_depth is 512.
    const unsigned max = zd::json_max_depth;
    std::string objects;
    // The loop runs max + 1 times, since i goes from 0 to max inclusive. That builds one object
    // level more than the limit allows.
    for (unsigned i = 0; i <= max; ++i)
    {
        objects += R"({"a":)";
    }

    objects += "1" + std::string(max + 1, '}');
    struct Case
    {
        std::string text;
        std::string error;
    };
    // Each `{"a":` prefix is 5 bytes, so the first object past the limit opens at offset 512 × 5 =
    // 2560. For the bracket cases, the bracket past the limit is at offset 512. Exactly max levels
    // parse. An empty error means the parse must succeed.
    const std::vector<Case> cases = {
        {std::string(200000, '['), too_deep_error + "(at offset 512)"},
        {std::string(max + 1, '[') + std::string(max + 1, ']'), too_deep_error + "(at offset 512)"},
        {objects, too_deep_error + "(at offset 2560)"},
        {std::string(max, '[') + std::string(max, ']'), ""},
        // Brackets inside strings do not nest.
        {"[\"" + std::string(1000, '[') + "\\\"{{\"]", ""},
        // A fault before the limit is reported as such.
        {"[x" + std::string(1000, '['), "Failed to parse JSON, error 101: "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text.substr(0, 40));
        zd::json_t out;
        auto err = zd::json_t::parse_string(c.text, out);
        if (c.error.empty())
        {
            EXPECT_FALSE(err.has_value()) << *err;
        } else
        {
            ASSERT_TRUE(err.has_value());
            // Only a prefix is compared, because the case with the fault before the limit does not
            // pin down an offset.
            EXPECT_EQ(err->substr(0, c.error.size()), c.error);
        }
    }
}

TEST(JsonParse, InputNeedNotBeNulTerminated)
{
    std::string text = "[1,2]garbage";
    zd::json_t out;
    // The view covers only "[1,2]". The parse stops at the end of the view and does not read the
    // bytes that follow it in the buffer.
    EXPECT_FALSE(zd::json_t::parse_string(std::string_view(text).substr(0, 5), out).has_value());
    EXPECT_EQ(out.size(), 2u);
}

TEST(JsonAccess, KeyAccessAddsMissingMembersAtTheEnd)
{
    zd::json_t v;
    // Key access on an unset value turns it into an object and adds the key with a null value.
    v["a"];
    EXPECT_TRUE(v.is_object());
    EXPECT_TRUE(v["a"].is_null());

    auto o = parse(R"({"x":1,"y":2})");
    EXPECT_FALSE(o.has_member("z"));
    o["z"] = std::string("new");
    EXPECT_EQ(o.get_member_names(), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(static_cast<std::string>(o["z"]), "new");
}

TEST(JsonAccess, DuplicateKeysAreKeptAndLookUpsFindTheFirst)
{
    // Duplicate keys stay in text order. Key lookup returns the first one, and serialize writes
    // every one.
    auto o = parse(R"({"k":1,"j":[],"k":"two"})");
    EXPECT_TRUE(o.has_member("k"));
    EXPECT_EQ(static_cast<int>(o["k"]), 1);
    EXPECT_EQ(o.get_member_names(), (std::vector<std::string>{"k", "j", "k"}));
    EXPECT_EQ(o.serialize(), R"({"k":1,"j":[],"k":"two"})");

    auto members = o.get_members();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[2].first, "k");
    EXPECT_EQ(static_cast<std::string>(members[2].second), "two");
    // get_members hands back pairs whose second element refers into the object. Writing to it
    // changes the third member of o itself, not a copy.
    members[2].second = 3;
    EXPECT_EQ(o.serialize(), R"({"k":1,"j":[],"k":3})");

    // Copies keep them too.
    zd::json_t copy(o);
    EXPECT_EQ(copy.get_member_names().size(), 3u);
    EXPECT_TRUE(zd::json_t(7).get_members().empty());
}

TEST(JsonAccess, NonObjectsHaveNoMembers)
{
    for (const char *text : {"[1]", "3", "{}", "\"s\""})
    {
        auto v = parse(text);
        EXPECT_TRUE(v.get_member_names().empty()) << text;
        EXPECT_FALSE(v.has_member("0")) << text;
    }

    // A null key pointer answers false instead of matching a member.
    EXPECT_FALSE(parse(R"({"a":1})").has_member(static_cast<const char *>(nullptr)));
}

TEST(JsonAccess, StringsStopAtNul)
{
    // The escaped NUL is decoded, but the conversion to std::string stops there. A value built
    // from a std::string with an embedded NUL reads back cut off in the same way.
    auto v = parse(R"(["ab\u0000cd"])");
    EXPECT_EQ(static_cast<std::string>(v[0]), "ab");

    zd::json_t s(std::string("x\0y", 3));
    EXPECT_EQ(static_cast<std::string>(s), "x");
}

TEST(JsonBuild, CopiesAreIndependent)
{
    auto original = parse(R"({"list":[1,{"n":"a"}]})");
    zd::json_t copy(original);
    // The copy is deep: changing the copy's nested object and array leaves the original as it was.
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
    // first and list are taken before the 40 new members and appends below. Writing through them
    // afterwards must still reach the document.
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
    // A null C string adds no element: the serialized array has six entries for seven appends.
    arr.append(static_cast<const char *>(nullptr));
    arr.append(parse(R"({"x":null})"));
    EXPECT_EQ(arr.serialize(), R"([-1,2,1.5,true,"text",{"x":null}])");

    zd::json_t n(7);
    EXPECT_TRUE(n.is_int());
    n = std::string("s");
    EXPECT_TRUE(n.is_string());
    EXPECT_TRUE(zd::json_t::null().is_null());
}

// A value keeps the kind of the C++ type it was set from: signed types give
// the signed kind even when not negative.
TEST(JsonBuild, AssignedNumbersKeepTheirKind)
{
    // Takes json_base, so the same lambda checks both whole values and references to elements.
    // Each vector lists is_int, is_int64, is_uint, is_uint64 and is_double, in that order.
    auto kinds = [](const zd::json_base& v) {
        return std::vector<bool>{v.is_int(), v.is_int64(), v.is_uint(), v.is_uint64(), v.is_double()};
    };
    const std::vector<bool> signed_kind = {true, true, false, false, true};
    const std::vector<bool> unsigned_kind = {true, true, true, true, true};

    auto arr = zd::json_t::array();
    arr.append(5);
    arr.append(5L);
    arr.append(5u);
    arr.append(5UL);
    EXPECT_EQ(kinds(arr[0]), signed_kind);
    EXPECT_EQ(kinds(arr[1]), signed_kind);
    EXPECT_EQ(kinds(arr[2]), unsigned_kind);
    EXPECT_EQ(kinds(arr[3]), unsigned_kind);

    zd::json_t doc;
    doc["i"] = 5;
    doc["u"] = 5u;
    doc["l"] = 5L;
    EXPECT_EQ(kinds(doc["i"]), signed_kind);
    EXPECT_EQ(kinds(doc["u"]), unsigned_kind);
    EXPECT_EQ(kinds(doc["l"]), signed_kind);
    EXPECT_EQ(kinds(zd::json_t(5)), signed_kind);
    EXPECT_EQ(kinds(zd::json_t(5u)), unsigned_kind);
    zd::json_t n(5u);
    // Assigning an int to a value that held an unsigned number switches it to the signed kind.
    n = 5;
    EXPECT_EQ(kinds(n), signed_kind);
    EXPECT_EQ(doc.serialize(), R"({"i":5,"u":5,"l":5})");

    // A copy keeps the kind.
    zd::json_t copy(doc["i"]);
    EXPECT_EQ(kinds(copy), signed_kind);
}

TEST(JsonText, SerializeEscapesControlCharacters)
{
    zd::json_t v(std::string("a\x01\"b\\\n"));
    EXPECT_EQ(v.serialize(), "\"a\\u0001\\\"b\\\\\\n\"");

    // serialize calls the sink it is given, so an empty std::function throws bad_function_call.
    std::function<void(const char *, std::size_t)> empty;
    EXPECT_THROW(v.serialize(empty), std::bad_function_call);
}

// Whatever a caller stored, the text written is JSON that reads back.
TEST(JsonText, SerializeAlwaysWritesJson)
{
    auto arr = zd::json_t::array();
    // NaN and infinity have no JSON form and are written as null. The invalid byte becomes the
    // UTF-8 encoding of U+FFFD, while valid UTF-8 passes through unchanged.
    arr.append(std::numeric_limits<double>::quiet_NaN());
    arr.append(std::numeric_limits<double>::infinity());
    arr.append(std::string("bad \xff byte"));
    arr.append(std::string("caf\xc3\xa9"));
    EXPECT_EQ(arr.serialize(), "[null,null,\"bad \xef\xbf\xbd byte\",\"caf\xc3\xa9\"]");
    zd::json_t back;
    EXPECT_FALSE(zd::json_t::parse_string(arr.serialize(), back).has_value());

    // A surrogate pair is one character.
    EXPECT_EQ(static_cast<std::string>(parse(R"("\ud83d\ude00")")), "\xf0\x9f\x98\x80");
}

TEST(JsonDeath, PreconditionsStopTheProgram)
{
    // The threadsafe style re-runs the test binary for each death check instead of forking the
    // current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto arr = parse("[1,2]");
    // The death messages are regular expressions, hence the escaped parentheses.
    EXPECT_DEATH((void)arr[2], "size\\(\\) > idx");
    EXPECT_DEATH((void)arr["k"], "not an object");
    EXPECT_DEATH((void)static_cast<int>(parse("\"s\"")), "operator int");
    EXPECT_DEATH((void)static_cast<std::string>(parse("1")), "operator basic_string");
    // size on an object, which is neither an array nor anything else it accepts, stops the
    // program.
    EXPECT_DEATH((void)parse("{}").size(), "size");
}
