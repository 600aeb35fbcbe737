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
#include "tests/support/forked_child.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <mutex>
#include <thread>

using namespace storage_test;
using namespace std::chrono_literals;
using zd_test::ShortLockWait;

namespace
{

// What a lock not had in time says, as the user reads it.
const std::string busy_sentence =
    "Another zd-settings is changing the settings; try again once it is done.";

// flock as a file system that keeps no locks has it.
int flock_without_locks(int, int)
{
    errno = ENOLCK;
    return -1;
}

// flock as a Linux NFS client has it: an fcntl lock on the whole file, which
// needs a descriptor open for writing.
int flock_as_on_nfs(int fd, int operation)
{
    const int mode = ::fcntl(fd, F_GETFL);
    if (mode < 0 || (mode & O_ACCMODE) == O_RDONLY)
    {
        errno = EBADF;
        return -1;
    }
    return ::flock(fd, operation);
}

// flock that a signal interrupts every time.
int flock_interrupted(int, int)
{
    errno = EINTR;
    return -1;
}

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
    // The interface keys in dconf, which is the user's whatever the
    // configuration home.
    ScopedEnv backend{"GSETTINGS_BACKEND", std::nullopt};
    std::string ini = home / ".config/zandre.ini";
    std::string error;
};

// The theme lock sits beside the interface keys a theme sets: in the home
// folder for dconf's, in the configuration home (the edit lock's file) for
// those GSettings' keyfile backend keeps there, as the demo run's are.
TEST_F(EditLock, TheThemeLockSitsBesideTheInterfaceKeys)
{
    ScopedEnv config_home("XDG_CONFIG_HOME", home / "cfg");
    EXPECT_EQ(settings_theme_lock_file(), home / ".zd-settings.lock");
    EXPECT_EQ(settings_edit_lock_file(), home / "cfg/.zd-settings.lock");
    ScopedEnv keyfile("GSETTINGS_BACKEND", "keyfile");
    EXPECT_EQ(settings_theme_lock_file(), home / "cfg/.zd-settings.lock");
}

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
            EXPECT_EQ(error, busy_sentence);
            EXPECT_EQ(tree_of(home.path()), before);
        }
    }

    EXPECT_EQ(holder.let_go(), 0);
    for (const auto& save : locked_saves(ini))
        EXPECT_TRUE(save.run(&error)) << save.name << ": " << error;
    EXPECT_EQ(ini_get(ini, "core", "vwidth"), "7");
}

