/*
 * Tests for the storage writers: atomic writes and replacements of user files, atomic copies,
 * FileTransaction with its kept originals and rollback, bounded reads of a file's head, and
 * resolution of a path's nearest existing folder. Each SafeWrite test works under a temporary HOME
 * and then checks content, mode, owner, group, access list, extended attributes and whether any
 * ".tmp-zd-write." temporary is left beside the target. Hooks are set just before a call and
 * cleared right after, so later steps see the default behaviour: some replace the attribute calls,
 * some pause or kill a save at its rename, and one runs code as a folder is made. Tests that need
 * other users skip unless run as root and do their work in child processes, whose exit status
 * carries the result back to the parent.
 */
#include "shell/storage/file_transaction.hpp"
#include "shell/storage/path_walk.hpp"
#include "shell/storage/safe_write.hpp"
#include "shell/storage/file_transaction.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/settings_paths.hpp"

#include "storage_test_support.hpp"
#include "tests/support/edit_lock_holder.hpp"
#include "tests/support/failing_calls.hpp"
#include "tests/support/file_acl.hpp"
#include "tests/support/event_deadline.hpp"
#include "tests/support/forked_child.hpp"

#include "shell/storage/unique_fd.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/xattr.h>

#include <ctime>
#include <memory>

using namespace storage_test;

namespace
{

using Env = std::optional<std::string>;

// Fixture giving every test a fresh temporary home with a "cfg" folder, HOME pointing at it, and a
// shared error string.
class SafeWrite : public testing::Test
{
  protected:
    void SetUp() override
    {
        // Most tests write under home/cfg, so the folder exists before any of them starts.
        fs::create_directories(home / "cfg");
    }

    // Entries of the folder that are neither `keep` nor the written files.
    std::vector<std::string> leftovers(const fs::path& folder)
    {
        // Collects only names that contain the writer's ".tmp-zd-write." marker, so an empty
        // result means no temporary was left in the folder.
        std::vector<std::string> temp;
        for (const auto& name : names_in(folder))
        {
            if (name.find(".tmp-zd-write.") != std::string::npos)
                temp.push_back(name);
        }

        return temp;
    }

