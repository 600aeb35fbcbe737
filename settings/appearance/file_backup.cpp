/*
 * Snapshots files and folders before something writes to them, then puts them back. add records
 * each file's content and permission bits; for a file that does not exist yet, it records whether
 * the path is a dangling link and which folders above it are missing. add_folder records a
 * folder's sorted names. restore writes back each recorded file, resets folder modes and removes
 * names that appeared in watched folders. It then removes the folders that were missing, deepest
 * first, and returns the paths it could not restore.
 */
#include "settings/appearance/file_backup.hpp"

#include "shell/storage/safe_write.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace fs = std::filesystem;

namespace zd_shell {

namespace {

// ENOTDIR counts as missing, because a path that passes through a regular file cannot exist
// either.
bool is_missing_errno(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

// The folders above `path` that do not exist, the deepest first: the ones a
// writer creates for it.
std::vector<std::string> missing_folders_above(const std::string& path)
{
    std::vector<std::string> missing;
    fs::path folder = fs::path(path).parent_path();
    struct stat st;
    // Stops at the first folder that exists or cannot be checked, and at the root, whose parent is
    // itself.
    while (!folder.empty() && folder != folder.parent_path() &&
           ::lstat(folder.c_str(), &st) != 0 && errno == ENOENT)
    {
        missing.push_back(folder.string());
        folder = folder.parent_path();
    }
    return missing;
}

std::vector<std::string> names_in(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that cannot be listed gives an empty list.
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
    {
        names.push_back(it->path().filename().string());
    }
    return names;
}

} // namespace

FileBackup::Added FileBackup::add(const std::string& path)
{
    // A path that is added twice keeps its first snapshot.
    for (const auto& file : files_)
    {
        if (file.path == path)
            return Added::ok;
    }

    File file;
    file.path = path;
    struct stat st;
    const std::string folder = fs::path(path).parent_path().string();
    // The folder mask keeps the setuid, setgid and sticky bits, so restore can reset those too.
    if (!folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        file.folder_mode = st.st_mode & 07777;
    if (::stat(path.c_str(), &st) != 0)
    {
        // Any error other than a missing path, such as a permission error, refuses the file.
        if (!is_missing_errno(errno))
            return Added::unreadable;
        struct stat link;
        // stat failed, so lstat tells a link to a missing target apart from no file at all.
        file.dangling_link = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
        file.missing_folders = missing_folders_above(path);
        files_.push_back(std::move(file));
        return Added::ok;
    }

    // Refused before it is opened: opening a FIFO or a device may wait or
    // do something.
    if (!S_ISREG(st.st_mode))
        return Added::not_regular_file;
    file.content = read_user_file(path);
    if (!file.content)
        return Added::unreadable;
    // A file keeps only its permission bits, unlike its folder.
    file.mode = st.st_mode & 0777;
    files_.push_back(std::move(file));
    return Added::ok;
}

void FileBackup::add_folder(const std::string& folder)
{
    Folder watched;
    watched.path = folder;
    std::error_code ec;
    watched.existed = fs::exists(fs::symlink_status(folder, ec));
    watched.names = names_in(folder);
    std::sort(watched.names.begin(), watched.names.end());
    folders_.push_back(std::move(watched));
}

bool FileBackup::restore_file(const File& file) const
{
    if (!file.content)
    {
        std::error_code ec;
        if (file.dangling_link)
        {
            // The link stays; the file written through it goes.
            const fs::path target = fs::canonical(file.path, ec);
            // canonical fails while the target still does not exist, and that counts as restored.
            // Otherwise the target is removed; success means it was removed, or nothing was
            // removed and there was no error.
            return ec ? true : fs::remove(target, ec) || !ec;
        }
        struct stat st;
        if (::lstat(file.path.c_str(), &st) != 0)
            return is_missing_errno(errno);
        // A folder now at the path is left in place and counts as restored; anything else is
        // unlinked.
        return S_ISDIR(st.st_mode) || ::unlink(file.path.c_str()) == 0 || errno == ENOENT;
    }

    const std::optional<std::string> now = read_user_file(file.path);
    // The file is written only when it cannot be read or its content differs, so an unchanged file
    // is not rewritten.
    if ((!now || *now != *file.content) && !write_user_file_atomically(file.path, *file.content))
        return false;
    // A writer that makes its files private may have narrowed the mode.
    struct stat st;
    if (::stat(file.path.c_str(), &st) == 0 && (st.st_mode & 0777) != file.mode)
        ::chmod(file.path.c_str(), file.mode);
    return true;
}

std::vector<std::string> FileBackup::restore() const
{
    std::vector<std::string> failed;
    for (const auto& file : files_)
    {
        if (!restore_file(file))
            failed.push_back(file.path);
    }
    for (const auto& file : files_)
    {
        const std::string folder = fs::path(file.path).parent_path().string();
        struct stat st;
        // Runs after every file has been written, so the recorded folder mode is the last change
        // made to each folder.
        if (file.folder_mode && ::stat(folder.c_str(), &st) == 0 &&
            (st.st_mode & 07777) != *file.folder_mode)
        {
            ::chmod(folder.c_str(), *file.folder_mode);
        }
    }

    for (const auto& folder : folders_)
    {
        for (const auto& name : names_in(folder.path))
        {
            // add_folder sorted these names, which binary_search needs.
            if (std::binary_search(folder.names.begin(), folder.names.end(), name))
                continue;
            const std::string path = (fs::path(folder.path) / name).string();
            if (::unlink(path.c_str()) != 0 && errno != ENOENT)
                failed.push_back(path);
        }
        // A folder that did not exist before is removed only when it is empty, since rmdir fails
        // otherwise.
        if (!folder.existed)
            ::rmdir(folder.path.c_str());
    }

    // The deepest first; one that holds something else now stays.
    std::vector<std::string> folders;
    for (const auto& file : files_)
        folders.insert(folders.end(), file.missing_folders.begin(), file.missing_folders.end());
    std::sort(folders.begin(), folders.end(), [] (const std::string& a, const std::string& b)
    {
        // Longer paths come first, so a child comes before its parent. Equal lengths sort by text,
        // which places duplicates next to each other for unique.
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const auto& folder : folders)
        ::rmdir(folder.c_str());
    return failed;
}

} // namespace zd_shell
