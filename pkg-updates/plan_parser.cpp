/*
 * Turns pkg's printed upgrade plan into an UpdatePlan. parse_upgrade_plan walks the text line by
 * line, tracking the current section header, and hands its tab-indented lines to parse_entry_line.
 * It also collects locked packages, the download size, the space change and the first recognised
 * error. parse_entry_line peels off vulnerable marks, a trailing reason and a bracketed
 * repository, then splits the name and versions in the way the section's kind needs. The
 * held-reason functions then classify each entry by its name and kind, for counts and labels.
 */
#include "pkg-updates/plan_parser.hpp"

#include <algorithm>
#include <array>

namespace zd_pkg {
namespace {

struct SectionHeader {
    std::string_view text;
    ActionKind kind;
};

// A header must equal the whole line, after a trailing carriage return is removed.
constexpr std::array<SectionHeader, 5> kSectionHeaders{{
    {"New packages to be INSTALLED:", kInstall},
    {"Installed packages to be UPGRADED:", kUpgrade},
    {"Installed packages to be DOWNGRADED:", kDowngrade},
    {"Installed packages to be REINSTALLED:", kReinstall},
    {"Installed packages to be REMOVED:", kRemove},
}};

// pkg's complaints that mean it could not plan at all. Newer pkg says
// "Insufficient privilege to upgrade packages", older "privileges".
constexpr std::array<std::string_view, 5> kErrorMarkers{
    "'pkg update' required",     "No active remote repositories",
    "does not exist",            "Unable to open",
    "Insufficient privilege",
};

constexpr std::string_view kUpToDate = "Your packages are up to date";
constexpr std::string_view kLockedSuffix = " is locked and may not be modified";
constexpr std::string_view kDownloadSuffix = " to be downloaded.";
// pkg 2.8 marks planned versions that have advisories; those come from
// `pkg audit` anyway.
constexpr std::string_view kVulnerableMark = " (vulnerable!)";

bool contains(std::string_view text, std::string_view what)
{
    return text.find(what) != std::string_view::npos;
}

// Name and version of "name-version"; the version is what follows the name
// and its hyphen.
void split_package(std::string_view text, std::string& name, std::string& version)
{
    name = strip_version(text);
    version = name.size() < text.size() ? std::string(text.substr(name.size() + 1)) : std::string();
}

void drop_vulnerable_marks(std::string& text)
{
    // The search restarts at the erase point, so adjacent marks are all removed.
    for (std::size_t at = text.find(kVulnerableMark); at != std::string::npos; at = text.find(kVulnerableMark, at))
        text.erase(at, kVulnerableMark.size());
}

// Takes a trailing " (reason)" off `text` and returns the reason, which may
// hold parentheses of its own; pkg prints it after the version, or after the
// repository when there are several.
std::string take_trailing_reason(std::string& text)
{
    if (!text.ends_with(')'))
        return {};
    std::size_t depth = 0;
    // Scans backwards, counting ')' up and '(' down. The '(' that brings the count back to zero
    // opens the reason, e.g. "a-1 (x (y))" gives "x (y)" and leaves "a-1".
    for (std::size_t i = text.size(); i-- > 0;) {
        if (text[i] == ')') {
            ++depth;
        } else if (text[i] == '(' && --depth == 0) {
            // A '(' not preceded by a space is not a reason, and `text` is left as it was.
            if (i == 0 || text[i - 1] != ' ')
                return {};
            std::string reason = text.substr(i + 1, text.size() - i - 2);
            text = trim_line(std::string_view(text).substr(0, i));
            return reason;
        }
    }
    // More ')' than '(' gives no reason.
    return {};
}

bool is_package_entry(const PlanEntry& entry)
{
    // The name must be present. A control byte in any field but the note rejects the entry.
    return !entry.name.empty() && !holds_control_byte(entry.name) && !holds_control_byte(entry.old_version) &&
           !holds_control_byte(entry.new_version) && !holds_control_byte(entry.repository);
}

void parse_entry_line(std::string_view line, ActionKind kind, std::vector<PlanEntry>& out)
{
    std::string text = trim_line(line);
    drop_vulnerable_marks(text);
    if (text.empty())
        return;

    PlanEntry entry;
    entry.kind = kind;
    // The reason comes off first, so brackets inside it are not taken for a repository.
    entry.note = take_trailing_reason(text);
    std::size_t open = text.find(" [");
    if (open != std::string::npos) {
        std::size_t close = text.find(']', open + 2);
        if (close != std::string::npos) {
            entry.repository = text.substr(open + 2, close - open - 2);
            std::string rest = trim_line(std::string_view(text).substr(close + 1));
            // Picks up a "(note)" that follows the bracket with no space, which
            // take_trailing_reason rejected.
            if (entry.note.empty() && rest.size() >= 2 && rest.front() == '(' && rest.back() == ')')
                entry.note = rest.substr(1, rest.size() - 2);
            text = trim_line(std::string_view(text).substr(0, open));
        }
    }

    // Reinstall lines carry "name-version" with no colon.
    if (kind == kReinstall) {
        split_package(text, entry.name, entry.old_version);
        if (is_package_entry(entry))
            out.push_back(std::move(entry));
        return;
    }

    // E.g. "curl: 8.5 -> 8.6" gives name "curl", old version "8.5" and new version "8.6". Without
    // an arrow, a removal's version is the old one and any other kind's version is the new one.
    std::size_t colon = text.find(": ");
    if (colon != std::string::npos) {
        entry.name = text.substr(0, colon);
        std::string_view rest = std::string_view(text).substr(colon + 2);
        std::size_t arrow = rest.find(" -> ");
        if (arrow != std::string_view::npos) {
            entry.old_version = trim_line(rest.substr(0, arrow));
            entry.new_version = trim_line(rest.substr(arrow + 4));
        } else if (kind == kRemove) {
            entry.old_version = trim_line(rest);
        } else {
            entry.new_version = trim_line(rest);
        }
        // A name with a space in it is not taken as a package.
        if (is_package_entry(entry) && entry.name.find(' ') == std::string::npos)
            out.push_back(std::move(entry));
        return;
    }

    // A removal without a colon is read as "name-version". Other kinds without a colon are
    // dropped.
    if (kind == kRemove) {
        split_package(text, entry.name, entry.old_version);
        if (is_package_entry(entry))
            out.push_back(std::move(entry));
    }
}

} // namespace

const char* action_kind_name(int kind)
{
    switch (kind) {
    case kInstall: return "install";
    case kUpgrade: return "upgrade";
    case kDowngrade: return "downgrade";
    case kReinstall: return "reinstall";
    case kRemove: return "remove";
    default: return "?";
    }
}

// Text made only of blanks gives an empty string.
std::string trim_line(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    std::size_t last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

bool holds_control_byte(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // Below 0x20 includes tab, carriage return and line feed, and 0x7f is DEL. Bytes of 0x80
        // and above pass.
        return byte < 0x20 || byte == 0x7f;
    });
}