    // Declared before home_env because members are built in declaration order, and the environment
    // variable needs this folder's path.
    TempDir home;
    ScopedEnv home_env{"HOME", home.path().string()};
    // Holds the writer's last message; tests that compare it clear it first or expect it to be
    // overwritten.
    std::string error;
};

TEST_F(SafeWrite, NewFileIsPrivateInNewFolders)
{
    std::string target = home / "a/b/new.ini";
    // The explicit length of 3 keeps the embedded NUL, which shows the writer copies by length and
    // not up to the first zero byte.
    ASSERT_TRUE(write_user_file_atomically(target, std::string("x\0y", 3), &error)) << error;
    EXPECT_EQ(read_text(target), std::string("x\0y", 3));
    // A file that did not exist before is created private (0600), and so are the folders a/b made
    // on the way to it.
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_TRUE(leftovers(home / "a/b").empty());
}

TEST_F(SafeWrite, ReplacementKeepsPermissionBitsButNoSetIdBits)
{
    std::string target = home / "cfg/zandre.ini";
    write_text(target, "old");
    // 04754 is setuid plus rwxr-xr--, so the replacement must keep 0754 and drop only the set-id
    // bit.
    fs::permissions(target, static_cast<fs::perms>(04754));
    ino_t before = inode_of(target);

    ASSERT_TRUE(write_user_file(target, "new"));
    EXPECT_EQ(read_text(target), "new");
    EXPECT_EQ(mode_of(target), 0754u);
    // A different inode shows the new content arrived as a new file renamed over the old one, not
    // as an in-place rewrite.
    EXPECT_NE(inode_of(target), before);
}

// A replaced file keeps its access control list and extended attributes;
// where its list cannot be kept, it grants no one more than before. A mode
// that cannot be set fails the write, which leaves the file as it was.
TEST_F(SafeWrite, ReplacementKeepsTheAccessListAndAttributes)
{
    const std::string folder = home / "cfg";
    const std::string target = folder + "/zandre.ini";
    const std::string plain = home / "plain.ini";
    write_text(plain, "");
    fs::permissions(plain, static_cast<fs::perms>(0644));
    // Adding and then stripping an entry both probes for access-list support and leaves `plain`
    // with only the base entries of mode 0644; that text becomes the expected list of a file whose
    // list could not be copied.
    if (!zd_test::set_facl({"-m", "u:nobody:rw"}, plain) || !zd_test::set_facl({"-b"}, plain))
        GTEST_SKIP() << zd_test::why_no_acl();
    const std::string no_list = zd_test::get_facl(plain);
    // Giving "nobody" rw also raises the list's mask to rw, and the mask is what shows as group
    // bits, so such a file reports mode 0664.
    const auto entry_for_nobody = [&]
    {
        ASSERT_TRUE(zd_test::set_facl({"-m", "u:nobody:rw"}, target));
    };
    // Reads the attribute without following links; "(none)" for an absent attribute lets the
    // before and after values be compared in both cases. One byte of the buffer stays free.
    const auto attribute = [&] (const std::string& path)
    {
        char value[64] = {};
        const ssize_t size = ::lgetxattr(path.c_str(), "user.origin", value, sizeof value - 1);
        return size < 0 ? std::string("(none)") :
                          std::string(value, static_cast<std::size_t>(size));
    };
    // Replaces the call that sets a mode; it reports EPERM so the writer's failure path can be
    // checked.
    const auto cannot_set_mode = [] (int, mode_t)
    {
        errno = EPERM;
        return -1;
    };

    struct Case
    {
        std::string name;
        std::function<void()> prepare;
        // Replacement attribute calls for this case only; the empty default keeps the writer's own
        // calls.
        SafeWriteAttributeCalls calls{};
        // The list afterwards; the one before by default.
        std::string list_after{};
        // Expected mode after the write, compared exactly.
        mode_t mode_after = 0;
        std::string error{};
    };
    // In the fourth case the list cannot be copied, so the file ends with the bare list of `plain`
    // and mode 0644: the group keeps read and does not gain the write carried by the old mask.
    const std::vector<Case> cases = {
        {"an entry for another user", entry_for_nobody, {}, "", 0664},
        {"an extended attribute", [&]
            {
                ASSERT_EQ(::lsetxattr(target.c_str(), "user.origin", "dotfiles", 8, 0), 0);
            }, {}, "", 0644},
        // New files of the folder get its default list; this one has its own.
        {"a default list of the folder, none of the file's own", [&]
            {
                ASSERT_TRUE(zd_test::set_facl({"-d", "-m", "u:nobody:rw"}, folder));
            }, {}, "", 0644},
        // Its group keeps read, its own entry, and does not gain the write of
        // the list's mask.
        {"a list that cannot be kept", entry_for_nobody,
            {.copy_attributes = [] (const std::string&, int) { return false; }}, no_list, 0644},
        {"a mode that cannot be set", entry_for_nobody, {.set_mode = cannot_set_mode}, "", 0664,
            "Cannot set the permissions of the temporary file of \"" + target +
                "\": Operation not permitted."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Rebuilding the folder drops the default list the third case gave it, so no case sees
        // another case's lists.
        fs::remove_all(folder);
        fs::create_directories(folder);
        write_text(target, "old");
        fs::permissions(target, static_cast<fs::perms>(0644));
        c.prepare();
        const std::string list_before = zd_test::get_facl(target);
        const std::string attribute_before = attribute(target);
        // The list text is never empty, so an empty list_after can safely mean "the same as
        // before".
        ASSERT_NE(list_before, "");

        // The hooks are in force only around this one write and are reset before any check.
        set_safe_write_attribute_calls(c.calls);
        error.clear();
        const bool written = write_user_file_atomically(target, "new", &error);
        set_safe_write_attribute_calls({});
        // A write succeeds exactly when the case expects no message.
        EXPECT_EQ(written, c.error.empty());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(read_text(target), written ? "new" : "old");
        // An empty expectation means the file's list must be unchanged by the write.
        EXPECT_EQ(zd_test::get_facl(target), c.list_after.empty() ? list_before : c.list_after);
        EXPECT_EQ(mode_of(target), c.mode_after);
        EXPECT_EQ(attribute(target), attribute_before);
        EXPECT_TRUE(leftovers(folder).empty());
    }

    // A mode asked for that cannot be set fails as well.
    set_safe_write_attribute_calls({.set_mode = cannot_set_mode});
    // The target still has the last case's state: content "old" and mode 0664 from the mask,
    // because that write failed. A failed mode change with 0600 asked for must leave both as they
    // are.
    EXPECT_FALSE(replace_file_atomically(target, "new", 0600, &error));
    set_safe_write_attribute_calls({});
    EXPECT_EQ(read_text(target), "old");
    EXPECT_EQ(mode_of(target), 0664u);
}

// What a copy or a replacement of a file must keep: content, mode, owner,
// group, access list and extended attributes.
std::string content_mode_and_owner(const std::string& path)
{
    // lstat describes the entry itself, while read_text gives the content it leads to; "(none)"
    // stands for a path that is not there.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return "(none)";
    std::ostringstream looks;
    // Masking with 07777 keeps the permission and set-id bits and drops the file type, so a file
    // prints as, for example, "new | mode 640 owner U:G".
    looks << read_text(path) << " | mode " << std::oct << (st.st_mode & 07777) << std::dec
          << " owner " << st.st_uid << ":" << st.st_gid;
    return looks.str();
}

std::string file_looks(const std::string& path)
{
    // The zeroed buffer still ends in a NUL, because at most 63 bytes are read into it.
    char origin[64] = {};
    const ssize_t size = ::lgetxattr(path.c_str(), "user.origin", origin, sizeof origin - 1);
    // The origin text is appended only when the attribute has at least one byte.
    return content_mode_and_owner(path) + " | " + zd_test::get_facl(path) +
        (size > 0 ? "origin " + std::string(origin) : "");
}

// A replaced file keeps its owner and group: root writing in a user's home
// (with a mode asked for too), and a user writing a file of a group they
// share. Where the owner cannot be kept, the group still is when the writer
// is one of it; where the group cannot be kept, its bits go; no bit is ever
// added. A copy by the writer takes the same from its source.
TEST_F(SafeWrite, ReplacedAndCopiedFilesKeepTheirOwnerAndGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as root and as another user";
    // Group ids are taken from the same numbers as user ids: `own` has the user's number, `shared`
    // the next one, and the other member the one after that.
    const uid_t user = unlisted_uid;
    const gid_t own = unlisted_uid;
    const gid_t shared = unlisted_uid + 1;
    const uid_t other = unlisted_uid + 2;
    enum class Writer
    {
        root,
        user_in_shared,
        user_alone,
        other_in_shared,
    };
    struct Case
    {
        std::string name;
        Writer writer;
        mode_t mode;
        gid_t group;
        // Afterwards; the same as before when 0.
        mode_t mode_after = 0;
        gid_t group_after = 0;
        uid_t owner_after = 0;
        // The mode the write asks for, when it asks.
        std::optional<mode_t> asked = std::nullopt;
    };
    // "A group they left": the user is not in `shared`, so the group cannot be kept. It becomes
    // `own`, and its bits go: 0664 becomes 0604. "Another member": the writer cannot hand the file
    // back to the user, so the owner becomes `other`, while `shared` stays because `other` belongs
    // to it.
    const std::vector<Case> cases = {
        {"root writes a user's private file", Writer::root, 0600, own},
        {"root writes a user's file of a shared group", Writer::root, 0660, shared},
        {"root writes a user's file with a mode asked for", Writer::root, 0644, shared, 0600, 0,
            0, 0600},
        {"the user writes a file of a group they share", Writer::user_in_shared, 0660, shared},
        {"the user writes a file of a group they left", Writer::user_alone, 0664, shared, 0604,
            own},
        {"another member writes a user's file of their group", Writer::other_in_shared, 0660,
            shared, 0, 0, other},
    };
    const std::string target = home / "cfg/zd-shell.ini";
    const std::string copy = target + ".bak-1";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(home / "cfg");
        fs::create_directories(home / "cfg");
        write_text(target, "old");
        // Root writes as itself and needs only the files to be the user's; a user writer also
        // needs the folders, to create temporaries in them.
        if (c.writer == Writer::root)
            home.give_files_to(user);
        else
            home.give_tree_to(user);
        ASSERT_EQ(::chown(target.c_str(), user, c.group), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        // 0711 on home lets the other member pass through it, and cfg, owned by `shared` with mode
        // 0770, lets them create the temporary.
        if (c.writer == Writer::other_in_shared)
        {
            // A folder the group shares.
            ASSERT_EQ(::chmod(home.path().c_str(), 0711), 0);
            ASSERT_EQ(::chown((home / "cfg").c_str(), user, shared), 0);
            ASSERT_EQ(::chmod((home / "cfg").c_str(), 0770), 0);
        }
        // Returns 0 or 1 so it can serve as a child's exit status; the reason goes to stderr,
        // where the parent's log shows it.
        const auto write = [&]
        {
            std::string why;
            const bool done = (c.asked ? replace_file_atomically(target, "new", c.asked, &why) :
                                         write_user_file_atomically(target, "new", &why)) &&
                copy_file_atomically(target, copy, &why);
            if (!done)
                std::fprintf(stderr, "%s\n", why.c_str());
            return done ? 0 : 1;
        };
        int status = 0;
        if (c.writer == Writer::root)
            status = write();
        else if (c.writer == Writer::other_in_shared)
            status = zd_test::run_as_user_in_groups(other, other, {shared}, write);
        else
            status = zd_test::run_as_user_in_groups(user, own,
                c.writer == Writer::user_in_shared ? std::vector<gid_t>{shared} :
                                                     std::vector<gid_t>{}, write);
        // A nonzero status means the write or the copy failed in the process that ran it.
        ASSERT_EQ(status, 0);
        std::ostringstream expected;
        // Built in the same form as content_mode_and_owner prints, with each zero field replaced
        // by the value from before.
        expected << "new | mode " << std::oct << (c.mode_after ? c.mode_after : c.mode)
                 << std::dec << " owner " << (c.owner_after ? c.owner_after : user) << ":"
                 << (c.group_after ? c.group_after : c.group);
        for (const std::string& file : {target, copy})
            EXPECT_EQ(content_mode_and_owner(file), expected.str()) << file;
        // Both operations must leave no temporary in cfg.
        EXPECT_TRUE(leftovers(home / "cfg").empty());
    }
}

// Every refusal of the writer says why, as the system gave it.
TEST_F(SafeWrite, EveryRefusalSaysWhy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    // The lock file of the user's own configuration home, not the suite's.
    ScopedEnv config_home("XDG_CONFIG_HOME", std::nullopt);
    for (const char *folder : {"shut", "ro", "hidden", "cfg/full/inside"})
        fs::create_directories(home / folder);
    write_text(home / "ro/kept.ini", "old");
    write_text(home / "hidden/f.ini", "old");
    write_text(home / "cfg/unreadable.ini", "old");
    fs::create_symlink(home / "hidden/f.ini", home / "cfg/link.ini");
    // Everything belongs to nobody, so the modes below decide what nobody may do: "shut" (0300)
    // cannot be read, "ro" (0500) cannot be written, "hidden" (0600) cannot be searched, and
    // unreadable.ini (0) cannot be read.
    home.give_tree_to(nobody_uid);
    ASSERT_EQ(::chmod((home / "shut").c_str(), 0300), 0);
    ASSERT_EQ(::chmod((home / "ro").c_str(), 0500), 0);
    ASSERT_EQ(::chmod((home / "hidden").c_str(), 0600), 0);
    ASSERT_EQ(::chmod((home / "cfg/unreadable.ini").c_str(), 0), 0);

    // The system's own text for EACCES, so the expected messages follow the current locale's
    // wording.
    const std::string denied = std::strerror(EACCES);
    struct Case
    {
        std::string name;
        std::function<std::string()> act;
        std::string said;
    };
    // Both helpers discard the boolean result; each case judges only the message.
    const auto replace = [] (const std::string& path)
    {
        std::string why;
        replace_file_atomically(path, "new", std::nullopt, &why);
        return why;
    };
    const auto write = [] (const std::string& path)
    {
        std::string why;
        write_user_file_atomically(path, "new", &why);
        return why;
    };
    // The link case must name the link's target in hidden/, not the link, because the refusal
    // comes while looking at what the link leads to.
    const std::vector<Case> cases = {
        {"a folder it may not list", [&] { return replace(home / "shut/f.ini"); },
            "Cannot open the directory of \"" + (home / "shut/f.ini") + "\": " + denied + "."},
        {"a folder it may not write", [&] { return write(home / "ro/new.ini"); },
            "Cannot create a temporary file next to \"" + (home / "ro/new.ini") + "\": " +
                denied + "."},
        {"the original of a transaction in a folder it may not write", [&] {
             FileTransaction files;
             std::string why;
             files.write(home / "ro/kept.ini", "new", &why);
             return why;
         }, "Cannot create a temporary file next to \"" + (home / "ro/kept.ini") + "\": " +
                denied + "."},
        {"a link into a folder it may not search", [&] { return write(home / "cfg/link.ini"); },
            "Cannot look at \"" + (home / "hidden/f.ini") + "\": " + denied + "."},
        {"a file it may not look at", [&] { return user_file_refusal(home / "hidden/f.ini"); },
            "Cannot look at \"" + (home / "hidden/f.ini") + "\": " + denied + "."},
        {"a file it may not read", [&] { return user_file_refusal(home / "cfg/unreadable.ini"); },
            "could not read " + (home / "cfg/unreadable.ini") + ": " + denied},
        {"the mode of what is not there", [&] {
             FileTransaction files;
             std::string why;
             files.set_mode(home / "cfg/missing", 0600, &why);
             return why;
         }, "Cannot change the permissions of \"" + (home / "cfg/missing") +
                "\": No such file or directory."},
        {"a rename over a folder", [&] { return replace(home / "cfg/full"); },
            "Cannot rename the temporary file over \"" + (home / "cfg/full") + "\": " +
                std::strerror(EISDIR) + "."},
    };
    for (const auto& c : cases)
    {
        // Each case runs as nobody in a child; a mismatch prints what was said and exits with 1.
        const int status = run_as_nobody([&] {
            const std::string said = c.act();
            if (said == c.said)
                return 0;
            std::fprintf(stderr, "%s: said \"%s\"\n", c.name.c_str(), said.c_str());
            return 1;
        });
        EXPECT_EQ(status, 0) << c.name;
    }
    // The refused transaction must leave the original in the read-only folder untouched.
    EXPECT_EQ(read_text(home / "ro/kept.ini"), "old");
    EXPECT_TRUE(leftovers(home / "cfg").empty());
}

// A change of mode in a transaction that could not have the edit lock says
// the lock's sentence.
TEST_F(SafeWrite, AModeChangeWithoutTheLockSaysTheLocksSentence)
{
    zd_test::EditLockHolder holder;
    // The holder keeps the edit lock for the whole block, so the transaction below cannot take it.
    ASSERT_TRUE(holder.holding());
    {
        // Shortens the transaction's wait for the lock to 50 ms, so the refusal comes quickly.
        const zd_test::ShortLockWait short_wait(std::chrono::milliseconds(50));
        FileTransaction files;
        EXPECT_FALSE(files.set_mode(home / "cfg", 0700, &error));
        EXPECT_EQ(error, lock_busy_sentence());
    }
    // The holder must release the lock cleanly once the transaction is gone.
    EXPECT_EQ(holder.let_go(), 0);
}

// Saves of backups, quarantined copies and their reason files killed right
// before their rename leave temporaries that the next write in the folder
// removes, whatever file it writes; a save still running keeps its own.
TEST_F(SafeWrite, TemporariesOfKilledSavesGoWithTheNextWriteInTheFolder)
{
    // Clears the before-rename hook on any way out of the test, including an ASSERT that returns
    // early.
    struct HookGuard
    {
        ~HookGuard() { set_safe_write_before_rename(nullptr); }
    } guard;
    const std::string folder = home / "cfg";
    const std::string ini = folder + "/zandre.ini";
    write_text(ini, "[core]\n");
    const std::string bad = folder + "/config.json.bad-1700000000002";
    struct Case
    {
        std::string name;
        std::function<bool()> save;
    };
    // Each entry is named after the file its save writes, and the check below looks for one
    // temporary with that name as its prefix.
    const std::vector<Case> killed = {
        {"zandre.ini.bak-1700000000001", [&] {
             return copy_file_atomically(ini, folder + "/zandre.ini.bak-1700000000001", nullptr);
         }},
        {"config.json.bad-1700000000002", [&] {
             return replace_file_atomically(bad, "{", 0600, nullptr);
         }},
        {"config.json.bad-1700000000002.reason.txt", [&] {
             FileTransaction files;
             return files.write(bad + ".reason.txt", "empty json\n", nullptr);
         }},
    };
    for (const auto& c : killed)
    {
        // The child sets a hook that kills it right before its rename, so it never returns
        // normally and its status is 128 plus SIGKILL.
        const int status = zd_test::run_in_child([] { return true; }, 1, [&] {
            set_safe_write_before_rename([] (const std::string&) { ::raise(SIGKILL); });
            return c.save() ? 0 : 2;
        });
        EXPECT_EQ(status, 128 + SIGKILL) << c.name;
        const auto left = leftovers(folder);
        // Exactly one temporary for this save; a killed save leaves its temporary, and the loop
        // adds one per case.
        EXPECT_EQ(std::count_if(left.begin(), left.end(), [&] (const std::string& name) {
            return name.rfind(c.name + ".tmp-zd-write.", 0) == 0;
        }), 1) << c.name;
    }

    // Another save, held between its write and its rename.
    zd_test::ProcessGate at_rename, go_on;
    // A live save paused at its rename: it opens at_rename, then waits for go_on.
    zd_test::ForkedChild live([&] {
        set_safe_write_before_rename([&] (const std::string&) {
            at_rename.open();
            go_on.wait(zd_test::event_deadline);
        });
        return replace_file_atomically(folder + "/zd-shell.ini", "[panel]\n", std::nullopt,
            nullptr) ? 0 : 1;
    });
    ASSERT_TRUE(at_rename.wait(zd_test::event_deadline));
    // This copy writes an unrelated file in the same folder; its success must remove all three
    // abandoned temporaries but not the live save's.
    ASSERT_TRUE(copy_file_atomically(ini, folder + "/zandre.ini.bak-1700000000003", &error))
        << error;
    const auto left = leftovers(folder);
    ASSERT_EQ(left.size(), 1u);
    // The only survivor is the paused save's temporary, named after zd-shell.ini.
    EXPECT_EQ(left[0].rfind("zd-shell.ini.tmp-zd-write.", 0), 0u) << left[0];
    go_on.open();
    // Once released, the paused save finishes its rename and leaves nothing behind.
    EXPECT_EQ(live.wait(), 0);
    EXPECT_EQ(read_text(folder + "/zd-shell.ini"), "[panel]\n");
    EXPECT_EQ(leftovers(folder), std::vector<std::string>{});
}

// A copy of a link is a copy of the file it ends on: its mode, owner and
// group, as a backup of a linked settings file needs.
TEST_F(SafeWrite, ACopyOfALinkTakesWhatItsFileHas)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file to a user";
    fs::create_directories(home / "dotfiles");
    const std::string file = home / "dotfiles/zandre.ini";
    const std::string link = home / "cfg/zandre.ini";
    write_text(file, "[core]\n");
    fs::create_symlink(file, link);
    // The files go to the user first, and the chown that follows sets the file's group to the
    // user's number plus one.
    home.give_files_to(unlisted_uid);
    ASSERT_EQ(::chown(file.c_str(), unlisted_uid, unlisted_uid + 1), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);

    ASSERT_TRUE(copy_file_atomically(link, link + ".bak-1", &error)) << error;
    // Copying the link must give the backup what the linked file has, not what the link itself
    // has.
    EXPECT_EQ(content_mode_and_owner(link + ".bak-1"), content_mode_and_owner(file));
}

// Where the file system refuses hard links, a transaction keeps its
// original as a copy with all it had, and a rollback puts that back.
TEST_F(SafeWrite, KeptOriginalCopiedWhereLinksAreRefusedKeepsItsAttributes)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file to a user";
    const std::string target = home / "cfg/zandre.ini";
    write_text(target, "[core]\nvwidth = 3\n");
    home.give_files_to(unlisted_uid);
    ASSERT_EQ(::chown(target.c_str(), unlisted_uid, unlisted_uid + 1), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    if (!zd_test::set_facl({"-m", "u:nobody:r"}, target))
        GTEST_SKIP() << zd_test::why_no_acl();
    if (::lsetxattr(target.c_str(), "user.origin", "dotfiles", 8, 0) != 0)
        GTEST_SKIP() << "the file system keeps no extended attributes";
    // Snapshot of content, mode, owner, list and origin attribute, for comparison with the kept
    // original and with the state after rollback.
    const std::string before = file_looks(target);

    // In the child, link and linkat fail with EPERM, so the transaction cannot keep its original
    // as a hard link. Exit code 77 means the calls could not be made to fail, and the test is then
    // skipped.
    const int status = zd_test::run_in_child([] {
        return zd_test::fail_system_calls({SYS_link, SYS_linkat}, EPERM);
    }, 77, [&] {
        FileTransaction files;
        std::string why;
        if (!files.write(target, "[core]\nvwidth = 4\n", &why))
        {
            std::fprintf(stderr, "%s\n", why.c_str());
            return 1;
        }
        std::vector<std::string> kept;
        for (const auto& name : names_in(home / "cfg"))
        {
            // The kept original is the one entry whose name contains ".zd-keep.".
            if (name.find(".zd-keep.") != std::string::npos)
                kept.push_back(home / ("cfg/" + name));
        }
        // Exactly one kept original, looking like the file before the write; exit codes 1, 2 and 3
        // tell which step failed.
        if (kept.size() != 1 || file_looks(kept[0]) != before)
        {
            std::fprintf(stderr, "kept: %s\n", kept.empty() ? "none" :
                file_looks(kept[0]).c_str());
            return 2;
        }
        // An empty list from rollback means every file was put back.
        return files.rollback().empty() ? 0 : 3;
    });
    if (status == 77)
        GTEST_SKIP() << "system calls cannot be made to fail here";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(file_looks(target), before);
    // After the rollback, the target looks as before and nothing else is left in cfg.
    EXPECT_EQ(names_in(home / "cfg"), std::vector<std::string>{"zandre.ini"});
}

// A rollback puts each file back from where its earlier content was kept;
// a file another program changed meanwhile is left as that program left it,
// and the rollback says where its earlier content is kept.
TEST_F(SafeWrite, ARollbackPutsBackEachFileOrSaysWhereItsEarlierContentIsKept)
{
    const std::string folder = home / "cfg";
    const std::string file = folder + "/zandre.ini";
    const std::string other = folder + "/moved.ini";
    struct Case
    {
        std::string name;
        std::function<void(FileTransaction&)> change;
        // Another program's write in its place before the rollback; "" for none.
        std::string theirs{};
    };
    // Both helpers report through the fixture's error string, so a failure shows its message.
    const auto write = [&] (FileTransaction& files)
    {
        EXPECT_TRUE(files.write(file, "[core]\nvwidth = 4\n", &error)) << error;
    };
    const auto remove = [&] (FileTransaction& files)
    {
        EXPECT_TRUE(files.remove(file, &error)) << error;
    };
    const std::vector<Case> cases = {
        {"written over", write},
        {"written over twice", [&] (FileTransaction& files)
            {
                write(files);
                EXPECT_TRUE(files.write(file, "[core]\nvwidth = 5\n", &error)) << error;
            }},
        {"removed", remove},
        {"moved", [&] (FileTransaction& files)
            {
                EXPECT_TRUE(files.move(file, other, &error)) << error;
            }},
        {"written over, then changed by another program", write, "[core]\nvwidth = 9\n"},
        {"removed, then made again by another program", remove, "[core]\nvwidth = 9\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The folder is made again for each case, so before snapshots only zandre.ini with its
        // first content.
        fs::remove_all(folder);
        write_text(file, "[core]\nvwidth = 3\n");
        const auto before = tree_of(folder);
        std::vector<std::string> left;
        {
            // The transaction ends with this block, so the checks below see the folder as it is
            // left after the rollback and the transaction's end.
            FileTransaction files;
            c.change(files);
            // Writing here means the file no longer holds what the transaction made; after a
            // removal it makes the file again.
            if (!c.theirs.empty())
                write_text(file, c.theirs);
            left = files.rollback();
        }
        if (c.theirs.empty())
        {
            EXPECT_EQ(left, std::vector<std::string>{});
            EXPECT_EQ(tree_of(folder), before);
            continue;
        }
        EXPECT_EQ(read_text(file), c.theirs);
        // With another program's content in place, the one other entry in the folder must hold the
        // original text.
        std::vector<std::string> kept;
        for (const auto& name : names_in(folder))
        {
            if (name != "zandre.ini")
                kept.push_back(folder + "/" + name);
        }
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(read_text(kept[0]), "[core]\nvwidth = 3\n");
        // The rollback's single message names the file that was left and where its earlier content
        // is kept.
        EXPECT_EQ(left, std::vector<std::string>{file + " changed meanwhile and is left as it is; "
            "its earlier content is kept in " + kept[0]});
    }
}

TEST_F(SafeWrite, PlainPathNeedsNoHome)
{
    TempDir outside;
    // A path with no link in it needs no home to check against, so the write succeeds without
    // HOME.
    ScopedEnv no_home("HOME", std::nullopt);
    ASSERT_TRUE(write_user_file_atomically(outside / "f.ini", "content", &error)) << error;
    EXPECT_EQ(read_text(outside / "f.ini"), "content");
}

TEST_F(SafeWrite, LinkInsideHomeIsWrittenThrough)
{
    write_text(home / "cfg/real.ini", "old");
    // Relative target: resolved against the link's folder, not the working one.
    fs::create_symlink("cfg/real.ini", home / "link.ini");
    TempDir elsewhere;
    // Working from another folder shows that the relative link target is resolved against the
    // link's own folder.
    fs::current_path(elsewhere.path());

    ASSERT_TRUE(write_user_file_atomically(home / "link.ini", "new", &error)) << error;
    // The link itself stays a link; only the file it ends on gets the new content.
    EXPECT_TRUE(fs::is_symlink(home / "link.ini"));
    EXPECT_EQ(read_text(home / "cfg/real.ini"), "new");
    EXPECT_TRUE(leftovers(home / "cfg").empty());
    // No temporary may appear in the working folder either.
    EXPECT_TRUE(leftovers(elsewhere.path()).empty());
}

TEST_F(SafeWrite, LinkChainOfFortyIsFollowedButNotFortyOne)
{
    write_text(home / "cfg/end.ini", "old");
    fs::create_symlink(home / "cfg/end.ini", home / "l0");
    // l0 points at end.ini and each l(i) at l(i-1); opening l39 follows the 40 links l39 down to
    // l0.
    for (int i = 1; i <= 40; ++i)
        fs::create_symlink("l" + std::to_string(i - 1), home / ("l" + std::to_string(i)));

    ASSERT_TRUE(write_user_file_atomically(home / "l39", "forty", &error)) << error;
    EXPECT_EQ(read_text(home / "cfg/end.ini"), "forty");

    // l40 adds a 41st link, so the chain is refused with ELOOP's text and the file keeps "forty".
    EXPECT_FALSE(write_user_file_atomically(home / "l40", "forty-one", &error));
    EXPECT_EQ(error, "The symlinks of \"" + (home / "l40") +
        "\" do not end in a file: Too many levels of symbolic links.");
    EXPECT_EQ(read_text(home / "cfg/end.ini"), "forty");
}

TEST_F(SafeWrite, RefusedLinksWriteNothing)
{
    TempDir outside;
    write_text(outside / "victim", "keep");
    write_text(home / "cfg/theirs.ini", "keep");
    ::chown((home / "cfg/theirs.ini").c_str(), nobody_uid, nobody_gid);
    write_text(home / "cfg/inner.ini", "keep");

    struct Case
    {
        std::string name;
        std::string target;
        std::string message;
    };
    // "up" lands inside home, but its target climbs with "..", and that alone is refused.
    const std::vector<Case> cases = {
        {"up", "cfg/../cfg/inner.ini", "The target of the symlink \"" + (home / "up") +
            "\" climbs out of its directory."},
        {"outside", outside / "victim", "\"" + (outside / "victim") + "\" is outside $HOME."},
        {"folder", home / "cfg", "\"" + (home / "cfg") + "\" is not a regular file."},
    };
    for (const auto& c : cases)
    {
        fs::create_symlink(c.target, home / c.name);
        error.clear();
        EXPECT_FALSE(write_user_file_atomically(home / c.name, "evil", &error));
        EXPECT_EQ(error, c.message);
    }

    // Only when run as root can the chown above give theirs.ini to nobody, so only then is the
    // ownership refusal checked.
    if (::geteuid() == 0)
    {
        fs::create_symlink(home / "cfg/theirs.ini", home / "theirs");
        EXPECT_FALSE(write_user_file_atomically(home / "theirs", "evil", &error));
        EXPECT_EQ(error, "\"" + (home / "cfg/theirs.ini") + "\" belongs to another user.");
    }

    // Every refused target keeps its content, and no temporary is left.
    EXPECT_EQ(read_text(outside / "victim"), "keep");
    EXPECT_EQ(read_text(home / "cfg/theirs.ini"), "keep");
    EXPECT_EQ(read_text(home / "cfg/inner.ini"), "keep");
    EXPECT_TRUE(leftovers(home / "cfg").empty());
}

// Root writes only through folders and links of its own, checked as it
// opens each: a user's link or folder on the way is refused with its path
// and owner, and so is one a user puts at the name of a folder root is about
// to make in a folder open to all; nothing is written.
TEST_F(SafeWrite, RootGoesThroughNoFolderOrLinkOfAUsers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give folders and links to a user";
    const std::string roots = home / "roots";
    const std::string open = home / "open";
    // lchown changes the entry itself, so a planted link becomes nobody's while its target stays
    // root's.
    const auto owned_by_nobody = [] (const std::string& path)
    {
        ASSERT_EQ(::lchown(path.c_str(), nobody_uid, nobody_gid), 0);
    };
    // The shared tail of each message, naming the owner by name and by user id.
    const std::string of_nobody = " of nobody (user id " + std::to_string(nobody_uid) +
        "), and root writes only through folders and links of its own";
    struct Case
    {
        std::string name;
        std::string path;
        std::function<void()> plant;
        // Runs before `open`/new is made.
        std::function<void()> meanwhile;
        std::string error;
    };
    // Every planted link points into roots, so a file appearing there would mean root followed a
    // user's link.
    const std::vector<Case> cases = {
        {"a user's link on the way", home / "link/zandre.ini", [&]
            {
                fs::create_symlink(roots, home / "link");
                owned_by_nobody(home / "link");
            }, nullptr, "Cannot write \"" + (home / "link/zandre.ini") + "\": \"" +
            (home / "link") + "\" is a link" + of_nobody + "."},
        {"a user's folder on the way", home / "theirs/sub/zandre.ini", [&]
            {
                fs::create_directories(home / "theirs/sub");
                owned_by_nobody(home / "theirs");
            }, nullptr, "Cannot write \"" + (home / "theirs/sub/zandre.ini") + "\": \"" +
            (home / "theirs") + "\" is a folder" + of_nobody + "."},
        {"a user's link put where root makes a folder", open + "/new/zandre.ini", nullptr, [&]
            {
                fs::create_symlink(roots, open + "/new");
                owned_by_nobody(open + "/new");
            }, "Cannot create config folder \"" + open + "/new\": \"" + open +
            "/new\" is a link" + of_nobody},
        {"a user's folder put where root makes one", open + "/new/zandre.ini", nullptr, [&]
            {
                fs::create_directory(open + "/new");
                owned_by_nobody(open + "/new");
            }, "Cannot create config folder \"" + open + "/new\": \"" + open +
            "/new\" is a folder" + of_nobody},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Entries from the previous case are removed, so each case starts with only roots and
        // open.
        for (const std::string made : {"roots", "open", "link", "theirs"})
            fs::remove_all(home / made);
        fs::create_directories(roots);
        fs::create_directories(open);
        // Open to all, without the sticky bit.
        ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
        if (c.plant)
            c.plant();
        // The hook fires as each folder is made; only open/new triggers a case's planting.
        set_folder_make_hook([&] (const std::string& path)
        {
            if (path == open + "/new" && c.meanwhile)
                c.meanwhile();
        });
        error.clear();
        EXPECT_FALSE(write_user_file_atomically(c.path, "[core]\n", &error));
        // The hook is cleared before any check, so a failing expectation cannot leave it in place.
        set_folder_make_hook(nullptr);
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(names_in(roots).empty()) << "root wrote through a user's entry";
    }
}

// A link is checked against the home the settings paths start from: without
// HOME, or with an empty one, that is the account's home folder, which this
// temporary one is not.
TEST_F(SafeWrite, LinkNeedsHome)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run as an account without a home folder";
    write_text(home / "cfg/real.ini", "old");
    fs::create_symlink(home / "cfg/real.ini", home / "link.ini");
    // The message for an account that has no home at all.
    const std::string no_home = "HOME is not set: the target of the link cannot be checked.";
    const std::string outside = "\"" + (home / "cfg/real.ini") + "\" is outside $HOME.";
    // The fallback below needs the account's home to be known.
    ASSERT_FALSE(password_home_dir().empty());

    // With HOME empty or unset, links are checked against the account's home, and the temporary
    // home lies outside it.
    for (const auto& [value, message] : std::vector<std::pair<Env, std::string>>{
             {"", outside}, {std::nullopt, outside}})
    {
        ScopedEnv home_env("HOME", value);
        EXPECT_FALSE(write_user_file_atomically(home / "link.ini", "new", &error));
        EXPECT_EQ(error, message);
    }

    // An account without a home folder, and no HOME.
    ScopedEnv unset("HOME", std::nullopt);
    // The tree goes to that user so it can reach the link; the account has no home, so the check
    // cannot be made at all.
    home.give_tree_to(unlisted_uid);
    int status = run_as_user(unlisted_uid, unlisted_uid, [&] {
        std::string message;
        return !write_user_file_atomically(home / "link.ini", "new", &message) &&
            message == no_home ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_text(home / "cfg/real.ini"), "old");
}

TEST_F(SafeWrite, UnwritableFolderLeavesTheOldFile)
{
    std::string target = home / "cfg/locked.ini";
    write_text(target, "old");
    home.give_tree_to(nobody_uid);
    // Read and search only, so nobody can open cfg but cannot create a temporary in it.
    fs::permissions(home / "cfg", fs::perms::owner_read | fs::perms::owner_exec);

    int status = run_as_nobody([&] {
        std::string message;
        bool ok = write_user_file_atomically(target, "new", &message);
        return !ok && message == "Cannot create a temporary file next to \"" + target +
            "\": Permission denied." ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_text(target), "old");
}

// A file its user made read-only is refused by the writer itself, so by
// every way in: directly, through a link, the bare replacement, a one-key
// INI edit, a transaction. Nothing of it changes and nothing is left beside.
TEST_F(SafeWrite, AFileItsUserMadeReadOnlyIsRefusedByEveryCaller)
{
    const std::string target = home / "cfg/zandre.ini";
    const std::string link = home / "linked.ini";
    const std::string text = "[autostart]\nterm = xterm\n";
    write_text(target, text);
    // 0444 marks the file as made read-only; every caller below must refuse it with the same
    // sentence, except ini_remove_key, which wraps it in its own.
    fs::permissions(target, static_cast<fs::perms>(0444));
    fs::create_symlink(target, link);
    // Where the edit lock lives.
    ScopedEnv config_home("XDG_CONFIG_HOME", std::nullopt);
    // The folder where the edit lock lives, made before the tree goes to nobody, so a transaction
    // can take the lock.
    fs::create_directories(home / ".config/zd-shell");
    home.give_tree_to(nobody_uid);
    const auto before = tree_of(home / "cfg");
    const std::string refusal = "Cannot write config file \"" + target + "\": Permission denied.";
    struct Case
    {
        std::string name;
        std::function<bool(std::string&)> write;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"write_user_file_atomically", [&] (std::string& why)
            { return write_user_file_atomically(target, "new", &why); }, refusal},
        {"through a link", [&] (std::string& why)
            { return write_user_file_atomically(link, "new", &why); }, refusal},
        {"replace_file_atomically keeping the mode", [&] (std::string& why)
            { return replace_file_atomically(target, "new", std::nullopt, &why); }, refusal},
        {"replace_file_atomically with a mode", [&] (std::string& why)
            { return replace_file_atomically(target, "new", mode_t{0600}, &why); }, refusal},
        {"ini_set_value", [&] (std::string& why)
            { return ini_set_value(target, "autostart", "mail", "mutt", &why); }, refusal},
        {"ini_remove_key", [&] (std::string& why)
            { return ini_remove_key(link, "autostart", "term", &why); },
            "Could not write \"" + link + "\": " + refusal},
        {"a transaction", [&] (std::string& why)
            {
                FileTransaction files;
                const bool written = files.write(link, "new", &why);
                files.commit();
                return written;
            }, refusal},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int status = run_as_nobody([&] {
            std::string why;
            if (c.write(why))
                return 1;
            // The comma expression prints the unexpected message, then yields 2.
            return why == c.error ? 0 : (std::cerr << why << "\n", 2);
        });
        EXPECT_EQ(status, 0);
        // Nothing in cfg changes, and the link remains a link.
        EXPECT_EQ(tree_of(home / "cfg"), before);
        EXPECT_TRUE(fs::is_symlink(link));
    }
}

// What saves killed before their rename left behind, however recent: a save
// in the folder removes the abandoned temporaries of any file there, and
// nothing else.
TEST_F(SafeWrite, SuccessfulSaveRemovesStaleTemporariesOfTheFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a temporary to another user";
    // `file` is a plain temporary, `held` one a running save keeps locked, `link` a symbolic link
    // and `folder` a directory, all under temporary-style names.
    enum class Kind { file, held, link, folder };
    struct Case
    {
        std::string name;
        int age_seconds;
        Kind kind;
        uid_t owner;
        bool removed;
    };
    const uid_t me = ::geteuid();
    // As the cases show, removal asks for a regular file of this user, not locked, with exactly
    // six characters after the marker, whatever its age or the file it belongs to. "toolong7" has
    // seven and "short" five, so both stay.
    const std::vector<Case> cases = {
        {"t.ini.tmp-zd-write.aB3dE9", 120, Kind::file, me, true},
        {"t.ini.tmp-zd-write.Zz0000", 3600, Kind::file, me, true},
        {"t.ini.tmp-zd-write.fresh1", 0, Kind::file, me, true},
        {"t.ini.tmp-zd-write.saving", 0, Kind::held, me, false},
        {"t.ini.tmp-zd-write.slow01", 120, Kind::held, me, false},
        {"t.ini.tmp-zd-write.theirs", 120, Kind::file, nobody_uid, false},
        {"t.ini.tmp-zd-write.link01", 120, Kind::link, me, false},
        {"t.ini.tmp-zd-write.dir001", 120, Kind::folder, me, false},
        {"u.ini.tmp-zd-write.aB3dE9", 120, Kind::file, me, true},
        {"xt.ini.tmp-zd-write.aB3dE9", 120, Kind::file, me, true},
        {"u.ini.tmp-zd-write.saving", 0, Kind::held, me, false},
        {"t.ini.zd-keep.abc123", 120, Kind::file, me, false},
        {"t.ini.tmp-zd-write.toolong7", 120, Kind::file, me, false},
        {"t.ini.tmp-zd-write.short", 120, Kind::file, me, false},
        // Of a backup named after the file.
        {"t.ini.bak-17.tmp-zd-write.aB3dE9", 120, Kind::file, me, true},
        {"t.ini.bak-18.tmp-zd-write.saving", 0, Kind::held, me, false},
        {"t.inix.tmp-zd-write.aB3dE9", 120, Kind::file, me, true},
        {"config.json.bad-17.reason.txt.tmp-zd-write.aB3dE9", 120, Kind::file, me, true},
    };
    const std::string folder = home / "cfg";
    write_text(home / "victim", "keep");
    std::vector<std::unique_ptr<UniqueFd>> live_saves;
    for (const auto& c : cases)
    {
        const std::string path = folder + "/" + c.name;
        if (c.kind == Kind::file || c.kind == Kind::held)
            write_text(path, "partial");
        if (c.kind == Kind::held)
        {
            // The descriptors live in live_saves until the test ends, so their exclusive locks are
            // held during the write.
            live_saves.push_back(std::make_unique<UniqueFd>(::open(path.c_str(), O_RDONLY)));
            ASSERT_EQ(::flock(live_saves.back()->get(), LOCK_EX), 0);
        } else if (c.kind == Kind::link)
        {
            fs::create_symlink(home / "victim", path);
        } else if (c.kind == Kind::folder)
        {
            fs::create_directory(path);
        }
        // lchown changes the link itself, not the victim it points to.
        ASSERT_EQ(::lchown(path.c_str(), c.owner, c.owner), 0);
        // Both times are set to the case's age, on the entry itself, to show that a temporary's
        // age does not decide its removal.
        const timespec stamp {::time(nullptr) - c.age_seconds, 0};
        const timespec stamps[2] = {stamp, stamp};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), stamps, AT_SYMLINK_NOFOLLOW), 0);
    }

    ASSERT_TRUE(write_user_file_atomically(folder + "/t.ini", "new", &error)) << error;
    EXPECT_EQ(read_text(folder + "/t.ini"), "new");
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(fs::symlink_status(folder + "/" + c.name)), !c.removed) << c.name;
    // The victim is untouched, so the link was never followed.
    EXPECT_EQ(read_text(home / "victim"), "keep");
}

