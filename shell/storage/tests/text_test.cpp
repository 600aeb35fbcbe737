/*
 * Checks the storage text helpers: trimming that removes only ASCII blanks, even under a locale
 * whose table also calls 0x85 and 0xA0 blanks, and INI values that keep such a last byte. It also
 * checks number reading that matches from_chars in both readers, line splitting and joining, and
 * failure sentences that name the file once. Hex encoding, control-character escaping and UTF-8
 * repair are covered too. Most tests are tables of input and expected output run through one
 * helper.
 */
#include "shell/storage/ini_file.hpp"
#include "shell/storage/text.hpp"

#include "storage_test_support.hpp"
#include "tests/support/test_locale.hpp"
#include "tests/support/lacking.hpp"

#include <cctype>
#include <clocale>

using namespace storage_test;

namespace
{

// A locale whose character table counts the bytes 0x85 and 0xA0 as blanks,
// as a UTF-8 locale on FreeBSD does; those bytes end "à" and "Å" in UTF-8.
// Compiled with localedef into a private folder and switched on for the
// scope of the object; the previous locale comes back afterwards.
class WideBlankLocale
{
  public:
    // If localedef cannot build the locale, the constructor returns early with old_ empty and
    // active_ false, so the destructor leaves the process locale untouched.
    WideBlankLocale()
    {
        if (!zd_test::compile_locale_source(dir.path().string(), "zd-blank",
                "LC_CTYPE\n"
                "space <U0020>;<U000C>;<U000A>;<U000D>;<U0009>;<U000B>;<U0085>;<U00A0>\n"
                "upper <U0041>..<U005A>\n"
                "lower <U0061>..<U007A>\n"
                "digit <U0030>..<U0039>\n"
                "END LC_CTYPE\n",
                "ISO-8859-1"))
            return;

        // The name setlocale returns may be overwritten by its next call, so it is copied into a
        // string here before the switch.
        old_ = std::setlocale(LC_CTYPE, nullptr);
        // LOCPATH is set so that the setlocale call below finds "zd-blank" in the private folder.
        ScopedEnv locpath("LOCPATH", dir.path().string());
        // The switch counts only when the compiled table really calls both bytes blank; otherwise
        // tests skip instead of passing without the locale that makes them meaningful.
        active_ = std::setlocale(LC_CTYPE, "zd-blank") != nullptr &&
            std::isspace(0xA0) && std::isspace(0x85);
    }

    ~WideBlankLocale()
    {
        // Empty only when the constructor returned early.
        if (!old_.empty())
            std::setlocale(LC_CTYPE, old_.c_str());
    }

    bool active() const
    {
        return active_;
    }

  private:
    // Members are destroyed after the destructor body, so the previous locale is back before this
    // folder and its compiled locale go away.
    TempDir dir;
    std::string old_;
    bool active_ = false;
};

TEST(TrimText, RemovesAsciiBlanksOnly)
{
    struct Case
    {
        std::string text;
        std::string trimmed;
    };
    // "voilà" ends in byte 0xA0 and "Ångström" starts with 0xC3 0x85, so a trim that asked the
    // locale would cut them. Lone 0xA0 and 0x85 bytes and embedded NULs must stay too.
    const std::vector<Case> cases = {
        {" \t\n\v\f\rx y\r\f\v\n\t ", "x y"},
        {"", ""},
        {" \t ", ""},
        {"voil\xC3\xA0", "voil\xC3\xA0"},
        {"\xC3\x85ngstr\xC3\xB6m", "\xC3\x85ngstr\xC3\xB6m"},
        {"\xA0\x85" "x\x85\xA0", "\xA0\x85" "x\x85\xA0"},
        {std::string("\0x\0", 3), std::string("\0x\0", 3)},
    };
    // The locale is switched on before any trim_text call, so every case runs where isspace(0xA0)
    // and isspace(0x85) hold.
    WideBlankLocale locale;
    if (!locale.active())
        GTEST_SKIP() << zd_test::lacking("a locale localedef builds (the locales package)");
    for (const auto& c : cases)
        EXPECT_EQ(trim_text(c.text), c.trimmed) << c.text;
    // All 256 byte values are checked: only ' ' and the range '\t' to '\r' (9 to 13) may count as
    // blank, whatever the locale says.
    for (int byte = 0; byte < 256; ++byte)
    {
        char c = static_cast<char>(byte);
        bool blank = byte == ' ' || (byte >= '\t' && byte <= '\r');
        EXPECT_EQ(is_ascii_blank(c), blank) << byte;
    }
}

// The INI writer and reader keep a value whose last byte is part of a
// multi-byte character.
TEST(TrimText, IniValuesKeepTheirLastCharacter)
{
    TempDir home;
    // HOME points at the temporary folder for the whole test, and the INI file lives inside it.
    ScopedEnv home_env{"HOME", home.path().string()};
    WideBlankLocale locale;
    if (!locale.active())
        GTEST_SKIP() << zd_test::lacking("a locale localedef builds (the locales package)");

    const std::string path = home / "t.ini";
    // Each value has a final byte the locale calls blank; the third also has an ASCII space inside
    // it, between two characters.
    for (const std::string value : {"voil\xC3\xA0", "\xC3\x85", "\xC3\x85 \xC3\xA0"})
    {
        std::string error;
        // The value goes first through the INI writer and is read back. Then it is written by hand
        // with three trailing spaces, which the reader must drop while keeping the 0xA0 or 0x85
        // byte.
        ASSERT_TRUE(ini_set_value(path, "s", "k", value, &error)) << error;
        EXPECT_EQ(ini_get(path, "s", "k"), value);
        write_text(path, "[s]\nk = " + value + "   \n");
        EXPECT_EQ(ini_get(path, "s", "k"), value);
        EXPECT_TRUE(ini_value_round_trips(value));
    }

    // The value ends in the UTF-8 bytes of U+00A0, which trimming keeps; ini_get_int must still
    // give 7 and not the default -1.
    write_text(path, "[s]\nn = 7\xC2\xA0\n");
    EXPECT_EQ(ini_get_int(path, "s", "n", -1), 7);
}

} // namespace

