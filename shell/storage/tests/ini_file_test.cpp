/*
 * Tests the INI reading and editing functions on hand-written files: plain and typed reads,
 * section listings, edits through ini_set_values and ini_set_value, key removal, edits through an
 * injected IniFileAccess, and the lock that orders edits across processes. Most checks also read
 * the file with wf-config, through wf_config_value or the whole-file wf_config_values, so our
 * reader and writer must agree with that parser. The IniFile fixture sets HOME to a temporary
 * folder and puts the file at cfg/test.ini. Table-driven tests rewrite that one file before each
 * case.
 */
#include "shell/storage/ini_file.hpp"
#include "shell/storage/settings_paths.hpp"

#include "storage_test_support.hpp"
#include "tests/support/event_deadline.hpp"
#include "tests/support/forked_child.hpp"
#include "tests/support/wf_config_read.hpp"

#include <sys/stat.h>

#include <chrono>
#include <map>

using namespace storage_test;

namespace
{
using zd_test::wf_config_value;

// Every section, key and value wf-config reads from the file.
std::map<std::pair<std::string, std::string>, std::string> wf_config_values(const std::string& path)
{
    (void)wf_config_value(path, "", "");  // quiets its logging
    // The options wf-config registers while loading the file are gathered by section and key, so a
    // reading taken before an edit compares directly with one taken after it.
    wf::config::config_manager_t manager;
    wf::config::load_configuration_options_from_file(manager, path);
    std::map<std::pair<std::string, std::string>, std::string> values;
    for (const auto& section : manager.get_all_sections())
    {
        for (const auto& option : section->get_registered_options())
            values[{section->get_name(), option->get_name()}] = option->get_value_str();
    }

    return values;
}


// Members are built in declaration order: the temporary home first, then HOME pointing at it, then
// the path inside it. error receives the reason of a refused edit.
class IniFile : public testing::Test
{
  protected:
    TempDir home;
    ScopedEnv home_env{"HOME", home.path().string()};
    std::string path = home / "cfg/test.ini";
    std::string error;
};

// The text written, the section and key looked up, and the value expected, where "" also stands
// for no such key.
struct ReadCase
{
    std::string text;
    std::string section;
    std::string key;
    std::string value;
};

TEST_F(IniFile, ReadsValues)
{
    // Worked cases: "k = v\#1 # note" gives "v#1", because an escaped hash is kept while a bare
    // one starts a comment and the blanks before it go. "k = first\" followed by "    second"
    // gives "first    second", because the backslash joins the next line along with its leading
    // blanks. A repeated [a] overrides the earlier value. Section names are taken exactly, so "[ a
    // ]" is " a " and "[A]" is not "a".
    const std::vector<ReadCase> cases = {
        {"[a]\nk = v\n", "a", "k", "v"},
        {"k = before-any-header\n[a]\n", "", "k", ""},
        {"[a]\nk = one\n[b]\nk = other\n[a]\nk = two\n", "a", "k", "two"},
        {"[a]\nk = x = y\n", "a", "k", "x = y"},
        {"[a]\nk = v # note\n", "a", "k", "v"},
        {"[a]\nk = v\\#1 # note\n", "a", "k", "v#1"},
        {"[a]\nk = #all comment\n", "a", "k", ""},
        {"[a]\nk =\\#kept\n", "a", "k", "#kept"},
        {"[a]\nk=v#x\n", "a", "k", "v"},
        {"[a]\nk = first\\\n    second\n", "a", "k", "first    second"},
        {"[a]\nk = one\\\n two\\\n three\nz = 1\n", "a", "k", "one two three"},
        {"[a]\nk = first\\\n[b]\nk = b-value\n", "a", "k", "b-value"},
        {"[a]\nk = first\\\n[b]\nk = b-value\n", "b", "k", ""},
        {"[a]\nk = first\\\n[b]\n", "a", "k", "first[b]"},
        {"[a]\nk = first\\\n;c\n", "a", "k", "first;c"},
        {"[a]\nk = first\\\n# c\\\nz = 1\n", "a", "z", "1"},
        {"[a]\nk = 1\n[b]\\\n\nk = 2\n", "b", "k", "2"},
        {"[a]\nk = 1\n[b\\\n]\nk = 2\n", "b", "k", "2"},
        {"[a]\nk = 1\n\n\\\nk = 2\n", "a", "k", "2"},
        {"[a]\nk\\\n = 2\n", "a", "k", "2"},
        {"[a]\nk = first\\\n\nk2 = x\n", "a", "k", "first"},
        {"[a]\nk = ends\\\\\n", "a", "k", "ends\\"},
        {"[a]\nk = mid\\dle\n", "a", "k", "mid\\dle"},
        {"[a]\r\nk = crlf\r\n", "a", "k", "crlf"},
        {"[a] # note\nk = v\n", "a", "k", "v"},
        {"\t[a]\t\nk = v\n", "a", "k", "v"},
        {"[ a ]\nk = spaced\n", " a ", "k", "spaced"},
        {"[ a ]\nk = spaced\n", "a", "k", ""},
        {"[a]\nk = 1\n[a] trailing\nk = 2\n", "a", "k", "2"},
        {"[a]\nk = 1\n[a\nk = 2\n", "a", "k", "2"},
        {"[a]b]\nk = v\n", "a]b", "k", "v"},
        {"[a]\nk#y = 1\n", "a", "k#y", ""},
        {"[a]\na#b = c\\\nz = 1\n", "a", "z", "1"},
        {"[a]\n;c\\\nz = 1\n", "a", "z", ""},
        {"[a]\nstray\\\nz = 1\n", "a", "z", ""},
        {"[a]\n; k = commented\n# k = too\n", "a", "k", ""},
        {"[a]\n = no key\nstray text\n", "a", "", ""},
        {"[A]\nk = v\n", "a", "k", ""},
    };
    // Each case overwrites the same file, so no case sees another case's text.
    for (const auto& c : cases)
    {
        write_text(path, c.text);
        EXPECT_EQ(ini_get(path, c.section, c.key), c.value) << c.text;
        // A case with an empty key is checked against our reader only.
        if (!c.key.empty())
        {
            // value_or("") makes an option wf-config lacks compare as empty, like ini_get's result
            // for it.
            EXPECT_EQ(wf_config_value(path, c.section, c.key).value_or(""), c.value) << c.text;
        }
    }

    // A file that does not exist reads as empty.
    EXPECT_EQ(ini_get(home / "missing.ini", "a", "k"), "");
}

// Entries from repeated [s] headers come back in file order as b=1, a=2, b=3, while the [t] in
// between is skipped.
TEST_F(IniFile, SectionEntriesKeepDuplicatesInOrder)
{
    write_text(path, "[s]\nb = 1\na = 2\n[t]\nx = 0\n[s]\nb = 3\n");
    std::vector<IniEntry> expected = {{"b", "1"}, {"a", "2"}, {"b", "3"}};
    EXPECT_EQ(ini_section_entries(path, "s"), expected);
}

TEST_F(IniFile, TypedReads)
{
    write_text(path, "[t]\nyes = yes\non = on\none = 1\ntrue = true\nTrue = True\nno = no\n"
        "empty =\nnum = 42\nneg = -7\nplus = +5\nlead = 12abc\nletters = abc\nhex = 0x1F\n"
        "huge = 99999999999\nspace = \t 8\n");
    struct BoolCase
    {
        std::string key;
        bool def;
        bool expected;
    };
    // A present value is true only when it is exactly yes, on, 1 or true, so "True" with default
    // true gives false. An empty or missing value gives the default.
    for (const auto& c : std::vector<BoolCase>{
             {"yes", false, true}, {"on", false, true}, {"one", false, true},
             {"true", false, true}, {"True", true, false}, {"no", true, false},
             {"empty", true, true}, {"missing", true, true}, {"missing", false, false}})
    {
        EXPECT_EQ(ini_get_bool(path, "t", c.key, c.def), c.expected) << c.key;
    }

    struct IntCase
    {
        std::string key;
        int expected;
    };
    // A leading integer is taken and the rest ignored: "12abc" gives 12, "+5" gives 5 and "0x1F"
    // gives 0. "abc", an empty value, a missing key and "99999999999", which is beyond int, all
    // give the default -1.
    for (const auto& c : std::vector<IntCase>{
             {"num", 42}, {"neg", -7}, {"plus", 5}, {"lead", 12}, {"letters", -1},
             {"hex", 0}, {"huge", -1}, {"empty", -1}, {"missing", -1}, {"space", 8}})
    {
        EXPECT_EQ(ini_get_int(path, "t", c.key, -1), c.expected) << c.key;
    }
}

// values is a std::map, so keys are written in sorted order: {k, v} and {j, w} come out as "j = w"
// then "k = v".
struct EditCase
{
    std::string name;
    std::string section;
    std::string before;
    std::map<std::string, std::string> values;
    std::string after;
};

TEST_F(IniFile, EditsKeepEverythingElse)
{
    // Worked cases: an edited line loses its old trailing comment. A new key goes after the
    // section's last line, even a comment, and before the next header. A new section follows a
    // blank line unless the file already ends with one. Only the first entry of a key is kept, and
    // later ones are removed even under a repeated header. A hash is written escaped, a final
    // backslash is doubled and trailing blanks are dropped. A file ending in a continued line gets
    // a blank line first, so the new key is not swallowed.
    const std::vector<EditCase> cases = {
        {"in place", "core",
            "# top\n[core]\n# about x\nx = 1 # old\n\ny = 2\n[other]\nx = 9\n",
            {{"x", "5"}},
            "# top\n[core]\n# about x\nx = 5\n\ny = 2\n[other]\nx = 9\n"},
        {"missing key goes to the end of its section", "core",
            "[core]\na = 1\n\n# closing\n[next]\nb = 2\n",
            {{"z", "new"}},
            "[core]\na = 1\n\n# closing\nz = new\n[next]\nb = 2\n"},
        {"missing section", "dock",
            "[core]\na = 1\n",
            {{"k", "v"}, {"j", "w"}},
            "[core]\na = 1\n\n[dock]\nj = w\nk = v\n"},
        {"missing section after a blank line", "dock",
            "[core]\na = 1\n\n",
            {{"k", "v"}},
            "[core]\na = 1\n\n[dock]\nk = v\n"},
        {"empty file", "dock",
            "",
            {{"k", "v"}},
            "[dock]\nk = v\n"},
        {"duplicates collapse onto the first", "core",
            "[core]\nx = 1\ny = 0\nx = 2\n[core]\nx = 3\n",
            {{"x", "9"}},
            "[core]\nx = 9\ny = 0\n[core]\n"},
        {"missing keys go to the first occurrence", "core",
            "[core]\na = 1\n[b]\n[core]\nc = 2\n",
            {{"c", "3"}, {"d", "4"}},
            "[core]\na = 1\nc = 3\nd = 4\n[b]\n[core]\n"},
        {"continued value is replaced whole", "core",
            "[core]\nx = one\\\n  two\\\n  three\ny = 2\n",
            {{"x", "new"}},
            "[core]\nx = new\ny = 2\n"},
        {"stray text after a key goes with it", "core",
            "[core]\nx = 1\n  stray\n# kept\n",
            {{"x", "2"}},
            "[core]\nx = 2\n# kept\n"},
        {"a continued line before an appended key is closed off", "core",
            "[core]\nother = tail\\\n",
            {{"z", "1"}},
            "[core]\nother = tail\\\n\nz = 1\n"},
        {"escapes", "core",
            "[core]\n",
            {{"hash", "a#b"}, {"slash", "dir\\"}, {"trail", "v  \t"}},
            "[core]\nhash = a\\#b\nslash = dir\\\\\ntrail = v\n"},
        {"spaced header is not the section", "core",
            "[ core ]\nx = 1\n",
            {{"x", "2"}},
            "[ core ]\nx = 1\n\n[core]\nx = 2\n"},
        {"header with a comment is the section", "core",
            "[core] # main\nx = 1\n",
            {{"x", "2"}},
            "[core] # main\nx = 2\n"},
        {"a key inside a continued value is not that key", "core",
            "[core]\nk = a\\\n  x = 1\n",
            {{"x", "2"}},
            "[core]\nk = a\\\n  x = 1\nx = 2\n"},
        {"a header taken into a continued line is no header", "next",
            "[core]\ny = a\\\n[next]\nz = 1\n",
            {{"z", "2"}},
            "[core]\ny = a\\\n[next]\nz = 1\n\n[next]\nz = 2\n"},
        {"a line continued after a comment sign is not continued", "core",
            "[core]\na#b = c\\\n",
            {{"z", "1"}},
            "[core]\na#b = c\\\nz = 1\n"},
        {"carriage returns dropped", "core",
            "[core]\r\nx = 1\r\ny = 2\r\n",
            {{"x", "3"}},
            "[core]\nx = 3\ny = 2\n"},
    };
    for (const auto& c : cases)
    {
        write_text(path, c.before);
        // ASSERT ends the test at the first refused edit, printing its case and reason.
        ASSERT_TRUE(ini_set_values(path, c.section, c.values, &error)) << c.name << ": " << error;
        EXPECT_EQ(read_text(path), c.after) << c.name;
    }
}

// An edit whose text comes out byte for byte the same writes nothing: the
// file keeps its inode and time stamps and no temporary file is made. Any
// other byte change rewrites it.
TEST_F(IniFile, EditsThatChangeNoByteLeaveTheFileAlone)
{
    struct Case
    {
        std::string name;
        std::string text;
        std::map<std::string, std::string> values;
        bool rewritten;
    };
    // rewritten says whether any byte must change. For example, the "trailing blanks" case stores
    // "v \t" over "v" yet counts as unchanged, since the blanks are not written, while "k=v" is
    // rewritten as "k = v".
    const std::vector<Case> cases = {
        {"the stored value", "[s]\nk = v\nj = 2\n", {{"k", "v"}}, false},
        {"every key of the map", "[s]\na = 1\nb = 2\n", {{"a", "1"}, {"b", "2"}}, false},
        {"around comments and other sections",
            "# top\n[t]\nk = other\n[s]\n; note\nk = v\n\n[u]\n", {{"k", "v"}}, false},
        {"an escaped hash", "[s]\nk = a\\#b\n", {{"k", "a#b"}}, false},
        {"a doubled final backslash", "[s]\nk = dir\\\\\n", {{"k", "dir\\"}}, false},
        {"trailing blanks, which are not written", "[s]\nk = v\n", {{"k", "v \t"}}, false},
        {"another value", "[s]\nk = v\n", {{"k", "w"}}, true},
        {"a key to append", "[s]\nk = v\n", {{"k", "v"}, {"n", "1"}}, true},
        {"carriage returns", "[s]\r\nk = v\r\n", {{"k", "v"}}, true},
        {"no final line break", "[s]\nk = v", {{"k", "v"}}, true},
        {"other spacing", "[s]\nk=v\n", {{"k", "v"}}, true},
        {"a duplicate to drop", "[s]\nk = v\nk = v\n", {{"k", "v"}}, true},
    };
    for (const auto& c : cases)
    {
        write_text(path, c.text);
        // The stamp is taken before the edit, and any difference afterwards counts as a rewrite.
        const FileStamp before = backdate(path);
        ASSERT_TRUE(ini_set_values(path, "s", c.values, &error)) << c.name << ": " << error;
        EXPECT_EQ(stamp_of(path) != before, c.rewritten) << c.name;
        // Only test.ini remains, so no temporary file is left behind, whether the file was
        // rewritten or not.
        EXPECT_EQ(names_in(home / "cfg"), std::vector<std::string>{"test.ini"}) << c.name;
        if (!c.rewritten)
        {
            EXPECT_EQ(read_text(path), c.text) << c.name;
        }
        // Rewritten or not, wf-config and our reader must then agree on each key that was set.
        for (const auto& [key, value] : c.values)
            EXPECT_EQ(wf_config_value(path, "s", key), ini_get(path, "s", key)) << c.name;
    }

    // The single-key ini_set_value keeps the same rule.
    write_text(path, "[s]\nk = v\n");
    const FileStamp before = backdate(path);
    EXPECT_TRUE(ini_set_value(path, "s", "k", "v", &error)) << error;
    EXPECT_EQ(stamp_of(path), before);
}

// A header names its section as it stands between the brackets.
TEST_F(IniFile, SpacedHeaderIsAnotherSection)
{
    // Setting "core" appends a new [core] section rather than editing " core ", so each header
    // keeps its own value.
    write_text(path, "[ core ]\nx = 1\n");
    ASSERT_TRUE(ini_set_value(path, "core", "x", "2", &error));
    EXPECT_EQ(ini_section_entries(path, "core"), (std::vector<IniEntry>{{"x", "2"}}));
    EXPECT_EQ(ini_section_entries(path, " core "), (std::vector<IniEntry>{{"x", "1"}}));
}

// Both our reader and wf-config read back what was written.
TEST_F(IniFile, WrittenValuesReadBackUnchanged)
{
    // Each value is written over the same key and must come back byte for byte from both readers.
    // The values include hashes, backslashes, "=" and non-ASCII text.
    const std::vector<std::string> values = {"a#b", "dir\\", "x\\\\", "a\\#b", "#", "\\", "",
        "k=v", "ünï €", "semi;colon", "[bracket]", "a \\ b", "\\\\#"};
    for (const auto& value : values)
    {
        ASSERT_TRUE(ini_set_value(path, "s", "k", value, &error)) << value;
        EXPECT_EQ(ini_get(path, "s", "k"), value);
        EXPECT_EQ(wf_config_value(path, "s", "k"), value);
    }

    // Odd section names, brackets included, must also come back from both readers.
    for (const std::string section : {" spaced ", "a]b", "[x]", "a=b", "a\\", "a/b", "ünï"})
    {
        ASSERT_TRUE(ini_set_value(path, section, "k", "v", &error)) << section;
        EXPECT_EQ(ini_get(path, section, "k"), "v") << section;
        EXPECT_EQ(wf_config_value(path, section, "k"), "v") << section;
    }

    // Trailing blanks are accepted but dropped on write, so both readers give "spaced".
    ASSERT_TRUE(ini_set_value(path, "s", "k", "spaced   ", &error));
    EXPECT_EQ(ini_get(path, "s", "k"), "spaced");
    EXPECT_EQ(wf_config_value(path, "s", "k"), "spaced");
}

// Whatever the file held before, a set followed by a read gives the value
// set, to our reader and to wf-config alike.
TEST_F(IniFile, SetThenReadAgreesWithWfConfig)
{
    struct Case
    {
        std::string name;
        std::string before;
        std::string section;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"plain header then spaced twin", "[core]\nx = 1\n[ core ]\nx = 2\n", "core", "x"},
        {"spaced header alone", "[ core ]\nx = 1\n", "core", "x"},
        {"header with a comment", "[core] # main\nx = 1\n", "core", "x"},
        {"header with trailing text", "[core] x\nx = 1\n", "core", "x"},
        {"unclosed header inside another section", "[a]\n[core\nx = 1\n", "core", "x"},
        {"continued key with a comment sign", "[core]\na#b = c\\\n", "core", "z"},
        {"continued key before the key", "[core]\ny = c\\\nx = 1\n", "core", "x"},
        {"continued line before a header", "[core]\ny = a\\\n[next]\nz = 1\n", "next", "z"},
        {"continued line at the end", "[core]\ny = a\\\n", "core", "z"},
        {"continued comment", "[core]\n;c\\\nx = 1\n", "core", "x"},
        {"continued stray text", "[core]\nstray\\\nx = 1\n", "core", "x"},
        {"indented key inside a value", "[core]\nk = a\\\n  x = 1\n", "core", "x"},
        {"duplicates over two sections", "[core]\nx = 1\n[b]\n[core]\nx = 2\n", "core", "x"},
        {"header continued onto a blank line", "[core]\nvwidth = 3\n[b]\\\n\nk = 1\n", "core",
            "vheight"},
        {"lone backslash continued onto a key", "[a]\nk = 1\n\n\\\nk = 2\n", "a", "k"},
        {"header split over two lines", "[core]\nx = 1\n[b\\\n]\nk = 1\n", "core", "y"},
        {"key split before its sign", "[a]\nk\\\n = 1\n", "a", "k"},
        {"header taken into a value", "[core]\ny = a\\\n[next]\nz = 1\n", "next", "z"},
        {"nameless key after the key", "[a]\nk = 1\n= 9\n", "a", "k"},
        {"comment taken into a value", "[core]\ny = a\\\n;c = 1\\\n# c\\\nx = 1\n", "core", "x"},
    };
    for (const auto& c : cases)
    {
        write_text(path, c.before);
        // What wf-config read before the edit, with only the set pair changed, is what it must
        // read afterwards. The edit may therefore change no other pair as wf-config sees it,
        // however the file hides its headers inside continued lines.
        auto expected = wf_config_values(path);
        expected[{c.section, c.key}] = "set";
        ASSERT_TRUE(ini_set_value(path, c.section, c.key, "set", &error)) << c.name << ": " << error;
        // read_text in the message shows the file the edit produced.
        EXPECT_EQ(ini_get(path, c.section, c.key), "set") << c.name << "\n" << read_text(path);
        EXPECT_EQ(wf_config_values(path), expected) << c.name << "\n" << read_text(path);
    }
}

