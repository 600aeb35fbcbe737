/*
 * Works out where the user's and the system's INI files live: an environment override first, then
 * XDG_CONFIG_HOME, then HOME or the password database's home, and for system copies the first
 * installed regular file. Folders are made through open_write_folder, and make_private_folder then
 * narrows an existing folder's mode. ensure_user_ini holds the user file edit lock while it makes
 * the folder. Only when the file is absent does it write a copy of the system defaults or the
 * header through the atomic writer, and it then checks that the result is writable.
 */
#include "shell/storage/settings_paths.hpp"

#include "shell/storage/ini_file.hpp"
#include "shell/storage/path_walk.hpp"
#include "shell/storage/safe_write.hpp"
#include "shell/storage/unique_fd.hpp"
#include "shell/storage/text.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace
{

std::string nonempty_env(const char *name)
{
    // An unset variable and one set to the empty string both give an empty string, which callers
    // treat as absent.
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string user_ini_path(const char *override_var, const char *file_name)
{
    // The override names the whole file path, not a folder.
    std::string path = nonempty_env(override_var);
    if (!path.empty())
        return path;
    return user_config_file_path(file_name);
}

std::string first_regular_file(const std::vector<std::string>& candidates)
{
    for (const auto& candidate : candidates)
    {
        std::error_code ec;
        // The error code keeps a missing or unreachable candidate from throwing: it simply counts
        // as not a file, and candidates are tried in order of preference.
        if (fs::is_regular_file(candidate, ec))
            return candidate;
    }

    return {};
}

// Makes `folder` with its missing levels; true when it is a folder after.
bool create_folder(const fs::path& folder, std::string *error)
{
    std::string why;
    // The returned descriptor is only tested, and it is closed at the end of the statement.
    if (open_write_folder(folder.string(), 0777, &why).get() >= 0)
        return true;
    set_error(error, "Cannot create config folder " + quote_text(folder.string()) + ": " + why);
    return false;
}

} // namespace

std::string user_config_file_path(const std::string& relative)
{
    // With XDG_CONFIG_HOME=/x and relative "zd-shell.ini", the result is /x/zd-shell.ini.
    std::string config_home = nonempty_env("XDG_CONFIG_HOME");
    if (!config_home.empty())
        return config_home + "/" + relative;

    if (auto home = settings_home_dir())
        return *home + "/.config/" + relative;
    return {};
}

std::optional<std::string> settings_home_dir()
{
    // An empty HOME is no home: paths made from it would start at "/".
    if (const char *home = std::getenv("HOME"); home && *home)
        return std::string(home);
    std::string home = password_home_dir();
    if (home.empty())
        return std::nullopt;
    return home;
}

std::string user_shell_ini_path()
{
    return user_ini_path("ZD_SHELL_CONFIG_FILE", "zd-shell.ini");
}

std::string user_compositor_ini_path()
{
    return user_ini_path("ZANDRE_CONFIG_FILE", "zandre.ini");
}

std::string system_shell_ini_path()
{
    return first_regular_file({"/usr/local/etc/zd-shell/zd-shell.ini", "/etc/zd-shell/zd-shell.ini"});
}

std::string system_compositor_ini_path()
{
    return first_regular_file({"/usr/local/etc/zandre/zandre.ini", "/etc/zandre/zandre.ini"});
}

std::string password_home_dir()
{
    return account_entry(::getuid()).home;
}

AccountEntry account_entry(uid_t uid)
{
    // sysconf returns -1 when there is no fixed size, and 16384 bytes is then the starting buffer.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry;
    struct passwd *found = nullptr;
    // On ERANGE the buffer doubles and the call is retried, from 16384 to 32768 and so on,
    // stopping once the buffer reaches 1 MiB. Any other result ends the loop, and found stays null
    // when there is no entry or the call failed.
    while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
    {
        buffer.resize(buffer.size() * 2);
    }

    if (!found)
        return {};
    // Null name or home fields become empty strings.
    return {found->pw_name ? found->pw_name : "", found->pw_dir ? found->pw_dir : "",
        found->pw_gid};
}

bool make_private_folder(const std::string& dir, std::string *error, bool narrow_existing)
{
    std::string why;
    // Missing levels are made with mode 0700.
    UniqueFd fd = open_write_folder(dir, 0700, &why);
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
    {
        set_error(error, "Cannot create config folder " + quote_text(dir) + ": " +
            (fd.get() < 0 ? why : errno_text()));
        return false;
    }

    // A link to a folder is used as it is.
    struct stat named;
    // lstat and fstat agreeing on device and inode means the name is not a link to another folder.
    // Only then, and only for a folder owned by the effective user with group or other bits set,
    // are those bits cleared, so 0755 becomes 0700.
    if (narrow_existing && ::lstat(dir.c_str(), &named) == 0 && same_file(named, st) &&
        st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 &&
        ::fchmod(fd.get(), st.st_mode & 0700) != 0)
    {
        const std::string reason = errno_text();
        set_error(error, "Cannot make config folder " + quote_text(dir) + " private: " + reason);
        return false;
    }

    return true;
}

bool ensure_parent_folder(const std::string& path, std::string *error)
{
    fs::path parent = fs::path(path).parent_path();
    // A bare file name has no parent to create.
    if (parent.empty())
        return true;
    return create_folder(parent, error);
}

std::string errno_text()
{
    return std::strerror(errno);
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool ensure_writable(const std::string& path, std::string *error)
{
    // access tests the real user's permission. When that fails, opening in append mode checks
    // writing as the effective user and creates a missing file empty, without truncating a file
    // that exists.
    if (access(path.c_str(), W_OK) == 0)
        return true;

    if (FILE *file = std::fopen(path.c_str(), "a"))
    {
        std::fclose(file);
        return true;
    }

    set_error(error, "Cannot write config file " + quote_text(path) + ": " + errno_text());
    return false;
}

IniEnsureResult ensure_user_ini(const std::string& user_path, const std::string& system_path,
    const std::string& header)
{
    // Creating the file is an edit too: never under another thread's edit.
    const auto edit_lock = lock_user_file_edits();
    IniEnsureResult result;
    result.path = user_path;
    // An empty path is reported before any lock failure.
    if (user_path.empty())
    {
        result.error = "Config path is empty (HOME / XDG_CONFIG_HOME not set).";
        return result;
    }
    if (!edit_lock.failure().empty())
    {
        result.error = edit_lock.failure();
        return result;
    }

    fs::path folder = fs::path(user_path).parent_path();
    std::error_code ec;
    // An empty parent or "." means the current folder, which is never created.
    if (!folder.empty() && folder != "." && !fs::is_directory(folder, ec))
    {
        if (!create_folder(folder, &result.error))
            return result;
        result.created_folder = true;
    }

    struct stat present;
    // An existing file of any kind is kept as it is; only whether it can be written is checked.
    if (::stat(user_path.c_str(), &present) == 0)
    {
        result.ok = ensure_writable(user_path, &result.error);
        return result;
    }
    // Only a file that is not there is made; one that cannot be reached is
    // said, not replaced.
    if (errno != ENOENT)
    {
        result.error = "Cannot look at " + quote_text(user_path) + ": " + errno_text() + ".";
        return result;
    }

    // Through the writer: a copy or header cut short (a full disk) leaves
    // nothing, so no later start takes a part for the whole.
    ec.clear();
    if (!system_path.empty() && fs::is_regular_file(system_path, ec))
    {
        const std::string failed = "Cannot copy system defaults from " + quote_text(system_path) +
            " to " + quote_text(user_path) + ": ";
        std::string why;
        struct stat st;
        const std::optional<std::string> defaults = read_user_file(system_path, &why);
        // A failed read reports the reader's reason, while a failed stat after a good read reports
        // errno.
        if (!defaults || ::stat(system_path.c_str(), &st) != 0)
        {
            result.error = failed + (defaults ? errno_text() : why);
            return result;
        }
        // The copy takes the system file's mode; a read-only default would
        // leave the user with a file no save can ever write.
        if (!write_user_file_atomically(user_path, *defaults, &why, (st.st_mode & 0777) | S_IWUSR))
        {
            result.error = failed + why;
            return result;
        }

        result.created_file = true;
        result.copied_defaults = true;
        result.ok = ensure_writable(user_path, &result.error);
        return result;
    }

    std::string text = header;
    // A header without a final newline gets one, and an empty header writes an empty file.
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    std::string why;
    if (!write_user_file_atomically(user_path, text, &why))
    {
        result.error = "Cannot create config file " + quote_text(user_path) + ": " + why;
        return result;
    }

    result.created_file = true;
    result.ok = ensure_writable(user_path, &result.error);
    return result;
}

