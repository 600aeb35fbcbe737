#include "shell/storage/file_transaction.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/process_lock.hpp"
#include "shell/storage/settings_paths.hpp"
#include "shell/storage/shell_settings.hpp"
#include "shell/storage/text.hpp"
#include "shell/storage/user_file_edit_lock.hpp"

#include "storage_test_support.hpp"
#include "tests/support/edit_lock_holder.hpp"
#include "tests/support/event_deadline.hpp"
#include "tests/support/failing_calls.hpp"
#include "tests/support/forked_child.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

using namespace storage_test;
using namespace std::chrono_literals;
using zd_test::ShortLockWait;

namespace
{

bool become_nobody()
{
    return ::geteuid() != 0 ||
        (::setgroups(0, nullptr) == 0 && ::setgid(nobody_gid) == 0 && ::setuid(nobody_uid) == 0);
}

// Each way a save of ours writes the user's files.
struct LockedSave
{
    std::string name;
    std::function<bool(std::string *)> run;
};

std::vector<LockedSave> locked_saves(const std::string& ini)
{
    return {
        {"an INI edit", [ini] (std::string *error)
            { return ini_set_value(ini, "core", "vwidth", "7", error); }},
        {"a transaction", [ini] (std::string *error)
            {
                FileTransaction files;
                const bool written = files.write(ini, "[core]\nvwidth = 7\n", error);
                files.commit();
                return written;
            }},
        {"a section save", [] (std::string *error)
            { return save_shell_settings("panel", {{"height", "41"}}, error); }},
        {"a first copy of the defaults", [ini] (std::string *error)
            {
                const IniEnsureResult ensured = ensure_user_ini(ini + ".new", "", "# h\n");
                *error = ensured.error;
                return ensured.ok;
            }},
    };
}

class EditLock : public testing::Test
{
  protected:
    TempDir home;
    ScopedEnv home_env{"HOME", home.path().string()};
    ScopedEnv config_env{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnv compositor_file{"ZANDRE_CONFIG_FILE", std::nullopt};
    ScopedEnv shell_file{"ZD_SHELL_CONFIG_FILE", std::nullopt};
    ScopedEnv json_file{"ZD_SHELL_JSON_CONFIG", std::nullopt};
    std::string ini = home / ".config/zandre.ini";
    std::string error;
};

// Another of our processes holds the lock past the wait: every save fails
// with the sentence, writes nothing, and saves once the other let go.
TEST_F(EditLock, HeldByAnotherProcessPastTheWaitFailsTheSave)
{
    write_text(ini, "[core]\nvwidth = 4\n");
    zd_test::EditLockHolder holder;
    ASSERT_TRUE(holder.holding());

    const auto before = tree_of(home.path());
    {
        const ShortLockWait short_wait(50ms);
        for (const auto& save : locked_saves(ini))
        {
            SCOPED_TRACE(save.name);
            error.clear();
            EXPECT_FALSE(save.run(&error));
            EXPECT_EQ(error, lock_busy_sentence());
            EXPECT_EQ(tree_of(home.path()), before);
        }
    }
    EXPECT_EQ(lock_busy_sentence().rfind("Another zd-settings is changing the settings", 0), 0u);

    EXPECT_EQ(holder.let_go(), 0);
    for (const auto& save : locked_saves(ini))
        EXPECT_TRUE(save.run(&error)) << save.name << ": " << error;
    EXPECT_EQ(ini_get(ini, "core", "vwidth"), "7");
}

// Where no lock can be had at all, every save fails with the reason and
// writes nothing; a folder that is only closed to writing still locks.
TEST_F(EditLock, NoLockToBeHadFailsTheSaveWithTheReason)
{
    const std::string user = home / "user";
    const std::string config = home / "cfg";
    const std::string closed = home / "closed";
    ScopedEnv compositor("ZANDRE_CONFIG_FILE", user + "/zandre.ini");
    ScopedEnv shell("ZD_SHELL_CONFIG_FILE", user + "/zd-shell.ini");
    ScopedEnv json("ZD_SHELL_JSON_CONFIG", user + "/config.json");
    const auto make_config = [&] (uid_t owner, fs::perms mode)
    {
        fs::create_directories(config);
        ASSERT_EQ(::chown(config.c_str(), owner, owner), 0);
        fs::permissions(config, mode);
    };
    struct Case
    {
        std::string name;
        std::string config_home;
        std::function<void()> plant;
        // "" when the saves go through.
        std::string reason;
        bool no_locks = false;
    };
    const std::vector<Case> cases = {
        {"the configuration folder a plain file", config, [&] { write_text(config, "x"); },
            quote_text(config) + " cannot be opened: Not a directory"},
        {"the configuration folder of root's, closed", config,
            [&] { make_config(0, fs::perms::owner_all); },
            quote_text(config) + " cannot be opened: Permission denied"},
        {"the configuration folder missing where it cannot be made", closed + "/cfg", [&]
            { fs::create_directories(closed); },
            quote_text(closed + "/cfg") + " cannot be made: Permission denied"},
        {"no locks on its file system", config,
            [&] { make_config(nobody_uid, fs::perms::owner_all); },
            "the file system of " + quote_text(config) + " keeps no locks: " +
            std::strerror(ENOLCK), true},
        {"the configuration folder closed to writing", config,
            [&] { make_config(nobody_uid, fs::perms::owner_read | fs::perms::owner_exec); }, ""},
    };
    home.give_to_nobody();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(home.path()))
        {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
            fs::remove_all(entry.path());
        }
        write_text(user + "/zandre.ini", "[core]\nvwidth = 4\n");
        c.plant();
        for (const std::string& owned : {user, user + "/zandre.ini"})
            ASSERT_EQ(::chown(owned.c_str(), nobody_uid, nobody_gid), 0);
        ScopedEnv config_home("XDG_CONFIG_HOME", c.config_home);
        const auto before = tree_of(user);

