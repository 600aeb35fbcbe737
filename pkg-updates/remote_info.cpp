/*
 * Parses two pkg outputs: audit listings into a sorted, unique list of package names, and rquery
 * lines into a map of sizes keyed both by name plus repository and by bare name.
 */
#include "pkg-updates/remote_info.hpp"

#include <algorithm>
#include <charconv>

#include "pkg-updates/plan_parser.hpp"

namespace zd_pkg {

std::vector<std::string> parse_audit(std::string_view text)
{
    std::vector<std::string> names;
    for_each_line(text, [&](std::string_view raw) {
        std::string line = trim_line(raw);
        // Keeps single-word lines that contain a hyphen. Lines starting "pkg:", lines with spaces
        // and lines with control bytes are skipped.
        if (line.empty() || line.starts_with("pkg:") || line.find(' ') != std::string::npos ||
            line.find('-') == std::string::npos || holds_control_byte(line))
            return;
        names.push_back(std::move(line));
    });
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

namespace {

// Leading decimal digits after optional blanks and a plus sign, as strtoull
// with base 10 reads them; false when no digit is read. Saturates like
// strtoull on overflow.
bool read_size(std::string_view text, std::uint64_t& value)
{
    std::size_t pos = text.find_first_not_of(" \t\n\v\f\r");
    if (pos == std::string_view::npos)
        return false;
    if (text[pos] == '+')
        ++pos;
    const char* first = text.data() + pos;
    const char* last = text.data() + text.size();
    auto [end, ec] = std::from_chars(first, last, value, 10);
    if (end == first)
        return false;
    // Any digits after the number, or text after the size, are ignored.
    if (ec == std::errc::result_out_of_range)
        value = UINT64_MAX;
    return true;
}

} // namespace

SizeMap parse_rquery(std::string_view text)
{
    SizeMap sizes;
    for_each_line(text, [&](std::string_view line) {
        std::size_t tab1 = line.find('\t');
        if (tab1 == std::string_view::npos)
            return;
        std::size_t tab2 = line.find('\t', tab1 + 1);
        if (tab2 == std::string_view::npos)
            return;
        std::string_view name = line.substr(0, tab1);
        std::uint64_t size = 0;
        if (name.empty() || !read_size(line.substr(tab2 + 1), size))
            return;
        // The key keeps the tab. E.g. "a\tr1\t10", "a\tr1\t20" and "a\tr2\t30" give "a\tr1"→20,
        // "a\tr2"→30 and "a"→10.
        sizes[std::string(line.substr(0, tab2))] = size;
        sizes.try_emplace(std::string(name), size);
    });
    return sizes;
}

} // namespace zd_pkg
