#pragma once

// Live changes of the monitor configuration through wlr-randr: one output to
// one mode, a whole arrangement in one command, and the restore of a previous
// arrangement that nothing waits for. Everything that could leave a dark or
// unusable screen is refused before a process starts. Main thread only.

#include "settings/display/display_records.hpp"

#include <functional>
#include <string>
#include <vector>

namespace zd_shell
{
// (ok, message); success carries an empty message.
using DisplayApplyCallback = std::function<void(bool, std::string)>;

// Six significant digits, no trailing zeros, "." in every locale: the scale
// as the apply words, the INI sections and the kanshi profile write it.
std::string scale_text(double scale);

// "wlr-randr --output NAME --mode M --pos X,Y --scale S --transform T", and
// "--adaptive-sync enabled" when it is on.
std::vector<std::string> output_mode_args(const DisplayOutput& output, const DisplayMode& mode);
// One "wlr-randr" followed by the words of every enabled output that has a
// valid effective mode; disabled outputs contribute nothing.
std::vector<std::string> layout_apply_args(const std::vector<DisplayOutput>& outputs);
bool layout_args_empty(const std::vector<DisplayOutput>& outputs);
// Every output named and every enabled one running an advertised mode; the
// first refusal's text goes to error when it is given.
bool validate_layout_modes(const std::vector<DisplayOutput>& outputs, std::string *error);

// Both call back exactly once: before returning on a refusal, else on the
// main loop when the command has ended.
void apply_display_mode_async(const DisplayOutput& output, const DisplayMode& mode,
    DisplayApplyCallback callback);
void apply_display_layout_async(const std::vector<DisplayOutput>& outputs,
    DisplayApplyCallback callback);

// Starts words (a layout command) under the time limit and returns at once;
// true only says it started. On failure error gets the session check's
// reason, or else, when still empty, what stopped the start.
bool restore_layout_now(const std::vector<std::string>& words, std::string *error);
} // namespace zd_shell