// Section state carries across lines: a header sets `kind`, and until the section ends, each
// tab-indented line is an entry of that kind.
UpdatePlan parse_upgrade_plan(std::string_view text, int exit_status)
{
    UpdatePlan plan;
    ActionKind kind = kUpgrade;
    bool in_section = false;
    bool seen_section = false;
    std::string error_line;
    bool have_error = false;
    // Entry lines begin with a tab; one pass to size the vector once.
    std::size_t tab_lines = text.starts_with('\t') ? 1 : 0;
    for (std::size_t p = text.find("\n\t"); p != std::string_view::npos; p = text.find("\n\t", p + 2))
        ++tab_lines;
    plan.entries.reserve(tab_lines);

    for_each_line(text, [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        // The phrase may appear anywhere in the line, and such a line is not examined further.
        if (contains(line, kUpToDate)) {
            plan.up_to_date = true;
            return;
        }
        if (line.ends_with(kLockedSuffix)) {
            // The first word with its version stripped, e.g. "foo-1.2 is locked ..." gives "foo".
            plan.locked.push_back(strip_version(line.substr(0, line.find(' '))));
            return;
        }
        // Any "pkg: " line ends the section. Only the first line holding a marker is kept, without
        // its "pkg: " prefix.
        if (line.starts_with("pkg: ")) {
            in_section = false;
            if (!have_error) {
                for (std::string_view marker : kErrorMarkers) {
                    if (contains(line, marker)) {
                        error_line = line.substr(5);
                        have_error = true;
                        break;
                    }
                }
            }
            return;
        }
        for (const SectionHeader& header : kSectionHeaders) {
            if (line == header.text) {
                kind = header.kind;
                in_section = true;
                seen_section = true;
                return;
            }
        }
        if (in_section && line.starts_with('\t')) {
            parse_entry_line(line, kind, plan.entries);
            return;
        }

        // A line starting with a space keeps the section open without being parsed. Any other line
        // closes it.
        in_section = in_section && line.starts_with(' ');
        if (line.ends_with(kDownloadSuffix))
            plan.download = trim_line(line.substr(0, line.size() - kDownloadSuffix.size()));
        if (line.starts_with("The process will require ") || line.starts_with("The operation will free ")) {
            // E.g. "The process will require 5 MiB more space." gives "require 5 MiB more space".
            std::string_view rest = line.substr(line.find("will ") + 5);
            if (rest.ends_with('.'))
                rest.remove_suffix(1);
            plan.space_change = rest;
        }
    });

    // A section or an up-to-date line wins over any error. Next comes a marked error, then a
    // nonzero result code, e.g. -2 gives "pkg exited with status -2". Text with none of these and
    // a zero code counts as up to date.
    if (seen_section || plan.up_to_date) {
        plan.ok = true;
    } else if (have_error) {
        plan.error = error_line;
    } else if (exit_status != 0) {
        plan.error = "pkg exited with status " + std::to_string(exit_status);
    } else {
        plan.ok = true;
        plan.up_to_date = true;
    }
    return plan;
}

