#pragma once

// Monitor detection: `wlr-randr --json` run against the live compositor, its
// report turned into display records. Refuses to run without a Wayland
// session of its own. Main thread only.

#include "settings/display/display_records.hpp"

#include "json.hpp"

#include <functional>
#include <string>

namespace zd_shell
{
using DisplayProbeCallback = std::function<void(DisplayProbeResult)>;

// Runs the probe under the probe time limit; the callback (when set) runs
// once: before returning when probing is refused, else on the main loop.
void probe_displays_async(DisplayProbeCallback callback);

// True when WAYLAND_DISPLAY is set and, with XDG_RUNTIME_DIR set, something
// exists at the socket path; otherwise false with the reason.
bool wayland_probe_safe(std::string& reason);

// The outputs of a `wlr-randr --json` report, or diagnostics.
DisplayProbeResult parse_wlr_randr_json(const std::string& text);

// Member readers of a report object: a missing member or one of another kind
// gives the default (0 for integers).
bool json_bool_member(zd::json_ref_t object, const char *key, bool fallback);
int json_int_member(zd::json_ref_t object, const char *key);
double json_double_member(zd::json_ref_t object, const char *key, double fallback);
} // namespace zd_shell
