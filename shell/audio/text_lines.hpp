#pragma once

// Small text helpers shared by the parsers of tool output.

#include "shell/storage/text.hpp"

#include <string>
#include <vector>

namespace zd_audio {

using ::split_lines;

// Removes every "\r" and "\n" at the end of the text.
std::string trim_line_endings(std::string text);

// Limits a level to 0.0 .. 1.0.
double clamp_level(double level);

}  // namespace zd_audio
