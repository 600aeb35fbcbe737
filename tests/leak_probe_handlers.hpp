// The handlers of leak-probe, each with the number of bytes it loses when
// planted, so that one run can plant in all of them and the report still
// tells them apart, and the library that calls it.
#pragma once

#include <cstddef>

namespace zd_test
{

struct ProbeHandler
{
    const char *name;
    std::size_t bytes;
    // The library whose frame sits right under the handler: a suppression
    // naming it hides the handler's leak.
    const char *caller;
};

inline constexpr ProbeHandler probe_handlers[] = {
    {"tick", 4097, "libgtk-4"},
    {"idle", 4098, "libglib-2.0"},
    {"signal-idle", 4099, "libglibmm-2.68"},
    {"gio-async-ready", 4100, "libgio-2.0"},
    {"async-ready", 4101, "libgiomm-2.68"},
    {"clicked", 4102, "libgobject-2.0"},
    {"signal-clicked", 4103, "libglibmm-2.68"},
};

}  // namespace zd_test
