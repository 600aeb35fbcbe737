// Settings the checker takes from its environment.
#pragma once

#include <cstdlib>
#include <string>

namespace zd_pkg {

// The variable's value when it is set and not empty, else `fallback`.
inline std::string env_or(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

} // namespace zd_pkg