TEST_F(IniFile, RefusedEditsTouchNothing)
{
    const std::string before = "[s]\nk = old\n";
    struct Case
    {
        std::map<std::string, std::string> values;
        std::string message;
    };
    // The first case pairs a valid key with a refused value, so a refusal rejects the whole map
    // and "a" is not written either.
    const std::vector<Case> cases = {
        {{{"a", "fine"}, {"k", " lead"}}, "Cannot write \"k\": wf-config cannot read the value back "
            "unchanged, because it starts with whitespace, which wf-config trims."},
        {{{"k", "two\nlines"}}, "Cannot write \"k\": wf-config cannot read the value back "
            "unchanged, because it contains a newline, but a value is one line."},
        {{{"k", "cr\r"}}, "Cannot write \"k\": wf-config cannot read the value back "
            "unchanged, because it contains a newline, but a value is one line."},
        {{{"a=b", "v"}}, "Cannot write key \"a=b\": wf-config cannot read it back unchanged, "
            "because it contains \"=\"."},
        {{{"a\nb", "v"}}, "Cannot write key \"a\nb\": wf-config cannot read it back unchanged, "
            "because it contains a newline."},
        {{{"[x", "v"}}, "Cannot write key \"[x\": wf-config cannot read it back unchanged, "
            "because it starts with \"[\", \"#\" or \";\"."},
        {{{"a#b", "v"}}, "Cannot write key \"a#b\": wf-config cannot read it back unchanged, "
            "because it contains \"#\", which starts a comment."},
        {{{"#a", "v"}}, "Cannot write key \"#a\": wf-config cannot read it back unchanged, "
            "because it contains \"#\", which starts a comment."},
        {{{"", "v"}}, "Cannot write key \"\": wf-config cannot read it back unchanged, "
            "because it is empty or has blanks at its ends."},
    };
    for (const auto& c : cases)
    {
        write_text(path, before);
        EXPECT_FALSE(ini_set_values(path, "s", c.values, &error));
        EXPECT_EQ(error, c.message);
        // A refusal leaves the file byte for byte as it was.
        EXPECT_EQ(read_text(path), before);
    }

    // Section names are checked like keys, before anything is written: a newline, a carriage
    // return or a hash is refused.
    const std::vector<std::pair<std::string, std::string>> sections = {
        {"co]re\n[evil", "Cannot write section \"co]re\n[evil\": wf-config cannot read it back "
            "unchanged, because it contains a newline."},
        {"s\r", "Cannot write section \"s\r\": wf-config cannot read it back "
            "unchanged, because it contains a newline."},
        {"co#re", "Cannot write section \"co#re\": wf-config cannot read it back "
            "unchanged, because it contains \"#\", which starts a comment."},
    };
    for (const auto& [section, message] : sections)
    {
        write_text(path, before);
        EXPECT_FALSE(ini_set_value(path, section, "k", "v", &error));
        EXPECT_EQ(error, message);
        EXPECT_EQ(read_text(path), before);
    }

    // An empty map is accepted.
    EXPECT_TRUE(ini_set_values(path, "s", {}, &error));
    // A leading blank fails the round-trip check, while a trailing one passes, being dropped on
    // write as shown above.
    EXPECT_FALSE(ini_value_round_trips(" x"));
    EXPECT_TRUE(ini_value_round_trips("x "));
}

