/*
 * Turns a CheckResult into display data. build_update_sections gives each plan entry a row and
 * routes it to the held, security or updates section, in that order of precedence. Vulnerable
 * packages with no plan entry become advisory rows. Each non-empty section is sorted by name and
 * cut to a row limit. build_update_header takes the title, counts and stale flag from
 * summarise_updates and joins the subtitle parts with a middle dot. format_size and change_text
 * produce the size and version texts used in both.
 */
#include "pkg-updates/update_details.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "pkg-updates/update_summary.hpp"

namespace zd_pkg {
namespace {

constexpr std::string_view kLineBreak = "\n";
constexpr std::string_view kPartBreak = " \u00b7 ";

// On a to_chars failure this returns an empty string instead of partial digits.
std::string fixed_decimals(double value, int decimals)
{
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

// The enumerators index the section array and also fix the display order.
enum SectionIndex { kSecurity, kUpdates, kHeld, kAdvisories };

std::array<DetailSection, 4> empty_sections()
{
    std::array<DetailSection, 4> sections;
    sections[kSecurity] = {"security", "Security fixes", "These updates fix published security advisories.", {}, 0};
    sections[kUpdates] = {"updates", "Updates", "", {}, 0};
    sections[kHeld] = {"held", "Held for system update (kernel, drivers, base)",
                       "Installed with the system update, which rebuilds drivers for the new kernel first.", {}, 0};
    sections[kAdvisories] = {"advisories", "Advisories without a fix yet",
                             "pkg audit lists these installed packages; no fixed package is available yet.", {}, 0};
    return sections;
}

// The key of name, tab and repository is tried first, then the bare name. For curl from FreeBSD in
// the sample, that gives 2048 rather than 1.
std::string remote_size(const CheckResult& result, const PlanEntry& entry)
{
    auto found = result.sizes.find(entry.name + "\t" + entry.repository);
    if (found == result.sizes.end())
        found = result.sizes.find(entry.name);
    return found == result.sizes.end() ? std::string() : format_size(found->second);
}

// vulnerable_names must be sorted for the binary search; build_update_sections sorts it before
// calling here.
DetailRow plan_row(const CheckResult& result, const PlanEntry& entry,
                   const std::vector<std::string>& vulnerable_names)
{
    DetailRow row;
    row.name = entry.name;
    row.change = change_text(entry);
    row.kind = entry.kind;
    row.held = held_reason(entry);
    row.fixes_advisory = std::binary_search(vulnerable_names.begin(), vulnerable_names.end(), entry.name);
    // Removals never show a size, even when the size map has one.
    if (entry.kind != kRemove)
        row.size = remote_size(result, entry);

    // Detail lines come in a fixed order: repository, note, held reason, advisory, size.
    if (!entry.repository.empty())
        append_joined(row.detail, "from " + entry.repository, kLineBreak);
    if (!entry.note.empty())
        append_joined(row.detail, entry.note, kLineBreak);
    if (row.held != kNotHeld)
        append_joined(row.detail, "Held: " + held_reason_text(row.held), kLineBreak);
    if (row.fixes_advisory)
        append_joined(row.detail, "Fixes a security advisory", kLineBreak);
    if (!row.size.empty())
        append_joined(row.detail, "Installed size " + row.size, kLineBreak);
    return row;
}

} // namespace

// Worked example: 1048576 / 1024 = 1024.0, which reaches the loop and divides once more to 1.0 in
// MiB, giving "1.0 MiB". Zero returns empty so an unknown size shows blank.
std::string format_size(std::uint64_t bytes)
{
    if (bytes == 0)
        return {};
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    static constexpr std::array<const char*, 4> units{"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // The unit index stops at TiB, so larger values stay in TiB with no decimals.
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    return fixed_decimals(value, value < 10.0 ? 1 : 0) + " " + units[unit];
}

std::string change_text(const PlanEntry& entry)
{
    switch (entry.kind) {
    case kInstall:
        return "new " + entry.new_version;
    case kUpgrade:
    case kDowngrade:
        return entry.old_version + " \u2192 " + entry.new_version;
    case kReinstall:
        return entry.old_version.empty() ? "reinstall" : "reinstall " + entry.old_version;
    case kRemove:
        return entry.old_version.empty() ? "remove" : "remove " + entry.old_version;
    }
    // Reached only for a value outside the enumerators.
    return {};
}

std::vector<DetailSection> build_update_sections(const CheckResult& result, std::size_t max_rows)
{
    // The versions are stripped so names compare with plan entry names; for example, "curl-8.5.0"
    // becomes "curl".
    std::vector<std::string> vulnerable_names;
    vulnerable_names.reserve(result.vulnerable.size());
    for (const std::string& package : result.vulnerable)
        vulnerable_names.push_back(strip_version(package));
    std::sort(vulnerable_names.begin(), vulnerable_names.end());

    std::array<DetailSection, 4> sections = empty_sections();
    // string_views into result's entries, which outlive this function's use of them.
    std::vector<std::string_view> planned;
    planned.reserve(result.entries.size());
    for (const PlanEntry& entry : result.entries) {
        DetailRow row = plan_row(result, entry, vulnerable_names);
        // Held takes precedence, so a held vulnerable entry goes to held with its advisory line
        // kept.
        const SectionIndex target = row.held != kNotHeld ? kHeld : row.fixes_advisory ? kSecurity : kUpdates;
        sections[target].rows.push_back(std::move(row));
        planned.push_back(entry.name);
    }
    std::sort(planned.begin(), planned.end());

    for (const std::string& package : result.vulnerable) {
        const std::string name = strip_version(package);
        if (std::binary_search(planned.begin(), planned.end(), std::string_view(name)))
            continue;
        DetailRow row;
        row.name = name;
        // When stripping removed a version, the text after the dash becomes the change, as with
        // "foo-1.0" giving "1.0".
        if (name.size() < package.size())
            row.change = package.substr(name.size() + 1);
        row.fixes_advisory = true;
        row.detail = "No fixed package yet";
        sections[kAdvisories].rows.push_back(std::move(row));
    }

    std::vector<DetailSection> shown;
    for (DetailSection& section : sections) {
        if (section.rows.empty())
            continue;
        // Stable sort keeps the input order for rows with the same name.
        std::stable_sort(section.rows.begin(), section.rows.end(),
                         [](const DetailRow& a, const DetailRow& b) { return a.name < b.name; });
        // Rows beyond max_rows are dropped, and hidden counts them, for example seven rows with a
        // limit of five give hidden 2.
        if (section.rows.size() > max_rows) {
            section.hidden = section.rows.size() - max_rows;
            section.rows.resize(max_rows);
        }
        shown.push_back(std::move(section));
    }
    return shown;
}

UpdateHeader build_update_header(const CheckResult& result, std::int64_t now)
{
    const UpdateSummary summary = summarise_updates(result, now, kStaleDays);
    UpdateHeader header;
    header.title = summary.text;

    // For an error, the subtitle is only the error text, and the counts are left out.
    if (summary.severity == kSeverityError) {
        header.subtitle = result.error.empty() ? std::string("unknown error") : result.error;
    } else {
        if (!result.download.empty())
            append_joined(header.subtitle, result.download + " to download", kPartBreak);
        if (summary.vulnerable > 0) {
            // Chooses "advisory" or "advisories" from the count, for example 2 gives "2 security
            // advisories".
            std::string part = std::to_string(summary.vulnerable) + " security advisor" +
                               (summary.vulnerable == 1 ? "y" : "ies");
            if (const std::size_t fixed = count_fixed_vulnerable(result); fixed > 0)
                part += " (" + std::to_string(fixed) + " fixed)";
            append_joined(header.subtitle, part, kPartBreak);
        }
        if (summary.held > 0)
            append_joined(header.subtitle, std::to_string(summary.held) + " held for the system update",
                          kPartBreak);
    }

    // A zero catalog_mtime means no catalogue was found and reads as never refreshed.
    header.catalogue = result.catalog_mtime != 0
                           ? "Catalogue refreshed " + format_age(result.catalog_mtime, now)
                           : std::string("Catalogue never refreshed");
    // The stale suffix follows the summary's flag, whichever catalogue text was chosen.
    if (summary.catalog_stale)
        header.catalogue += " (may be out of date)";
    return header;
}

} // namespace zd_pkg
