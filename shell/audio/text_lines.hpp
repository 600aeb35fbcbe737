#pragma once

// Small text helpers shared by the parsers of tool output.

#include <string>
#include <vector>

namespace zd_audio {

// Cuts at every "\n"; each line loses one trailing "\r". A final piece
// without a line feed counts only when it is not empty.
std::vector<std::string> split_lines(const std::string& text);

// Removes every "\r" and "\n" at the end of the text.
std::string trim_line_endings(std::string text);

// Limits a level to 0.0 .. 1.0.
double clamp_level(double level);

}  // namespace zd_audio
