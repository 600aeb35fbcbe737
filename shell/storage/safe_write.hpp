#pragma once

// Atomic replacement of the user's settings files. A symbolic link at the
// target is followed only while it stays inside $HOME and ends on a regular
// file of the user; the new content lands in a unique temporary file beside
// the target, is flushed and renamed over it. Every folder is walked and
// opened as path_walk.hpp says, so root writes only through folders and
// links of its own.

#include "shell/storage/unique_fd.hpp"

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

// The whole regular file at `path`, opened without blocking so that a FIFO
// there cannot stall the caller; "" when nothing is there. nullopt, with why
// in `problem` (may be null), when it cannot be read, is no regular file or
// holds more than `cap` bytes.
std::optional<std::string> read_user_file(const std::string& path, std::string *problem = nullptr,
    std::size_t cap = std::numeric_limits<std::size_t>::max());

// At most the first `limit` bytes of the file, read as read_user_file reads
// it: "" when nothing is there, nullopt when it cannot be read or is no
// regular file.
std::optional<std::string> read_user_file_head(const std::string& path, std::size_t limit,
    std::string *problem = nullptr);

// Replaces `path` with `content` (byte for byte). A file there that the
// caller may not write (read-only for its user) is refused and left as it
// is. A new file gets `new_mode` (0600 when not given). `error` may be null.
bool write_user_file_atomically(const std::string& path, const std::string& content,
    std::string *error = nullptr, std::optional<mode_t> new_mode = std::nullopt);
bool write_user_file(const std::string& path, const std::string& content);

// Where a write of `path` lands: the end of its links, and whether a link
// was followed. nullopt, with why in `error` (may be null), when the links
// may not be followed: one climbs out of its folder, they do not end, or
// their target is no file of the user below $HOME.
struct UserWriteTarget
{
    std::string path;
    bool through_link = false;
};
std::optional<UserWriteTarget> resolve_user_write_target(const std::string& path,
    std::string *error);
// The folder a write of `path` lands in (the end of its links, as
// resolve_user_write_target finds it), walked and opened as
// open_write_folder does: its missing levels made with `make_mode` when
// given, each one made put in `made` (may be null). The end of a link is
// checked again where the walk found its folder. nullopt, with why in
// `error` (may be null), when it cannot be had.
struct UserWriteFolder
{
    UniqueFd fd;
    // The folder as walked, and the name to replace in it.
    std::string folder;
    std::string name;
    // The file as the messages name it.
    std::string shown;

    std::string path() const
    {
        return folder == "/" ? "/" + name : folder + "/" + name;
    }
};
std::optional<UserWriteFolder> open_user_write_folder(const std::string& path,
    std::optional<mode_t> make_mode, std::string *error,
    std::vector<std::string> *made = nullptr);
// Replaces the file there as replace_file_atomically does.
bool replace_in_user_folder(const UserWriteFolder& folder, const std::string& content,
    std::optional<mode_t> mode, std::string *error);

// Checks a link's final target: a regular file owned by `uid` (or nothing
// yet), lying below the canonical $HOME.
bool check_user_write_target(const std::string& path, uid_t uid, std::string *error);

// Absolute, lexically normal form of `path`, resolved through its nearest
// existing folder; empty when that cannot be done.
std::string resolve_existing_ancestor(const std::string& path);

// The replacement step alone, without the link walk or the $HOME checks: a
// unique temporary file beside `target` (which must not be a link to follow)
// is written, flushed and renamed over it. The new file gets `mode` when
// given; else the permission bits, access ACL and extended attributes of the
// regular file it replaces (where the ACL cannot be kept, bits that grant no
// one more than it did); else 0600. It takes the owner and group of the file
// it replaces; where the group cannot be kept, the group bits go. A mode
// that cannot be set fails the write, and so does an existing target the
// caller may not write. Before it, the temporaries of any file that killed
// saves left in the folder go. The target's folder must exist.
bool replace_file_atomically(const std::string& target, const std::string& content,
    std::optional<mode_t> mode, std::string *error);

// The folder of `path`, walked and opened as open_write_folder does (not
// made; an invalid descriptor, with why in `why`, when it cannot be had),
// and the name of `path` in it.
struct FolderEntry
{
    UniqueFd folder;
    std::string name;
};
FolderEntry open_entry_folder(const std::string& path, std::string *why = nullptr);
// Removes the entry at `path` (unlinkat's `flags`), never through a link at
// it; 0, or -1 with errno set.
int remove_file_entry(const std::string& path, int flags = 0);
// Sets the permission bits of the entry at `path`, never through a link at
// it; 0, or -1 with errno set.
int change_file_mode(const std::string& path, mode_t mode);

// The temporaries that killed saves left in `folder` go, as before a
// replacement there: for a folder that is seldom written, such as the
// quarantine beside config.json. A link is not followed.
void remove_abandoned_temporaries(const std::string& folder);

// Copies the regular file `from` (the file its links end on) to `to` by the
// replacement step: whole or not at all. The copy takes what a replacement
// of `from` would keep: permission bits, access ACL, extended attributes,
// owner and group.
bool copy_file_atomically(const std::string& from, const std::string& to, std::string *error);

// Test seam: runs with the full path of each temporary file once it is
// written and flushed, right before it is renamed over the target. Empty by
// default; not for use while other threads write.
void set_safe_write_before_rename(std::function<void(const std::string& temp_path)> hook);
// Test seam: runs with the path of each replaced file right after the
// rename. Empty by default; not for use while other threads write.
void set_safe_write_after_rename(std::function<void(const std::string& target)> hook);

// Test seam: the calls that give the temporary file the mode (fchmod) and
// the attributes (copy_file_attributes) of the file it replaces; an empty
// member is the default. Not for use while other threads write.
struct SafeWriteAttributeCalls
{
    std::function<int(int fd, mode_t mode)> set_mode{};
    std::function<bool(const std::string& from, int to_fd)> copy_attributes{};
};
void set_safe_write_attribute_calls(SafeWriteAttributeCalls calls);
