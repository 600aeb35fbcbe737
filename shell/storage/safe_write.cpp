#include "shell/storage/safe_write.hpp"

#include "shell/storage/file_attributes.hpp"
#include "shell/storage/path_walk.hpp"
#include "shell/storage/settings_paths.hpp"
#include "shell/storage/unique_fd.hpp"
#include "shell/storage/text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace
{

constexpr int max_link_hops = 40;

struct WalkResult
{
    bool ok = false;
    std::string target;
    int hops = 0;
};

bool has_dotdot(const fs::path& path)
{
    for (const auto& part : path)
    {
        if (part == "..")
            return true;
    }

    return false;
}

std::string folder_of(const fs::path& target)
{
    fs::path parent = target.parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

WalkResult follow_links(const std::string& path, std::string *error)
{
    WalkResult walk;
    std::string current = path;
    int reason = ELOOP;
    while (true)
    {
        // Each link is read from its folder, walked as the write walks it.
        const fs::path at(current);
        const std::string name = at.filename().string();
        PathWalk folder = walk_path(folder_of(at), root_write_refusal);
        if (!folder.error.empty())
        {
            set_error(error, "Cannot write " + quote_text(path) + ": " + folder.error + ".");
            return walk;
        }
        struct stat st;
        if (folder.file || !folder.missing.empty() || name.empty() ||
            ::fstatat(folder.folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(st.st_mode))
        {
            walk.ok = true;
            walk.target = current;
            return walk;
        }
        if (std::string refusal = root_write_refusal(current, st); !refusal.empty())
        {
            set_error(error, "Cannot write " + quote_text(path) + ": " + refusal + ".");
            return walk;
        }

        if (walk.hops >= max_link_hops)
            break;

        std::vector<char> buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t length = ::readlinkat(folder.folder.get(), name.c_str(), buffer.data(),
            buffer.size());
        if (length < 0 || static_cast<std::size_t>(length) >= buffer.size())
        {
            // A link that grew since it was looked at is being changed.
            reason = length < 0 ? errno : EAGAIN;
            break;
        }

        fs::path link_target(std::string(buffer.data(), static_cast<std::size_t>(length)));
        if (has_dotdot(link_target))
        {
            set_error(error, "The target of the symlink " + quote_text(current) +
                " climbs out of its directory.");
            return walk;
        }

        if (link_target.has_root_directory())
            current = link_target.string();
        else
            current = (at.parent_path() / link_target).string();
        ++walk.hops;
    }

    set_error(error, "The symlinks of " + quote_text(path) + " do not end in a file: " +
        std::strerror(reason) + ".");
    return walk;
}

bool write_all(int fd, const std::string& content)
{
    const char *data = content.data();
    std::size_t left = content.size();
    while (left > 0)
    {
        ssize_t written = ::write(fd, data, left);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }

        data += written;
        left -= static_cast<std::size_t>(written);
    }

    return true;
}

constexpr const char *temp_infix = ".tmp-zd-write.";
constexpr std::size_t temp_suffix_length = 6;
// Where the file system keeps no locks, only this age tells a dead save.
constexpr time_t stale_temp_age_seconds = 60;
constexpr int temp_create_attempts = 5;

// A temporary of any file of ours, a backup or a quarantined copy as much
// as a settings file: "<name>.tmp-zd-write.XXXXXX".
bool is_our_temporary(const std::string& entry_name)
{
    const std::string infix = temp_infix;
    if (entry_name.size() <= infix.size() + temp_suffix_length)
        return false;
    return entry_name.compare(entry_name.size() - temp_suffix_length - infix.size(),
        infix.size(), infix) == 0;
}

// Removes one temporary of the effective user when no save holds it: a save
// keeps its temporary locked until the rename, so an unlocked one belongs to
// a save that died.
void remove_if_abandoned(int dir_fd, const std::string& entry_name, time_t now)
{
    UniqueFd fd(::openat(dir_fd, entry_name.c_str(),
        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid())
    {
        return;
    }

    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
    {
        if (errno == EWOULDBLOCK || now - st.st_mtime <= stale_temp_age_seconds)
            return;
    }

    struct stat named;
    if (::fstatat(dir_fd, entry_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(named, st))
    {
        ::unlinkat(dir_fd, entry_name.c_str(), 0);
    }
}

// Removes the temporary files that killed saves of any file left in the
// folder: regular files of the effective user, named as ours, that no save
// holds. A link of that name is never followed, only left alone.
void remove_stale_temporaries(int dir_fd)
{
    UniqueFd list_fd(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
    if (list_fd.get() < 0)
        return;
    std::unique_ptr<DIR, int (*)(DIR *)> dir(::fdopendir(list_fd.get()), ::closedir);
    if (!dir)
        return;
    list_fd.release();
    ::rewinddir(dir.get());

    std::vector<std::string> candidates;
    while (const dirent *entry = ::readdir(dir.get()))
    {
        if (is_our_temporary(entry->d_name))
            candidates.emplace_back(entry->d_name);
    }
    if (candidates.empty())
        return;

    const time_t now = ::time(nullptr);
    for (const auto& entry_name : candidates)
        remove_if_abandoned(dir_fd, entry_name, now);
}

// A new temporary for `name` in the folder, locked for as long as it is
// open; -1, with errno set, when none can be made. One that a cleaner
// removed before the lock was taken is given up for another.
int create_locked_temporary(int dir_fd, const std::string& name, std::string& temp_name)
{
    for (int attempt = 0; attempt < temp_create_attempts; ++attempt)
    {
        temp_name = name + temp_infix + random_name_part(temp_suffix_length);
        UniqueFd fd(::openat(dir_fd, temp_name.c_str(),
            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0 && errno == EEXIST)
            continue;
        if (fd.get() < 0)
            return -1;

        struct stat own, named;
        const bool locked = ::flock(fd.get(), LOCK_EX) == 0;
        if (!locked || (::fstat(fd.get(), &own) == 0 &&
                           ::fstatat(dir_fd, temp_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                           same_file(own, named)))
        {
            return fd.release();
        }
    }

    errno = EEXIST;
    return -1;
}

std::function<void(const std::string&)>& before_rename_hook()
{
    static std::function<void(const std::string&)> hook;
    return hook;
}

std::function<void(const std::string&)>& after_rename_hook()
{
    static std::function<void(const std::string&)> hook;
    return hook;
}

SafeWriteAttributeCalls& attribute_calls()
{
    static SafeWriteAttributeCalls calls;
    return calls;
}

int set_mode(int fd, mode_t mode)
{
    const auto& call = attribute_calls().set_mode;
    return call ? call(fd, mode) : ::fchmod(fd, mode);
}

bool copy_attributes(const std::string& from, int to_fd)
{
    const auto& call = attribute_calls().copy_attributes;
    return call ? call(from, to_fd) : copy_file_attributes(from, to_fd);
}

std::string reason_of(int error)
{
    return std::strerror(error);
}

// Gives the temporary file `fd` the owner and group of the file `old`
// describes. Where the group cannot be kept, `bits` lose the group's: they
// were meant for the old group, not for the writer's.
mode_t take_owner(int fd, const struct stat& old, mode_t bits)
{
    struct stat made;
    if (::fstat(fd, &made) != 0)
        return bits & ~mode_t{070};
    if (made.st_uid == old.st_uid && made.st_gid == old.st_gid)
        return bits;
    if (::fchown(fd, old.st_uid, old.st_gid) == 0)
        return bits;
    // No right to give the file away: the group alone, where the writer
    // is one of it.
    if (made.st_gid == old.st_gid || ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0)
        return bits;
    return bits & ~mode_t{070};
}

// Gives the temporary file `fd` its permissions: `mode` when given; else
// those of the regular file `like` (the one it replaces, or the one it
// copies: `like_name` in the folder `like_dir`, `like` by its path), with its access ACL and extended attributes, and where the ACL
// cannot be kept, bits that grant no one more than it did. Either way it
// takes the owner and group of `like` (see take_owner). Without such a file
// it stays as made (0600) unless `mode` is given. Why it cannot be done as
// said, or "".
std::string give_permissions(int like_dir, const std::string& like_name, const std::string& like,
    int fd, std::optional<mode_t> mode)
{
    struct stat old;
    if (::fstatat(like_dir, like_name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(old.st_mode))
        return !mode || set_mode(fd, *mode & 07777) == 0 ? std::string() : reason_of(errno);

    mode_t bits = 0;
    if (mode)
    {
        bits = *mode & 07777;
    } else
    {
        // The folder's default ACL is for new files; this one has its own.
        if (!drop_inherited_acl(fd))
            return reason_of(errno);
        const bool acl_kept = copy_attributes(like, fd);
        // Only the permission bits travel: a set-id bit on a settings file
        // is never wanted, and fchmod by the owner would keep it.
        bits = acl_kept ? old.st_mode & 0777 : mode_without_acl(like, old.st_mode & 0777);
    }
    // Before the mode: a change of owner may clear bits.
    bits = take_owner(fd, old, bits);
    return set_mode(fd, bits) == 0 ? std::string() : reason_of(errno);
}

// Why the file `name` in the folder may not be replaced: one that is there
// and that we may not write (made read-only by its user, on a read-only
// mount). "" when it may, or when nothing is there yet.
std::string replace_refusal(int dir_fd, const std::string& name, const std::string& shown)
{
    struct stat st;
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        ::faccessat(dir_fd, name.c_str(), W_OK, AT_EACCESS) == 0)
    {
        return {};
    }
    return "Cannot write config file " + quote_text(shown) + ": " + std::strerror(errno) + ".";
}

// Writes through a unique temporary file in the folder `dir_fd` (at `dir`)
// and renames it over `name` there. `shown` is the target as the messages
// name it. The new file takes its attributes from `like` when given, else
// from the file it replaces (see give_permissions).
bool replace_in_folder(int dir_fd, const std::string& dir, const std::string& name,
    const std::string& shown, const std::string& content, std::optional<mode_t> mode,
    std::string *error, const std::optional<std::string>& like = std::nullopt)
{
    if (std::string refusal = replace_refusal(dir_fd, name, shown); !refusal.empty())
    {
        set_error(error, refusal);
        return false;
    }

    remove_stale_temporaries(dir_fd);
    std::string temp_name;
    UniqueFd temp_fd(create_locked_temporary(dir_fd, name, temp_name));
    if (temp_fd.get() < 0)
    {
        set_error(error, "Cannot create a temporary file next to " + quote_text(shown) + ": " +
            reason_of(errno) + ".");
        return false;
    }

    const std::string temp_full = (fs::path(dir) / temp_name).string();
    auto fail = [&] (const std::string& message)
    {
        temp_fd.reset();
        std::string text = message;
        if (::unlinkat(dir_fd, temp_name.c_str(), 0) != 0 && errno != ENOENT)
        {
            text += " Its temporary file " + quote_text(temp_full) + " could not be removed: " +
                std::strerror(errno) + ".";
        }
        set_error(error, text);
        return false;
    };

    const std::string not_given = like ?
        give_permissions(AT_FDCWD, *like, *like, temp_fd.get(), mode) :
        give_permissions(dir_fd, name, (fs::path(dir) / name).string(), temp_fd.get(), mode);
    if (!not_given.empty())
        return fail("Cannot set the permissions of the temporary file of " + quote_text(shown) +
            ": " + not_given + ".");

    struct stat written_st;
    if (::fstat(temp_fd.get(), &written_st) != 0)
        return fail("Cannot look at the temporary file of " + quote_text(shown) + ": " +
            reason_of(errno) + ".");

    if (!write_all(temp_fd.get(), content) || ::fsync(temp_fd.get()) != 0)
        return fail("Cannot write " + quote_text(shown) + ": " + reason_of(errno) + ".");

    struct stat again;
    if (::fstatat(dir_fd, temp_name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 ||
        again.st_dev != written_st.st_dev || again.st_ino != written_st.st_ino)
    {
        return fail("The temporary file of " + quote_text(shown) + " was replaced.");
    }

    if (const auto hook = before_rename_hook())
        hook(temp_full);
    if (::renameat(dir_fd, temp_name.c_str(), dir_fd, name.c_str()) != 0)
        return fail("Cannot rename the temporary file over " + quote_text(shown) + ": " +
            reason_of(errno) + ".");

    // Open until now, so that its lock keeps cleaners away until the rename.
    // The content is flushed: a failing close cannot lose it any more.
    temp_fd.reset();
    ::fsync(dir_fd);
    if (const auto hook = after_rename_hook())
        hook((fs::path(dir) / name).string());
    return true;
}

// replace_in_folder on the folder of `target`, walked and opened as the
// writer walks it (not made).
bool replace_in_folder_of(const std::string& target, const std::string& content,
    std::optional<mode_t> mode, std::string *error,
    const std::optional<std::string>& like = std::nullopt)
{
    const fs::path at(target);
    std::string folder, why;
    const UniqueFd dir_fd = open_write_folder(folder_of(at), std::nullopt, &why, nullptr,
        &folder);
    if (dir_fd.get() < 0)
    {
        set_error(error, "Cannot open the directory of " + quote_text(target) + ": " + why + ".");
        return false;
    }
    return replace_in_folder(dir_fd.get(), folder, at.filename().string(), target, content, mode,
        error, like);
}

} // namespace

std::string resolve_existing_ancestor(const std::string& path)
{
    fs::path given(path);
    fs::path current = given.has_parent_path() ? given.parent_path() : fs::path(".");
    std::vector<fs::path> missing;
    while (true)
    {
        std::error_code ec;
        if (fs::is_directory(current, ec))
            break;

        fs::path parent = current.parent_path();
        if (parent.empty() || parent == current)
            return {};
        missing.push_back(current.filename());
        current = parent;
    }

    std::error_code ec;
    fs::path resolved = fs::canonical(current, ec);
    if (ec)
        return {};
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        resolved /= *it;
    resolved /= given.filename();
    return resolved.lexically_normal().string();
}

bool check_user_write_target(const std::string& path, uid_t uid, std::string *error)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
    {
        if (errno != ENOENT)
        {
            set_error(error, "Cannot look at " + quote_text(path) + ": " + reason_of(errno) + ".");
            return false;
        }
    } else
    {
        if (!S_ISREG(st.st_mode))
        {
            set_error(error, quote_text(path) + " is not a regular file.");
            return false;
        }

        struct stat owner;
        if (::stat(path.c_str(), &owner) == 0 && owner.st_uid != uid)
        {
            set_error(error, quote_text(path) + " belongs to another user.");
            return false;
        }
    }

    // The same home the settings paths start from.
    const std::optional<std::string> home = settings_home_dir();
    if (!home)
    {
        set_error(error, "HOME is not set: the target of the link cannot be checked.");
        return false;
    }

    std::error_code ec;
    fs::path home_dir = fs::canonical(*home, ec);
    if (ec)
    {
        set_error(error, "Cannot resolve $HOME: " + ec.message() + ".");
        return false;
    }

    std::string resolved = resolve_existing_ancestor(path);
    if (resolved.empty())
    {
        set_error(error, "Cannot resolve " + quote_text(path) +
            ": no folder above it can be resolved.");
        return false;
    }

    std::string prefix = home_dir.lexically_normal().string();
    if (prefix.empty() || prefix.back() != '/')
        prefix += '/';
    if (resolved.compare(0, prefix.size(), prefix) != 0)
    {
        set_error(error, quote_text(path) + " is outside $HOME.");
        return false;
    }

    return true;
}

bool replace_file_atomically(const std::string& target, const std::string& content,
    std::optional<mode_t> mode, std::string *error)
{
    return replace_in_folder_of(target, content, mode, error);
}

std::optional<UserWriteTarget> resolve_user_write_target(const std::string& path,
    std::string *error)
{
    WalkResult walk = follow_links(path, error);
    if (!walk.ok)
        return std::nullopt;
    UserWriteTarget target{walk.target, walk.hops > 0};
    if (target.through_link && !check_user_write_target(target.path, ::geteuid(), error))
        return std::nullopt;
    return target;
}

std::optional<UserWriteFolder> open_user_write_folder(const std::string& path,
    std::optional<mode_t> make_mode, std::string *error, std::vector<std::string> *made)
{
    const std::optional<UserWriteTarget> target = resolve_user_write_target(path, error);
    if (!target)
        return std::nullopt;
    const fs::path at(target->path);
    UserWriteFolder folder;
    folder.name = at.filename().string();
    folder.shown = target->path;
    std::string why;
    folder.fd = open_write_folder(folder_of(at), make_mode, &why, made, &folder.folder);
    if (folder.fd.get() < 0)
    {
        set_error(error, make_mode ?
            "Cannot create config folder " + quote_text(folder_of(at)) + ": " + why :
            "Cannot open the directory of " + quote_text(target->path) + ": " + why + ".");
        return std::nullopt;
    }
    // The end of a link, checked again where the walk found its folder.
    if (target->through_link &&
        !check_user_write_target(folder.path(), ::geteuid(), error))
    {
        return std::nullopt;
    }
    return folder;
}

bool replace_in_user_folder(const UserWriteFolder& folder, const std::string& content,
    std::optional<mode_t> mode, std::string *error)
{
    return replace_in_folder(folder.fd.get(), folder.folder, folder.name, folder.shown, content,
        mode, error);
}

bool write_user_file_atomically(const std::string& path, const std::string& content,
    std::string *error, std::optional<mode_t> new_mode)
{
    const std::optional<UserWriteFolder> folder = open_user_write_folder(path, 0777, error);
    if (!folder)
        return false;
    // The mode of an existing file is its own.
    struct stat st;
    if (::fstatat(folder->fd.get(), folder->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        new_mode.reset();
    return replace_in_user_folder(*folder, content, new_mode, error);
}

bool copy_file_atomically(const std::string& from, const std::string& to, std::string *error)
{
    // The file a link ends on gives the content and the attributes.
    std::error_code ec;
    const fs::path source = fs::canonical(from, ec);
    std::string problem = ec ? ec.message() : std::string();
    const std::optional<std::string> content = ec ? std::nullopt :
        read_user_file(source.string(), &problem);
    if (!content)
    {
        set_error(error, "Cannot read " + quote_text(from) + ": " + problem + ".");
        return false;
    }
    return replace_in_folder_of(to, *content, std::nullopt, error, source.string());
}

bool write_user_file(const std::string& path, const std::string& content)
{
    return write_user_file_atomically(path, content, nullptr);
}

void set_safe_write_before_rename(std::function<void(const std::string&)> hook)
{
    before_rename_hook() = std::move(hook);
}

void set_safe_write_after_rename(std::function<void(const std::string&)> hook)
{
    after_rename_hook() = std::move(hook);
}

void set_safe_write_attribute_calls(SafeWriteAttributeCalls calls)
{
    attribute_calls() = std::move(calls);
}

namespace
{

// The regular file at `path`, opened without blocking so that a FIFO there
// cannot stall the caller. With `head` the text stops after `limit` bytes;
// without it a longer file is refused.
std::optional<std::string> read_regular_file(const std::string& path, std::string *problem,
    std::size_t limit, bool head)
{
    auto fail = [&] (const std::string& why) -> std::optional<std::string>
    {
        if (problem)
            *problem = why;
        return std::nullopt;
    };

    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0 && (errno == ENOENT || errno == ENOTDIR))
        return std::string();
    struct stat st {};
    if (fd.get() < 0)
    {
        // A socket does not open at all; say what is there instead.
        const int open_error = errno;
        if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            return fail("it is not a regular file");
        return fail(std::strerror(open_error));
    }
    if (::fstat(fd.get(), &st) != 0)
        return fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return fail("it is not a regular file");

    std::string text;
    char buffer[16384];
    while (!head || text.size() < limit)
    {
        const std::size_t want = head ? std::min(sizeof buffer, limit - text.size()) :
            sizeof buffer;
        const ssize_t got = ::read(fd.get(), buffer, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(std::strerror(errno));
        if (got == 0)
            return text;
        if (static_cast<std::size_t>(got) > limit - text.size())
            return fail("it is larger than " + std::to_string(limit) + " bytes");
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

} // namespace

FolderEntry open_entry_folder(const std::string& path, std::string *why)
{
    const fs::path at(path);
    return {open_write_folder(folder_of(at), std::nullopt, why), at.filename().string()};
}

int remove_file_entry(const std::string& path, int flags)
{
    const FolderEntry entry = open_entry_folder(path);
    return entry.folder.get() < 0 ? -1 : ::unlinkat(entry.folder.get(), entry.name.c_str(), flags);
}

int change_file_mode(const std::string& path, mode_t mode)
{
    const FolderEntry entry = open_entry_folder(path);
    if (entry.folder.get() < 0)
        return -1;
    UniqueFd fd(::openat(entry.folder.get(), entry.name.c_str(),
        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() >= 0)
        return ::fchmod(fd.get(), mode);
    // One its owner may not read is not opened; only root must not
    // follow what may be put there meanwhile.
    struct stat st;
    if (errno != EACCES || ::geteuid() == 0 ||
        ::fstatat(entry.folder.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISLNK(st.st_mode))
    {
        return -1;
    }
    return ::fchmodat(entry.folder.get(), entry.name.c_str(), mode, 0);
}

void remove_abandoned_temporaries(const std::string& folder)
{
    const fs::path at(folder);
    const UniqueFd parent = open_write_folder(folder_of(at), std::nullopt, nullptr);
    UniqueFd dir_fd(parent.get() < 0 ? -1 : ::openat(parent.get(), at.filename().c_str(),
        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir_fd.get() >= 0)
        remove_stale_temporaries(dir_fd.get());
}

std::optional<std::string> read_user_file(const std::string& path, std::string *problem,
    std::size_t cap)
{
    return read_regular_file(path, problem, cap, false);
}

std::optional<std::string> read_user_file_head(const std::string& path, std::size_t limit,
    std::string *problem)
{
    return read_regular_file(path, problem, limit, true);
}