TEST_F(IniFile, WriterRefusalIsReported)
{
    TempDir outside;
    write_text(outside / "target.ini", "[s]\n");
    fs::create_directories(home / "cfg");
    // The path is a symlink to a file outside HOME. The edit is refused with a message naming the
    // target, and the target keeps its text.
    fs::create_symlink(outside / "target.ini", path);
    EXPECT_FALSE(ini_set_value(path, "s", "k", "v", &error));
    EXPECT_EQ(error, "Could not write \"" + path + "\": \"" + (outside / "target.ini") +
        "\" is outside $HOME.");
    EXPECT_EQ(read_text(outside / "target.ini"), "[s]\n");
}

TEST_F(IniFile, AFileThatCannotBeReadIsNotReplacedByTheNewKeys)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the home to another user";
    // The edit lock's file in the home given to the user.
    ScopedEnv config_home("XDG_CONFIG_HOME", std::nullopt);
    write_text(path, "[s]\nk = 1\n[other]\nx = 2\n");
    // Mode 0200 lets the owner write the file but not read it.
    ASSERT_EQ(::chmod(path.c_str(), 0200), 0);
    home.give_tree_to(nobody_uid);
    // Run as nobody, each return code marks which check failed: 1 if the set claimed success, 3 if
    // the removal did, and 2 if the message differs.
    EXPECT_EQ(run_as_nobody([&]
        {
            std::string err;
            if (ini_set_value(path, "s", "k", "2", &err))
                return 1;
            // The key may still be there: no success claimed.
            if (ini_remove_key(path, "s", "k"))
                return 3;
            return err == "Cannot read \"" + path + "\" to update it: Permission denied." ? 0 : 2;
        }), 0);
    // Nothing the child did changed the file.
    EXPECT_EQ(read_text(path), "[s]\nk = 1\n[other]\nx = 2\n");
}

