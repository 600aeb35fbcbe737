// Whom zd-settings runs as when started as root, decided from the owners of
// its folders; and the order and checks of the change, with fake calls.

#include "settings/home_identity.hpp"
#include "settings/run_as_home_user.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace zd_settings;

namespace
{

SettingsFolder folder(const std::string& named_by, std::optional<uid_t> owner,
    std::optional<std::string> name = std::nullopt)
{
    return {named_by, "/f/" + named_by, owner, std::move(name)};
}

TEST(HomeIdentity, ChoiceTable)
{
    using S = IdentityStep;
    const SettingsFolder root_home = folder("HOME", 0);
    const SettingsFolder alice_home = folder("HOME", 1001, "alice");
    const SettingsFolder alice_config = folder("XDG_CONFIG_HOME", 1001, "alice");
    const SettingsFolder bob_state = folder("XDG_STATE_HOME", 1002, "bob");
    const SettingsFolder root_file = folder("ZANDRE_CONFIG_FILE", 0);
    struct Case
    {
        std::string name;
        uid_t euid;
        std::vector<SettingsFolder> folders;
        IdentityStep step;
        uid_t uid;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"root in its own home", 0, {root_home, root_file}, S::stay, 0, ""},
        {"root without a folder to go by", 0, {}, S::stay, 0, ""},
        {"a user in another user's home", 1001, {bob_state}, S::stay, 0, ""},
        {"root in a user's home", 0, {alice_home, root_file}, S::become, 1001,
            "zd-settings: started as root in the home of alice: running as alice."},
        {"root's home, the user's configuration folder", 0, {root_home, alice_config},
            S::become, 1001,
            "zd-settings: started as root with XDG_CONFIG_HOME in a folder of alice: "
            "running as alice."},
        {"the user's home and configuration folder", 0, {alice_home, alice_config}, S::become,
            1001, "zd-settings: started as root in the home of alice: running as alice."},
        {"folders of two users", 0, {alice_home, alice_config, bob_state}, S::refuse, 0,
            "zd-settings: started as root in the home of alice and with XDG_STATE_HOME in a "
            "folder of bob: not running as either."},
        {"two users, neither the home's", 0, {root_home, bob_state, alice_config}, S::refuse, 0,
            "zd-settings: started as root with XDG_STATE_HOME in a folder of bob and with "
            "XDG_CONFIG_HOME in a folder of alice: not running as either."},
        {"an owner without an account", 0, {folder("HOME", 4321)}, S::refuse, 0,
            "zd-settings: started as root in the home of user id 4321, who has no account: "
            "not running."},
        {"a folder that cannot be looked at", 0, {alice_home, folder("XDG_DATA_HOME", {})},
            S::refuse, 0,
            "zd-settings: started as root, but cannot tell whose folder /f/XDG_DATA_HOME "
            "(XDG_DATA_HOME) is: not running."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const IdentityChoice choice = choose_identity(c.euid, c.folders);
        EXPECT_EQ(choice.step, c.step);
        EXPECT_EQ(choice.uid, c.uid);
        EXPECT_EQ(choice.line, c.line);
    }
    EXPECT_EQ(cannot_become_line(choose_identity(0, {alice_home}), "setresuid: Not permitted"),
        "zd-settings: started as root in the home of alice, but cannot run as alice: "
        "setresuid: Not permitted.");
}

// What the fake calls were asked, in order, and which one fails.
std::vector<std::string> identity_calls_made;
std::string identity_call_failing;

int fake_call(const std::string& call)
{
    identity_calls_made.push_back(call);
    if (call != identity_call_failing)
        return 0;
    errno = EPERM;
    return -1;
}

// Groups first, then the group ids, then the user ids (after them no group
// could be changed), then the check that root cannot be had back.
TEST(HomeIdentity, TheChangeTakesGroupsThenIdsAndChecksItIsForGood)
{
    const IdentityCalls calls = {
        [] (const char *user, gid_t group) {
            return fake_call("initgroups " + std::string(user) + " " + std::to_string(group));
        },
        [] (gid_t group) { return fake_call("setresgid " + std::to_string(group)); },
        [] (uid_t user) { return fake_call("setresuid " + std::to_string(user)); },
        [] (uid_t user, gid_t group) {
            return fake_call("for good " + std::to_string(user) + ":" + std::to_string(group)) ==
                0;
        },
    };
    const std::vector<std::string> all = {"initgroups alice 100", "setresgid 100",
        "setresuid 1001", "for good 1001:100"};
    const std::string denied = std::string(": ") + std::strerror(EPERM);
    struct Case
    {
        std::string failing;
        std::size_t calls;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"", 4, ""},
        {all[0], 1, "initgroups" + denied},
        {all[1], 2, "setresgid" + denied},
        {all[2], 3, "setresuid" + denied},
        {all[3], 4, "root could still be taken back"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.failing);
        identity_calls_made.clear();
        identity_call_failing = c.failing;
        EXPECT_EQ(take_identity("alice", 1001, 100, calls), c.why);
        EXPECT_EQ(identity_calls_made, std::vector<std::string>(all.begin(), all.begin() +
            static_cast<std::ptrdiff_t>(c.calls)));
    }
}

} // namespace
