/*
 * Detects monitors by running `wlr-randr --json` and turns its report into display records.
 * probe_displays_async first asks wayland_probe_safe; on refusal the callback gets the reason as
 * its only error. Otherwise the command runs under the probe time limit, and probe_result_of
 * either reports the non-zero exit with a guessed tool problem or hands stdout to
 * parse_wlr_randr_json. Parsing reads each object of the root array through read_output and the
 * forgiving member readers. It keeps only named outputs, each with its valid modes sorted current
 * first, and refuses the whole report when a name repeats.
 */
#include "settings/display/monitor_probe.hpp"

#include "settings/display/display_command_runner.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

namespace zd_shell
{
namespace
{
// An unset variable reads as empty, so callers test only for emptiness.
std::string env_text(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

// Toward zero, held inside the int range.
int truncate_to_int(double value)
{
    // The negated tests also catch NaN, which fails both comparisons and so gives INT_MIN.
    // Example: 3e9 gives INT_MAX, and -2.7 gives -2.
    if (!(value > static_cast<double>(INT_MIN)))
        return INT_MIN;
    if (!(value < static_cast<double>(INT_MAX)))
        return INT_MAX;
    return static_cast<int>(std::trunc(value));
}

// A missing member and a non-string member both give an empty string.
std::string string_member(zd::json_ref_t object, const char *key)
{
    if (!object.has_member(key))
        return {};
    auto value = object[key];
    return value.is_string() ? static_cast<std::string>(value) : std::string();
}

// The two integer members of a nested object, when it is one.
std::pair<int, int> int_pair_member(zd::json_ref_t object, const char *key, const char *first,
    const char *second)
{
    // A missing key or a non-object value gives {0, 0}; a missing inner member gives 0 for its
    // half only.
    if (!object.has_member(key))
        return {0, 0};
    auto inner = object[key];
    if (!inner.is_object())
        return {0, 0};
    return {json_int_member(inner, first), json_int_member(inner, second)};
}

DisplayMode read_mode(zd::json_ref_t object)
{
    // Absent or mistyped fields fall back to 0 or false, so a malformed entry yields a zeroed mode
    // for read_modes to test.
    DisplayMode mode;
    mode.width = json_int_member(object, "width");
    mode.height = json_int_member(object, "height");
    mode.refresh = json_double_member(object, "refresh", 0.0);
    mode.preferred = json_bool_member(object, "preferred", false);
    mode.current = json_bool_member(object, "current", false);
    return mode;
}

// Current first, then the larger area, then the higher rate.
bool probe_mode_order(const DisplayMode& a, const DisplayMode& b)
{
    // Example: a current 1920x1080 precedes a non-current 3840x2160. Between two non-current
    // modes, 2560x1440 (area 3686400) precedes 1920x1080 (area 2073600). Areas are 64-bit, so
    // large sides cannot overflow int. A full tie compares false both ways.
    if (a.current != b.current)
        return a.current;
    const auto area_a = static_cast<std::int64_t>(a.width) * a.height;
    const auto area_b = static_cast<std::int64_t>(b.width) * b.height;
    if (area_a != area_b)
        return area_a > area_b;
    return a.refresh > b.refresh;
}

std::vector<DisplayMode> read_modes(zd::json_ref_t object)
{
    std::vector<DisplayMode> modes;
    if (!object.has_member("modes"))
        return modes;
    auto list = object["modes"];
    if (!list.is_array())
        return modes;
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        auto entry = list[i];
        if (!entry.is_object())
            continue;
        const DisplayMode mode = read_mode(entry);
        if (mode_is_valid(mode))
            modes.push_back(mode);
    }
    // The sort is stable, so modes that tie on all three keys keep the report's order.
    std::stable_sort(modes.begin(), modes.end(), probe_mode_order);
    return modes;
}

DisplayOutput read_output(zd::json_ref_t object)
{
    DisplayOutput output;
    output.name = string_member(object, "name");
    output.description = string_member(object, "description");
    output.make = string_member(object, "make");
    output.model = string_member(object, "model");
    output.serial = string_member(object, "serial");
    // An output counts as enabled unless the report says otherwise.
    output.enabled = json_bool_member(object, "enabled", true);
    std::tie(output.physical_width, output.physical_height) =
        int_pair_member(object, "physical_size", "width", "height");
    std::tie(output.x, output.y) = int_pair_member(object, "position", "x", "y");
    output.scale = json_double_member(object, "scale", 1.0);
    // Only a name wlr-randr takes back, which is also all the compositor's
    // INI file may hold there.
    if (std::string transform = string_member(object, "transform"); transform_is_known(transform))
        output.transform = std::move(transform);
    output.adaptive_sync = json_bool_member(object, "adaptive_sync", false);
    output.modes = read_modes(object);
    return output;
}

// A failed run of an absent wlr-randr, or of one that predates --json (its
// option parser names the option it does not know).
DisplayToolProblem tool_problem_of(const DisplayCommandResult& command)
{
    // This is reached only after a failed exit. An empty result from find_in_path for wlr-randr
    // counts as missing. Otherwise, stderr naming both "option" and "--json" counts as too old,
    // and any other failure is none.
    if (find_in_path("wlr-randr").empty())
        return DisplayToolProblem::missing;
    if (command.err.find("option") != std::string::npos &&
        command.err.find("--json") != std::string::npos)
        return DisplayToolProblem::too_old;
    return DisplayToolProblem::none;
}

DisplayProbeResult probe_result_of(const DisplayCommandResult& command)
{
    // A non-zero exit never reaches the parser: the result carries one error with the status and
    // the trimmed stderr. A zero exit parses stdout, whatever stderr holds.
    if (command.exit_status != 0)
    {
        DisplayProbeResult result;
        result.errors.push_back("wlr-randr --json failed (exit " +
                                std::to_string(command.exit_status) +
                                "): " + trim_line(command.err));
        result.tool_problem = tool_problem_of(command);
        return result;
    }
    return parse_wlr_randr_json(command.out);
}
} // namespace

// A string is read as a flag: only "1", "enabled" and "true" are true. Any other string, such as
// "yes", is false, not the fallback. Numbers and null give the fallback.
bool json_bool_member(zd::json_ref_t object, const char *key, bool fallback)
{
    if (!object.has_member(key))
        return fallback;
    auto value = object[key];
    if (value.is_bool())
        return static_cast<bool>(value);
    if (value.is_string())
    {
        const std::string text = static_cast<std::string>(value);
        return text == "1" || text == "enabled" || text == "true";
    }
    return fallback;
}

// Doubles are truncated toward zero and clamped, so 59.9 gives 59; strings and other kinds give 0.
int json_int_member(zd::json_ref_t object, const char *key)
{
    if (!object.has_member(key))
        return 0;
    auto value = object[key];
    if (value.is_int())
        return static_cast<int>(value);
    if (value.is_int64())
        return static_cast<int>(static_cast<long>(value));
    if (value.is_double())
        return truncate_to_int(static_cast<double>(value));
    return 0;
}

// Only a double counts; a string such as "1.5" gives the fallback.
double json_double_member(zd::json_ref_t object, const char *key, double fallback)
{
    if (!object.has_member(key))
        return fallback;
    auto value = object[key];
    return value.is_double() ? static_cast<double>(value) : fallback;
}

// reason is written only on refusal. Without XDG_RUNTIME_DIR the socket cannot be located, so
// WAYLAND_DISPLAY alone allows the probe. symlink_status makes a dangling symlink at the path
// count as present, while a status error counts as missing.
bool wayland_probe_safe(std::string& reason)
{
    const std::string display = env_text("WAYLAND_DISPLAY");
    if (display.empty())
    {
        reason = "WAYLAND_DISPLAY unset — not probing (safe)";
        return false;
    }
    const std::string runtime_dir = env_text("XDG_RUNTIME_DIR");
    if (runtime_dir.empty())
        return true;
    const std::string socket = runtime_dir + "/" + display;
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(socket, ec);
    if (!ec && std::filesystem::exists(status))
        return true;
    reason = "Wayland socket missing (" + socket + ") — not probing (safe)";
    return false;
}

DisplayProbeResult parse_wlr_randr_json(const std::string& text)
{
    DisplayProbeResult result;
    // Each early failure returns one error and no outputs.
    if (text.empty())
    {
        result.errors.push_back("empty wlr-randr json");
        return result;
    }
    zd::json_t root;
    if (auto error = zd::json_t::parse_string(text, root))
    {
        result.errors.push_back("json parse: " + *error);
        return result;
    }
    if (!root.is_array())
    {
        result.errors.push_back("wlr-randr json root is not an array");
        return result;
    }
    for (std::size_t i = 0; i < root.size(); ++i)
    {
        auto entry = root[i];
        // Non-object entries and outputs without a name are skipped without any error.
        if (!entry.is_object())
            continue;
        DisplayOutput output = read_output(entry);
        if (!output.name.empty())
            result.outputs.push_back(std::move(output));
    }
    // One name for two monitors would give them one INI section but two
    // kanshi lines, and wlr-randr could not address them apart.
    if (std::string repeated = repeated_output_name(result.outputs); !repeated.empty())
    {
        // The whole list is dropped, not only the repeats, so no monitor of this report is shown.
        result.outputs.clear();
        result.errors.push_back("wlr-randr reported output " + repeated +
            " more than once — refusing the report");
        result.tool_problem = DisplayToolProblem::repeated_output;
        return result;
    }
    // ok needs at least one named output; [] or an array of nameless entries ends in "no outputs
    // discovered".
    result.ok = !result.outputs.empty();
    if (!result.ok)
        result.errors.push_back("no outputs discovered");
    return result;
}

void probe_displays_async(DisplayProbeCallback callback)
{
    std::string reason;
    // On refusal the callback runs before this function returns, so a caller may be re-entered
    // during the call.
    if (!wayland_probe_safe(reason))
    {
        DisplayProbeResult refused;
        refused.errors.push_back(reason);
        if (callback)
            callback(refused);
        return;
    }
    // The callback is moved into the completion, which can run after this frame is gone.
    run_command_async(with_time_limit({"wlr-randr", "--json"}, probe_time_limit),
        [callback = std::move(callback)](DisplayCommandResult command) {
            DisplayProbeResult result = probe_result_of(command);
            if (callback)
                callback(std::move(result));
        });
}
} // namespace zd_shell
