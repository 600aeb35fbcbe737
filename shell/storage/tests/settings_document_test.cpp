/*
 * Tests the settings document's JSON writer, validator and reader, and the per-option lookup that
 * can check stored text against a metadata-backed config manager. Writer tests compare output byte
 * for byte against fixture files or inline text, so any change to spacing, key order or escaping
 * must be mirrored here. Validation tests run a table of inputs through validate_json_config and
 * validation_summary. Reader tests pin how parse_json_config treats duplicate keys, scalar
 * conversion and ill-typed entries, and how validate_round_trip writes and rereads. The lookup
 * fixture builds a fresh manager for each test and only reads from it.
 */
#include "shell/storage/settings_document.hpp"

#include "shell/storage/metadata_configuration.hpp"
#include "shell/storage/tests/json_test_support.hpp"

#include <iostream>
#include <wayfire/config/config-manager.hpp>
#include <wayfire/config/file.hpp>
#include <wayfire/util/log.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>


using zd_shell::test::fixture;
using zd_shell::test::slurp;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace
{

// The first call must produce exactly the fixture text. The size check after the second call shows
// that call did not append to the two servers already present.
TEST(SettingsDocumentWriter, DefaultDocumentHasTheFixedLayout)
{
    SettingsDocument doc;
    doc.add_default_mcp_servers();
    EXPECT_EQ(write_json_config(doc), slurp(fixture("default-document.json")));

    // A second call leaves a non-empty list alone.
    doc.add_default_mcp_servers();
    EXPECT_EQ(doc.mcp_servers.size(), 2u);
}

// With only two panel keys and no servers, the output must still equal the fixture byte for byte,
// so fixed parts such as version and the mcp block are covered too.
TEST(SettingsDocumentWriter, SectionWithoutServersHasTheFixedLayout)
{
    SettingsDocument doc;
    doc.sections["panel"]["position"] = "bottom";
    doc.sections["panel"]["minimal_height"] = "28";
    EXPECT_EQ(write_json_config(doc), slurp(fixture("panel-two-keys.json")));
}

// Pins the writer's selection and ordering. Panel is written before locker even though it sorts
// after it. Theme is dropped, and the empty dock section is omitted. Keys are sorted bytewise, so
// "B" (0x42) precedes "b" (0x62), and env keys follow the same rule.
TEST(SettingsDocumentWriter, KnownSectionsInFixedOrderKeysBytewise)
{
    SettingsDocument doc;
    doc.sections["locker"]["a"] = "1";
    doc.sections["panel"]["b"] = "2";
    doc.sections["panel"]["B"] = "3";
    doc.sections["theme"]["x"] = "dropped";
    doc.sections["dock"] = {};
    // Only id, args and env are set. The expected text shows every other server field still
    // written with its default: empty name and command, enabled true, transport "stdio", empty
    // notes.
    McpServer server;
    server.id = "s";
    server.args = {"-v", "two words"};
    server.env = {{"TOKEN", "t"}, {"A", "b"}};
    doc.mcp_servers.push_back(server);

    const std::string text = write_json_config(doc);
    // Args and env are written inline on one line each, while every other value gets its own
    // indented line.
    EXPECT_EQ(text,
        "{\n"
        "  \"version\": 1,\n"
        "  \"panel\": {\n"
        "    \"B\": \"3\",\n"
        "    \"b\": \"2\"\n"
        "  },\n"
        "  \"locker\": {\n"
        "    \"a\": \"1\"\n"
        "  },\n"
        "  \"mcp\": {\n"
        "    \"enabled\": false,\n"
        "    \"servers\": [\n"
        "      {\n"
        "        \"id\": \"s\",\n"
        "        \"name\": \"\",\n"
        "        \"enabled\": true,\n"
        "        \"transport\": \"stdio\",\n"
        "        \"command\": \"\",\n"
        "        \"args\": [\"-v\", \"two words\"],\n"
        "        \"env\": {\"A\": \"b\", \"TOKEN\": \"t\"},\n"
        "        \"notes\": \"\"\n"
        "      }\n"
        "    ]\n"
        "  }\n"
        "}\n");
}

// Covers quotes, backslashes, every control byte, non-ASCII bytes, the empty string and a key
// holding control bytes. The written text must validate with no warnings and read back into
// identical sections.
TEST(SettingsDocumentWriter, EveryByteOfAValueRoundTrips)
{
    std::string all_controls;
    // Bytes 1 through 31; NUL is not part of the loop.
    for (int c = 1; c < 0x20; ++c)
        all_controls += static_cast<char>(c);
    const std::vector<std::string> values = {
        "tab\there", "line\nbreak", "cr\rhere", "quote\"d", "back\\slash",
        "ctrl\x01" "byte", all_controls, "caf\xc3\xa9 \xe2\x86\x92", ""};

    SettingsDocument doc;
    for (std::size_t i = 0; i < values.size(); ++i)
        doc.sections["dock"]["k" + std::to_string(i)] = values[i];
    doc.sections["dock"]["key\twith\x02"] = "v";

    const std::string text = write_json_config(doc);
    EXPECT_EQ(validation_summary(validate_json_config(text)), "ok");
    SettingsDocument back;
    std::string error;
    JsonValidationReport report;
    // ASSERT stops the test here, so the sections comparison never runs against a half-filled
    // document.
    ASSERT_TRUE(validate_round_trip(text, back, error, report)) << error;
    EXPECT_EQ(back.sections, doc.sections);
    EXPECT_EQ(escape_settings_json("\x01\x1f"), "\\u0001\\u001f");
}

// One row of the validation table: input text, expected ok flag, the exact summary line, and the
// exact ignored_keys list in order.
struct ValidationCase
{
    std::string text;
    bool ok;
    std::string summary;
    std::vector<std::string> ignored;
};

// The summary is "ok", "ok-with-warnings" followed by each warning after " | ", or "INVALID | "
// followed by the error. Unknown root keys, non-object sections and a non-object mcp are added to
// ignored_keys. Bad version, mcp.enabled and mcp.servers types only warn. Unknown server keys are
// recorded as "mcp.servers.<key>". A fractional version and null or array section values raise no
// warning.
TEST(SettingsDocumentValidation, ReportsAndSummaries)
{
    const std::vector<ValidationCase> cases = {
        {"", false, "INVALID | empty json", {}},
        {"[1]", false, "INVALID | root must be a JSON object", {}},
        {"5", false, "INVALID | root must be a JSON object", {}},
        {"{}", true, "ok", {}},
        {R"({"theme": 1})", true, "ok-with-warnings | warn: ignored unknown root key: theme", {"theme"}},
        {R"({"panel": "x"})", true,
            "ok-with-warnings | warn: section \"panel\" is not an object — ignored", {"panel"}},
        {R"({"version": "2"})", true,
            "ok-with-warnings | warn: version is not a number — treating as 1", {}},
        {R"({"version": 2.5, "dock": {"a": null, "b": [1]}})", true, "ok", {}},
        {R"({"mcp": []})", true, "ok-with-warnings | warn: mcp is not an object — ignored", {"mcp"}},
        {R"({"mcp": {"enabled": 1, "servers": {}}})", true,
            "ok-with-warnings | warn: mcp.enabled is not bool — ignored"
            " | warn: mcp.servers is not an array — ignored", {}},
        {R"({"mcp": {"servers": [1, {"id": "a", "url": "u"}]}})", true,
            "ok-with-warnings | warn: mcp.servers[0] is not an object — skipped"
            " | warn: mcp.servers[1] ignored key: url", {"mcp.servers.url"}},
        // A key given twice is checked each time it appears.
        {R"({"version": 1, "version": "x"})", true,
            "ok-with-warnings | warn: version is not a number — treating as 1", {}},
        {R"({"version": "a", "dock": {}, "version": null})", true,
            "ok-with-warnings | warn: version is not a number — treating as 1"
            " | warn: version is not a number — treating as 1", {}},
        {R"({"panel": {}, "panel": "x", "panel": {"a": 1}, "panel": []})", true,
            "ok-with-warnings | warn: section \"panel\" is not an object — ignored"
            " | warn: section \"panel\" is not an object — ignored", {"panel", "panel"}},
        {R"({"mcp": {}, "mcp": 1})", true, "ok-with-warnings | warn: mcp is not an object — ignored",
            {"mcp"}},
        {R"({"mcp": {"enabled": true, "servers": [], "enabled": 1, "servers": 2}})", true,
            "ok-with-warnings | warn: mcp.enabled is not bool — ignored"
            " | warn: mcp.servers is not an array — ignored", {}},
        {R"({"theme": 1, "theme": 2})", true,
            "ok-with-warnings | warn: ignored unknown root key: theme"
            " | warn: ignored unknown root key: theme", {"theme", "theme"}},
        // Text the reader refuses is invalid, never a crash or a wrong value.
        {R"({"version": 1, "theme": 581e308})", false,
            "INVALID | json parse error: Failed to parse JSON, error 406: number overflow parsing"
            " '581e308'(at offset 30)", {}},
        {R"({"panel": {"a": [2e308]}})", false,
            "INVALID | json parse error: Failed to parse JSON, error 406: number overflow parsing"
            " '2e308'(at offset 21)", {}},
        {R"({"panel": {"a": "x\udc00"}})", false,
            "INVALID | json parse error: Failed to parse JSON, error 101: parse error at line 1,"
            " column 24: syntax error while parsing value - invalid string: surrogate"
            " U+DC00..U+DFFF must follow U+D800..U+DBFF; last read: '\"x\\udc00'(at offset 23)", {}},
        {"\xEF\xBB\xBF{}", false,
            "INVALID | json parse error: Failed to parse JSON, error 2: byte-order mark before the"
            " value(at offset 0)", {}},
    };
    // Each row is checked independently; a failure in one does not stop the others.
    for (const auto& c : cases)
    {
        // A failing expectation prints the input text that produced it.
        SCOPED_TRACE(c.text);
        auto report = validate_json_config(c.text);
        EXPECT_EQ(report.ok, c.ok);
        EXPECT_EQ(validation_summary(report), c.summary);
        EXPECT_EQ(report.ignored_keys, c.ignored);
        // Every row, including the parse failures, yields at most one error entry.
        EXPECT_LE(report.errors.size(), 1u);
    }
}

// Only the prefix added around the reader's own message is pinned, so the reader's wording can
// change without breaking this test.
TEST(SettingsDocumentValidation, ParseErrorKeepsTheReaderText)
{
    auto report = validate_json_config("{");
    EXPECT_FALSE(report.ok);
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_THAT(report.errors[0], StartsWith("json parse error: Failed to parse JSON, error "));

    // Trailing commas are not JSON.
    EXPECT_FALSE(validate_json_config(R"({"a": 1,})").ok);
}

// The document starts loaded, with a source path and a section, to show that a failed parse clears
// all three rather than leaving stale data. The message goes both to error and to report.errors.
TEST(SettingsDocumentReader, FailedParseLeavesAnEmptyDocument)
{
    SettingsDocument doc;
    doc.loaded = true;
    doc.source_path = "/x";
    doc.sections["panel"]["a"] = "b";
    std::string error;
    JsonValidationReport report;
    EXPECT_FALSE(parse_json_config("", doc, &error, &report));
    EXPECT_EQ(error, "empty json");
    EXPECT_THAT(report.errors, ElementsAre("empty json"));
    EXPECT_FALSE(doc.loaded);
    EXPECT_TRUE(doc.source_path.empty());
    EXPECT_TRUE(doc.sections.empty());

    // Null out-parameters are allowed.
    EXPECT_FALSE(parse_json_config("[", doc));
}

// An empty object gives version 1, mcp disabled and no servers. Writing it emits only version and
// the mcp block, with the empty servers array split over two lines.
TEST(SettingsDocumentReader, EmptyObjectIsTheEmptyDocument)
{
    SettingsDocument doc;
    ASSERT_TRUE(parse_json_config("{}", doc));
    EXPECT_EQ(doc.version, 1);
    EXPECT_FALSE(doc.mcp_enabled);
    EXPECT_THAT(doc.mcp_servers, IsEmpty());
    EXPECT_EQ(write_json_config(doc),
        "{\n  \"version\": 1,\n  \"mcp\": {\n    \"enabled\": false,\n    \"servers\": [\n    ]\n  }\n}\n");
}

// Only integer JSON numbers set version; a string, 2.5 or 0e-166 leave the default of 1. The table
// pins that 2147483648 comes out as -2147483648, while 4294967297, 18446744073709551615 and the
// longer literal all come out as 1.
TEST(SettingsDocumentReader, VersionNumbers)
{
    const std::vector<std::pair<std::string, int>> cases = {
        {R"({"version": "2"})", 1},
        {R"({"version": 2.5})", 1},
        {R"({"version": 7})", 7},
        {R"({"version": -3})", -3},
        {R"({"version": 2147483648})", -2147483648},
        {R"({"version": 4294967297})", 1},
        {R"({"version": 18446744073709551615})", 1},
        {R"({"version": 184467440737095516159})", 1},
        {R"({"version": 0e-166})", 1},
        {R"({})", 1},
    };
    for (const auto& [text, version] : cases)
    {
        SettingsDocument doc;
        ASSERT_TRUE(parse_json_config(text, doc)) << text;
        EXPECT_EQ(doc.version, version) << text;
    }
}

// Strings are kept as is and booleans become "true" or "false". Integers keep their exact digits,
// including 2147483648 and the int64 minimum. Other numbers use six decimals: 1.5 becomes
// "1.500000", 1e3 becomes "1000.000000", and 18446744073709551615 becomes
// "18446744073709551616.000000". Null, arrays and objects are dropped.
TEST(SettingsDocumentReader, SectionValuesBecomeText)
{
    SettingsDocument doc;
    ASSERT_TRUE(parse_json_config(R"({
        "panel": {"s": "text", "t": true, "f": false, "i": 28, "n": -5, "r": 1.5,
                  "big": 2147483648, "huge": 18446744073709551615, "e": 1e3,
                  "zero": 0e-166, "wide": 184467440737095516159, "low": -9223372036854775808,
                  "null": null, "arr": [1], "obj": {}},
        "dock": "not an object",
        "theme": {"k": "v"}
    })", doc));
    // The non-object dock and the unknown theme section create no entry, so only panel remains.
    EXPECT_EQ(doc.sections.size(), 1u);
    EXPECT_EQ(doc.sections["panel"], (SettingsSection{
        {"s", "text"}, {"t", "true"}, {"f", "false"}, {"i", "28"}, {"n", "-5"}, {"r", "1.500000"},
        {"big", "2147483648"}, {"huge", "18446744073709551616.000000"}, {"e", "1000.000000"},
        {"zero", "0.000000"}, {"wide", "184467440737095516160.000000"},
        {"low", "-9223372036854775808"}}));
}

// A key given twice: the later value replaces the earlier one, at every level.
TEST(SettingsDocumentReader, LaterDuplicateKeysWin)
{
    struct Case
    {
        std::string text;
        int version;
        std::map<std::string, SettingsSection> sections;
        bool mcp_enabled;
        std::vector<std::string> servers;  // id=name of each server
    };
    // A later value replaces an earlier one even when the later one is ill-typed. So "version":
    // "x" after 3 gives 1, and a null or array after "1" removes key a or b. A valid value after
    // an invalid one keeps key c. A second mcp object replaces the first whole, losing its enabled
    // flag. A later empty id drops the whole server.
    const std::vector<Case> cases = {
        {R"({"version": 2, "version": 3})", 3, {}, false, {}},
        {R"({"version": 3, "version": "x"})", 1, {}, false, {}},
        {R"({"version": "x", "version": 4})", 4, {}, false, {}},
        {R"({"panel": {"a": "1", "b": "1", "a": "2"}})", 1, {{"panel", {{"a", "2"}, {"b", "1"}}}},
            false, {}},
        {R"({"panel": {"a": "1", "a": null, "b": 1, "b": [], "c": [], "c": true}})", 1,
            {{"panel", {{"c", "true"}}}}, false, {}},
        {R"({"panel": {"a": "1"}, "dock": {"x": "y"}, "panel": {"b": "2"}})", 1,
            {{"dock", {{"x", "y"}}}, {"panel", {{"b", "2"}}}}, false, {}},
        {R"({"panel": {"a": "1"}, "panel": "x"})", 1, {}, false, {}},
        {R"({"panel": "x", "panel": {"a": "1"}})", 1, {{"panel", {{"a", "1"}}}}, false, {}},
        {R"({"mcp": {"enabled": true, "enabled": false}})", 1, {}, false, {}},
        {R"({"mcp": {"enabled": true, "enabled": 1}})", 1, {}, false, {}},
        {R"({"mcp": {"enabled": true}, "mcp": {"servers": []}})", 1, {}, false, {}},
        {R"({"mcp": {"enabled": true}, "mcp": []})", 1, {}, false, {}},
        {R"({"mcp": {"servers": [{"id": "a"}], "enabled": true, "servers": [{"id": "b"}]}})", 1,
            {}, true, {"b="}},
        {R"({"mcp": {"servers": [{"id": "a", "name": "n", "id": "b", "name": 5, "id": ""}]}})", 1,
            {}, false, {}},
        {R"({"mcp": {"servers": [{"id": "a", "name": "n", "id": "b", "name": "m"}]}})", 1,
            {}, false, {"b=m"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        SettingsDocument doc;
        ASSERT_TRUE(parse_json_config(c.text, doc));
        EXPECT_EQ(doc.version, c.version);
        EXPECT_EQ(doc.sections, c.sections);
        EXPECT_EQ(doc.mcp_enabled, c.mcp_enabled);
        std::vector<std::string> servers;
        for (const auto& server : doc.mcp_servers)
            servers.push_back(server.id + "=" + server.name);
        EXPECT_EQ(servers, c.servers);
    }

    // Inside a server: every field, and the members of its env.
    SettingsDocument doc;
    // For env, "J": 3 after "J": "j" removes J entirely, and K takes its later value "2".
    ASSERT_TRUE(parse_json_config(R"({"mcp": {"servers": [{"id": "s",
        "enabled": false, "enabled": true, "transport": "a", "transport": "b",
        "command": "c1", "command": "c2", "notes": "n1", "notes": "n2",
        "args": ["x"], "args": ["y", "z"],
        "env": {"K": "1", "J": "j", "K": "2", "J": 3}}]}})", doc));
    ASSERT_EQ(doc.mcp_servers.size(), 1u);
    const auto& server = doc.mcp_servers[0];
    EXPECT_TRUE(server.enabled);
    EXPECT_EQ(server.transport, "b");
    EXPECT_EQ(server.command, "c2");
    EXPECT_EQ(server.notes, "n2");
    EXPECT_THAT(server.args, ElementsAre("y", "z"));
    EXPECT_EQ(server.env, (std::map<std::string, std::string>{{"K", "2"}}));
}