// The read-modify-write through a writer's own file access.
TEST_F(IniFile, EditThroughGivenAccess)
{
    // The stored text uses CRLF and has no final line break. The edit callback sees the lines
    // without "\r", and the write gets them joined by "\n" with a final one.
    std::optional<std::string> stored = std::string("[s]\r\nk = 1");
    std::vector<std::string> writes;
    bool write_works = true;
    IniFileAccess access;
    // Reads ignore the path and return stored, so setting stored to nullopt makes the read fail.
    access.read = [&] (const std::string&, std::string *) { return stored; };
    // While write_works is false, a write fails with a reason; otherwise its text is recorded.
    access.write = [&] (const std::string&, const std::string& text, std::string *why)
    {
        if (!write_works)
            *why = "the disk is full.";
        else
            writes.push_back(text);
        return write_works;
    };
    std::vector<std::string> seen;
    auto append = [&] (std::vector<std::string>& lines)
    {
        seen = lines;
        lines.push_back("j = 2");
        return true;
    };

    ASSERT_TRUE(ini_edit_file("/z.ini", append, &error, &access)) << error;
    EXPECT_EQ(seen, (std::vector<std::string>{"[s]", "k = 1"}));
    EXPECT_EQ(writes, (std::vector<std::string>{"[s]\nk = 1\nj = 2\n"}));

    // A callback returning false means no change: the edit succeeds without writing and leaves
    // error as it was.
    error = "untouched";
    EXPECT_TRUE(ini_edit_file("/z.ini", [] (std::vector<std::string>&) { return false; }, &error,
        &access));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(writes.size(), 1u) << "an edit that changes nothing writes nothing";

    write_works = false;
    // The write's reason follows the path in the message.
    EXPECT_FALSE(ini_edit_file("/z.ini", append, &error, &access));
    EXPECT_EQ(error, "Could not write \"/z.ini\": the disk is full.");

    stored = std::nullopt;
    write_works = true;
    // A read giving nullopt with no reason yields the bare "Cannot read" message.
    EXPECT_FALSE(ini_edit_file("/z.ini", append, &error, &access));
    EXPECT_EQ(error, "Cannot read \"/z.ini\" to update it.");
    // With both functions empty, the edit fails with the bare write message, and nothing reaches
    // the recorded writes.
    access.read = nullptr;
    access.write = nullptr;
    EXPECT_FALSE(ini_edit_file("/z.ini", append, &error, &access));
    EXPECT_EQ(error, "Could not write \"/z.ini\".");
    EXPECT_EQ(writes.size(), 1u);
}

