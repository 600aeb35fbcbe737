#pragma once

// The user files an operation is about to change, as they were before it,
// so that one that fails part-way can put every file back. Files are read
// without waiting on a FIFO, and what is no regular file is refused before
// anything is read. One thread at a time; the caller keeps other writers of
// the same files away until it knows whether to restore.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace zd_shell {

class FileBackup
{
  public:
    enum class Added
    {
        ok,
        not_regular_file,
        unreadable,
    };

    // Records the bytes and mode of the file at `path` (links followed), or
    // that nothing is there and which folders above it are missing. A path
    // added twice is recorded once.
    Added add(const std::string& path);
    // Records the names in `folder` (or that it is missing), so that files
    // the operation leaves there can go again.
    void add_folder(const std::string& folder);

    // Puts back every recorded file: its old bytes and mode, or, when it did
    // not exist, nothing (the folders made for it go when empty); and the
    // mode of the folder that held it. Files that
    // already hold their old bytes are not rewritten. Returns the paths that
    // could not be put back.
    std::vector<std::string> restore() const;

  private:
    struct File
    {
        std::string path;
        // The old bytes; nullopt when nothing was there.
        std::optional<std::string> content;
        mode_t mode = 0;
        // The mode of the folder that holds it, when there is one: a writer
        // may narrow it.
        std::optional<mode_t> folder_mode;
        // Nothing was there, but a link pointed at it.
        bool dangling_link = false;
        // Missing folders above it, the deepest first.
        std::vector<std::string> missing_folders;
    };

    struct Folder
    {
        std::string path;
        bool existed = false;
        std::vector<std::string> names;
    };

    bool restore_file(const File& file) const;

    std::vector<File> files_;
    std::vector<Folder> folders_;
};

} // namespace zd_shell
