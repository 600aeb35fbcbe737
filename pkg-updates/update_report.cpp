/*
 * Turns a finished check and its summary into the checker's two outputs: a one-line JSON object
 * and tab-separated list rows. Every string value goes through json_escape. It escapes ASCII
 * control characters, quotes and backslashes, copies well-formed UTF-8 sequences whole, and writes
 * one U+FFFD for each maximal ill-formed prefix that utf8_sequence measures. format_report builds
 * the object with add_pair, which adds a comma only once the line holds more than its opening
 * brace. append_list_rows first adds up the length of its output, reserves that once, and then
 * writes the rows.
 */
#include "pkg-updates/update_report.hpp"

#include <cstddef>
#include <cstdint>

namespace zd_pkg {
namespace {

// Appended once for each ill-formed run that json_escape meets.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at `pos`, or 0. `*bad_len` gets
// the length of the maximal ill-formed prefix to replace by one U+FFFD.
std::size_t utf8_sequence(std::string_view s, std::size_t pos, std::size_t* bad_len)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(pos);
    std::size_t need;
    // Only the second byte gets a narrowed range: for E0, ED, F0 and F4 it rules out overlong
    // forms, surrogates and values above U+10FFFF. For example, E0 80 80 fails at the second byte
    // (0x80 < 0xA0), which gives bad_len 1.
    unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0)
            lo = 0xA0;
        else if (lead == 0xED)
            hi = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0)
            lo = 0x90;
        else if (lead == 0xF4)
            hi = 0x8F; // nothing above U+10FFFF
    } else {
        *bad_len = 1;
        return 0;
    }
    std::size_t i = 1;
    // The loop also stops at the end of the text. A truncated sequence such as E2 82 at the very
    // end stops with i == 2, so both bytes become a single U+FFFD.
    for (; i < need && pos + i < s.size(); ++i) {
        const unsigned char c = byte(pos + i);
        const bool fits = i == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
        if (!fits)
            break;
    }
    if (i == need)
        return need;
    *bad_len = i;
    return 0;
}

void add_pair(std::string& line, std::string_view key, std::string_view json_value)
{
    if (line.size() > 1)
        line += ',';
    line += '"';
    line += key;
    line += "\":";
    // The value goes in as it is: callers pass either json_escape output, which carries its own
    // quotes, or a bare number or boolean.
    line += json_value;
}

std::string json_bool(bool value)
{
    return value ? "true" : "false";
}

} // namespace

std::string json_escape(std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    // The two extra bytes are for the quotes; escapes can still make the string grow past this.
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        if (c < 0x80) {
            if (c == '\n') {
                out += "\\n";
            } else if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                if (c == '"' || c == '\\')
                    out += '\\';
                out += static_cast<char>(c);
            }
            ++pos;
            continue;
        }
        std::size_t bad_len = 0;
        if (const std::size_t len = utf8_sequence(text, pos, &bad_len); len > 0) {
            out.append(text.substr(pos, len));
            pos += len;
        } else {
            out += kReplacement;
            pos += bad_len;
        }
    }
    out += '"';
    return out;
}

std::string format_report(const CheckResult& result, const UpdateSummary& summary)
{
    std::string line = "{";
    add_pair(line, "severity", json_escape(severity_name(summary.severity)));
    add_pair(line, "ok", json_bool(result.ok));
    add_pair(line, "error", json_escape(result.error));
    add_pair(line, "pending", std::to_string(summary.pending));
    // Each count_actions call looks at the plan again, once per action kind.
    add_pair(line, "install", std::to_string(count_actions(result, kInstall)));
    add_pair(line, "upgrade", std::to_string(count_actions(result, kUpgrade)));
    add_pair(line, "downgrade", std::to_string(count_actions(result, kDowngrade)));
    add_pair(line, "reinstall", std::to_string(count_actions(result, kReinstall)));
    add_pair(line, "remove", std::to_string(count_actions(result, kRemove)));
    add_pair(line, "held", std::to_string(summary.held));
    add_pair(line, "vulnerable", std::to_string(summary.vulnerable));
    add_pair(line, "vulnerable_fixed", std::to_string(count_fixed_vulnerable(result)));
    add_pair(line, "audit_ok", json_bool(result.audit_ok));
    add_pair(line, "download", json_escape(result.download));
    add_pair(line, "catalog_mtime", std::to_string(result.catalog_mtime));
    add_pair(line, "catalog_stale", json_bool(summary.catalog_stale));
    add_pair(line, "badge", json_escape(summary.badge));
    add_pair(line, "icon", json_escape(summary.icon));
    add_pair(line, "tooltip", json_escape(summary.tooltip));
    line += "}\n";
    return line;
}

void append_list_rows(const CheckResult& result, std::string& out)
{
    // Sized once: a large plan would otherwise be copied several times over.
    std::size_t size = out.size();
    for (const PlanEntry& entry : result.entries) {
        // The 14 covers the four tabs, the line feed and the kind's name as long as that name is
        // at most nine characters. 7 is "\theld: ", and 10 is "advisory\t" plus the line feed. If
        // the estimate is short, the += calls below still grow the string.
        size += 14 + entry.name.size() + entry.old_version.size() + entry.new_version.size() +
                entry.repository.size();
        if (const HeldReason reason = held_reason(entry); reason != kNotHeld)
            size += 7 + held_reason_text(reason).size();
    }
    for (const std::string& package : result.vulnerable)
        size += 10 + package.size();
    out.reserve(size);

    for (const PlanEntry& entry : result.entries) {
        out += action_kind_name(entry.kind);
        // An empty field still gets its tab, so each column stays in the same place on every row.
        for (const std::string* field : {&entry.name, &entry.old_version, &entry.new_version, &entry.repository}) {
            out += '\t';
            out += *field;
        }
        if (const HeldReason reason = held_reason(entry); reason != kNotHeld) {
            out += "\theld: ";
            out += held_reason_text(reason);
        }
        out += '\n';
    }
    for (const std::string& package : result.vulnerable) {
        out += "advisory\t";
        out += package;
        out += '\n';
    }
}

} // namespace zd_pkg