// Entries lacking a non-empty string id, and entries that are not objects, are skipped. The two
// survivors keep their array order.
TEST(SettingsDocumentReader, ServersKeepOnlyEntriesWithAnId)
{
    SettingsDocument doc;
    ASSERT_TRUE(parse_json_config(R"({"mcp": {"enabled": true, "servers": [
        {"name": "no id"},
        {"id": ""},
        {"id": 5},
        1,
        {"id": "a", "url": "ignored", "args": ["x", 2, "y"], "env": {"K": "v", "N": 1},
         "enabled": "yes", "transport": 3},
        {"id": "b", "enabled": false, "transport": "http", "command": "c", "notes": "n"}
    ]}})", doc));
    EXPECT_TRUE(doc.mcp_enabled);
    ASSERT_EQ(doc.mcp_servers.size(), 2u);
    const auto& a = doc.mcp_servers[0];
    EXPECT_EQ(a.id, "a");
    // enabled "yes" and transport 3 are ignored, so server a keeps the defaults true and "stdio".
    // The number in args and the number in env are dropped, and the unknown url key has no effect.
    EXPECT_TRUE(a.enabled);
    EXPECT_EQ(a.transport, "stdio");
    EXPECT_THAT(a.args, ElementsAre("x", "y"));
    EXPECT_EQ(a.env, (std::map<std::string, std::string>{{"K", "v"}}));
    const auto& b = doc.mcp_servers[1];
    EXPECT_FALSE(b.enabled);
    EXPECT_EQ(b.transport, "http");
    EXPECT_EQ(b.command, "c");
    EXPECT_EQ(b.notes, "n");
}

