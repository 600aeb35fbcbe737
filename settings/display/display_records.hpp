#pragma once

// The records the display backend and the Displays page exchange, and the
// pure mode rules and mode texts every display operation relies on. No state,
// no input or output; numbers are written the same in every locale.

#include <string>
#include <utility>
#include <vector>

namespace zd_shell
{
struct DisplayMode
{
    int width = 0;
    int height = 0;
    double refresh = 0; // Hz, fractional
    bool preferred = false;
    bool current = false;
};

// One monitor as the probe reports it.
struct DisplayOutput
{
    std::string name; // connector name
    std::string description;
    std::string make;
    std::string model;
    std::string serial;
    int physical_width = 0;  // millimetres, 0 when unknown
    int physical_height = 0;
    bool enabled = true;
    int x = 0;
    int y = 0;
    double scale = 1.0;
    std::string transform = "normal"; // as the probe reports it
    bool adaptive_sync = false;
    std::vector<DisplayMode> modes;
    DisplayMode pending; // chosen but not persisted; the zero mode when none
};

// Why wlr-randr gave no usable report, when the probe can tell.
enum class DisplayToolProblem
{
    none,
    missing, // not on PATH
    too_old, // refuses the --json option
    repeated_output, // the report names one output more than once
};

struct DisplayProbeResult
{
    std::vector<DisplayOutput> outputs;
    std::vector<std::string> errors;
    bool ok = false; // at least one output found
    DisplayToolProblem tool_problem = DisplayToolProblem::none;
};

struct DisplayCommandResult
{
    int exit_status = -1; // -1: not started, or its end not collected
    std::string out;
    std::string err;
};

using DisplaySize = std::pair<int, int>;

// Width, height and refresh all above zero.
bool mode_is_valid(const DisplayMode& mode);
// Same size and refresh rates less than 0.05 Hz apart; flags ignored.
bool modes_match(const DisplayMode& a, const DisplayMode& b);

// First mode flagged current, else the zero mode.
DisplayMode current_mode(const DisplayOutput& output);
// First mode flagged preferred, else the zero mode.
DisplayMode preferred_mode(const DisplayOutput& output);
// The valid pending mode, else the current mode.
DisplayMode effective_mode(const DisplayOutput& output);
// Valid, its rate written in millihertz fits an int without rounding to 0,
// and it matches one of the output's modes.
bool mode_is_advertised(const DisplayOutput& output, const DisplayMode& mode);
// Valid and every number of it fits the texts it is written as: the rate in
// millihertz rounds to at least 1 and fits an int.
bool mode_fits_texts(const DisplayMode& mode);
// Why `mode` cannot be set on `output` ("mode not advertised by NAME: LABEL",
// or that its numbers are out of range), or "" when the output advertises it.
std::string mode_refusal(const DisplayOutput& output, const DisplayMode& mode);
// The first output name that stands in the list more than once, or "".
std::string repeated_output_name(const std::vector<DisplayOutput>& outputs);
// One of the eight transform names wlr-randr takes ("normal", "90", ...,
// "flipped-270").
bool transform_is_known(const std::string& transform);
// Moves the current flag to the closest matching mode; none when nothing
// matches.
void mark_current_mode(DisplayOutput& output, const DisplayMode& mode);
// The mode of exactly that size whose rate is nearest, when less than 1 Hz
// away; else the zero mode.
DisplayMode closest_mode(const DisplayOutput& output, int width, int height, double refresh);

// Distinct sizes, largest area first, the wider first on equal areas.
std::vector<DisplaySize> mode_sizes(const DisplayOutput& output);
// Distinct rates (0.05 Hz apart) of one size, highest first.
std::vector<double> refresh_rates(const DisplayOutput& output, int width, int height);

// "1920×1080 @ 60 Hz (preferred) (current)", or "(invalid)".
std::string mode_label(const DisplayMode& mode);
// "1920x1080@59.951": the "--mode" argument and the kanshi mode.
std::string wlr_randr_mode_text(const DisplayMode& mode);
// "1920x1080@59951": the rate in millihertz, for the compositor INI.
std::string ini_mode_text(const DisplayMode& mode);
// "2560×1440"
std::string size_text(int width, int height);
// "75 Hz"
std::string rate_text(double refresh);
// The rate in millihertz, rounded; 0 for a rate not above zero or one
// beyond the int range.
int refresh_millihertz(double refresh);
} // namespace zd_shell
