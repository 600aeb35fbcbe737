#pragma once

// Helpers for the config.json tests, on top of the shared storage test
// helpers: fixture paths and a privilege drop whose verdict is a bool.

#include "shell/storage/tests/storage_test_support.hpp"

#include <string>

namespace zd_shell::test
{

using storage_test::mode_of;
using storage_test::ScopedEnv;
using storage_test::TempDir;

inline std::string slurp(const std::string& path)
{
    return storage_test::read_text(path);
}

inline void spit(const std::string& path, const std::string& text)
{
    storage_test::write_text(path, text);
}

inline std::string fixture(const std::string& name)
{
    const char *dir = std::getenv("ZD_STORAGE_FIXTURES");
    return std::string(dir ? dir : "shell/storage/tests/fixtures") + "/json/" + name;
}

// Runs |body| in a child process that has dropped root for |uid| (group
// likewise, no supplementary groups); the child's verdict is its exit status.
inline bool run_as(uid_t uid, const std::function<bool()>& body)
{
    return storage_test::run_as_user(uid, uid, [&] { return body() ? 0 : 1; }) == 0;
}

} // namespace zd_shell::test