// A save killed once its temporary is written, or right after its rename,
// leaves nothing behind once the next save completes.
TEST_F(SafeWrite, KilledSavesLeaveNoTemporaryAfterTheNextSave)
{
    const std::string target = home / "cfg/t.ini";
    const std::string content(256 * 1024, 'x');
    for (const bool after_rename : {false, true})
    {
        SCOPED_TRACE(after_rename ? "killed after the rename" : "killed before the rename");
        ASSERT_TRUE(write_user_file_atomically(target, "before", &error)) << error;
        const zd_test::ProcessGate reached;
        zd_test::ForkedChild saver([&] {
            // The hook stops the child at that point and opens `reached`, so the parent can
            // inspect the folder while the save is halted.
            const auto stop = [&](const std::string&) { zd_test::ForkedChild::stop_here(reached); };
            if (after_rename)
                set_safe_write_after_rename(stop);
            else
                set_safe_write_before_rename(stop);
            write_user_file_atomically(target, content, nullptr);
            return 0;
        });
        ASSERT_TRUE(reached.wait(zd_test::event_deadline)) << "the save never came to the point";
        // Killed before the rename, the target still holds "before" and one temporary is left;
        // killed after it, the new content is in place and nothing is left.
        EXPECT_EQ(read_text(target), after_rename ? content : "before");
        EXPECT_EQ(leftovers(home / "cfg").size(), after_rename ? 0u : 1u);
        // The child must end at the stop and not run on to its own return.
        EXPECT_EQ(saver.end(zd_test::event_deadline), zd_test::child_ended_at_stop);

        ASSERT_TRUE(write_user_file_atomically(target, "final", &error)) << error;
        EXPECT_EQ(read_text(target), "final");
        // The next save removes the abandoned temporary, so nothing is left in either case.
        EXPECT_EQ(leftovers(home / "cfg"), std::vector<std::string>{});
    }
}