        const int status = zd_test::run_in_child([&]
        {
            return become_nobody() &&
                (!c.no_locks || zd_test::fail_system_calls({SYS_flock}, ENOLCK));
        }, 120, [&]
        {
            int failed = 0;
            for (const auto& save : locked_saves(user + "/zandre.ini"))
            {
                std::string why;
                const bool saved = save.run(&why);
                const std::string expected = c.reason.empty() ? "" :
                    "The settings lock cannot be had because " + c.reason + ".";
                if (saved != c.reason.empty() || (!saved && why != expected))
                {
                    std::fprintf(stderr, "%s: %s, \"%s\"\n", save.name.c_str(),
                        saved ? "saved" : "failed", why.c_str());
                    ++failed;
                }
            }
            return failed;
        });
        EXPECT_EQ(status, 0);
        if (!c.reason.empty())
        {
            EXPECT_EQ(tree_of(user), before);
        } else
        {
            EXPECT_EQ(ini_get(user + "/zandre.ini", "core", "vwidth"), "7");
        }
    }
}

// Root's process and the user's lock the same folder and take turns: each
// save waits for the other's hold, and neither takes away or replaces the
// folder or a lock file of an older version (the user's) beside it.
TEST_F(EditLock, RootAndTheUserTakeTurns)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as both";
    const std::string settings = home / ".config/zd-shell";
    write_text(ini, "[core]\nvwidth = 4\n");
    write_text(settings + "/edit.lock", "");
    fs::permissions(settings, fs::perms::owner_all);
    home.give_tree_to(nobody_uid);
    const auto folder_before = tree_of(settings);
    const ino_t folder_inode = inode_of(home / ".config");
    const ino_t lock_file_inode = inode_of(settings + "/edit.lock");

    // Runs `during` while a second process, root's or the user's, holds the
    // lock (this one holds nothing, so its saves lock for themselves).
    const auto while_held = [] (bool by_user, const std::function<void()>& during)
    {
        zd_test::EditLockHolder holder([&] { return !by_user || become_nobody(); });
        ASSERT_TRUE(holder.holding());
        during();
        EXPECT_EQ(holder.let_go(), 0);
    };

    while_held(false, [&]
    {
        const int status = run_as_user(nobody_uid, nobody_gid, [&]
        {
            const ShortLockWait short_wait(50ms);
            std::string why;
            return !ini_set_value(ini, "core", "vwidth", "5", &why) &&
                why == lock_busy_sentence() ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << "the user's save went on while root held the lock";
    });
    EXPECT_EQ(ini_get(ini, "core", "vwidth"), "4");

    while_held(true, [&]
    {
        const ShortLockWait short_wait(50ms);
        EXPECT_FALSE(ini_set_value(ini, "core", "vwidth", "6", &error));
        EXPECT_EQ(error, lock_busy_sentence());
    });
    EXPECT_EQ(ini_get(ini, "core", "vwidth"), "4");

    // Free again: both save, one after the other.
    EXPECT_EQ(run_as_user(nobody_uid, nobody_gid, [&]
    {
        return ini_set_value(ini, "core", "vwidth", "5") ? 0 : 1;
    }), 0);
    ASSERT_TRUE(ini_set_value(ini, "core", "vheight", "3", &error)) << error;
    EXPECT_EQ(ini_get(ini, "core", "vwidth"), "5");
    EXPECT_EQ(ini_get(ini, "core", "vheight"), "3");

    EXPECT_EQ(tree_of(settings), folder_before);
    EXPECT_EQ(inode_of(home / ".config"), folder_inode);
    EXPECT_EQ(inode_of(settings + "/edit.lock"), lock_file_inode);
}

} // namespace
