#pragma once

#include "tests/support/run_as_user.hpp"

// Shared helpers of the storage tests: private temporary folders, scoped
// environment changes, file helpers and running code as an unprivileged user.

#include "tests/support/fifo_watchdog.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/socket_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace storage_test
{

namespace fs = std::filesystem;

constexpr uid_t nobody_uid = 65534;
constexpr gid_t nobody_gid = 65534;
// A user id that has no entry in the password database.
constexpr uid_t unlisted_uid = 4000321;

// Asks TempDir for a path without a space or a byte outside ASCII.
struct PlainPath
{
};
inline constexpr PlainPath plain_path{};

class TempDir
{
  public:
    // For subjects that refuse a path with a space in it by design (the
    // wallpaper checks): where the temporary folder's path holds one, the
    // folder is named through a short link in /tmp.
    explicit TempDir(PlainPath)
    {
        plain_.emplace("zd-storage", 0, true);
        if (!plain_->made())
            throw std::runtime_error(plain_->error());
        path_ = plain_->path();
    }

    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "zd-storage-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!::mkdtemp(buffer.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = fs::canonical(buffer.data());
    }

    ~TempDir()
    {
        // Give back the folder modes tests took away so the tree can go.
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto it = fs::recursive_directory_iterator(path_, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        {
            std::error_code type_ec;
            if (it->is_directory(type_ec) && !it->is_symlink(type_ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, type_ec);
        }

        fs::remove_all(path_, ec);
    }

    TempDir(const TempDir&) = delete;
    TempDir& operator =(const TempDir&) = delete;

    const fs::path& path() const
    {
        return path_;
    }

    std::string operator /(const std::string& name) const
    {
        return (path_ / name).string();
    }

    // Hands the folder to the unprivileged test user.
    void give_to_nobody() const
    {
        if (::geteuid() == 0 && ::chown(path_.c_str(), nobody_uid, nobody_gid) != 0)
            throw std::runtime_error("chown failed");
    }

    // Hands every entry in the folder but the folders to `uid`, links
    // included: root, which writes only through folders of its own, writes
    // the user's files there. With `group`, the folders are in that group
    // and open to it, so the user writes there as well.
    void give_files_to(uid_t uid, std::optional<gid_t> group = std::nullopt) const
    {
        if (::geteuid() != 0)
            return;
        const auto share = [&] (const fs::path& folder)
        {
            if (group && (::chown(folder.c_str(), 0, *group) != 0 ||
                             ::chmod(folder.c_str(), 0770) != 0))
                throw std::runtime_error("chown failed");
        };
        share(path_);
        for (const auto& entry : fs::recursive_directory_iterator(path_))
        {
            std::error_code ec;
            if (fs::is_directory(entry.symlink_status(ec)))
                share(entry.path());
            else if (::lchown(entry.path().c_str(), uid, uid) != 0)
                throw std::runtime_error("lchown failed");
        }
    }

    // Hands the folder and everything in it to `uid`, links included.
    void give_tree_to(uid_t uid) const
    {
        if (::geteuid() != 0)
            return;
        if (::lchown(path_.c_str(), uid, uid) != 0)
            throw std::runtime_error("lchown failed");
        for (const auto& entry : fs::recursive_directory_iterator(path_))
        {
            if (::lchown(entry.path().c_str(), uid, uid) != 0)
                throw std::runtime_error("lchown failed");
        }
    }

  private:
    std::optional<zd_test::SocketFolder> plain_;
    fs::path path_;
};

using zd_test::ScopedEnv;

inline std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_text(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline mode_t mode_of(const std::string& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

inline ino_t inode_of(const std::string& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

// The file's inode and modification time: both stay while nothing replaces
// or writes the file.
struct FileStamp
{
    ino_t inode = 0;
    std::int64_t mtime_ns = 0;

    bool operator ==(const FileStamp&) const = default;
    friend std::ostream& operator <<(std::ostream& out, const FileStamp& stamp)
    {
        return out << "inode " << stamp.inode << ", mtime " << stamp.mtime_ns << " ns";
    }
};

inline FileStamp stamp_of(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_ino, std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Sets the file's times to a fixed moment long past, so that a rewrite shows
// in its stamp without waiting for the clock, and returns that stamp.
inline FileStamp backdate(const std::string& path)
{
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0) << path;
    return stamp_of(path);
}

inline std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Everything below `folder` as it is on disk, by path relative to it: the
// mode of each entry, and what it is: the bytes of a file, the target of a
// link, or its kind. A FIFO is never opened.
inline std::map<std::string, std::string> tree_of(const fs::path& folder)
{
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        std::ostringstream entry;
        entry << std::oct << (st.st_mode & 07777) << ' ';
        if (S_ISREG(st.st_mode))
            entry << "file: " << read_text(it->path());
        else if (S_ISDIR(st.st_mode))
            entry << "folder";
        else if (S_ISLNK(st.st_mode))
            entry << "link to " << fs::read_symlink(it->path()).string();
        else if (S_ISFIFO(st.st_mode))
            entry << "fifo";
        else if (S_ISSOCK(st.st_mode))
            entry << "socket";
        else
            entry << "other";
        // Lexically: fs::relative would name a link by its target.
        tree[it->path().lexically_relative(folder).string()] = entry.str();
    }
    return tree;
}

using zd_test::FifoWatchdog;
using zd_test::run_as_user;

inline int run_as_nobody(const std::function<int()>& body)
{
    return run_as_user(nobody_uid, nobody_gid, body);
}

} // namespace storage_test