// A folder or a FIFO at the path is neither read as empty for an edit nor
// replaced; a reader finds no keys there.
TEST_F(IniFile, WhatIsNoRegularFileIsNotReplaced)
{
    fs::create_directories(home / "cfg");
    const std::string fifo = home / "cfg/fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // test.ini itself is made a folder, so the fixture's path is the second target beside the
    // FIFO.
    fs::create_directory(path);
    for (const std::string& target : {path, fifo})
    {
        EXPECT_FALSE(ini_set_value(target, "s", "k", "v", &error)) << target;
        EXPECT_EQ(error, "Cannot read \"" + target + "\" to update it: it is not a regular file.");
        EXPECT_FALSE(ini_remove_key(target, "s", "k")) << target;
        // Read without waiting for a writer that never comes.
        EXPECT_EQ(ini_get(target, "s", "k"), "") << target;
    }
    // Afterwards each target is still what it was.
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(IniFile, RemovesEveryEntryOfTheKey)
{
    // The continued value "1\" goes whole, together with its next line "  more". The k entries in
    // [t] and in "[ s ]" stay.
    write_text(path, "[s]\nk = 1\\\n  more\nj = 2\n[t]\nk = keep\n[ s ]\nk = 3\n# end\n");
    EXPECT_TRUE(ini_remove_key(path, "s", "k"));
    EXPECT_EQ(read_text(path), "[s]\nj = 2\n[t]\nk = keep\n[ s ]\nk = 3\n# end\n");
}

// Only the key and the section of that very name: not one that begins with
// it, nor one it begins with.
TEST_F(IniFile, RemovesOnlyTheNamedKey)
{
    struct Case
    {
        std::string name;
        std::string before;
        std::string key;
        std::string after;
    };
    // Matching is on the whole key and the whole section name. Removing a1 keeps a10 and a1_b,
    // blanks around "=" still match, and [s2], [s.x] and the empty-named [] are other sections.
    const std::vector<Case> cases = {
        {"longer keys that begin with it", "[s]\na1 = x\na10 = y\na1_b = z\n", "a1",
            "[s]\na10 = y\na1_b = z\n"},
        {"a shorter key it begins with", "[s]\na = x\na1 = y\n", "a1", "[s]\na = x\n"},
        {"blanks around the sign", "[s]\nk=1\n  k  =  2\nkk = 3\n", "k", "[s]\nkk = 3\n"},
        {"sections whose names begin with it", "[s]\nk = 1\n[s2]\nk = 2\n[s.x]\nk = 3\n", "k",
            "[s]\n[s2]\nk = 2\n[s.x]\nk = 3\n"},
        {"a section it begins with", "[t]\nk = 1\n[]\nk = 2\n", "k", "[t]\nk = 1\n[]\nk = 2\n"},
    };
    for (const auto& c : cases)
    {
        write_text(path, c.before);
        EXPECT_TRUE(ini_remove_key(path, "s", c.key)) << c.name;
        EXPECT_EQ(read_text(path), c.after) << c.name;
    }
}

TEST_F(IniFile, RemovingAMissingKeyLeavesTheFileAlone)
{
    write_text(path, "[s]\r\nj = 2\r\n");
    // Set a day back, so that any rewrite would show as a newer time.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24));
    auto stamp = fs::last_write_time(path);
    ino_t inode = inode_of(path);

    // Having nothing to remove counts as success, even for a missing file, which is not created.
    EXPECT_TRUE(ini_remove_key(path, "s", "k"));
    EXPECT_TRUE(ini_remove_key(home / "missing.ini", "s", "k"));
    EXPECT_EQ(read_text(path), "[s]\r\nj = 2\r\n");
    EXPECT_EQ(fs::last_write_time(path), stamp);
    EXPECT_EQ(inode_of(path), inode);
    EXPECT_FALSE(fs::exists(home / "missing.ini"));
}

// The edit lock holds off the edits of our other processes until its
// outermost hold ends; within a process the holds nest.
TEST_F(IniFile, EditsOfAnotherProcessWaitForTheEditLock)
{
    using namespace std::chrono_literals;
    // With XDG_CONFIG_HOME unset, the lock file lands in the home's .config, as checked at the
    // end.
    ScopedEnv config_home("XDG_CONFIG_HOME", std::nullopt);
    write_text(path, "[a]\nk = 1\n");
    const zd_test::ProcessGate go;
    zd_test::ForkedChild other([&]
    {
        // The child edits only once the gate opens, and returns 0 on success.
        return go.wait(zd_test::event_deadline) && ini_set_value(path, "a", "k", "3") ? 0 : 1;
    });
    ASSERT_TRUE(other.started());
    {
        const auto outer = lock_user_file_edits();
        {
            const auto inner = lock_user_file_edits();
            ASSERT_TRUE(ini_set_value(path, "a", "k", "2", &error)) << error;
            go.open();
            // wait returns -1 while the child still runs, so the child must still be blocked after
            // 300 ms.
            EXPECT_EQ(other.wait(300ms), -1) << "edited while the lock was held";
        }
        // Releasing the inner hold alone frees nothing.
        EXPECT_EQ(other.wait(300ms), -1) << "edited while the outer hold lasted";
        EXPECT_EQ(ini_get(path, "a", "k"), "2");
    }
    // Once the outer hold ends, the child's edit goes through and leaves 3.
    EXPECT_EQ(other.wait(zd_test::event_deadline), 0);
    EXPECT_EQ(ini_get(path, "a", "k"), "3");

    // A file of our own in the folder of the settings is what is locked:
    // the folder is made private, and nothing else is made in it.
    const std::string folder = home / ".config";
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{".zd-settings.lock"});
    EXPECT_EQ(mode_of(folder + "/.zd-settings.lock"), 0600u);
}