// Where no lock can be had at all, every save fails with the reason and
// writes nothing; what stands at the lock file's name is never followed or
// replaced. A lock file in a folder closed to writing still locks, and so
// does a file system that locks only what is open for writing.
TEST_F(EditLock, NoLockToBeHadFailsTheSaveWithTheReason)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folders to other users";
    const std::string user = home / "user";
    const std::string config = home / "cfg";
    const std::string closed = home / "closed";
    const std::string lock = config + "/.zd-settings.lock";
    const std::string elsewhere = home / "elsewhere";
    ScopedEnv compositor("ZANDRE_CONFIG_FILE", user + "/zandre.ini");
    ScopedEnv shell("ZD_SHELL_CONFIG_FILE", user + "/zd-shell.ini");
    ScopedEnv json("ZD_SHELL_JSON_CONFIG", user + "/config.json");
    const auto make_config = [&] (uid_t owner, fs::perms mode)
    {
        fs::create_directories(config);
        ASSERT_EQ(::chown(config.c_str(), owner, owner), 0);
        fs::permissions(config, mode);
    };
    const auto make_lock = [&] (uid_t owner)
    {
        write_text(lock, "");
        ASSERT_EQ(::chown(lock.c_str(), owner, owner), 0);
        fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write);
    };
    const fs::perms closed_to_writing = fs::perms::owner_read | fs::perms::owner_exec;
    struct Case
    {
        std::string name;
        std::string config_home;
        std::function<void()> plant;
        // "" when the saves go through.
        std::string reason;
        WholeFileLockCall lock_call = nullptr;
    };
    const std::vector<Case> cases = {
        {"the configuration folder a plain file", config, [&] { write_text(config, "x"); },
            quote_text(lock) + " cannot be opened: Not a directory"},
        {"the configuration folder of root's, closed", config,
            [&] { make_config(0, fs::perms::owner_all); },
            quote_text(lock) + " cannot be opened: Permission denied"},
        {"the configuration folder missing where it cannot be made", closed + "/cfg", [&]
            { fs::create_directories(closed); },
            quote_text(closed + "/cfg") + " cannot be made: Permission denied"},
        {"no lock file, and the configuration folder closed to writing", config,
            [&] { make_config(nobody_uid, closed_to_writing); },
            quote_text(lock) +
            " cannot be made: Permission denied"},
        {"the lock file root's", config, [&]
            {
                make_config(nobody_uid, fs::perms::owner_all);
                make_lock(0);
            },
            quote_text(lock) + " cannot be opened: Permission denied"},
        {"the lock file a link", config, [&]
            {
                make_config(nobody_uid, fs::perms::owner_all);
                write_text(elsewhere, "");
                fs::create_symlink(elsewhere, lock);
            },
            quote_text(lock) + " cannot be opened: " + std::strerror(ELOOP)},
        {"the lock file a FIFO", config, [&]
            {
                make_config(nobody_uid, fs::perms::owner_all);
                ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
                ASSERT_EQ(::chown(lock.c_str(), nobody_uid, nobody_gid), 0);
            },
            quote_text(lock) + " is not a regular file"},
        {"no locks on its file system", config,
            [&] { make_config(nobody_uid, fs::perms::owner_all); },
            "the file system of " + quote_text(lock) + " keeps no locks: " +
            std::strerror(ENOLCK), flock_without_locks},
        {"the lock file in a folder closed to writing", config, [&]
            {
                make_config(nobody_uid, fs::perms::owner_all);
                make_lock(nobody_uid);
                fs::permissions(config, closed_to_writing);
            }, ""},
        {"locks only for what is open for writing, as on NFS", config,
            [&] { make_config(nobody_uid, fs::perms::owner_all); }, "", flock_as_on_nfs},
    };
    home.give_to_nobody();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(home.path()))
        {
            if (!fs::is_symlink(entry.symlink_status()))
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
            if (c.lock_call)
                set_whole_file_lock_call(c.lock_call);
            return become_nobody();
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
        if (fs::exists(elsewhere))
        {
            EXPECT_EQ(read_text(elsewhere), "");
        }
    }
}

