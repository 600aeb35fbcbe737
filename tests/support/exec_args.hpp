// Argument and environment arrays for execve in tests that start programs.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace zd_test {

// Pointers into `items` followed by a null pointer; valid while `items` lives
// unchanged.
inline std::vector<char*> exec_array(std::vector<std::string>& items)
{
    std::vector<char*> out;
    out.reserve(items.size() + 1);
    for (auto& item : items)
        out.push_back(item.data());
    out.push_back(nullptr);
    return out;
}

// The variable's value in the test's environment, "" when unset.
inline std::string env_value(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

// Appends the test run's sanitizer settings, and GLib's allocator setting
// that lets them see lost objects, so that a program under test reports (and
// ignores) what the test itself would.
inline void add_sanitizer_env(std::vector<std::string>& env)
{
    for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "G_SLICE"})
        if (const char *value = std::getenv(name))
            env.push_back(std::string(name) + "=" + value);
}

}  // namespace zd_test