// The report describes the input text, so theme appears in ignored_keys even though the rewritten
// document no longer contains it.
TEST(SettingsDocumentReader, RoundTripKeepsTheInputReport)
{
    SettingsDocument doc;
    std::string error;
    JsonValidationReport report;
    ASSERT_TRUE(validate_round_trip(R"({"theme": 1, "panel": {"a": "b"}})", doc, error, report));
    EXPECT_THAT(report.ignored_keys, ElementsAre("theme"));
    EXPECT_EQ(doc.sections["panel"]["a"], "b");

    // Escaped control characters are read and written back.
    ASSERT_TRUE(validate_round_trip(R"({"panel": {"a": "x\u0001y"}})", doc, error, report)) << error;
    EXPECT_EQ(doc.sections["panel"]["a"], "x\x01y");

    // A parse failure returns false and puts the reader's message, with the "json parse error: "
    // prefix, into error.
    EXPECT_FALSE(validate_round_trip("nope", doc, error, report));
    EXPECT_THAT(error, StartsWith("json parse error: "));
}

// Builds a manager from the shell-metadata fixture. The panel section holds one declared option,
// position, and one undeclared key.
class JsonSettingLookup : public ::testing::Test
{
  protected:
    // Runs once for the whole suite. Only error-level log lines reach stderr, without color codes.
    static void SetUpTestSuite()
    {
        wf::log::initialize_logging(std::cerr, wf::log::LOG_LEVEL_ERROR, wf::log::LOG_COLOR_MODE_OFF);
    }