// Both readers take exactly what from_chars takes.
TEST(ReadDoubleC, ReadsCNumbersOnly)
{
    struct Case
    {
        const char *text;
        std::size_t used;  // 0: refused
        double value;
    };
    // Traces: "1e3x" reads 3 bytes as 1000, "7,5" stops at the comma with 7, and "0x10" reads only
    // "0". A leading "+" or blank, a lone "." or "-", "inf", "nan" and the overflowing "1e999" are
    // refused.
    const Case cases[] = {
        {"0.25", 4, 0.25},
        {"-3", 2, -3},
        {"3.", 2, 3},
        {".5", 2, 0.5},
        {"1e3x", 3, 1000},
        {"2.5e-1", 6, 0.25},
        {"7,5", 1, 7},
        {"0x10", 1, 0},
        {"+1", 0, 0},
        {" 1", 0, 0},
        {".", 0, 0},
        {"-", 0, 0},
        {"", 0, 0},
        {"inf", 0, 0},
        {"nan", 0, 0},
        {"1e999", 0, 0},
    };
    for (const auto& c : cases)
    {
        // Both readers are held to the same table, so the strtod fallback must match the
        // from_chars reader byte for byte.
        for (auto reader : {&read_double_c, &read_double_c_strtod})
        {
            // Starts at -42 so that a refused case shows value was left as it was.
            double value = -42;
            const std::size_t used = reader(c.text, value);
            EXPECT_EQ(used, c.used) << c.text;
            EXPECT_EQ(value, c.used ? c.value : -42) << c.text;
        }
    }
}

