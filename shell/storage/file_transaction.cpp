#include "shell/storage/file_transaction.hpp"

#include "shell/storage/ini_file.hpp"
#include "shell/storage/safe_write.hpp"
#include "shell/storage/text.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace
{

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
    return error == ENOENT || error == ENOTDIR;
}

// A name beside `path` that nothing has yet, as far as one can tell.
std::string aside_name(const std::string& path)
{
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static std::random_device source;
    std::string name = path + aside_infix;
    for (int i = 0; i < 6; ++i)
        name += digits[source() % (sizeof digits - 1)];
    return name;
}

// A file system without hard links: the original is copied instead.
bool links_unsupported(int error)
{
    return error == EPERM || error == EXDEV || error == ENOTSUP || error == EOPNOTSUPP ||
        error == EMLINK || error == ENOSYS;
}

void append(std::string *error, const std::string& text)
{
    if (error && !text.empty())
        *error += text;
}

// After a failed replace of `path`: the original kept at `aside` goes only
// while `path` still is that original; otherwise it is the only copy and
// stays. What is left, as sentences to add to the error, or "".
std::string release_original(const std::string& path, const struct stat& original,
    const std::string& aside)
{
    if (aside.empty())
        return {};
    struct stat now;
    if (::lstat(path.c_str(), &now) != 0 || now.st_dev != original.st_dev ||
        now.st_ino != original.st_ino)
    {
        return " " + path + " changed meanwhile; its earlier content is kept in " + aside + ".";
    }
    if (::unlink(aside.c_str()) == 0 || is_missing(errno))
        return {};
    return " Its earlier content stays also in " + aside + ", which could not be removed: " +
        std::strerror(errno) + ".";
}

} // namespace

FileTransaction::FileTransaction() : edit_lock_(lock_user_file_edits())
{}

FileTransaction::~FileTransaction()
{
    if (!ended_)
        rollback();
}

