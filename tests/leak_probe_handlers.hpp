// The handlers of leak-probe, each with the number of bytes it loses when
// planted, so that one run can plant in all of them and the report still
// tells them apart, and the suppression lines that would hide it.
#pragma once

#include <cstddef>

namespace zd_test
{

struct ProbeHandler
{
    const char *name;
    std::size_t bytes;
    // The library whose frame sits right under the handler, then, for a
    // handler that allocates through a library, that allocator: a suppression
    // naming either hides the handler's leak. "" when there is none.
    const char *caller;
    const char *allocator;
};

inline constexpr ProbeHandler probe_handlers[] = {
    {"tick", 4097, "libgtk-4", ""},
    {"idle", 4098, "libglib-2.0", ""},
    {"g-malloc", 4099, "libglib-2.0", "g_malloc"},
    {"signal-idle", 4100, "libglibmm-2.68", ""},
    {"gio-async-ready", 4101, "libgio-2.0", ""},
    {"async-ready", 4102, "libgiomm-2.68", ""},
    {"clicked", 4103, "libgobject-2.0", ""},
    {"signal-clicked", 4104, "libglibmm-2.68", ""},
    {"key-pressed", 4105, "libgtkmm-4.0", ""},
    {"draw", 4106, "libgtkmm-4.0", ""},
};

}  // namespace zd_test
