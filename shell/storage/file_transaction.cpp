/*
 * Groups writes, moves, removals, folder creation and mode changes to user files into one
 * transaction that is either committed or undone in reverse order. Each change appends a Step
 * holding what undo needs: the original kept under an aside name (a hard link, or a copy where
 * links are refused), the device and inode the transaction left, the content written and the old
 * mode. The user-file edit lock is held from construction until end(), and write, move,
 * make_folders and set_mode report a failed lock before touching anything (remove through move).
 * Undo puts a file back only while it still is what the transaction left there and otherwise
 * reports what stays; destruction without commit rolls back.
 */
#include "shell/storage/file_transaction.hpp"

#include "shell/storage/ini_file.hpp"
#include "shell/storage/safe_write.hpp"
#include "shell/storage/text.hpp"

#include "shell/storage/path_walk.hpp"
#include "shell/storage/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace
{

// Aside names are the path, ".zd-keep." and six random characters, tried up to eight times.
constexpr const char *aside_infix = ".zd-keep.";
constexpr int aside_attempts = 8;

bool fail(std::string *error, const std::string& text)
{
    if (error)
        *error = text;
    return false;
}

bool is_missing(int error)
{
    // ENOTDIR counts as missing too: some part of the path is not a folder, so the entry cannot be
    // there.
    return error == ENOENT || error == ENOTDIR;
}

// A name beside `path` that nothing has yet, as far as one can tell.
std::string aside_name(const std::string& path)
{
    return path + aside_infix + random_name_part(6);
}

// A file system without hard links: the original is copied instead.
bool links_unsupported(int error)
{
    // Any of these errors makes keep_original copy the file instead of refusing.
    return error == EPERM || error == EXDEV || error == ENOTSUP || error == EOPNOTSUPP ||
        error == EMLINK || error == ENOSYS;
}

void append(std::string *error, const std::string& text)
{
    // Nothing is added without an error string or with empty text, so the message keeps what it
    // had.
    if (error && !text.empty())
        *error += text;
}

int rename_entry(const std::string& from, const std::string& to)
{
    // Each path is opened as its folder plus entry name and the rename happens between those
    // folders; -1 when either folder cannot be opened.
    const FolderEntry source = open_entry_folder(from);
    const FolderEntry target = open_entry_folder(to);
    if (source.folder.get() < 0 || target.folder.get() < 0)
        return -1;
    return ::renameat(source.folder.get(), source.name.c_str(), target.folder.get(),
        target.name.c_str());
}

// After a failed replace of the file in `folder`: the original kept at
// `aside` goes only while the file still is that original; otherwise it is
// the only copy and stays. What is left, as sentences to add to the error,
// or "".
std::string release_original(const UserWriteFolder& folder, const struct stat& original,
    const std::string& aside)
{
    // No aside means the file was new or already rewritten in this transaction, so nothing was
    // kept.
    if (aside.empty())
        return {};
    struct stat now;
    // The file is compared with the stat taken before the replace; a failed stat or a different
    // device or inode means something else is there now, so the kept original is the only copy and
    // stays.
    if (::fstatat(folder.fd.get(), folder.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_dev != original.st_dev || now.st_ino != original.st_ino)
    {
        return " " + folder.path() + " changed meanwhile; its earlier content is kept in " +
            aside + ".";
    }
    const std::string aside_name = fs::path(aside).filename().string();
    // An aside that is already gone counts as released.
    if (::unlinkat(folder.fd.get(), aside_name.c_str(), 0) == 0 || is_missing(errno))
        return {};
    return " Its earlier content stays also in " + aside + ", which could not be removed: " +
        std::strerror(errno) + ".";
}

} // namespace

// A failed lock does not throw; each operation reports it through failure().
FileTransaction::FileTransaction() : edit_lock_(lock_user_file_edits())
{}

FileTransaction::~FileTransaction()
{
    // Undo messages are dropped here; call rollback() to get them.
    if (!ended_)
        rollback();
}

bool FileTransaction::keep_original(const UserWriteFolder& folder, std::string& aside,
    std::string *error)
{
    const std::string target = folder.path();
    const auto refused = [&] (int reason)
    {
        return fail(error, "Cannot create a temporary file next to " + quote_text(target) + ": " +
            std::strerror(reason) + ".");
    };
    int reason = EEXIST;
    for (int attempt = 0; attempt < aside_attempts; ++attempt)
    {
        aside = aside_name(target);
        const std::string aside_in_folder = fs::path(aside).filename().string();
        if (::linkat(folder.fd.get(), folder.name.c_str(), folder.fd.get(),
                aside_in_folder.c_str(), 0) == 0)
        {
            return true;
        }
        reason = errno;
        // ENOENT: another writer replaced the file just then; its new
        // content is the original now.
        if (reason == EEXIST || reason == ENOENT)
            continue;
        if (!links_unsupported(reason))
            return refused(reason);

        // A copy that keeps what a link would: mode, owner, group, ACL and
        // extended attributes.
        return copy_file_atomically(target, aside, error);
    }
    return refused(reason);
}

bool FileTransaction::write(const std::string& path, const std::string& content,
    std::string *error, mode_t new_mode)
{
    if (!edit_lock_.failure().empty())
        return fail(error, edit_lock_.failure());
    std::vector<std::string> made;
    // Missing folders are made with mode 0700 and recorded before the result is checked, so
    // rollback removes them even when the open then fails.
    const std::optional<UserWriteFolder> folder = open_user_write_folder(path, 0700, error, &made);
    record_made_folders(made);
    if (!folder)
        return false;
    const std::string written = folder->path();

    struct stat st;
    const bool exists =
        ::fstatat(folder->fd.get(), folder->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // AT_SYMLINK_NOFOLLOW makes a symbolic link count as not a regular file, so it is refused, not
    // followed.
    if (exists && !S_ISREG(st.st_mode))
        return fail(error, quote_text(written) + " is not a regular file.");

    // A file this transaction wrote already keeps the original it kept then.
    auto earlier = std::find_if(steps_.rbegin(), steps_.rend(), [&] (const Step& step)
    {
        return step.kind == Step::Kind::wrote && step.path == written;
    });
    // Writing a path again while it still is the inode this transaction left keeps no second
    // aside: the first aside holds the real original, and a new one would only save this
    // transaction's own earlier content. Example: writing A twice keeps A's original once and
    // updates that step's inode and content.
    const bool again = exists && earlier != steps_.rend() && earlier->dev == st.st_dev &&
        earlier->ino == st.st_ino;
    std::string aside;
    if (exists && !again && !keep_original(*folder, aside, error))
        return false;

    // new_mode is passed only for a file that did not exist.
    const std::optional<mode_t> mode = exists ? std::nullopt : std::optional<mode_t>(new_mode);
    if (!replace_in_user_folder(*folder, content, mode, error))
    {
        append(error, release_original(*folder, st, aside));
        return false;
    }
    struct stat now;
    // The replace leaves a new inode, and the step records it so that undo can tell its own file
    // from one put there later.
    if (::fstatat(folder->fd.get(), folder->name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
    {
        // Removed by another program just now: the original kept is the
        // only copy left.
        return fail(error, written + " was removed meanwhile" +
            (aside.empty() ? "" : "; its earlier content is kept in " + aside));
    }

    Step step;
    if (again)
    {
        earlier->dev = now.st_dev;
        earlier->ino = now.st_ino;
        earlier->content = content;
        return true;
    }
    step.kind = Step::Kind::wrote;
    step.path = written;
    step.aside = aside;
    step.dev = now.st_dev;
    step.ino = now.st_ino;
    step.content = content;
    steps_.push_back(std::move(step));
    return true;
}

void FileTransaction::record_made_folders(const std::vector<std::string>& made)
{
    // One step per folder in the given order; rollback removes them in reverse.
    for (const auto& folder : made)
    {
        Step step;
        step.kind = Step::Kind::made_folder;
        step.path = folder;
        steps_.push_back(std::move(step));
    }
}

bool FileTransaction::move(const std::string& from, const std::string& to, std::string *error)
{
    if (!edit_lock_.failure().empty())
        return fail(error, edit_lock_.failure());
    const auto refused = [&] (const std::string& why)
    {
        return fail(error, "Cannot move " + quote_text(from) + ": " + why);
    };
    std::string why;
    const FolderEntry source = open_entry_folder(from, &why);
    // The target folder is opened only after the source folder was, so `why` holds the first
    // failure.
    const FolderEntry target = source.folder.get() < 0 ? FolderEntry() :
        open_entry_folder(to, &why);
    if (source.folder.get() < 0 || target.folder.get() < 0)
        return refused(why);
    struct stat st;
    struct stat there;
    if (::fstatat(source.folder.get(), source.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return refused(std::strerror(errno));
    if (::fstatat(target.folder.get(), target.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0)
        return refused(quote_text(to) + " exists.");
    if (::renameat(source.folder.get(), source.name.c_str(), target.folder.get(),
            target.name.c_str()) != 0)
    {
        return refused(std::strerror(errno));
    }

    Step step;
    step.kind = Step::Kind::moved;
    step.path = from;
    step.aside = to;
    // The moved entry's device and inode let undo check that the new name still holds the same
    // file.
    step.dev = st.st_dev;
    step.ino = st.st_ino;
    steps_.push_back(std::move(step));
    return true;
}

bool FileTransaction::remove(const std::string& path, std::string *error)
{
    // A removal is a move to a fresh aside name: commit deletes the aside and rollback moves it
    // back. Names already taken are skipped, up to eight tries.
    for (int attempt = 0; attempt < aside_attempts; ++attempt)
    {
        struct stat st;
        const std::string aside = aside_name(path);
        if (::lstat(aside.c_str(), &st) == 0)
            continue;
        if (!move(path, aside, error))
            return false;
        // Marks the move as a removal so that commit deletes the aside.
        steps_.back().removal = true;
        return true;
    }
    return fail(error, "Cannot remove " + quote_text(path) + ": every name beside it is taken.");
}

bool FileTransaction::make_folders(const std::string& folder, std::string *error)
{
    if (!edit_lock_.failure().empty())
        return fail(error, edit_lock_.failure());
    std::vector<std::string> made;
    std::string why;
    // Only whether the folder could be opened counts; folders made on the way are recorded even on
    // failure.
    const bool had = open_write_folder(folder, 0700, &why, &made).get() >= 0;
    record_made_folders(made);
    if (!had)
        return fail(error, "Cannot create config folder " + quote_text(folder) + ": " + why);
    return true;
}

bool FileTransaction::set_mode(const std::string& path, mode_t mode, std::string *error)
{
    if (!edit_lock_.failure().empty())
        return fail(error, edit_lock_.failure());
    const auto refused = [&] (const std::string& reason)
    {
        return fail(error, "Cannot change the permissions of " + quote_text(path) + ": " + reason +
            ".");
    };
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return refused(std::strerror(errno));
    if (S_ISLNK(st.st_mode))
        return refused("it is a symbolic link");
    // Only the permission bits are compared; an unchanged mode records no step.
    if ((st.st_mode & 07777) == mode)
        return true;
    if (change_file_mode(path, mode) != 0)
        return refused(std::strerror(errno));

    Step step;
    step.kind = Step::Kind::mode;
    step.path = path;
    step.dev = st.st_dev;
    step.ino = st.st_ino;
    step.old_mode = st.st_mode & 07777;
    steps_.push_back(std::move(step));
    return true;
}

void FileTransaction::after_commit(std::function<void()> action)
{
    // The actions run only after a successful commit; rollback and end drop them.
    after_commit_.push_back(std::move(action));
}

void FileTransaction::commit()
{
    // Asides of writes and removals are deleted; the aside of a plain move is the file's new name
    // and stays. A failed delete is not reported.
    for (const auto& step : steps_)
    {
        if (!step.aside.empty() && (step.kind == Step::Kind::wrote || step.removal))
            remove_file_entry(step.aside);
    }
    // The actions are taken out before end() clears them and releases the lock, so they run after
    // the lock is released.
    const auto actions = std::move(after_commit_);
    end();
    for (const auto& action : actions)
        action();
}

std::vector<std::string> FileTransaction::rollback()
{
    std::vector<std::string> left;
    // Later steps are undone first, so a file written in a folder this transaction made is removed
    // before the folder is.
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it)
    {
        if (std::string text = undo(*it); !text.empty())
            left.push_back(std::move(text));
    }
    end();
    return left;
}

bool FileTransaction::holds_what_was_written(const Step& step) const
{
    struct stat st;
    // The file counts as the one written only while it is a regular file with the recorded device
    // and inode and its content matches byte for byte.
    if (::lstat(step.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != step.dev ||
        st.st_ino != step.ino)
    {
        return false;
    }
    const std::optional<std::string> now = read_user_file(step.path);
    return now && *now == step.content;
}

std::string FileTransaction::undo(const Step& step)
{
    struct stat st;
    // Only a missing entry counts as gone; any other lstat error counts as present.
    const bool gone = ::lstat(step.path.c_str(), &st) != 0 && is_missing(errno);
    const std::string changed = step.path + " changed meanwhile and is left as it is";
    const std::string kept = "; its earlier content is kept in " + step.aside;
    switch (step.kind)
    {
    case Step::Kind::wrote:
        // No aside: the transaction created the file, so undo deletes it if it still holds what
        // was written.
        if (step.aside.empty())
        {
            if (gone)
                return {};
            if (!holds_what_was_written(step))
                return changed;
            if (remove_file_entry(step.path) == 0 || is_missing(errno))
                return {};
            return "could not remove " + step.path + ": " + std::strerror(errno);
        }
        // With an aside, the kept original is renamed back over the name when the name is empty or
        // still holds what was written.
        if (!gone && !holds_what_was_written(step))
            return changed + kept;
        if (rename_entry(step.aside, step.path) != 0)
            return "could not put back " + step.path + ": " + std::strerror(errno) + kept;
        return {};
    case Step::Kind::moved:
    {
        struct stat moved;
        // The old name must still be free, and the new name must still hold the moved inode.
        if (!gone)
            return changed + kept;
        if (::lstat(step.aside.c_str(), &moved) != 0 || moved.st_dev != step.dev ||
            moved.st_ino != step.ino)
        {
            return "could not put back " + step.path + ": it is no longer in " + step.aside;
        }
        if (rename_entry(step.aside, step.path) != 0)
            return "could not put back " + step.path + ": " + std::strerror(errno) + kept;
        return {};
    }
    case Step::Kind::made_folder:
        // One that holds something else now stays.
        if (remove_file_entry(step.path, AT_REMOVEDIR) == 0 || is_missing(errno))
            return {};
        return "could not remove the folder " + step.path + ": " + std::strerror(errno);
    case Step::Kind::mode:
        // The old mode is set only on the same inode, and a failure is not reported.
        if (!gone && st.st_dev == step.dev && st.st_ino == step.ino)
            change_file_mode(step.path, step.old_mode);
        return {};
    }
    return {};
}

void FileTransaction::end()
{
    // After end the destructor does nothing, and the lock is released only once.
    ended_ = true;
    steps_.clear();
    after_commit_.clear();
    if (edit_lock_.owns_lock())
        edit_lock_.unlock();
}

std::string user_file_refusal(const std::string& path)
{
    // "" when the file can be written or does not exist yet, since write creates it; otherwise the
    // sentence saying why not.
    std::string error;
    const std::optional<UserWriteTarget> target = resolve_user_write_target(path, &error);
    if (!target)
        return error;

    struct stat st;
    if (::lstat(target->path.c_str(), &st) != 0)
        return is_missing(errno) ? "" : "Cannot look at " + quote_text(target->path) + ": " +
            std::strerror(errno) + ".";
    // Refused before it is opened: opening a FIFO or a device may wait or do
    // something.
    if (!S_ISREG(st.st_mode))
        return path + " is not a regular file";
    // Edited in place, it would keep only the new keys.
    std::string problem;
    // The file is read once here so that a file that cannot be read is refused before any edit.
    if (!read_user_file(target->path, &problem))
        return "could not read " + path + ": " + problem;
    // access checks write permission for the real user ID.
    if (::access(target->path.c_str(), W_OK) != 0)
        return "Cannot write config file " + quote_text(path) + ": " + std::strerror(errno) + ".";
    return {};
}

IniFileAccess ini_file_access(FileTransaction& files)
{
    IniFileAccess access;
    access.read = [] (const std::string& path, std::string *problem)
    {
        return read_user_file(path, problem);
    };
    // The write lambda keeps a reference to `files`, so the returned access must not outlive the
    // transaction; reads go straight to the file and are not recorded.
    access.write = [&files] (const std::string& path, const std::string& text, std::string *error)
    {
        return files.write(path, text, error);
    };
    return access;
}
