#pragma once

// Where the user's and the system's INI settings files live, and the
// first-run creation of the user's own copies.

#include <sys/types.h>

#include <optional>
#include <string>


struct IniEnsureResult
{
    bool ok = false;
    std::string path;
    std::string error;
    bool created_folder = false;
    bool created_file = false;
    bool copied_defaults = false;
};

// The home folder every settings path starts from: HOME when set and not
// empty, else the account's home folder from the password database; nullopt
// when neither gives one.
std::optional<std::string> settings_home_dir();

// `relative` in $XDG_CONFIG_HOME, else in the .config folder of
// settings_home_dir(); empty when there is no home.
std::string user_config_file_path(const std::string& relative);

// ZD_SHELL_CONFIG_FILE, else $XDG_CONFIG_HOME/zd-shell.ini, else
// zd-shell.ini in the .config folder of settings_home_dir(); empty when
// there is no home.
std::string user_shell_ini_path();
// The same with ZANDRE_CONFIG_FILE and zandre.ini.
std::string user_compositor_ini_path();

// The first installed system copy that is a regular file; empty when none.
std::string system_shell_ini_path();
std::string system_compositor_ini_path();

// The home folder of the real user from the password database; empty when
// there is no entry or it has no home folder.
std::string password_home_dir();

// The password database's entry of `uid`; an empty name when it has none.
struct AccountEntry
{
    std::string name;
    std::string home;
    // The primary group.
    gid_t group = 0;
};
AccountEntry account_entry(uid_t uid);

// Makes `dir` a folder only its owner can enter: missing levels are created
// with mode 0700, and, when `narrow_existing` is set, an existing folder (not
// a link) of the effective user that group or others can reach loses those
// bits. `error` may be null. Folders are walked and made as
// open_write_folder does (path_walk.hpp).
bool make_private_folder(const std::string& dir, std::string *error, bool narrow_existing = true);

// Creates every missing folder above `path`, as open_write_folder does.
// `error` may be null.
bool ensure_parent_folder(const std::string& path, std::string *error);

// strerror of the current errno.
std::string errno_text();

// Whether two stat results are of one file (same device and inode).
bool same_file(const struct stat& a, const struct stat& b);

// Whether the file at `path` can be written (a missing file is created empty).
bool ensure_writable(const std::string& path, std::string *error);

// Makes the user INI file exist and be writable: an existing file is left as
// it is; a missing one becomes a copy of `system_path` (its mode, plus the
// owner's write) or holds `header` (0600), written whole by the safe writer
// or not at all.
IniEnsureResult ensure_user_ini(const std::string& user_path, const std::string& system_path,
    const std::string& header);
