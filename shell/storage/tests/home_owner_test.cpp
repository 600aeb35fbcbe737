/*
 * Checks that each writing action of the storage code, run as root with HOME set to a user's home,
 * leaves everything there owned by that user, so that the user's own later writes still work.
 * actions() holds the writes, and each returns an empty string on success or its reason for
 * failing. not_owned_by walks the home for entries that belong to any other owner. For each action
 * the test builds a fresh home, runs the action as root, checks ownership, then runs every action
 * again as the user.
 */
#include "shell/storage/config_store.hpp"
#include "shell/storage/file_transaction.hpp"
#include "shell/storage/settings_paths.hpp"
#include "shell/storage/shell_settings.hpp"

#include "storage_test_support.hpp"

#include <sys/stat.h>

#include <cstdio>

namespace home_owner_test
{

using namespace storage_test;

// The relative fallback resolves against the working directory, so without the variable the tests
// must run from the folder that holds shell/.
std::string storage_fixtures()
{
    const char *dir = std::getenv("ZD_STORAGE_FIXTURES");
    return dir ? dir : "shell/storage/tests/fixtures";
}

// Every entry below `home` (itself included) that is not `uid`'s, with its
// owner.
std::vector<std::string> not_owned_by(const fs::path& home, uid_t uid, gid_t gid)
{
    std::vector<std::string> others;
    // lstat reads a link's own owner rather than its target's. An entry lstat cannot read is
    // skipped, and a wrong group alone is enough to list an entry, for example as "sub/x is 0:0".
    const auto check = [&] (const fs::path& path)
    {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && (st.st_uid != uid || st.st_gid != gid))
        {
            others.push_back(path.lexically_relative(home).string() + " is " +
                std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid));
        }
    };
    // The iterator yields only what lies below home, so home itself is checked first; it is
    // reported as ".".
    check(home);
    for (const auto& entry : fs::recursive_directory_iterator(home))
        check(entry.path());
    return others;
}

// One action that writes; "" when it worked, else why not. `round` tells
// the runs apart, so that each changes something.
struct Action
{
    std::string name;
    std::function<std::string(int round)> act;
};

// Built on the first call and shared by the root pass and the user's pass alike.
const std::vector<Action>& actions()
{
    static const std::vector<Action> all = {
        {"a transaction's save", [] (int round) {
             FileTransaction files;
             std::string why;
             const bool saved = files.write(user_config_file_path("zd-shell/state/s.json"),
                 "{\"round\": " + std::to_string(round) + "}\n", &why);
             files.commit();
             return saved ? std::string() : why;
         }},
        {"a compositor page save", [] (int round) {
             ConfigStore store;
             store.load_configs();
             std::string why;
             // vwidth becomes 4 in round 0 and 5 in round 1. The save runs only if the set
             // succeeded.
             const bool saved = store.set_compositor_option("core", "vwidth",
                                    std::to_string(4 + round), &why) &&
                 store.save_compositor_changes(&why);
             return saved ? std::string() : why;
         }},
        {"the first run", [] (int) {
             std::string why;
             return ensure_settings_files(&why) ? std::string() : why;
         }},
        {"a first zandre.ini", [] (int) {
             const IniEnsureResult made = ensure_user_ini(user_compositor_ini_path(), "",
                 "# h\n");
             return made.ok ? std::string() : made.error;
         }},
        {"a shell settings save", [] (int round) {
             std::string why;
             // Round 0 writes "bottom" and round 1 writes "left".
             return save_shell_settings("panel", {{"position", round ? "left" : "bottom"}},
                        &why) ? std::string() : why;
         }},
    };
    return all;
}

// As root with the user's HOME, in a home that has no settings yet: after
// each action nothing in the home is root's, and every action of the user
// works afterwards.
TEST(HomeOwner, WhatRootMakesInAUsersHomeIsTheUsers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act in another user's home";
    route_config_log_to_stderr();
    // The same id serves as both the uid and the gid below.
    const uid_t user = unlisted_uid;
    for (const auto& action : actions())
    {
        SCOPED_TRACE(action.name);
        TempDir home;
        ScopedEnv home_env{"HOME", home.path().string()};
        ScopedEnv config_home{"XDG_CONFIG_HOME", std::nullopt};
        ScopedEnv compositor_file{"ZANDRE_CONFIG_FILE", std::nullopt};
        ScopedEnv shell_file{"ZD_SHELL_CONFIG_FILE", std::nullopt};
        ScopedEnv json_file{"ZD_SHELL_JSON_CONFIG", std::nullopt};
        // The user reads the metadata from the home: the checkout may be out
        // of their reach.
        fs::create_directories(home / ".local/share/zd-shell");
        fs::copy(storage_fixtures() + "/metadata/shell", home / ".local/share/zd-shell/metadata",
            fs::copy_options::recursive);
        fs::copy(storage_fixtures() + "/metadata/compositor", home / "compositor-metadata",
            fs::copy_options::recursive);
        ScopedEnv xml_path{"ZANDRE_PLUGIN_XML_PATH", home / "compositor-metadata"};
        // The tree is handed over after the copies, so the copied fixtures count as the user's and
        // only what the action makes can show up as root's.
        home.give_tree_to(user);

        // Root's log output is captured during the action and then thrown away.
        testing::internal::CaptureStderr();
        const std::string said = action.act(0);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, "");
        EXPECT_EQ(not_owned_by(home.path(), user, user), std::vector<std::string>{});

        // The child's status is the number of the user's actions that failed, each also named on
        // stderr, so 0 means all of them worked.
        const int status = zd_test::run_as_user(user, user, [&] {
            int failed = 0;
            for (const auto& next : actions())
            {
                const std::string why = next.act(1);
                if (!why.empty())
                {
                    std::fprintf(stderr, "the user's %s: %s\n", next.name.c_str(), why.c_str());
                    ++failed;
                }
            }
            return failed;
        });
        EXPECT_EQ(status, 0);
    }
}

} // namespace home_owner_test
