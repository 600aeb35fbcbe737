/*
 * Holds the rules and texts for display modes: validity, matching by refresh within 0.05 Hz,
 * lookup of flagged modes, refusal messages, and the size and rate lists a mode picker shows.
 * Matching, marking and rate listing share one tolerance. Rates are checked against the int range
 * before they are written in millihertz, so an advertised mode always yields a usable INI text.
 * Numeric text is built with the classic locale.
 */
#include "settings/display/display_records.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <locale>
#include <sstream>

namespace zd_shell
{
namespace
{
// Rates closer than this count as one rate when matching, marking and listing.
constexpr double match_tolerance_hz = 0.05;
// This is looser, for closest_mode only: asking for 59.7 accepts a listed 59.5, since 0.2 < 1.0.
constexpr double closest_tolerance_hz = 1.0;
constexpr const char *times_sign = "\u00d7";

// lround rounds halves away from zero, so 74.5 gives 75 and 59.94 gives 60.
int round_rate(double value)
{
    return static_cast<int>(std::lround(value));
}

// The rate in millihertz rounds to a positive int.
bool millihertz_fits(double refresh)
{
    const double millihertz = refresh * 1000.0;
    // The 0.5 bounds are set so lround lands in 1..INT_MAX. A refresh of 0.0004 gives 0.4 mHz,
    // which would round to 0, so it is rejected.
    return millihertz >= 0.5 && millihertz < static_cast<double>(INT_MAX) + 0.5;
}

bool same_size(const DisplayMode& mode, int width, int height)
{
    return mode.width == width && mode.height == height;
}

std::string fixed_six(double value)
{
    std::ostringstream out;
    // The classic locale keeps '.' as the decimal point whatever the global locale is.
    out.imbue(std::locale::classic());
    out.setf(std::ios::fixed, std::ios::floatfield);
    out.precision(6);
    out << value;
    return out.str();
}
} // namespace

bool mode_is_valid(const DisplayMode& mode)
{
    return mode.width > 0 && mode.height > 0 && mode.refresh > 0;
}

bool modes_match(const DisplayMode& a, const DisplayMode& b)
{
    // Flags are ignored. 59.94 and 59.96 match; 59.94 and 60.0 do not.
    return a.width == b.width && a.height == b.height &&
           std::fabs(a.refresh - b.refresh) < match_tolerance_hz;
}

DisplayMode current_mode(const DisplayOutput& output)
{
    // If several modes are flagged, the first wins. The default DisplayMode is all zero and fails
    // mode_is_valid.
    for (const auto& mode : output.modes)
        if (mode.current)
            return mode;
    return {};
}

DisplayMode preferred_mode(const DisplayOutput& output)
{
    for (const auto& mode : output.modes)
        if (mode.preferred)
            return mode;
    return {};
}

DisplayMode effective_mode(const DisplayOutput& output)
{
    // A zero pending mode means nothing is chosen, so the current flag decides.
    if (mode_is_valid(output.pending))
        return output.pending;
    return current_mode(output);
}

bool mode_fits_texts(const DisplayMode& mode)
{
    return mode_is_valid(mode) && millihertz_fits(mode.refresh);
}

std::string repeated_output_name(const std::vector<DisplayOutput>& outputs)
{
    // Each name is compared only with earlier ones. For A, B, B, A this returns B, found at the
    // third entry.
    for (auto it = outputs.begin(); it != outputs.end(); ++it)
    {
        const auto same_name = [&](const DisplayOutput& other) { return other.name == it->name; };
        if (std::any_of(outputs.begin(), it, same_name))
            return it->name;
    }
    return {};
}

bool transform_is_known(const std::string& transform)
{
    static const char *const names[] = {"normal", "90", "180", "270", "flipped", "flipped-90",
        "flipped-180", "flipped-270"};
    return std::any_of(std::begin(names), std::end(names),
        [&](const char *name) { return transform == name; });
}

bool mode_is_advertised(const DisplayOutput& output, const DisplayMode& mode)
{
    // The range check comes first, so a listed mode whose rate cannot be written is still refused.
    if (!mode_fits_texts(mode))
        return false;
    return std::any_of(output.modes.begin(), output.modes.end(),
        [&](const DisplayMode& entry) { return modes_match(entry, mode); });
}

std::string mode_refusal(const DisplayOutput& output, const DisplayMode& mode)
{
    if (mode_is_advertised(output, mode))
        return {};
    // Valid but unwritable modes get the range message. Invalid ones fall through to "not
    // advertised".
    if (mode_is_valid(mode) && !mode_fits_texts(mode))
        return "mode numbers out of range for " + output.name + ": " + mode_label(mode);
    return "mode not advertised by " + output.name + ": " + mode_label(mode);
}

void mark_current_mode(DisplayOutput& output, const DisplayMode& mode)
{
    // Every flag is cleared first, so when nothing matches, no mode stays current. The smallest
    // difference wins, and ties keep the earlier entry.
    DisplayMode *picked = nullptr;
    double best = 0;
    for (auto& entry : output.modes)
    {
        entry.current = false;
        if (!same_size(entry, mode.width, mode.height))
            continue;
        const double diff = std::fabs(entry.refresh - mode.refresh);
        if (diff < match_tolerance_hz && (!picked || diff < best))
        {
            picked = &entry;
            best = diff;
        }
    }
    if (picked)
        picked->current = true;
}

DisplayMode closest_mode(const DisplayOutput& output, int width, int height, double refresh)
{
    DisplayMode kept;
    double best = 1e9;
    for (const auto& entry : output.modes)
    {
        if (!same_size(entry, width, height))
            continue;
        const double diff = std::fabs(entry.refresh - refresh);
        if (diff < best)
        {
            kept = entry;
            best = diff;
        }
    }
    // If no entry has the size, kept stays zero and this check returns the zero mode.
    if (width > 0 && height > 0 && kept.refresh > 0 && best < closest_tolerance_hz)
        return kept;
    return {};
}

std::vector<DisplaySize> mode_sizes(const DisplayOutput& output)
{
    std::vector<DisplaySize> sizes;
    for (const auto& mode : output.modes)
    {
        const DisplaySize size{mode.width, mode.height};
        // Duplicates are dropped in order of first appearance. The 64-bit areas cannot overflow.
        // 2560×1080 and 1920×1440 both cover 2764800 pixels, so the wider 2560×1080 comes first.
        if (std::find(sizes.begin(), sizes.end(), size) == sizes.end())
            sizes.push_back(size);
    }
    std::stable_sort(sizes.begin(), sizes.end(), [](const DisplaySize& a, const DisplaySize& b) {
        const auto area_a = static_cast<std::int64_t>(a.first) * a.second;
        const auto area_b = static_cast<std::int64_t>(b.first) * b.second;
        if (area_a != area_b)
            return area_a > area_b;
        return a.first > b.first;
    });
    return sizes;
}

std::vector<double> refresh_rates(const DisplayOutput& output, int width, int height)
{
    std::vector<double> rates;
    for (const auto& mode : output.modes)
    {
        if (!same_size(mode, width, height))
            continue;
        // Only the first of near-equal rates is kept. Stable sorting then lists them highest
        // first.
        const bool known = std::any_of(rates.begin(), rates.end(), [&](double rate) {
            return std::fabs(rate - mode.refresh) < match_tolerance_hz;
        });
        if (!known)
            rates.push_back(mode.refresh);
    }
    std::stable_sort(rates.begin(), rates.end(), [](double a, double b) { return a > b; });
    return rates;
}

std::string mode_label(const DisplayMode& mode)
{
    if (!mode_is_valid(mode))
        return "(invalid)";
    std::string label = size_text(mode.width, mode.height) + " @ " + rate_text(mode.refresh);
    if (mode.preferred)
        label += " (preferred)";
    if (mode.current)
        label += " (current)";
    return label;
}

std::string wlr_randr_mode_text(const DisplayMode& mode)
{
    // Six fixed decimals, then trailing zeros are trimmed: 59.951 becomes "59.951000" and then
    // "59.951"; 60.0 becomes "60.000000", then "60.", then "60".
    std::string rate = fixed_six(mode.refresh);
    if (rate.find('.') != std::string::npos)
    {
        while (!rate.empty() && rate.back() == '0')
            rate.pop_back();
        if (!rate.empty() && rate.back() == '.')
            rate.pop_back();
    }
    return std::to_string(mode.width) + "x" + std::to_string(mode.height) + "@" + rate;
}

int refresh_millihertz(double refresh)
{
    if (!millihertz_fits(refresh))
        return 0;
    // 59.951 Hz becomes 59951.
    return round_rate(refresh * 1000.0);
}

std::string ini_mode_text(const DisplayMode& mode)
{
    // An out-of-range rate is written as @0.
    return std::to_string(mode.width) + "x" + std::to_string(mode.height) + "@" +
           std::to_string(refresh_millihertz(mode.refresh));
}

std::string size_text(int width, int height)
{
    // The label uses U+00D7, while the command texts use an ASCII 'x'.
    return std::to_string(width) + times_sign + std::to_string(height);
}

std::string rate_text(double refresh)
{
    // Rounding means 59.94 shows as "60 Hz", unlike the six-decimal command text.
    return std::to_string(round_rate(refresh)) + " Hz";
}
} // namespace zd_shell
