#pragma once

// Small text helpers shared by the storage code.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>


// Space, tab, line feed, vertical tab, form feed or carriage return. Only
// ASCII bytes count, whatever the locale: a byte of a multi-byte character
// is never a blank.
bool is_ascii_blank(char c);

// The value of a hexadecimal digit of either case, or -1.
inline int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The text in double quotes, for naming a file or value in a message.
std::string quote_text(const std::string& text);

// Puts `text` in `*error` when `error` is given.
void set_error(std::string *error, const std::string& text);

// The text without leading and trailing ASCII blanks.
std::string trim_text(const std::string& text);

// A sentence without its final period, to go on inside another.
std::string without_period(std::string text);

// Whether `text` names the file `path`: the whole path, not the start of a
// longer name ("P.zd-keep", "P/x").
bool names_file(const std::string& text, const std::string& path);

// What failed (`lead`, as "Could not write") at the file `path`, and why:
// one sentence that names the file once and ends with one full stop. A
// reason that names the file itself says it all and stands alone.
std::string failure_at(const std::string& lead, const std::string& path, const std::string& why);

// Cuts at every "\n"; each line loses one trailing "\r". A final piece
// without a line feed counts only when it is not empty.
std::vector<std::string> split_lines(const std::string& text);
// Every line followed by "\n".
std::string join_lines(const std::vector<std::string>& lines);

// Reads a finite number written in the "C" locale at the start of `text`, as
// std::from_chars does (no leading blanks or "+", no hexadecimal); the count
// of bytes read, or 0 when there is no such number or it is out of range.
std::size_t read_double_c(std::string_view text, double& value);
// The same through strtod_l, for standard libraries without a floating-point
// std::from_chars (libc++ before 20); read_double_c uses it there.
std::size_t read_double_c_strtod(std::string_view text, double& value);

// `count` random lower-case letters and digits, for a name nothing has yet.
std::string random_name_part(std::size_t count);

// The bytes in lower-case hexadecimal, two digits each: "a\n" gives "610a".
std::string hex_encode(std::string_view bytes);

// The text with every ASCII control character and DEL written as \x and two
// hexadecimal digits ("\r" gives "\x0d"), and so every byte of a UTF-8 C1
// control or bidirectional control (U+202E gives "\xe2\x80\xae"), which
// would hide or reorder what follows. For putting outside text in a sentence
// a user reads.
std::string escape_control_characters(std::string_view text);

// The text as valid UTF-8: every byte that does not start a well-formed
// sequence (overlong forms, surrogates and code points past U+10FFFF are not
// well-formed) becomes U+FFFD. Valid text comes back unchanged. For showing
// outside text in widgets; never for text written back to a file.
std::string valid_utf8(std::string_view text);
