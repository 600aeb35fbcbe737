#pragma once

// Whom zd-settings runs as when it starts as root: the decision alone, from
// the users who control the paths it writes in, without a system call (see
// run_as_home_user.hpp for the walk and the calls). Root where every path is
// its own stays root; root where one other user controls any becomes that
// user; paths of two other users, or of an owner who has no account, are
// refused.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace zd_settings
{
// A path the settings are written in, and one user who controls it.
struct SettingsFolder
{
    // What names it: "HOME", "XDG_CONFIG_HOME", "ZANDRE_CONFIG_FILE"...
    std::string named_by;
    std::string path;
    // A user other than root who controls it, or root when none does;
    // nothing when it cannot be looked at.
    std::optional<uid_t> owner;
    // The owner's account name; nothing when the owner has none.
    std::optional<std::string> owner_name;
    // Why it cannot be looked at, when it cannot.
    std::string unknown_why;
};

enum class IdentityStep
{
    stay,
    become,
    refuse,
};

struct IdentityChoice
{
    IdentityStep step = IdentityStep::stay;
    // Whom to become.
    uid_t uid = 0;
    std::string user;
    // For a change, the line that says it; for a refusal, the one that says
    // why; "" when the process stays as it is.
    std::string line;
    // Where the user's folder was met, for the line of a change that fails.
    std::string met;
};

IdentityChoice choose_identity(uid_t euid, const std::vector<SettingsFolder>& folders);

// The refusal when the change to `choice`'s user fails for `why`.
std::string cannot_become_line(const IdentityChoice& choice, const std::string& why);
} // namespace zd_settings