// Root's process and the user's lock the same lock file, the user's, and
// take turns: each save waits for the other's hold, and neither takes away or
// replaces the folder or a lock file of an older version (the user's) beside
// it.
TEST_F(EditLock, RootAndTheUserTakeTurns)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as both";
    const std::string settings = home / ".config/zd-shell";
    write_text(ini, "[core]\nvwidth = 4\n");
    write_text(settings + "/edit.lock", "");
    fs::permissions(settings, fs::perms::owner_all);
    home.give_files_to(nobody_uid, nobody_gid);
    // The user's first save makes the lock file.
    ASSERT_EQ(run_as_user(nobody_uid, nobody_gid, [&]
    {
        return ini_set_value(ini, "core", "vwidth", "4") ? 0 : 1;
    }), 0);
    const auto folder_before = tree_of(settings);
    const ino_t folder_inode = inode_of(home / ".config");
    const ino_t lock_file_inode = inode_of(settings + "/edit.lock");

    // Runs `during` while a second process, root's or the user's, holds the
    // lock (this one holds nothing, so its saves lock for themselves).
    const auto while_held = [] (bool by_user, const std::function<void()>& during)
    {
        std::optional<zd_test::EditLockHolder> holder;
        if (by_user)
            holder.emplace(nobody_uid, nobody_gid);
        else
            holder.emplace();
        ASSERT_TRUE(holder->holding());
        during();
        EXPECT_EQ(holder->let_go(), 0);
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

// A signal that keeps interrupting the lock call counts against the wait:
// every save fails with the busy sentence once the wait is over.
TEST_F(EditLock, InterruptedLockCallsEndWithTheWait)
{
    write_text(ini, "[core]\nvwidth = 4\n");
    zd_test::ForkedChild child([&]
    {
        set_whole_file_lock_call(flock_interrupted);
        const ShortLockWait short_wait(100ms);
        int failed = 0;
        for (const auto& save : locked_saves(ini))
        {
            std::string why;
            const auto start = std::chrono::steady_clock::now();
            const bool saved = save.run(&why);
            const auto took = std::chrono::steady_clock::now() - start;
            if (saved || why != busy_sentence || took < 100ms || took > 5s)
            {
                std::fprintf(stderr, "%s: %s, \"%s\"\n", save.name.c_str(),
                    saved ? "saved" : "failed", why.c_str());
                ++failed;
            }
        }
        return failed;
    });
    EXPECT_EQ(child.wait(zd_test::event_deadline), 0);
    EXPECT_EQ(ini_get(ini, "core", "vwidth"), "4");
}

// Another program of the user (a backup or sync script) that locks the
// configuration folder or the home folder, shared or not, holds up no save
// and no theme lock of ours.
TEST_F(EditLock, OtherProgramsLockingTheFoldersHoldNothingUp)
{
    write_text(ini, "[core]\nvwidth = 4\n");
    for (const int kind : {LOCK_SH, LOCK_EX})
    {
        SCOPED_TRACE(kind == LOCK_SH ? "shared" : "exclusive");
        const zd_test::ProcessGate held, go;
        zd_test::ForkedChild other([&]
        {
            const UniqueFd config(::open((home / ".config").c_str(), O_RDONLY | O_DIRECTORY));
            const UniqueFd whole_home(::open(home.path().c_str(), O_RDONLY | O_DIRECTORY));
            if (::flock(config.get(), kind) != 0 || ::flock(whole_home.get(), kind) != 0)
                return 1;
            held.open();
            return go.wait(zd_test::event_deadline) ? 0 : 2;
        });
        ASSERT_TRUE(held.wait(zd_test::event_deadline));
        {
            const ShortLockWait short_wait(50ms);
            for (const auto& save : locked_saves(ini))
                EXPECT_TRUE(save.run(&error)) << save.name << ": " << error;
            const ProcessLock theme(settings_theme_lock_file());
            EXPECT_TRUE(theme.held()) << theme.failure();
        }
        go.open();
        EXPECT_EQ(other.wait(zd_test::event_deadline), 0);
    }
}

// A configuration home that is a link to a dotfiles folder elsewhere: the
// saves lock the file in that folder, go through, and still take turns.
TEST_F(EditLock, ConfigurationHomeLinkedToADotfilesFolderLocks)
{
    fs::create_directories(home / "dotfiles/config");
    fs::create_directory_symlink("dotfiles/config", home / ".config");
    write_text(ini, "[core]\nvwidth = 4\n");
    for (const auto& save : locked_saves(ini))
        EXPECT_TRUE(save.run(&error)) << save.name << ": " << error;
    EXPECT_EQ(ini_get(ini, "core", "vwidth"), "7");
    EXPECT_TRUE(fs::is_symlink(home / ".config"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(home / "dotfiles/config/.zd-settings.lock")));

    zd_test::EditLockHolder holder;
    ASSERT_TRUE(holder.holding());
    {
        const ShortLockWait short_wait(50ms);
        EXPECT_FALSE(ini_set_value(ini, "core", "vwidth", "8", &error));
        EXPECT_EQ(error, busy_sentence);
    }
    EXPECT_EQ(holder.let_go(), 0);
    EXPECT_EQ(ini_get(ini, "core", "vwidth"), "7");
}

// A thread of this process that holds the lock past the wait fails another
// thread's save as another process would: once the wait is over, not
// before, and not much later.
TEST_F(EditLock, AThreadHoldingTheLockPastTheWaitFailsAnotherThreadsSave)
{
    write_text(ini, "[core]\nvwidth = 4\n");
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    std::string holder_failure;
    bool go = false;
    // Lets go by itself after a while, so that a wait without end shows as
    // a late save rather than a hung test.
    std::thread holder([&]
    {
        const auto lock = lock_user_file_edits();
        std::unique_lock<std::mutex> state(mutex);
        holding = true;
        holder_failure = lock.failure();
        changed.notify_all();
        changed.wait_for(state, 8s, [&] { return go; });
    });
    {
        std::unique_lock<std::mutex> state(mutex);
        changed.wait(state, [&] { return holding; });
    }
    const ShortLockWait short_wait(300ms);
    const auto start = std::chrono::steady_clock::now();
    const bool saved = ini_set_value(ini, "core", "vwidth", "7", &error);
    const auto took = std::chrono::steady_clock::now() - start;
    {
        const std::lock_guard<std::mutex> state(mutex);
        go = true;
    }
    changed.notify_all();
    holder.join();

    ASSERT_EQ(holder_failure, "");
    EXPECT_FALSE(saved);
    EXPECT_EQ(error, busy_sentence);
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(ini_get(ini, "core", "vwidth"), "4");
}

// One deadline for both halves of the lock: a save that waits for a thread
// of this process and then for another process waits no longer than the
// limit in all, not the limit twice.
TEST_F(EditLock, AWaitForAThreadAndThenAProcessEndsWithTheOneLimit)
{
    write_text(ini, "[core]\nvwidth = 4\n");
    zd_test::EditLockHolder holder;
    ASSERT_TRUE(holder.holding());
    const auto limit = 1000ms;
    const ShortLockWait short_wait(limit);
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    // The thread's hold, busy between processes, keeps its threads' half
    // for most of the limit, then lets go.
    std::thread thread([&]
    {
        UserFileEditLock lock(0ms);
        {
            const std::lock_guard<std::mutex> state(mutex);
            holding = true;
        }
        changed.notify_all();
        std::this_thread::sleep_for(limit * 7 / 10);
    });
    {
        std::unique_lock<std::mutex> state(mutex);
        changed.wait(state, [&] { return holding; });
    }
    const auto start = std::chrono::steady_clock::now();
    const bool saved = ini_set_value(ini, "core", "vwidth", "7", &error);
    const auto took = std::chrono::steady_clock::now() - start;
    thread.join();

    EXPECT_FALSE(saved);
    EXPECT_EQ(error, busy_sentence);
    // A wait between processes of its own after the thread's would end 700
    // ms past the limit.
    EXPECT_LT(took, limit * 14 / 10);
    EXPECT_EQ(holder.let_go(), 0);
    EXPECT_EQ(ini_get(ini, "core", "vwidth"), "4");
}

// A holder that lets go a few seconds into the default wait lets the save
// through.
TEST_F(EditLock, TheDefaultWaitOutlastsAHolderOfAFewSeconds)
{
    ASSERT_EQ(process_lock_wait(), process_lock_wait_limit);
    write_text(ini, "[core]\nvwidth = 4\n");
    zd_test::EditLockHolder holder;
    ASSERT_TRUE(holder.holding());
    std::thread letting_go([&]
    {
        std::this_thread::sleep_for(3s);
        EXPECT_EQ(holder.let_go(), 0);
    });
    EXPECT_TRUE(ini_set_value(ini, "core", "vwidth", "7", &error)) << error;
    letting_go.join();
    EXPECT_EQ(ini_get(ini, "core", "vwidth"), "7");
}

// Another process forked while a thread of this one holds the lock takes it
// once the thread lets go: the child starts without the thread.
TEST_F(EditLock, AProcessForkedWhileAThreadHoldsTheLockTakesItOnceFreed)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool forked = false;
    std::thread holder([&]
    {
        const auto lock = lock_user_file_edits();
        std::unique_lock<std::mutex> state(mutex);
        holding = true;
        changed.notify_all();
        changed.wait(state, [&] { return forked; });
        state.unlock();
        std::this_thread::sleep_for(300ms);
    });
    {
        std::unique_lock<std::mutex> state(mutex);
        changed.wait(state, [&] { return holding; });
    }
    const ShortLockWait short_wait(3s);
    zd_test::EditLockHolder other;
    {
        const std::lock_guard<std::mutex> state(mutex);
        forked = true;
    }
    changed.notify_all();
    holder.join();
    EXPECT_TRUE(other.holding());
    EXPECT_EQ(other.let_go(), 0);
}

} // namespace