bool FileTransaction::keep_original(const std::string& target, std::string& aside,
    std::string *error)
{
    const auto refused = [&] (int reason)
    {
        return fail(error, "Cannot create a temporary file next to " + quote_text(target) + ": " +
            std::strerror(reason) + ".");
    };
    int reason = EEXIST;
    for (int attempt = 0; attempt < aside_attempts; ++attempt)
    {
        aside = aside_name(target);
        if (::link(target.c_str(), aside.c_str()) == 0)
            return true;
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
    const std::optional<UserWriteTarget> target = resolve_user_write_target(path, error);
    if (!target)
        return false;
    const fs::path parent = fs::path(target->path).parent_path();
    std::error_code ec;
    if (!parent.empty() && !fs::is_directory(parent, ec) && !make_folders(parent.string(), error))
        return false;
    const std::optional<std::string> written = user_write_path(*target, error);
    if (!written)
        return false;

    struct stat st;
    const bool exists = ::lstat(written->c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
        return fail(error, quote_text(*written) + " is not a regular file.");

    // A file this transaction wrote already keeps the original it kept then.
    auto earlier = std::find_if(steps_.rbegin(), steps_.rend(), [&] (const Step& step)
    {
        return step.kind == Step::Kind::wrote && step.path == *written;
    });
    const bool again = exists && earlier != steps_.rend() && earlier->dev == st.st_dev &&
        earlier->ino == st.st_ino;
    std::string aside;
    if (exists && !again && !keep_original(*written, aside, error))
        return false;

    const std::optional<mode_t> mode = exists ? std::nullopt : std::optional<mode_t>(new_mode);
    if (!replace_file_atomically(*written, content, mode, error))
    {
        append(error, release_original(*written, st, aside));
        return false;
    }
    struct stat now;
    if (::lstat(written->c_str(), &now) != 0)
    {
        // Removed by another program just now: the original kept is the
        // only copy left.
        return fail(error, *written + " was removed meanwhile" +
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
    step.path = *written;
    step.aside = aside;
    step.dev = now.st_dev;
    step.ino = now.st_ino;
    step.content = content;
    steps_.push_back(std::move(step));
    return true;
}

bool FileTransaction::move(const std::string& from, const std::string& to, std::string *error)
{
    if (!edit_lock_.failure().empty())
        return fail(error, edit_lock_.failure());
    struct stat st;
    struct stat there;
    if (::lstat(from.c_str(), &st) != 0)
        return fail(error, "Cannot move " + quote_text(from) + ": " + std::strerror(errno));
    if (::lstat(to.c_str(), &there) == 0)
        return fail(error, "Cannot move " + quote_text(from) + ": " + quote_text(to) + " exists.");
    if (::rename(from.c_str(), to.c_str()) != 0)
        return fail(error, "Cannot move " + quote_text(from) + ": " + std::strerror(errno));

    Step step;
    step.kind = Step::Kind::moved;
    step.path = from;
    step.aside = to;
    step.dev = st.st_dev;
    step.ino = st.st_ino;
    steps_.push_back(std::move(step));
    return true;
}

bool FileTransaction::remove(const std::string& path, std::string *error)
{
    for (int attempt = 0; attempt < aside_attempts; ++attempt)
    {
        struct stat st;
        const std::string aside = aside_name(path);
        if (::lstat(aside.c_str(), &st) == 0)
            continue;
        if (!move(path, aside, error))
            return false;
        steps_.back().removal = true;
        return true;
    }
    return fail(error, "Cannot remove " + quote_text(path) + ": every name beside it is taken.");
}

bool FileTransaction::make_folders(const std::string& folder, std::string *error)
{
    if (!edit_lock_.failure().empty())
        return fail(error, edit_lock_.failure());
    std::vector<fs::path> missing;
    for (fs::path level = fs::path(folder).lexically_normal(); !level.empty();
         level = level.parent_path())
    {
        struct stat st;
        if (::lstat(level.c_str(), &st) == 0 || !is_missing(errno))
            break;
        missing.push_back(level);
        if (level == level.parent_path())
            break;
    }

    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    {
        if (::mkdir(it->c_str(), 0700) != 0)
        {
            const int failure = errno;
            // Made by another writer just then: not ours to take away.
            std::error_code ec;
            if (failure == EEXIST && fs::is_directory(*it, ec))
                continue;
            return fail(error, "Cannot create config folder " + quote_text(folder) + ": " +
                std::strerror(failure));
        }
        Step step;
        step.kind = Step::Kind::made_folder;
        step.path = it->string();
        steps_.push_back(std::move(step));
    }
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
    if ((st.st_mode & 07777) == mode)
        return true;
    if (::chmod(path.c_str(), mode) != 0)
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
    after_commit_.push_back(std::move(action));
}

void FileTransaction::commit()
{
    for (const auto& step : steps_)
    {
        if (!step.aside.empty() && (step.kind == Step::Kind::wrote || step.removal))
            ::unlink(step.aside.c_str());
    }
    const auto actions = std::move(after_commit_);
    end();
    for (const auto& action : actions)
        action();
}

std::vector<std::string> FileTransaction::rollback()
{
    std::vector<std::string> left;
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
    const bool gone = ::lstat(step.path.c_str(), &st) != 0 && is_missing(errno);
    const std::string changed = step.path + " changed meanwhile and is left as it is";
    const std::string kept = "; its earlier content is kept in " + step.aside;
    switch (step.kind)
    {
    case Step::Kind::wrote:
        if (step.aside.empty())
        {
            if (gone)
                return {};
            if (!holds_what_was_written(step))
                return changed;
            if (::unlink(step.path.c_str()) == 0 || is_missing(errno))
                return {};
            return "could not remove " + step.path + ": " + std::strerror(errno);
        }
        if (!gone && !holds_what_was_written(step))
            return changed + kept;
        if (::rename(step.aside.c_str(), step.path.c_str()) != 0)
            return "could not put back " + step.path + ": " + std::strerror(errno) + kept;
        return {};
    case Step::Kind::moved:
    {
        struct stat moved;
        if (!gone)
            return changed + kept;
        if (::lstat(step.aside.c_str(), &moved) != 0 || moved.st_dev != step.dev ||
            moved.st_ino != step.ino)
        {
            return "could not put back " + step.path + ": it is no longer in " + step.aside;
        }
        if (::rename(step.aside.c_str(), step.path.c_str()) != 0)
            return "could not put back " + step.path + ": " + std::strerror(errno) + kept;
        return {};
    }
    case Step::Kind::made_folder:
        // One that holds something else now stays.
        if (::rmdir(step.path.c_str()) == 0 || is_missing(errno))
            return {};
        return "could not remove the folder " + step.path + ": " + std::strerror(errno);
    case Step::Kind::mode:
        if (!gone && st.st_dev == step.dev && st.st_ino == step.ino)
            ::chmod(step.path.c_str(), step.old_mode);
        return {};
    }
    return {};
}

void FileTransaction::end()
{
    ended_ = true;
    steps_.clear();
    after_commit_.clear();
    if (edit_lock_.owns_lock())
        edit_lock_.unlock();
}

std::string user_file_refusal(const std::string& path)
{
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
    if (!read_user_file(target->path, &problem))
        return "could not read " + path + ": " + problem;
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
    access.write = [&files] (const std::string& path, const std::string& text, std::string *error)
    {
        return files.write(path, text, error);
    };
    return access;
}
