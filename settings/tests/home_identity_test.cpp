// Whom zd-settings runs as when started as root, decided from who controls
// its paths; the order and checks of the change, with fake calls; and the
// one home every path starts from.

#include "settings/home_identity.hpp"
#include "settings/run_as_home_user.hpp"

#include "settings/appearance/theme_apply.hpp"
#include "settings/appearance/user_config_paths.hpp"
#include "settings/session/lock_settings.hpp"
#include "shell/storage/tests/storage_test_support.hpp"
#include "tests/support/test_account.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

using namespace zd_settings;
namespace fs = std::filesystem;

namespace
{

// Builds a settings folder named by the variable `named_by`, with "/f/" plus that name as its
// path, which is the path the refusal lines quote. An empty owner stands for a folder whose owner
// could not be read, and `unknown_why` carries the reason when one is known.
SettingsFolder folder(const std::string& named_by, std::optional<uid_t> owner,
    std::optional<std::string> name = std::nullopt, std::string unknown_why = {})
{
    return {named_by, "/f/" + named_by, owner, std::move(name), std::move(unknown_why)};
}

// Each row gives choose_identity an effective uid and the folders in order, then checks the step,
// the uid to become and the sentence. Every stay row expects uid 0 and no sentence.
TEST(HomeIdentity, ChoiceTable)
{
    using S = IdentityStep;
    // Root-owned folders carry no name, while alice (1001) and bob (1002) do. Only owner and name
    // matter to the choice; the path is fixed by folder().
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
    // A HOME folder is worded "in the home of" and any other variable "with X in a folder of".
    // With two owners, the phrases follow the folders' order, which is why bob comes before alice
    // in the "neither the home's" row. An owner with no name, or a folder with no owner, refuses
    // even when the other folders agree.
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
        {"a folder that cannot be looked at, and why", 0,
            {alice_home, folder("HOME", {}, std::nullopt, "Too many levels of symbolic links")},
            S::refuse, 0,
            "zd-settings: started as root, but cannot tell whose folder /f/HOME (HOME) is (Too "
            "many levels of symbolic links): not running."},
    };
    // SCOPED_TRACE puts the row's name on any failing check, since every row shares the same three
    // expectations.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const IdentityChoice choice = choose_identity(c.euid, c.folders);
        EXPECT_EQ(choice.step, c.step);
        EXPECT_EQ(choice.uid, c.uid);
        EXPECT_EQ(choice.line, c.line);
    }
    // When the change itself fails, cannot_become_line keeps the choice's opening and then adds ",
    // but cannot run as alice: ", the given reason and a final period.
    EXPECT_EQ(cannot_become_line(choose_identity(0, {alice_home}), "setresuid: Not permitted"),
        "zd-settings: started as root in the home of alice, but cannot run as alice: "
        "setresuid: Not permitted.");
}

// What the fake calls were asked, in order, and which one fails.
std::vector<std::string> identity_calls_made;
// A call whose string equals this one fails. Every call string is non-empty, so an empty value
// makes no call fail.
std::string identity_call_failing;

// Records the call before deciding, so a failing call still counts in identity_calls_made. On
// failure it sets errno to EPERM, which take_identity turns into text.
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
    // The four calls in the order IdentityCalls takes them: initgroups, setresgid, setresuid, and
    // the final check. The check returns true only when its fake call succeeded.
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
    // The full sequence for alice with uid 1001 and gid 100. The check is handed both ids.
    const std::vector<std::string> all = {"initgroups alice 100", "setresgid 100",
        "setresuid 1001", "for good 1001:100"};
    // The suffix a failing system call adds to its name. It is built with strerror, so the
    // expected text follows the C library's wording.
    const std::string denied = std::string(": ") + std::strerror(EPERM);
    struct Case
    {
        std::string failing;
        std::size_t calls;
        std::string why;
    };
    // A failure at the k-th call leaves exactly k calls made, so take_identity stops at the first
    // failure. A failing final check gives its own sentence instead of errno text. With no
    // failure, all four calls run and the reason is empty.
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
        // The calls made are compared with the first `c.calls` entries of `all`, which checks both
        // the order and where the sequence stopped.
        EXPECT_EQ(take_identity("alice", 1001, 100, calls), c.why);
        EXPECT_EQ(identity_calls_made, std::vector<std::string>(all.begin(), all.begin() +
            static_cast<std::ptrdiff_t>(c.calls)));
    }
}