// Whatever stands at the name of an older lock file is never followed,
// waited on, written through, replaced or removed: another process may hold
// it. The edit locks the folder and goes on.
TEST_F(IniFile, EditLockLeavesWhatStandsInTheFolderAlone)
{
    ScopedEnv config_home("XDG_CONFIG_HOME", std::nullopt);
    // The older lock's name is .config/zd-shell/edit.lock, and each case plants something
    // different there.
    const std::string folder = home / ".config/zd-shell";
    const std::string lock = folder + "/edit.lock";
    const std::string elsewhere = home / "elsewhere";
    struct Case
    {
        std::string name;
        std::function<void()> plant;
    };
    const std::vector<Case> cases = {
        {"a link to a file", [&]
            {
                write_text(elsewhere, "keep");
                fs::create_symlink(elsewhere, lock);
            }},
        {"a link to nothing", [&] { fs::create_symlink(elsewhere, lock); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
        // As root; another runner owns only its own files.
        {"a file of another user", [&]
            {
                write_text(lock, "");
                if (::geteuid() == 0)
                {
                    ASSERT_EQ(::lchown(lock.c_str(), nobody_uid, nobody_gid), 0);
                }
            }},
        {"a folder", [&] { fs::create_directories(lock); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so no plant outlives its case.
        fs::remove_all(folder);
        fs::remove_all(elsewhere);
        fs::create_directories(folder);
        c.plant();
        struct stat planted {};
        // The planted entry's stat, taken without following links, is compared with the one taken
        // after the edit.
        ASSERT_EQ(::lstat(lock.c_str(), &planted), 0);
        write_text(path, "[a]\nk = 1\n");
        // The watchdog watches the lock's name, and its stop() reports whether the edit waited on
        // it.
        FifoWatchdog watchdog({lock});
        EXPECT_TRUE(ini_set_value(path, "a", "k", "2", &error)) << error;
        EXPECT_FALSE(watchdog.stop()) << "waited on the lock file";
        EXPECT_EQ(ini_get(path, "a", "k"), "2");
        // Only the first case creates elsewhere. In every other case it must still be absent, so
        // nothing was made through the dangling link.
        if (c.name == "a link to a file")
        {
            EXPECT_EQ(read_text(elsewhere), "keep");
        } else
        {
            EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere)));
        }
        struct stat st {};
        ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
        // Same file and same mode as planted: not replaced, removed or changed.
        EXPECT_TRUE(same_file(st, planted));
        EXPECT_EQ(st.st_mode, planted.st_mode);
        // No other file is made beside it.
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"edit.lock"});
    }
}

} // namespace
