#pragma once

// Small text helpers shared by the storage code.

#include <string>


// Space, tab, line feed, vertical tab, form feed or carriage return. Only
// ASCII bytes count, whatever the locale: a byte of a multi-byte character
// is never a blank.
bool is_ascii_blank(char c);

// The text without leading and trailing ASCII blanks.
std::string trim_text(const std::string& text);