// Who controls a path: every component met from "/" counts, a link's own
// owner before its target is walked; what is missing counts as the folder
// it would be made in. A ".." goes to the parent of the folder reached, the
// one a link led to; after a missing folder it is refused.
TEST(HomeIdentity, UsersControllingAPath)
{
    // lchown to users other than oneself needs root. The uids 60001 and 60002 need no account,
    // because only ownership is compared.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give folders to other users";
    const uid_t a = 60001, b = 60002;
    const storage_test::TempDir top;
    const fs::path t = top.path();
    // create_directories makes any missing parents as root. lchown then gives only the last
    // component to `owner`.
    const auto folder = [&] (const std::string& at, uid_t owner)
    {
        fs::create_directories(t / at);
        ASSERT_EQ(::lchown((t / at).c_str(), owner, owner), 0);
    };
    // lchown changes the link itself and leaves its target alone, so a link's owner can differ
    // from the folder it leads to.
    const auto link = [&] (const std::string& at, const std::string& target, uid_t owner)
    {
        fs::create_symlink(target, t / at);
        ASSERT_EQ(::lchown((t / at).c_str(), owner, owner), 0);
    };
    folder("rootdir/sub", 0);
    folder("user", a);
    folder("user/rootin", 0);
    folder("b", b);
    link("user/link-root", (t / "rootdir").string(), a);
    link("user/rel", "../rootdir", a);
    link("user/to-b", (t / "b").string(), a);
    link("user-link", "rootdir", a);
    link("root-link-user", (t / "user").string(), 0);
    link("root-link-root", "rootdir", 0);
    link("root-link-deep", (t / "rootdir/sub").string(), 0);
    link("root-link-in", (t / "user/rootin").string(), 0);
    link("loop1", "loop2", 0);
    link("loop2", "loop1", 0);

    using Users = std::optional<std::vector<uid_t>>;
    struct Case
    {
        std::string path;
        Users users;
    };
    // Paths met only through root's folders give an empty list, while an unreadable walk (a loop,
    // or ".." after a missing folder) gives none. A user's link counts even when it leads into
    // root's folders ("user-link/sub"). "root-link-user/../rootdir" counts a because "user" was
    // walked before ".." went to its parent. Owners are listed in the order met, so a comes before
    // b in "user/to-b/x".
    const std::vector<Case> cases = {
        {"rootdir/sub/new/file", std::vector<uid_t>{}},
        {"user/new/file", std::vector<uid_t>{a}},
        {"user/rootin/x", std::vector<uid_t>{a}},
        {"user/link-root/sub", std::vector<uid_t>{a}},
        {"user/rel/sub", std::vector<uid_t>{a}},
        {"user-link/sub", std::vector<uid_t>{a}},
        {"root-link-user/.config", std::vector<uid_t>{a}},
        {"root-link-user", std::vector<uid_t>{a}},
        {"root-link-root/sub", std::vector<uid_t>{}},
        {"root-link-user/../rootdir", std::vector<uid_t>{a}},
        {"rootdir/../user/x", std::vector<uid_t>{a}},
        {"root-link-deep/../../user/x", std::vector<uid_t>{a}},
        {"root-link-in/../../rootdir/x", std::vector<uid_t>{a}},
        {"rootdir/new/../../user/x", std::nullopt},
        {"user/new/../x", std::nullopt},
        {"user/to-b/x", std::vector<uid_t>{a, b}},
        {"loop1/x", std::nullopt},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(users_controlling((t / c.path).string()), c.users);
    }

    // A relative path starts at the working folder.
    const fs::path before = fs::current_path();
    // The working folder is restored before the check, so a failing expectation does not leave
    // later code in another folder.
    fs::current_path(t / "user");
    const Users relative = users_controlling("new/file");
    fs::current_path(before);
    EXPECT_EQ(relative, std::vector<uid_t>{a});
    // An empty path is none, not the working folder.
    EXPECT_EQ(users_controlling(""), std::nullopt);

    // The kernel's link to an open folder reports a size of its own, shorter
    // than a long path it leads to.
    const std::string deep = "user/" + std::string(100, 'd');
    // The folder name is 100 characters long, so the target of /dev/fd/N is longer than the size
    // the kernel reports for that link.
    folder(deep, a);
    const int open_folder = ::open((t / deep).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(open_folder, 0);
    // Through the descriptor the walk reaches a folder inside "user", so a is counted as for a
    // direct path.
    const Users through_fd = users_controlling("/dev/fd/" + std::to_string(open_folder) + "/x");
    ::close(open_folder);
    EXPECT_EQ(through_fd, std::vector<uid_t>{a});
}

// A variable set empty is one not set: never the working folder, for the
// decision as for the paths written in.
TEST(HomeIdentity, AnEmptyVariableIsNoPath)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    const storage_test::TempDir top;
    // The working folder belongs to 60001 while HOME, made by root, does not. An empty variable
    // read as the working folder would therefore add a second owner and fail the size check.
    const fs::path user_folder = fs::path(top.path()) / "user";
    fs::create_directories(user_folder);
    ASSERT_EQ(::chown(user_folder.c_str(), 60001, 60001), 0);
    const fs::path before = fs::current_path();
    fs::current_path(user_folder);
    zd_test::ScopedEnv home("HOME", top.path().string());
    struct Case
    {
        std::string variable;
        // The path it sets, where one is read from it alone.
        std::function<std::string()> path;
    };
    // user_config_paths is called again each time, so it reads the variables as they are at that
    // moment.
    const auto paths = [] { return zd_shell::user_config_paths(); };
    const std::vector<Case> cases = {
        {"ZANDRE_CONFIG_FILE", [&] { return paths().compositor_ini; }},
        {"ZD_SHELL_CONFIG_FILE", [&] { return paths().shell_ini; }},
        {"ZD_SHELL_JSON_CONFIG", [&] { return paths().json_config; }},
        {"ZD_SESSION_REQUEST_FILE", nullptr},
        {"ZD_WALLPAPER_CACHE_DIR", nullptr},
        {"XDG_CONFIG_HOME", [&] { return paths().config_home; }},
        {"XDG_STATE_HOME", [&] { return paths().state_home; }},
        {"XDG_CACHE_HOME", nullptr},
        {"XDG_DATA_HOME", nullptr},
    };
    // All nine variables are unset first, so only the one made empty differs from unset. A deque
    // keeps each ScopedEnv in place as more are added, where a vector could move them.
    std::deque<zd_test::ScopedEnv> unset;
    for (const auto& c : cases)
        unset.emplace_back(c.variable.c_str(), std::nullopt);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.variable);
        // Read before the variable is made empty, so the two readings can be compared.
        const std::string when_unset = c.path ? c.path() : "";
        zd_test::ScopedEnv empty(c.variable.c_str(), "");
        const std::vector<SettingsFolder> folders = settings_folders();
        // With every other variable unset or empty, HOME is the one folder left. It is root's, so
        // root stays.
        ASSERT_EQ(folders.size(), 1u);
        EXPECT_EQ(folders[0].named_by, "HOME");
        EXPECT_EQ(folders[0].owner, std::optional<uid_t>(0));
        EXPECT_EQ(choose_identity(0, folders).step, IdentityStep::stay);
        if (c.path)
        {
            EXPECT_EQ(c.path(), when_unset);
            // rfind from position 0 is a prefix test: the path lies under HOME, not under the
            // working folder.
            EXPECT_EQ(c.path().rfind(top.path().string() + "/", 0), 0u) << c.path();
        }
    }
    fs::current_path(before);
}