    JsonSettingLookup() :
        shell(build_metadata_configuration({fixture("shell-metadata")}, ""))
    {
        doc.sections["panel"] = {{"position", "bottom"}, {"undeclared", "x"}};
    }

    wf::config::config_manager_t shell;
    SettingsDocument doc;
};

// Without a manager, the stored string is returned even for an undeclared key. A missing key or a
// missing section falls back. json_section_value reads the same stored entry.
TEST_F(JsonSettingLookup, WithoutManagerReturnsTheStoredValue)
{
    EXPECT_EQ(json_setting_or_default(doc, "panel", "undeclared", "fb"), "x");
    EXPECT_EQ(json_setting_or_default(doc, "panel", "missing", "fb"), "fb");
    EXPECT_EQ(json_setting_or_default(doc, "dock", "position", "fb"), "fb");
    EXPECT_EQ(json_section_value(doc, "panel", "position", "fb"), "bottom");
}

// With a manager, a stored value is returned only when its key is a declared option and the text
// parses and lies within that option's range. Anything else yields the fallback rather than an
// adjusted value.
TEST_F(JsonSettingLookup, ManagerAcceptsOnlyValidValuesOfDeclaredOptions)
{
    struct Case
    {
        std::string key, value, expected;
    };
    const std::vector<Case> cases = {
        {"position", "bottom", "bottom"},
        {"undeclared", "x", "fb"},
        {"minimal_height", "40", "40"},
        {"minimal_height", "tall", "fb"},
        {"minimal_height", "99", "fb"},  // wf-config would clamp it to 64
        {"minimal_height", "8", "fb"},
        {"opacity", "0.5", "0.5"},
        {"opacity", "1.5", "fb"},
        {"autohide", "true", "true"},
        {"autohide", "maybe", "fb"},
    };
    for (const auto& c : cases)
    {
        // Each case overwrites the same panel key, so earlier cases for that key leave nothing
        // behind.
        doc.sections["panel"][c.key] = c.value;
        EXPECT_EQ(json_setting_or_default(doc, "panel", c.key, "fb", &shell), c.expected)
            << c.key << "=" << c.value;
    }
    // The live options are only looked at.
    EXPECT_EQ(shell.get_option("panel/minimal_height")->get_value_str(), "28");
    EXPECT_EQ(shell.get_option("panel/position")->get_value_str(), "top");
}

} // namespace
