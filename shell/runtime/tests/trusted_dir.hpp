#pragma once

// A fresh folder that only root may change, all the way up, and that every
// user may enter: the place for helper programs the runner must accept.

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace zd_test {

inline bool only_root_may_change(const std::filesystem::path &folder)
{
    for (auto p = folder;; p = p.parent_path()) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0
            || (st.st_mode & (S_IWGRP | S_IWOTH)) || !(st.st_mode & S_IXOTH))
            return false;
        if (p == p.root_path())
            return true;
    }
}

// Made under the build tree when it qualifies, else under /run or /var/run;
// empty when none does (or when not root). Mode 0755, path fully resolved.
inline std::string make_trusted_temp_dir(const std::string &name)
{
    const char *build = std::getenv("ZD_BUILD_DIR");
    for (const char *base : {build, "/run", "/var/run"}) {
        if (!base)
            continue;
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(base, nullptr), &std::free);
        if (!real || !only_root_may_change(real.get()))
            continue;
        std::string tmpl = std::string(real.get()) + "/" + name + "-XXXXXX";
        if (!::mkdtemp(tmpl.data()) || ::chmod(tmpl.c_str(), 0755) != 0)
            continue;
        return tmpl;
    }
    return {};
}

}  // namespace zd_test
