#include "settings/run_as_home_user.hpp"

#include "shell/runtime/session_env.hpp"
#include "shell/storage/settings_paths.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iostream>
#include <optional>

namespace fs = std::filesystem;

namespace zd_settings
{
namespace
{
// As many links as one walk follows, as the system's own limit.
constexpr int max_links = 40;

// The account of `uid`; nothing when it has none.
std::optional<zd_shell::PasswdEntry> account_of(uid_t uid)
{
    zd_shell::PasswdEntry entry = zd_shell::passwd_entry(uid);
    if (entry.name.empty())
        return std::nullopt;
    return entry;
}

// The components of `path` after its root, in order.
std::deque<std::string> components(const fs::path& path)
{
    std::deque<std::string> parts;
    for (const auto& part : path.relative_path())
        parts.push_back(part.string());
    return parts;
}

std::optional<std::string> link_target(const fs::path& link)
{
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    if (ec)
        return std::nullopt;
    return target.string();
}

std::string failed(const char *call)
{
    return std::string(call) + ": " + std::strerror(errno);
}

bool same_three(uid_t a, uid_t b, uid_t c, uid_t want)
{
    return a == want && b == want && c == want;
}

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

std::optional<std::vector<uid_t>> users_controlling(const std::string& path)
{
    std::vector<uid_t> users;
    const auto count = [&] (uid_t owner)
    {
        if (owner != 0 && std::find(users.begin(), users.end(), owner) == users.end())
            users.push_back(owner);
    };
    fs::path whole = path;
    if (whole.is_relative())
    {
        std::error_code ec;
        whole = fs::current_path(ec) / whole;
        if (ec)
            return std::nullopt;
    }

    // `at` never holds a link: each one met is replaced by its target.
    fs::path at = "/";
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0)
        return std::nullopt;
    count(st.st_uid);
    std::deque<std::string> rest = components(whole);
    int links = 0;
    while (!rest.empty())
    {
        const std::string part = rest.front();
        rest.pop_front();
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
        {
            at = at.parent_path();
            continue;
        }
        const fs::path next = at / part;
        if (::lstat(next.c_str(), &st) != 0)
        {
            // What is missing would be made in `at`, counted already.
            if (errno == ENOENT || errno == ENOTDIR)
                break;
            return std::nullopt;
        }
        count(st.st_uid);
        if (!S_ISLNK(st.st_mode))
        {
            at = next;
            continue;
        }
        const std::optional<std::string> target = link_target(next);
        if (!target || ++links > max_links)
            return std::nullopt;
        const std::deque<std::string> more = components(*target);
        rest.insert(rest.begin(), more.begin(), more.end());
        if (fs::path(*target).is_absolute())
            at = "/";
    }
    return users;
}

std::vector<SettingsFolder> settings_folders()
{
    std::vector<SettingsFolder> folders;
    const auto add = [&] (const char *named_by, const std::string& path)
    {
        const std::optional<std::vector<uid_t>> users = users_controlling(path);
        if (!users || users->empty())
        {
            folders.push_back({named_by, path, users ? std::optional<uid_t>(0) : std::nullopt,
                std::nullopt});
            return;
        }
        for (const uid_t user : *users)
        {
            SettingsFolder folder{named_by, path, user, std::nullopt};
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

    const std::optional<zd_shell::PasswdEntry> account = account_of(choice.uid);
    std::string why = account ?
        take_identity(account->name, choice.uid, account->group, calls) : "no account";
    if (!why.empty())
    {
        std::cerr << cannot_become_line(choice, why) << "\n";
        return 1;
    }
    // What reads whose something is by name (the login-screen choice) and
    // every program started reads the user's; HOME stays as it was.
    ::setenv("USER", account->name.c_str(), 1);
    ::setenv("LOGNAME", account->name.c_str(), 1);
    std::cerr << choice.line << "\n";
    return 0;
}
} // namespace zd_settings
