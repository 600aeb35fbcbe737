// How long a test waits for an event it expects before it gives up: room for
// a sanitizer build on two busy cores. A wait ends as soon as its event comes,
// so only a fault ever waits this long; it never bounds how fast the machine
// is.
#pragma once

#include <chrono>

namespace zd_test {

inline constexpr std::chrono::milliseconds event_deadline{90000};

}  // namespace zd_test
