#pragma once

// Small text helpers shared by the storage code.

#include <string>


// The text without leading and trailing white space (as isspace sees it).
std::string trim_text(const std::string& text);
