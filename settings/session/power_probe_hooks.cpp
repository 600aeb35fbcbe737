/*
 * Supplies the real system checks behind PowerProbeHooks: effective root, group membership,
 * executable regular files and the PATH value.
 */
#include "settings/session/power_probe_hooks.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace zd_settings {

namespace {

bool effective_root()
{
    return geteuid() == 0;
}

bool member_of(const std::string& name)
{
    // Root counts as a member of every group.
    if (effective_root())
        return true;
    const group* entry = getgrnam(name.c_str());
    if (entry == nullptr)
        return false;
    const gid_t wanted = entry->gr_gid;
    // Both supplementary groups and the real group id count. A getgroups failure, such as having
    // more groups than fit, means not a member.
    std::vector<gid_t> groups(1023);
    const int count = getgroups(static_cast<int>(groups.size()), groups.data());
    if (count < 0)
        return false;
    groups.resize(static_cast<std::size_t>(count));
    return std::find(groups.begin(), groups.end(), wanted) != groups.end() || getgid() == wanted;
}

// access() alone says yes to directories, and to root for any file with one
// execute bit.
bool executable_file(const std::string& path)
{
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // At least one execute bit is required before access() is consulted, because of root's pass
    // noted above.
    if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0)
        return false;
    return access(path.c_str(), X_OK) == 0;
}

std::string path_variable()
{
    const char* value = std::getenv("PATH");
    // An unset PATH reads as "".
    return value != nullptr ? value : "";
}

}  // namespace

PowerProbeHooks system_power_probe_hooks()
{
    return {effective_root, member_of, executable_file, path_variable};
}

}  // namespace zd_settings
