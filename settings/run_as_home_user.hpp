#pragma once

// Root started in another user's home becomes that user, for good, before
// it touches a file: what it then makes there is the user's, and no link
// the user planted can carry root's rights anywhere. See home_identity.hpp
// for whom it becomes.

#include "settings/home_identity.hpp"

#include <sys/types.h>

#include <string>
#include <vector>

namespace zd_settings
{
// The system calls that change the identity; tests hand in fakes.
struct IdentityCalls
{
    // The user's supplementary groups, with `group`.
    int (*init_groups)(const char *user, gid_t group);
    // Real, effective and saved ids.
    int (*set_group_ids)(gid_t group);
    int (*set_user_ids)(uid_t user);
    // Whether the process is `user` and `group` alone, and cannot take
    // root back.
    bool (*is_for_good)(uid_t user, gid_t group);
};

const IdentityCalls& system_identity_calls();

// Makes the process the user `name` (`uid`, primary group `gid`): its
// supplementary groups first, then the group ids, then the user ids. ""
// once it is that user for good, else why not (the call that failed and
// the system's reason).
std::string take_identity(const std::string& name, uid_t uid, gid_t gid,
    const IdentityCalls& calls = system_identity_calls());

// The folders the settings live in, from the environment, with their
// owners: the home (HOME, else the password entry's), the folders of the
// files ZANDRE_CONFIG_FILE, ZD_SHELL_CONFIG_FILE and ZD_SHELL_JSON_CONFIG
// name, and XDG_CONFIG_HOME, XDG_STATE_HOME, XDG_CACHE_HOME and
// XDG_DATA_HOME; each only when it is set.
std::vector<SettingsFolder> settings_folders();

// The process's own decision and change, at its start: 0 to go on (as
// itself or as the user, said on standard error), or the exit status after
// the line that says why it does not run.
int run_as_home_user();
} // namespace zd_settings