std::string strip_version(std::string_view package)
{
    // Cuts at the last hyphen, e.g. "py311-foo-2.0" gives "py311-foo". A hyphen only at the start
    // leaves the name whole.
    std::size_t hyphen = package.rfind('-');
    if (hyphen == std::string_view::npos || hyphen == 0)
        return std::string(package);
    return std::string(package.substr(0, hyphen));
}

int package_held_reason(std::string_view name)
{
    // The "FreeBSD-" prefix is tested first, so "FreeBSD-kernel-generic" is a kernel package and
    // not a base package.
    if (name.starts_with("FreeBSD-"))
        return contains(name, "kernel") ? kHeldKernelOrDriver : kHeldBase;
    if (name.ends_with("-kmod") || contains(name, "-kmod-"))
        return kHeldKernelOrDriver;
    constexpr std::array<std::string_view, 6> driver_prefixes{
        "drm-", "nvidia-driver", "nvidia-kmod", "nvidia-drm", "gpu-firmware", "linux-nvidia",
    };
    for (std::string_view prefix : driver_prefixes) {
        if (name.starts_with(prefix))
            return kHeldKernelOrDriver;
    }
    return kNotHeld;
}

HeldReason held_reason(const PlanEntry& entry)
{
    // A reason from the name wins over the kind, so a downgraded "-kmod" package reports kernel or
    // driver.
    if (int reason = package_held_reason(entry.name); reason != kNotHeld)
        return static_cast<HeldReason>(reason);
    if (entry.kind == kDowngrade)
        return kHeldDowngrade;
    if (entry.kind == kRemove)
        return kHeldRemoval;
    return kNotHeld;
}

// Any value outside the four held reasons gives an empty text.
std::string held_reason_text(int reason)
{
    switch (reason) {
    case kHeldBase: return "FreeBSD base system (moves with the kernel)";
    case kHeldKernelOrDriver: return "kernel or driver (rebuilt for the new kernel)";
    case kHeldDowngrade: return "downgrade";
    case kHeldRemoval: return "removal";
    default: return "";
    }
}

std::size_t held_count(const UpdatePlan& plan)
{
    std::size_t n = 0;
    // Counts entries with any held reason.
    for (const PlanEntry& entry : plan.entries)
        n += held_reason(entry) != kNotHeld;
    return n;
}

std::size_t count_actions(const UpdatePlan& plan, ActionKind kind)
{
    std::size_t n = 0;
    for (const PlanEntry& entry : plan.entries)
        n += entry.kind == kind;
    return n;
}

} // namespace zd_pkg
