#pragma once

// Root started in another user's home becomes that user, for good, before
// it touches a file: what it then makes there is the user's, and no link
// the user planted can carry root's rights anywhere. See home_identity.hpp
// for whom it becomes.

#include "settings/home_identity.hpp"

#include <sys/types.h>

#include <optional>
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

// The users other than root who control `path`, in the order met, each
// once: the owner of every entry met walking it as every write walks it
// (walk_path in path_walk.hpp), a link's own owner counted before its
// target is walked. The missing end of a path counts as the last folder
// reached, where it would be made. Nothing when a component cannot be
// looked at, when a ".." follows a missing one, or for an empty path.
// `why` (may be null) gets the reason it cannot be.
std::optional<std::vector<uid_t>> users_controlling(const std::string& path,
    std::string *why = nullptr);

// The paths the settings are written in, from the environment, each with
// the users who control it (one entry per user; root's alone when no other
// does): the home (settings_home_dir()), the files ZANDRE_CONFIG_FILE,
// ZD_SHELL_CONFIG_FILE, ZD_SHELL_JSON_CONFIG and ZD_SESSION_REQUEST_FILE
// name, and the folders ZD_WALLPAPER_CACHE_DIR, XDG_CONFIG_HOME,
// XDG_STATE_HOME, XDG_CACHE_HOME and XDG_DATA_HOME; each only when set.
std::vector<SettingsFolder> settings_folders();

// The process's own decision and change, at its start, once the command
// line has set its paths: 0 to go on (as itself, or as the user, said on
// standard error, with USER and LOGNAME the user's), or the exit status
// after the line that says why it does not run.
int run_as_home_user(const IdentityCalls& calls = system_identity_calls());
} // namespace zd_settings
