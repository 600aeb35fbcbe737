#pragma once

// The command line of zd-saver, as swayidle and the Lock page write it.

#include <string>
#include <vector>

namespace zd_saver
{
struct SaverOptions
{
    std::string style_id = "starfield";
    // Seconds after the start from which input starts the locker; negative:
    // never lock.
    long lock_after_seconds = -1;
    bool preview_mode = false;
    // "--help" or "-h".
    bool help = false;
};

// Scans the words after the program name left to right; a later option
// overrides an earlier one and nothing after "--help" is read. Other words,
// and an option that wants a value but stands last, are ignored.
SaverOptions parse_saver_args(const std::vector<std::string>& words);

// The "--help" text: usage line, then every style id on one line.
std::string saver_usage_text();

// atol's reading: leading blanks, an optional sign, the digits that follow;
// no digits gives 0. Saturates instead of overflowing.
long read_seconds(const std::string& text);
} // namespace zd_saver
