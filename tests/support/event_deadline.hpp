// How long a test waits for an event it expects before it gives up: room for
// a sanitizer build on two busy cores. A wait ends as soon as its event comes,
// so only a fault ever waits this long; it never bounds how fast the machine
// is.
#pragma once

#include <chrono>
#include <string>

namespace zd_test {

inline constexpr std::chrono::milliseconds event_deadline{90000};

// The same in whole seconds, for a child's --timeout argument.
inline std::string event_deadline_seconds()
{
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(event_deadline).count());
}

}  // namespace zd_test
