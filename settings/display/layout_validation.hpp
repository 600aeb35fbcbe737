#pragma once

// Whether an arrangement of monitors is one a compositor can use: enabled
// monitors neither overlap nor stand apart, and form one connected block.
// Pure functions of the output records.

#include "settings/display/display_records.hpp"

#include <string>
#include <utility>
#include <vector>

namespace zd_settings
{
// An output's extent in layout pixels: its effective mode (1920 x 1080 when
// it has none), turned by a quarter-turn transform, divided by its scale.
std::pair<double, double> logical_size(const zd_shell::DisplayOutput& output);
double logical_width(const zd_shell::DisplayOutput& output);
double logical_height(const zd_shell::DisplayOutput& output);

// True when the enabled outputs form a usable arrangement. Otherwise false
// and, when `message` is not null, the first broken rule in it.
bool validate_layout_geometry(const std::vector<zd_shell::DisplayOutput>& outputs,
                              std::string *message);
} // namespace zd_settings
