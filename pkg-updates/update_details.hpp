// Texts of the details view of pending updates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pkg-updates/plan_parser.hpp"
#include "pkg-updates/update_check.hpp"

namespace zd_pkg {

struct DetailRow {
    std::string name;
    std::string change;
    std::string size;
    std::string detail;
    ActionKind kind = kUpgrade;
    HeldReason held = kNotHeld;
    bool fixes_advisory = false;

    bool operator==(const DetailRow&) const = default;
};

struct DetailSection {
    std::string id;
    std::string title;
    std::string description;
    std::vector<DetailRow> rows;
    std::size_t hidden = 0;
};

struct UpdateHeader {
    std::string title;
    std::string subtitle;
    std::string catalogue;
};

// "1.5 KiB", "12 MiB"; empty for 0.
std::string format_size(std::uint64_t bytes);

// What the entry does, in one line: "new 2.0", "1.0 → 1.1", "remove 3.1".
std::string change_text(const PlanEntry& entry);

// The non-empty sections among security fixes, updates, held packages and
// advisories without a fix, each cut to `max_rows` rows.
std::vector<DetailSection> build_update_sections(const CheckResult& result, std::size_t max_rows);

UpdateHeader build_update_header(const CheckResult& result, std::int64_t now);

} // namespace zd_pkg
