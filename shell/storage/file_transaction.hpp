#pragma once

// Changes to several of the user's files as one: committed together, or put
// back together. Each original stays on disk (linked beside it, or copied
// with its mode, owner, group and attributes where links are refused) until
// the end, so putting it back is a rename and needs no free room; a file is put
// back only while it still holds what this transaction wrote, and one
// changed meanwhile is left as it is and named. Files are written by the
// link rule of write_user_file_atomically. The edit lock of
// lock_user_file_edits() is held from construction to the commit or the
// rollback, so no other save of this program or of another of our
// processes falls in between; where it could not be had, every change is
// refused with the lock's failure() and nothing is written. One thread.

#include "shell/storage/ini_file.hpp"
#include "shell/storage/safe_write.hpp"
#include "shell/storage/user_file_edit_lock.hpp"

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class FileTransaction
{
  public:
    FileTransaction();
    // Rolls back what was not committed.
    ~FileTransaction();
    FileTransaction(const FileTransaction&) = delete;
    FileTransaction& operator =(const FileTransaction&) = delete;

    // Replaces the file at `path` (through a link that write_user_file_atomically
    // follows) with `content`. An existing file keeps its permission bits,
    // owner and group (as replace_file_atomically keeps them); a new one gets
    // `new_mode`, and the folders made for it 0700. `error` may be null.
    bool write(const std::string& path, const std::string& content, std::string *error,
        mode_t new_mode = 0600);
    // Renames `from` (not followed when it is a link) to `to`, a name nothing
    // has, on the same file system.
    bool move(const std::string& from, const std::string& to, std::string *error);
    // Takes the file at `path` away; it is gone for good at the commit.
    bool remove(const std::string& path, std::string *error);
    // Makes `folder` with its missing levels, mode 0700.
    bool make_folders(const std::string& folder, std::string *error);
    // Sets the permission bits of the file or folder at `path` (not followed).
    // Why it could not goes to `error` (may be null): the lock's failure()
    // when the lock was not had.
    bool set_mode(const std::string& path, mode_t mode, std::string *error = nullptr);

    // Runs `action` once the commit holds; never when the changes are put back.
    void after_commit(std::function<void()> action);

    // Keeps every change and lets the originals go.
    void commit();
    // Undoes every change, the latest first. What could not be put back, one
    // sentence each; empty when all was.
    std::vector<std::string> rollback();

  private:
    struct Step
    {
        enum class Kind
        {
            wrote,
            moved,
            made_folder,
            mode,
        };
        Kind kind = Kind::wrote;
        std::string path;
        // wrote: where the original is kept ("" when there was none);
        // moved: where the file went.
        std::string aside;
        // moved: the move only takes the file away, until the commit.
        bool removal = false;
        // The file this transaction left there last.
        dev_t dev = 0;
        ino_t ino = 0;
        std::string content;
        mode_t old_mode = 0;
    };

    bool keep_original(const UserWriteFolder& folder, std::string& aside, std::string *error);
    void record_made_folders(const std::vector<std::string>& made);
    bool holds_what_was_written(const Step& step) const;
    std::string undo(const Step& step);
    void end();

    UserFileEditLock edit_lock_;
    std::vector<Step> steps_;
    std::vector<std::function<void()>> after_commit_;
    bool ended_ = false;
};

// Why the file at `path` may not be written, "" when it may: a link that
// write_user_file_atomically would refuse, something that is no regular
// file, a file that cannot be read, or one that cannot be written (the text
// of ensure_writable). Writes nothing.
std::string user_file_refusal(const std::string& path);

// INI edits (ini_set_values and the like) whose writes belong to `files`.
IniFileAccess ini_file_access(FileTransaction& files);