namespace
{
using Lines = std::vector<std::string>;

TEST(SplitLines, Cases)
{
    // "a\r\r\n" loses only its last CR. "a\n\r" gives a second line that is empty once its lone CR
    // goes. A final LF adds no empty line after it.
    const struct {
        const char* name;
        std::string text;
        Lines expected;
    } cases[] = {
        {"empty", "", {}},
        {"one char and LF", "x\n", {"x"}},
        {"CRLF with blank line", "a\r\n\r\nb", {"a", "", "b"}},
        {"trailing blank line", "x\n\n", {"x", ""}},
        {"no final LF", "a\nb", {"a", "b"}},
        {"only one CR removed", "a\r\r\n", {"a\r"}},
        {"lone final CR", "a\n\r", {"a", ""}},
        {"leading LF", "\nx", {"", "x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split_lines(c.text), c.expected);
    }
    EXPECT_EQ(join_lines({}), "");
    // join_lines puts "\n" after every line, the last included, and keeps a line's own trailing
    // "\r".
    EXPECT_EQ(join_lines({"a", "", "b\r"}), "a\n\nb\r\n");
}
} // namespace

namespace
{
// A failure names its file once and ends with one full stop, however the
// reason below it reads.
TEST(FailureAt, NamesTheFileOnceInOneSentence)
{
    // Traces: "No space left on device.." loses both periods before one is added. A reason naming
    // p stands alone. "p.zd-keep" and "p/x" are other files, so the lead and the quoted p are put
    // in front.
    const std::string p = "/h/.config/zd-shell.ini";
    const struct {
        const char* name;
        std::string why;
        std::string expected;
    } cases[] = {
        {"no reason", "", "Could not write \"" + p + "\"."},
        {"a reason without the file", "No space left on device",
            "Could not write \"" + p + "\": No space left on device."},
        {"a reason's own full stops", "No space left on device..",
            "Could not write \"" + p + "\": No space left on device."},
        {"a reason naming the file quoted", "Cannot write \"" + p + "\": No space left on device.",
            "Cannot write \"" + p + "\": No space left on device."},
        {"a reason naming the file bare", p + " was removed meanwhile",
            p + " was removed meanwhile."},
        {"a reason naming the file last", "it is kept in " + p + ".",
            "it is kept in " + p + "."},
        {"a longer name is another file", "its content is kept in " + p + ".zd-keep",
            "Could not write \"" + p + "\": its content is kept in " + p + ".zd-keep."},
        {"a file in a folder of that name", "Cannot write \"" + p + "/x\"",
            "Could not write \"" + p + "\": Cannot write \"" + p + "/x\"."},
        {"the folder alone", "Cannot write \"/h/.config\": Read-only file system",
            "Could not write \"" + p + "\": Cannot write \"/h/.config\": Read-only file system."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure_at("Could not write", p, c.why), c.expected);
    }
}

TEST(HexEncode, TwoLowerCaseDigitsPerByte)
{
    struct Case
    {
        std::string bytes;
        std::string hex;
    };
    // Each byte gives high then low nibble: "\xC3\xA0 #" gives c3, a0, 20 (space) and 23 ('#').
    const std::vector<Case> cases = {
        {"", ""},
        {"a\n", "610a"},
        {std::string("\0\x1f\x7f", 3), "001f7f"},
        {"\x80\xab\xff", "80abff"},
        {"\xC3\xA0 #", "c3a02023"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex_encode(c.bytes), c.hex) << c.hex;
}

TEST(EscapeControlCharacters, WritesEachAsAnEscapeAndLeavesTheRest)
{
    // A lone 0x80, and a backslash, stay as they are; only C2 followed by 0x80 to 0x9F is a C1
    // control. The last case has bytes next to the escaped ranges and a final lone C2, all kept.
    const struct
    {
        std::string input;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"~/inc # note", "~/inc # note"},
        {"inc\r", "inc\\x0d"},
        {"\t\n\v\f", "\\x09\\x0a\\x0b\\x0c"},
        {std::string("a\0b\x1b\x7f", 5), "a\\x00b\\x1b\\x7f"},
        {"caf\xC3\xA9 \\ \x80", "caf\xC3\xA9 \\ \x80"},
        // C1 controls, and the marks, embeddings, overrides and isolates
        // that reorder text; their neighbours stay.
        {"a\xC2\x85" "b\xC2\x9B" "31m\xC2\x80\xC2\x9F", "a\\xc2\\x85b\\xc2\\x9b31m\\xc2\\x80\\xc2\\x9f"},
        {"desk\xE2\x80\xAE" "ksed", "desk\\xe2\\x80\\xaeksed"},
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD",
            "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad"},
        {"\xE2\x81\xA6" "x\xE2\x81\xA9\xE2\x81\xA7\xE2\x81\xA8",
            "\\xe2\\x81\\xa6x\\xe2\\x81\\xa9\\xe2\\x81\\xa7\\xe2\\x81\\xa8"},
        {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xd8\\x9c"},
        {"\xC2\xA0\xE2\x80\xB0\xE2\x80\xAF\xE2\x81\xA5\xD8\x9B\xC2",
            "\xC2\xA0\xE2\x80\xB0\xE2\x80\xAF\xE2\x81\xA5\xD8\x9B\xC2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escape_control_characters(c.input), c.expected) << c.expected;
}

TEST(ValidUtf8, ReplacesEveryByteThatStartsNoWellFormedSequence)
{
    // Each byte that starts no well-formed sequence gets its own replacement. "\xE2\x9C" gives
    // two: E2 lacks its third byte, and 9C alone is a continuation byte.
    const std::string fffd = "\xEF\xBF\xBD";
    const struct
    {
        std::string input;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"core", "core"},
        {"caf\xC3\xA9 \xE2\x9C\xA8 \xF0\x9F\x94\x8A", "caf\xC3\xA9 \xE2\x9C\xA8 \xF0\x9F\x94\x8A"},
        {"caf\xE9-plugin", "caf" + fffd + "-plugin"},
        {"\xC0\xAF", fffd + fffd},                   // overlong "/"
        {"\xED\xA0\x80", fffd + fffd + fffd},        // surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd}, // past U+10FFFF
        {"\xE2\x9C", fffd + fffd},                   // cut short
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(valid_utf8(c.input), c.expected) << c.input;
}
} // namespace
