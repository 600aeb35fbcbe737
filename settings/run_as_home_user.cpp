/*
 * Decides at start whether root should become the user who controls the settings paths, and makes
 * that change so it cannot be undone. settings_folders reads the home and each set environment
 * path, and users_controlling walks each path to collect every non-root owner it meets.
 * choose_identity turns the effective uid and those folders into stay, refuse or become. For
 * become, run_as_home_user looks up the account, and take_identity changes the supplementary
 * groups, then the group ids, then the user ids through the IdentityCalls table, whose function
 * pointers let tests substitute fakes.
 */
#include "settings/run_as_home_user.hpp"

#include "shell/runtime/session_env.hpp"
#include "shell/storage/path_walk.hpp"
#include "shell/storage/settings_paths.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

namespace zd_settings
{
namespace
{
// The account of `uid`; nothing when it has none.
std::optional<zd_shell::PasswdEntry> account_of(uid_t uid)
{
    // An account with an empty name is treated as no account, so callers get nullopt rather than
    // an entry without a name.
    zd_shell::PasswdEntry entry = zd_shell::passwd_entry(uid);
    if (entry.name.empty())
        return std::nullopt;
    return entry;
}

std::string failed(const char *call)
{
    // Must run straight after the failing call, before anything else can overwrite errno.
    return std::string(call) + ": " + std::strerror(errno);
}

bool same_three(uid_t a, uid_t b, uid_t c, uid_t want)
{
    return a == want && b == want && c == want;
}

// The real, effective and saved ids must all equal the target; a saved root id fails this check.
// Both setuid(0) and seteuid(0) must then fail, since either succeeding would mean root is back.
bool is_for_good(uid_t user, gid_t group)
{
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0 ||
        !same_three(ruid, euid, suid, user) || !same_three(rgid, egid, sgid, group))
    {
        return false;
    }
    // Any way back to root must be closed.
    return ::setuid(0) != 0 && ::seteuid(0) != 0;
}
} // namespace

const IdentityCalls& system_identity_calls()
{
    // Built once on first use; the static keeps the returned reference valid for the process's
    // life. setresgid and setresuid set the real, effective and saved ids together, so no saved id
    // keeps root.
    static const IdentityCalls calls = {
        [] (const char *user, gid_t group) { return ::initgroups(user, group); },
        [] (gid_t group) { return ::setresgid(group, group, group); },
        [] (uid_t user) { return ::setresuid(user, user, user); },
        is_for_good,
    };
    return calls;
}

std::string take_identity(const std::string& name, uid_t uid, gid_t gid,
    const IdentityCalls& calls)
{
    // Groups go first because initgroups needs privilege, which is gone once the user ids change;
    // the group ids come before the user ids for the same reason.
    if (calls.init_groups(name.c_str(), gid) != 0)
        return failed("initgroups");
    if (calls.set_group_ids(gid) != 0)
        return failed("setresgid");
    if (calls.set_user_ids(uid) != 0)
        return failed("setresuid");
    if (!calls.is_for_good(uid, gid))
        return "root could still be taken back";
    return {};
}

std::optional<std::vector<uid_t>> users_controlling(const std::string& path, std::string *why)
{
    std::vector<uid_t> users;
    const PathWalk walk = walk_path(path, [&] (const std::string&, const struct stat& st)
    {
        // Root-owned entries are skipped, so a path owned only by root yields an empty list. The
        // linear search keeps out duplicates and preserves first-met order.
        if (st.st_uid != 0 && std::find(users.begin(), users.end(), st.st_uid) == users.end())
            users.push_back(st.st_uid);
        return std::string();
    });
    // What is missing would be made in the last folder reached, counted
    // already.
    if (!walk.error.empty())
    {
        // Any walk error discards the users gathered so far, so a partial list is never returned.
        if (why)
            *why = walk.error;
        return std::nullopt;
    }
    return users;
}

std::vector<SettingsFolder> settings_folders()
{
    std::vector<SettingsFolder> folders;
    const auto add = [&] (const char *named_by, const std::string& path)
    {
        std::string why;
        const std::optional<std::vector<uid_t>> users = users_controlling(path, &why);
        // On a walk error the entry has no uid and carries the walk's reason. An empty list gives
        // one entry with uid 0, for root alone. Otherwise there is one entry per user: owners 1000
        // and 1001 give two entries.
        if (!users || users->empty())
        {
            folders.push_back({named_by, path, users ? std::optional<uid_t>(0) : std::nullopt,
                std::nullopt, why});
            return;
        }
        for (const uid_t user : *users)
        {
            SettingsFolder folder{named_by, path, user, std::nullopt, {}};
            // owner_name stays unset when the uid has no account, but the uid still gets its
            // entry.
            if (const auto account = account_of(user))
                folder.owner_name = account->name;
            folders.push_back(std::move(folder));
        }
    };
    if (const auto home = settings_home_dir())
        add("HOME", *home);
    for (const char *named_by : {"ZANDRE_CONFIG_FILE", "ZD_SHELL_CONFIG_FILE",
             "ZD_SHELL_JSON_CONFIG", "ZD_SESSION_REQUEST_FILE", "ZD_WALLPAPER_CACHE_DIR",
             "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
    {
        const char *value = std::getenv(named_by);
        // An empty value is treated the same as an unset variable.
        if (value && *value)
            add(named_by, value);
    }
    return folders;
}

int run_as_home_user(const IdentityCalls& calls)
{
    const IdentityChoice choice = choose_identity(::geteuid(), settings_folders());
    switch (choice.step)
    {
      case IdentityStep::stay:
        return 0;
      case IdentityStep::refuse:
        std::cerr << choice.line << "\n";
        return 1;
      case IdentityStep::become:
        break;
    }

    // A missing account becomes the reason "no account", and no identity call is made.
    const std::optional<zd_shell::PasswdEntry> account = account_of(choice.uid);
    std::string why = account ?
        take_identity(account->name, choice.uid, account->group, calls) : "no account";
    if (!why.empty())
    {
        // Any failure is reported through cannot_become_line and returns 1, so the program does
        // not go on.
        std::cerr << cannot_become_line(choice, why) << "\n";
        return 1;
    }
    // What reads whose something is by name (the login-screen choice) and
    // every program started reads the user's; HOME stays as it was.
    ::setenv("USER", account->name.c_str(), 1);
    ::setenv("LOGNAME", account->name.c_str(), 1);
    // The change is announced only after it has succeeded.
    std::cerr << choice.line << "\n";
    return 0;
}
} // namespace zd_settings
