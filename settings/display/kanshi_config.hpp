#pragma once

// Reading a kanshi configuration the way kanshi does, as far as the order of
// its profiles goes: kanshi applies the first profile, in file order with
// includes expanded in place, that matches the connected outputs. Only
// profiles, their output criteria and include lines are read; everything
// else is skipped. No state; files are read through the given reader.

#include "settings/display/display_records.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zd_shell
{
// Whether a profile's output criterion (a connector name, a monitor's
// "make model serial", or a pattern with '*') could match the output.
bool kanshi_criterion_could_match(const std::string& criterion, const DisplayOutput& output);
// Whether a profile with these output criteria could match exactly the
// connected outputs: one criterion per output, each output matched once.
bool kanshi_profile_could_match(const std::vector<std::string>& criteria,
    const std::vector<DisplayOutput>& connected);

// The paths an include line's argument stands for, expanded as kanshi
// expands them (without running commands).
std::vector<std::string> kanshi_include_paths(const std::string& argument);

// What kanshi reaches first for the connected outputs.
struct KanshiFirstMatch
{
    enum class Kind
    {
        none, // neither a profile that could match nor the include
        include, // an include of the wanted file
        profile, // a profile that could match the connected outputs
        unreadable, // an included file that cannot be read (kanshi reads nothing then)
        too_deep, // includes nested deeper than this reader follows them
    };
    Kind kind = Kind::none;
    std::string file; // the file holding the profile or include line
    std::string profile; // the profile's name, "" when it has none
    std::string included; // the file that cannot be read
};

// The whole text of an included file; nullopt when it is missing or cannot
// be read.
using KanshiFileReader = std::function<std::optional<std::string>(const std::string&)>;

// Walks the configuration `text` of `file` until a profile that could match
// `connected` or an include of `wanted` comes first.
KanshiFirstMatch kanshi_first_match(const std::string& text, const std::string& file,
    const std::string& wanted, const std::vector<DisplayOutput>& connected,
    const KanshiFileReader& read);
} // namespace zd_shell