// Without HOME, or with an empty one, every path starts from the account's
// home, never from "/"; an account without one gives no path at all, and
// nothing is applied there.
TEST(OneHome, NoHomeValueTakesTheAccountsHome)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run as the test account";
    const std::optional<zd_test::TestAccount> account = zd_test::test_account();
    ASSERT_TRUE(account) << "the test account cannot be made";
    // This uid is expected to have an empty home, so its paths are all expected to be empty.
    const uid_t unlisted = zd_test::unknown_uid();
    // These are unset so that every path checked below is derived from a home alone.
    zd_test::ScopedEnv config_home("XDG_CONFIG_HOME", std::nullopt);
    zd_test::ScopedEnv state_home("XDG_STATE_HOME", std::nullopt);
    zd_test::ScopedEnv shell_file("ZD_SHELL_CONFIG_FILE", std::nullopt);
    zd_test::ScopedEnv compositor_file("ZANDRE_CONFIG_FILE", std::nullopt);
    zd_test::ScopedEnv json_file("ZD_SHELL_JSON_CONFIG", std::nullopt);
    struct Case
    {
        std::string name;
        uid_t uid;
        gid_t gid;
        std::string home;
    };
    const std::vector<Case> cases = {
        {"root", 0, 0, ::getpwuid(0)->pw_dir},
        {"a user", account->uid, account->gid, ::getpwuid(account->uid)->pw_dir},
        {"an account-less user", unlisted, unlisted, ""},
    };
    // An empty home gives an empty expected path, never "/.config".
    const auto in_home = [] (const std::string& home, const std::string& path)
    {
        return home.empty() ? std::string() : home + path;
    };
    for (const auto& c : cases)
    {
        // Each account is tried with HOME unset and with HOME set empty; both must give the same
        // result.
        for (const std::optional<std::string>& home : {std::optional<std::string>(),
                 std::optional<std::string>("")})
        {
            SCOPED_TRACE(c.name + (home ? ", HOME empty" : ", HOME unset"));
            zd_test::ScopedEnv home_env("HOME", home);
            const auto run = [&] (uid_t uid, gid_t gid)
            {
                // The lambda runs as the given ids and returns how many paths differ. Mismatches
                // go to standard error as text, and the count is checked once after the lambda
                // returns.
                return zd_test::run_as_user(uid, gid, [&] {
                    const zd_shell::UserConfigPaths paths = zd_shell::user_config_paths();
                    // lock_settings_paths is included so that the lock settings file follows the
                    // same home as the user configuration paths.
                    const std::vector<std::pair<std::string, std::string>> seen = {
                        {paths.config_home, in_home(c.home, "/.config")},
                        {paths.state_home, in_home(c.home, "/.local/state")},
                        {paths.shell_ini, in_home(c.home, "/.config/zd-shell.ini")},
                        {lock_settings_paths().lock_ini,
                            in_home(c.home, "/.config/zd-shell/lock.ini")},
                    };
                    int wrong = 0;
                    for (const auto& [path, expected] : seen)
                    {
                        if (path != expected)
                            std::cerr << "\"" << path << "\" is not \"" << expected << "\"\n";
                        wrong += path != expected;
                    }
                    // Without a home a theme is not applied at all.
                    std::string why;
                    zd_shell::ThemeBundle bundle;
                    bundle.id = "zen";
                    // Without a home, the apply must return false with this exact reason. A
                    // successful apply or any other reason counts as wrong.
                    if (c.home.empty() &&
                        (zd_shell::apply_theme_bundle(bundle, paths, false, &why) ||
                            why != "Config path is empty (HOME / XDG_CONFIG_HOME not set)."))
                    {
                        std::cerr << "the apply without a home: " << why << "\n";
                        ++wrong;
                    }
                    return wrong;
                });
            };
            // Zero means every path matched and, for an account with no home, the theme was
            // refused as expected.
            EXPECT_EQ(run(c.uid, c.gid), 0);
        }
    }
}

} // namespace
