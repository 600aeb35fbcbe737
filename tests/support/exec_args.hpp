// Argument and environment arrays for execve in tests that start programs.
#pragma once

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

}  // namespace zd_test
