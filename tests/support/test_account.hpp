// An account of the tests' own for steps run as another user, made as the
// odd accounts of a real machine are: its primary group is not its user id,
// and it is in one more group. Made once (the account tool serialised on the
// folder of the account files) and kept for later runs; needs root.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace zd_test {

struct TestAccount {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    // Every group of the account, its primary one too, in ascending order.
    std::vector<gid_t> groups;
};

inline std::optional<TestAccount> look_up_account(const std::string& name)
{
    const struct passwd* entry = ::getpwnam(name.c_str());
    if (!entry)
        return std::nullopt;
    TestAccount account{name, entry->pw_uid, entry->pw_gid, {}};
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(name.c_str(), account.gid, groups.data(), &count) < 0)
        return std::nullopt;
    groups.resize(static_cast<std::size_t>(count));
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    account.groups = groups;
    return account;
}

inline bool run_account_tool(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The account, made when missing; nothing when it cannot be had.
inline std::optional<TestAccount> test_account()
{
    const std::string name = "zd-test-owner";
    const std::string main_group = "zd-test-main";
    const std::string more_group = "zd-test-more";
    if (auto account = look_up_account(name))
        return account;
    const int lock = ::open("/etc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock >= 0)
        ::flock(lock, LOCK_EX);
    std::optional<TestAccount> account = look_up_account(name);
    for (const std::string& group : {main_group, more_group}) {
#ifdef __FreeBSD__
        if (!account && !::getgrnam(group.c_str()))
            run_account_tool("pw groupadd " + group);
#else
        if (!account && !::getgrnam(group.c_str()))
            run_account_tool("groupadd --system " + group);
#endif
    }
    const struct group* main = ::getgrnam(main_group.c_str());
    if (!account && main) {
        uid_t uid = 47001;
        while (::getpwuid(uid) || uid == main->gr_gid)
            ++uid;
        const std::string id = std::to_string(uid);
#ifdef __FreeBSD__
        run_account_tool("pw useradd " + name + " -u " + id + " -g " + main_group + " -G " +
            more_group + " -d /nonexistent -s /usr/sbin/nologin");
#else
        run_account_tool("useradd --system --no-create-home --home-dir /nonexistent --shell "
            "/usr/sbin/nologin -u " + id + " -g " + main_group + " -G " + more_group + " " + name);
#endif
        account = look_up_account(name);
    }
    if (lock >= 0)
        ::close(lock);
    return account;
}

}  // namespace zd_test
