// Reading pkg's upgrade plan and deciding which changes wait for a system update.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zd_pkg {

enum ActionKind : int {
    kInstall = 0,
    kUpgrade = 1,
    kDowngrade = 2,
    kReinstall = 3,
    kRemove = 4,
};

// "install", "upgrade", ... as printed by --list; "?" for anything else.
const char* action_kind_name(int kind);

struct PlanEntry {
    ActionKind kind = kUpgrade;
    std::string name;
    std::string old_version;
    std::string new_version;
    std::string repository;
    std::string note;

    bool operator==(const PlanEntry&) const = default;
};

struct UpdatePlan {
    bool ok = false;
    bool up_to_date = false;
    std::string error;
    std::vector<PlanEntry> entries;
    std::vector<std::string> locked;
    std::string download;
    std::string space_change;
};

enum HeldReason : int {
    kNotHeld = 0,
    kHeldBase = 1,
    kHeldKernelOrDriver = 2,
    kHeldDowngrade = 3,
    kHeldRemoval = 4,
};

// `exit_status` is the runner's result code; only consulted when the text
// holds no plan at all.
UpdatePlan parse_upgrade_plan(std::string_view text, int exit_status);

std::string strip_version(std::string_view package);
int package_held_reason(std::string_view name);
HeldReason held_reason(const PlanEntry& entry);
std::string held_reason_text(int reason);
std::size_t held_count(const UpdatePlan& plan);
std::size_t count_actions(const UpdatePlan& plan, ActionKind kind);

// Strips spaces, tabs, carriage returns and line feeds at both ends only.
std::string trim_line(std::string_view text);

// A tab or another control byte: a field holding one is not a package (it
// would add columns to a --list row).
bool holds_control_byte(std::string_view text);

// Appends `part`, with `separator` before it unless `text` is still empty.
inline void append_joined(std::string& text, std::string_view part, std::string_view separator)
{
    if (!text.empty())
        text += separator;
    text += part;
}

// Calls `fn(line)` for every line ending at a line feed; a last line without
// one counts, a final line feed adds no empty line.
template <typename Fn>
void for_each_line(std::string_view text, Fn&& fn)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            fn(text.substr(pos));
            return;
        }
        fn(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
}

} // namespace zd_pkg