// Between the write and the rename the temporary is still locked: another
// descriptor cannot take its lock, and a save of the same file from another
// process, which removes unlocked temporaries, leaves it in place.
TEST_F(SafeWrite, TemporaryStaysLockedUntilTheRename)
{
    struct HookGuard
    {
        ~HookGuard() { set_safe_write_before_rename(nullptr); }
    } guard;
    const std::string target = home / "cfg/t.ini";
    std::vector<std::string> seen;
    // Runs in the saving process between its write and its rename, with the path of its temporary.
    set_safe_write_before_rename([&](const std::string& temp_path) {
        UniqueFd other(::open(temp_path.c_str(), O_RDONLY | O_CLOEXEC));
        // flock locks belong to the open file, so a second descriptor of the same process cannot
        // take the lock; a failure with EWOULDBLOCK shows the save still holds it.
        const bool locked = other.get() >= 0 &&
            ::flock(other.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        other.reset();
        // A full save of the same target in a child, with the hook cleared, which would remove
        // unlocked temporaries in the folder.
        const int status = zd_test::run_in_child([] { return true; }, 1, [&] {
            set_safe_write_before_rename(nullptr);
            return write_user_file_atomically(target, "cleaner", nullptr) ? 0 : 1;
        });
        seen.push_back(std::string(locked ? "locked" : "unlocked") +
            (fs::exists(temp_path) ? ", kept" : ", removed") +
            (status == 0 ? "" : ", cleaner failed"));
    });

    EXPECT_TRUE(write_user_file_atomically(target, "first", &error)) << error;
    // The paused save renames after the child's save, so its "first" replaces the child's
    // "cleaner".
    EXPECT_EQ(read_text(target), "first");
    EXPECT_TRUE(replace_file_atomically(target, "second", std::nullopt, &error)) << error;
    EXPECT_EQ(read_text(target), "second");
    // One entry per save, and both saves must find their temporary locked and kept.
    EXPECT_EQ(seen, (std::vector<std::string>{"locked, kept", "locked, kept"}));
    EXPECT_EQ(leftovers(home / "cfg"), std::vector<std::string>{});
}

// The head of a file: at most the limit, never an error for a longer file;
// a FIFO is refused without waiting for a writer.
TEST(ReadUserFileHead, StopsAtTheLimit)
{
    TempDir dir;
    const std::string path = dir / "file";
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FifoWatchdog watchdog({fifo});
    struct Case
    {
        std::string text;
        std::size_t limit;
        std::optional<std::string> head;
    };
    // A text longer than the limit gives its first 20000 bytes and no error, and a limit of 0
    // gives an empty string.
    const Case cases[] = {
        {"short", 10, "short"},
        {"exactly10!", 10, "exactly10!"},
        {std::string(20000, 'a') + "tail", 20000, std::string(20000, 'a')},
        {"x", 0, ""},
    };
    for (const Case& c : cases)
    {
        write_text(path, c.text);
        EXPECT_EQ(read_user_file_head(path, c.limit), c.head) << c.text.size();
    }
    // A missing file reads as an empty string, not as nullopt.
    EXPECT_EQ(read_user_file_head(dir / "missing", 10), std::string());
    std::string problem;
    // The FIFO is refused with nullopt and a reason, and no writer is ever opened on it.
    EXPECT_EQ(read_user_file_head(fifo, 10, &problem), std::nullopt);
    EXPECT_EQ(problem, "it is not a regular file");
    EXPECT_FALSE(watchdog.stop());
}

TEST(ResolveExistingAncestor, ResolvesThroughTheNearestFolder)
{
    TempDir dir;
    fs::create_directories(dir / "real");
    fs::create_symlink(dir / "real", dir / "alias");
    // "alias" is the nearest existing folder and resolves to "real"; the missing parts x/y/file
    // are appended as given, with "." dropped.
    EXPECT_EQ(resolve_existing_ancestor(dir / "alias/x/y/./file"), dir / "real/x/y/file");
    EXPECT_EQ(resolve_existing_ancestor(dir / "real/file"), dir / "real/file");
}

TEST(ReplaceFileAtomically, GivesTheRequestedModeAndLeavesNoTemporaryFile)
{
    TempDir dir;
    std::string target = dir / "config.json";
    write_text(target, "old");
    // The old file has 0777, and the mode asked for, 0600, replaces it and does not combine with
    // it.
    fs::permissions(target, fs::perms::all);
    std::string error;
    ASSERT_TRUE(replace_file_atomically(target, "{}", 0600, &error)) << error;
    EXPECT_EQ(read_text(target), "{}");
    EXPECT_EQ(mode_of(target), 0600u);
    // Only the target remains in the folder, so no temporary is left.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.json"});

    // Nothing can be made in a missing folder, and the message carries the system's text for
    // ENOENT.
    EXPECT_FALSE(replace_file_atomically(dir / "missing/config.json", "{}", 0600, &error));
    EXPECT_EQ(error, "Cannot open the directory of \"" + (dir / "missing/config.json") +
        "\": No such file or directory.");
}

// Two processes replacing the same file never leave a mix of both contents.
TEST(ReplaceFileAtomically, ConcurrentWritersEachLandWhole)
{
    TempDir dir;
    std::string target = dir / "shared.ini";
    const std::string a(64 * 1024, 'a');
    const std::string b(64 * 1024, 'b');
    std::vector<std::unique_ptr<zd_test::ForkedChild>> children;
    for (const std::string *content : {&a, &b})
    {
        // Each child replaces the file 50 times with 64 KiB of a single letter, and exits 1 if any
        // replacement failed.
        children.push_back(std::make_unique<zd_test::ForkedChild>([&target, content] {
            int failures = 0;
            for (int i = 0; i < 50; ++i)
                failures += replace_file_atomically(target, *content, std::nullopt, nullptr) ? 0 : 1;
            return failures == 0 ? 0 : 1;
        }));
        ASSERT_TRUE(children.back()->started());
    }

    for (int i = 0; i < 200; ++i)
    {
        std::string seen = read_text(target);
        // Empty is accepted for reads made before the first replacement lands; any other read must
        // be one writer's whole content.
        EXPECT_TRUE(seen.empty() || seen == a || seen == b);
    }

    for (const auto& child : children)
        EXPECT_EQ(child->wait(), 0);

    std::string final_text = read_text(target);
    EXPECT_TRUE(final_text == a || final_text == b);
    // After both writers finish, the target holds one whole content, and no temporary is left
    // beside it.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"shared.ini"});
}

} // namespace
