/*
 * Text helpers for the storage code. Trimming and blank tests compare fixed ASCII bytes, so no
 * locale changes them. failure_at builds one sentence from trim_text, names_file and quote_text.
 * read_double_c uses from_chars where the library has it, and otherwise uses the strtod_l path,
 * which scans to the same rules. utf8_sequence_length drives valid_utf8; unicode_control_length
 * and hex_encode drive escape_control_characters. The rest are line splitting and joining, random
 * name parts, quoting and an optional error output.
 */
#include "shell/storage/text.hpp"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <random>
#include <system_error>
#if defined(__FreeBSD__) || defined(__APPLE__)
#include <xlocale.h>
#endif

bool is_ascii_blank(char c)
{
    // Fixed comparisons instead of std::isspace, so bytes such as 0x85 or 0xA0 never count under
    // any locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string without_period(std::string text)
{
    // Drops one period at most.
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

bool names_file(const std::string& text, const std::string& path)
{
    // Bytes that can continue a file name; a match followed by one of them is the start of a
    // longer name.
    const auto part_of_name = [] (char c)
    {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '/' ||
            c == '~';
    };
    // Every occurrence is tried, starting one past the last, so a later whole match still counts
    // after a longer name. An empty path never matches.
    for (std::size_t at = text.find(path); !path.empty() && at != std::string::npos;
         at = text.find(path, at + 1))
    {
        const std::size_t end = at + path.size();
        if (end == text.size())
            return true;
        // A dot followed by a name byte continues the name, as in "P.zd-keep". A dot at the very
        // end, as in "kept in P.", is a full stop, and the match counts.
        const bool dot_goes_on = text[end] == '.' && end + 1 < text.size() &&
            part_of_name(text[end + 1]);
        if (!part_of_name(text[end]) && !dot_goes_on)
            return true;
    }
    return false;
}

std::string failure_at(const std::string& lead, const std::string& path, const std::string& why)
{
    std::string reason = trim_text(why);
    // Removes every trailing period, so "device.." becomes "device" and the result ends with
    // exactly one.
    while (!reason.empty() && reason.back() == '.')
        reason.pop_back();
    if (reason.empty())
        return lead + " " + quote_text(path) + ".";
    if (names_file(reason, path))
        return reason + ".";
    return lead + " " + quote_text(path) + ": " + reason + ".";
}

std::string trim_text(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    // On all-blank or empty text begin reaches end, and the result is empty.
    while (begin < end && is_ascii_blank(text[begin]))
        ++begin;
    while (end > begin && is_ascii_blank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::size_t read_double_c(std::string_view text, double& value)
{
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
    double parsed = 0;
    // from_chars takes no leading blank, "+" or "0x", and it refuses out-of-range values with an
    // error. It does parse "inf" and "nan", which the isfinite check refuses.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec != std::errc() || !std::isfinite(parsed))
        return 0;
    value = parsed;
    return static_cast<std::size_t>(end - text.data());
#else
    return read_double_c_strtod(text, value);
#endif
}

std::size_t read_double_c_strtod(std::string_view text, double& value)
{
    // Only what from_chars would read: a sign, digits, a point and an
    // exponent; strtod alone would also take blanks, "+", hex and "inf".
    std::size_t length = 0;
    // One leading "-"; after that a sign is taken only right after e or E.
    if (length < text.size() && text[length] == '-')
        ++length;
    // The scan may take more than a number, as in "1e3x" up to the "x"; strtod_l decides how much
    // is used, and its end gives the count, here 3.
    while (length < text.size() &&
           ((text[length] >= '0' && text[length] <= '9') || text[length] == '.' ||
            text[length] == 'e' || text[length] == 'E' ||
            ((text[length] == '+' || text[length] == '-') && length > 0 &&
             (text[length - 1] == 'e' || text[length - 1] == 'E'))))
    {
        ++length;
    }

    // Made once, so the decimal point is '.' whatever the global locale. If it cannot be made,
    // every input is refused.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (length == 0 || c_locale == static_cast<locale_t>(0))
        return 0;

    // Copied so that strtod_l gets a NUL-terminated string; a string_view need not end in one.
    const std::string number(text.substr(0, length));
    char *end = nullptr;
    errno = 0;
    const double parsed = strtod_l(number.c_str(), &end, c_locale);
    // ERANGE refuses values like "1e999"; nothing read or a non-finite result also gives 0.
    if (end == number.c_str() || errno == ERANGE || !std::isfinite(parsed))
        return 0;
    value = parsed;
    return static_cast<std::size_t>(end - number.c_str());
}

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    // The loop stops when start reaches the end, so text ending in "\n" gives no empty final line,
    // while "x\n\n" gives "x" and "".
    while (start < text.size())
    {
        const auto end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Only one "\r": "a\r\r\n" gives "a\r".
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

std::string join_lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
    {
        text += line;
        text += '\n';
    }
    return text;
}

namespace
{
// Length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8_sequence_length(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    // low and high bound the second byte; the later bytes must lie between 0x80 and 0xBF.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Leads 0xC0, 0xC1, 0xF5 and up and lone continuation bytes reach the else. "\xC0\xAF"
    // therefore gives 0 twice, one replacement per byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After 0xE0 the second byte must be at least 0xA0, and after 0xED at most 0x9F. So
        // "\xED\xA0\x80" fails at its lead and each following byte fails alone.
        if (lead == 0xE0)
            low = 0xA0; // overlong
        else if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90; // overlong
        else if (lead == 0xF4)
            high = 0x8F; // past U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is not well-formed.
    if (text.size() < length)
        return 0;
    if (byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
}

// The length of the UTF-8 control character at the start of `text` that is
// not ASCII: a C1 control (U+0080 to U+009F) or a bidirectional control
// (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069); 0 for none.
std::size_t unicode_control_length(std::string_view text)
{
    const auto byte = [&] (std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // 0xC2 then 0x80 to 0x9F is the two-byte form of U+0080 to U+009F.
    if (text.size() >= 2 && byte(0) == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F)
        return 2;
    if (text.size() >= 2 && byte(0) == 0xD8 && byte(1) == 0x9C)
        return 2;
    // All the remaining listed controls are three bytes starting with 0xE2.
    if (text.size() < 3 || byte(0) != 0xE2)
        return 0;
    if (byte(1) == 0x80 && (byte(2) == 0x8E || byte(2) == 0x8F ||
        (byte(2) >= 0xAA && byte(2) <= 0xAE)))
        return 3;
    if (byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9)
        return 3;
    return 0;
}
} // namespace

std::string escape_control_characters(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size())
    {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The multi-byte check comes first, so a matching control has every one of its bytes
        // escaped.
        std::size_t escaped = unicode_control_length(text.substr(i));
        if (escaped == 0 && (byte < 0x20 || byte == 0x7f))
            escaped = 1;
        // Bytes of other multi-byte characters are copied one per pass, since no byte at or above
        // 0x80 is an ASCII control.
        if (escaped == 0)
            out += text[i++];
        for (; escaped > 0; --escaped, ++i)
            out += "\\x" + hex_encode(text.substr(i, 1));
    }
    return out;
}

std::string valid_utf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        // A refused byte becomes one U+FFFD and scanning goes on at the next byte.
        const std::size_t length = utf8_sequence_length(text);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return out;
}

std::string random_name_part(std::size_t count)
{
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::random_device source;
    std::string name;
    for (std::size_t i = 0; i < count; ++i)
        name += digits[source() % (sizeof digits - 1)];
    return name;
}

std::string hex_encode(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes)
    {
        const auto byte = static_cast<unsigned char>(c);
        // High nibble first: 0xAB gives "a" then "b".
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0f];
    }
    return hex;
}

std::string quote_text(const std::string& text)
{
    return "\"" + text + "\"";
}

void set_error(std::string *error, const std::string& text)
{
    // A null pointer means the caller wants no message.
    if (error)
        *error = text;
}
