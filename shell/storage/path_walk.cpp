/*
 * Walks a path the way the kernel resolves it, but by hand: from a descriptor on "/", each
 * component is looked at with lstat, handed to the `meet` callback, and then entered with openat,
 * with links replaced by their targets' components. The walk ends on the last folder it reached,
 * on a file the path names, or at the first missing component, which it records together with the
 * rest. open_write_folder builds on that walk: it makes the missing levels one at a time, each
 * from the descriptor of the one before, reopens every level without following links, and checks
 * each with root_write_refusal. A process-wide hook, empty unless set, runs before each folder is
 * made.
 */
#include "shell/storage/path_walk.hpp"

#include "shell/storage/settings_paths.hpp"
#include "shell/storage/text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

namespace
{

// As many links as one walk follows, as the system's own limit.
constexpr int max_links = 40;

// A folder opened only to be walked and looked in: where the platform has
// it, without the right to read it, as a lookup by path needs none.
#if defined(O_PATH)
constexpr int look_flag = O_PATH;
#elif defined(O_SEARCH)
constexpr int look_flag = O_SEARCH;
#else
constexpr int look_flag = O_RDONLY;
#endif
constexpr int walk_flags = look_flag | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Splits on '/' and drops empty parts: "a//b/" gives {"a", "b"}, while "/" and "" give nothing.
// Checking `at <= size` lets the last part, which has no slash after it, be taken as well.
std::deque<std::string> components(const std::string& path)
{
    std::deque<std::string> parts;
    std::string::size_type at = 0;
    while (at <= path.size())
    {
        const std::string::size_type end = std::min(path.find('/', at), path.size());
        if (end > at)
            parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

// Avoids a doubled slash at the root: joining "/" and "etc" gives "/etc", not "//etc".
std::string joined(const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// "/a/b" gives "/a", and both "/a" and "/" give "/". This matches the kernel, where the ".." of
// the root is the root itself.
std::string parent_of(const std::string& folder)
{
    const std::string::size_type slash = folder.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

bool same_entry(const struct stat& a, const struct stat& b);

// The target of the link `name` in `folder`, which was `seen`; nothing when
// it cannot be read or the entry changed meanwhile. A link's own size is no
// bound: the kernel's links to open files report a fixed one.
std::optional<std::string> link_target(int folder, const std::string& name, const struct stat& seen)
{
    // The reported size plus 256 bytes to start with. A read that fills the whole buffer may have
    // been cut short, so the buffer doubles until a read leaves room to spare, giving up at 1 MiB.
    std::vector<char> buffer(static_cast<std::size_t>(seen.st_size > 0 ? seen.st_size : 0) + 256);
    while (true)
    {
        const ssize_t length = ::readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
        // An empty target is treated like an unreadable one.
        if (length <= 0)
            return std::nullopt;
        if (static_cast<std::size_t>(length) < buffer.size())
        {
            buffer.resize(static_cast<std::size_t>(length));
            break;
        }
        if (buffer.size() >= (std::size_t{1} << 20))
            return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
    // The entry read is the one looked at: a link is never changed in place,
    // only replaced.
    struct stat after;
    // Any change to the device, inode, type, owner or change time since `seen` means the text read
    // may belong to another link, so the caller reports the entry as changed.
    if (::fstatat(folder, name.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_entry(after, seen) || !S_ISLNK(after.st_mode) || after.st_uid != seen.st_uid ||
        after.st_ctim.tv_sec != seen.st_ctim.tv_sec || after.st_ctim.tv_nsec != seen.st_ctim.tv_nsec)
    {
        return std::nullopt;
    }
    return std::string(buffer.begin(), buffer.end());
}

bool same_entry(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder `name` in `folder`, opened where it is the entry `seen`.
UniqueFd enter(int folder, const std::string& name, const struct stat& seen)
{
    // O_NOFOLLOW and O_DIRECTORY refuse a link or file now at the name. The fstat check then
    // catches a folder swapped in since the lstat, and sets EAGAIN so the caller can say the entry
    // changed.
    UniqueFd next(::openat(folder, name.c_str(), walk_flags));
    struct stat st;
    if (next.get() >= 0 && (::fstat(next.get(), &st) != 0 || !same_entry(st, seen)))
    {
        errno = EAGAIN;
        next.reset();
    }
    return next;
}

std::function<void(const std::string&)>& folder_make_hook()
{
    // A function-local static, so it exists before its first use from any file.
    static std::function<void(const std::string&)> hook;
    return hook;
}

} // namespace

PathWalk walk_path(const std::string& path, const PathWalkMeet& meet)
{
    PathWalk walk;
    // Ends the walk for the system's reason `code`, or with `clause`.
    const auto fail = [&] (int code, std::string clause = {})
    {
        walk.code = code;
        walk.error = clause.empty() ? std::strerror(code) : std::move(clause);
        return std::move(walk);
    };
    if (path.empty())
        return fail(ENOENT, "an empty path names no folder");
    std::string whole = path;
    if (whole.front() != '/')
    {
        // Starts at 4096 bytes and doubles on ERANGE. Any other getcwd error ends the walk.
        std::vector<char> cwd(4096);
        while (!::getcwd(cwd.data(), cwd.size()))
        {
            if (errno != ERANGE)
                return fail(errno);
            cwd.resize(cwd.size() * 2);
        }
        whole = std::string(cwd.data()) + "/" + whole;
    }

    // Restarts at "/" and shows it to `meet`. It is used at the start and again for each absolute
    // link target. EPERM is set beforehand so that a refusal carries it; success is judged by the
    // error text alone.
    const auto from_root = [&]
    {
        walk.folder = UniqueFd(::open("/", walk_flags));
        walk.folder_path = "/";
        struct stat st;
        if (walk.folder.get() < 0 || ::fstat(walk.folder.get(), &st) != 0)
        {
            walk.code = errno;
            walk.error = std::strerror(errno);
        } else
        {
            walk.code = EPERM;
            walk.error = meet("/", st);
        }
        return walk.error.empty();
    };
    if (!from_root())
        return walk;

    std::deque<std::string> rest = components(whole);
    int links = 0;
    while (!rest.empty())
    {
        const std::string part = rest.front();
        rest.pop_front();
        if (part == ".")
            continue;
        if (part == "..")
        {
            // The folder's own parent, not the one its path names.
            walk.folder = UniqueFd(::openat(walk.folder.get(), "..", walk_flags));
            walk.folder_path = parent_of(walk.folder_path);
            if (walk.folder.get() < 0)
                return fail(errno);
            continue;
        }

        const std::string at = joined(walk.folder_path, part);
        struct stat st;
        // lstat, so the link itself is seen here, not what it points to.
        if (::fstatat(walk.folder.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        {
            if (errno != ENOENT)
                return fail(errno);
            // A ".." after a missing component cannot be resolved, and the folders made would not
            // be the ones the path names. So "/a/new/../b" is refused instead of being turned into
            // folders to make.
            if (std::find(rest.begin(), rest.end(), "..") != rest.end())
            {
                return fail(ENOENT, quote_text(path) + " goes up out of " + quote_text(at) +
                    ", which does not exist");
            }
            // "/home/u/new/./x" with "new" missing gives {"new", "x"}: "." entries are dropped
            // because mkdirat cannot make them.
            walk.missing.push_back(part);
            for (const auto& more : rest)
            {
                if (more != ".")
                    walk.missing.push_back(more);
            }
            return walk;
        }
        if (std::string refusal = meet(at, st); !refusal.empty())
            return fail(EPERM, refusal);

        if (S_ISLNK(st.st_mode))
        {
            // Counts every link in the whole walk, not per component, so the 41st link ends it
            // with ELOOP.
            if (++links > max_links)
                return fail(ELOOP);
            const std::optional<std::string> target = link_target(walk.folder.get(), part, st);
            if (!target)
                return fail(EAGAIN, quote_text(at) + " changed while it was read");
            const std::deque<std::string> more = components(*target);
            // The target's parts go in front of what is left. At "/a", a link "b" to "../c" with
            // {"d"} still to come leaves {"..", "c", "d"}, resolved from "/a". The target is never
            // empty, since link_target refuses length 0.
            rest.insert(rest.begin(), more.begin(), more.end());
            if (target->front() == '/' && !from_root())
                return walk;
            continue;
        }
        if (!S_ISDIR(st.st_mode))
        {
            // A file in the middle of the path, as in "/f/x", is ENOTDIR. A file at the end is
            // kept by name, and `folder` stays the folder that holds it.
            if (!rest.empty())
                return fail(ENOTDIR);
            walk.file = part;
            return walk;
        }
        UniqueFd next = enter(walk.folder.get(), part, st);
        if (next.get() < 0)
        {
            return errno == EAGAIN ? fail(EAGAIN, quote_text(at) + " changed while it was walked") :
                fail(errno);
        }
        walk.folder = std::move(next);
        walk.folder_path = at;
    }
    return walk;
}

std::string root_write_refusal(const std::string& path, const struct stat& st)
{
    // Only a root process is limited, and only by entries that root does not own. Every other
    // process gets "" for every entry.
    if (::geteuid() != 0 || st.st_uid == 0)
        return {};
    const std::string name = account_entry(st.st_uid).name;
    const std::string id = "user id " + std::to_string(st.st_uid);
    // The owner's account name comes with its id. Without a name, for example for uid 1000, the
    // clause says "of user id 1000".
    return quote_text(path) + " is " + (S_ISLNK(st.st_mode) ? "a link" :
        S_ISDIR(st.st_mode) ? "a folder" : "a file") + " of " +
        (name.empty() ? id : name + " (" + id + ")") +
        ", and root writes only through folders and links of its own";
}

UniqueFd open_write_folder(const std::string& path, std::optional<mode_t> make_mode,
    std::string *error, std::vector<std::string> *made, std::string *reached)
{
    PathWalk walk = walk_path(path, root_write_refusal);
    const auto fail = [&] (int code, std::string clause = {})
    {
        walk.code = code;
        walk.error = clause.empty() ? std::strerror(code) : std::move(clause);
    };
    if (walk.error.empty() && walk.file)
        fail(ENOTDIR);
    if (walk.error.empty() && !walk.missing.empty() && !make_mode)
        fail(ENOENT);
    // The loop runs only when the walk and the two checks above passed. Missing levels can exist
    // only with make_mode set, so `*make_mode` below always has a value.
    for (const auto& name : walk.error.empty() ? walk.missing : std::vector<std::string>{})
    {
        const std::string at = joined(walk.folder_path, name);
        if (const auto& hook = folder_make_hook())
            hook(at);
        // EEXIST is accepted, since another process may have made the folder meanwhile. Whatever
        // stands there is then opened and checked like any walked folder, but it is not listed in
        // `made`.
        const bool new_folder = ::mkdirat(walk.folder.get(), name.c_str(), *make_mode) == 0;
        if (!new_folder && errno != EEXIST)
        {
            fail(errno);
            break;
        }
        // Whatever another user put at the name since is not followed.
        struct stat st;
        UniqueFd next(::openat(walk.folder.get(), name.c_str(), walk_flags));
        if (next.get() < 0 || ::fstat(next.get(), &st) != 0)
        {
            const int code = errno;
            struct stat there;
            std::string refusal;
            // When the open fails, the entry is looked at without following it. For root, an entry
            // of another user's is named as the reason; a link or file there is reported as not
            // followed.
            if (::fstatat(walk.folder.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0)
                refusal = root_write_refusal(at, there);
            if (!refusal.empty())
                fail(EPERM, refusal);
            else if (code == ELOOP || code == ENOTDIR)
                fail(code, quote_text(at) + " is no folder, and is not followed");
            else
                fail(code);
            break;
        }
        if (made && new_folder)
            made->push_back(at);
        if (std::string refusal = root_write_refusal(at, st); !refusal.empty())
        {
            fail(EPERM, refusal);
            break;
        }
        walk.folder = std::move(next);
        walk.folder_path = at;
    }
    // Opened again to be read and written in, as the folder itself.
    UniqueFd folder(walk.error.empty() ?
        ::openat(walk.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    if (walk.error.empty() && folder.get() < 0)
        fail(errno);
    if (!walk.error.empty())
    {
        set_error(error, walk.error);
        // errno is set last, so it holds the walk's code when the caller reads it, whatever
        // set_error did.
        errno = walk.code;
    } else if (reached)
    {
        *reached = walk.folder_path;
    }
    return folder;
}

void set_folder_make_hook(std::function<void(const std::string&)> hook)
{
    folder_make_hook() = std::move(hook);
}
