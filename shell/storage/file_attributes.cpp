/*
 * Carries what a replaced file has beyond its permission bits over to the file that replaces it,
 * and works out safe permission bits for a copy that loses the ACL. On Linux every extended
 * attribute is listed and copied by name, the access ACL among them, and the ACL's stored bytes
 * are parsed to narrow the group bits. On FreeBSD the user-namespace attributes are copied and the
 * ACL goes through the acl library, with the NFSv4 or access type chosen by the file system. On
 * other platforms nothing is copied, both ACL calls return true and the mode stays as given.
 * read_sized serves every list or value of unknown length.
 */
#include "shell/storage/file_attributes.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#if defined(__linux__)
#include <sys/xattr.h>
#elif defined(__FreeBSD__)
#include <sys/acl.h>
#include <sys/extattr.h>
#include <unistd.h>
#endif

namespace
{

// Fills `buffer` through `call` (the size it needs when given no room), for
// lists and values that may grow between the two calls.
template <typename Call>
std::optional<std::vector<char>> read_sized(Call call)
{
    // The size query and the read are two calls, so the list or value can grow in between; the
    // read then fails with ERANGE and the loop asks again, giving up after four tries. Any other
    // error, or a failed size query, gives nullopt with errno left as the call set it.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const ssize_t size = call(nullptr, 0);
        if (size < 0)
            return std::nullopt;
        std::vector<char> buffer(static_cast<std::size_t>(size));
        const ssize_t got = call(buffer.data(), buffer.size());
        if (got >= 0)
        {
            // Shrinks to what the read wrote, which can be less than the size first reported when
            // the value shrank meanwhile.
            buffer.resize(static_cast<std::size_t>(got));
            return buffer;
        }
        if (errno != ERANGE)
            return std::nullopt;
    }
    return std::nullopt;
}

#if defined(__linux__)

constexpr const char *access_acl = "system.posix_acl_access";

// lgetxattr reads the attribute of a symbolic link itself, not of its target; nullopt when the
// attribute is absent or unreadable.
std::optional<std::vector<char>> attribute(const std::string& path, const char *name)
{
    return read_sized([&] (char *data, std::size_t size)
    {
        return ::lgetxattr(path.c_str(), name, data, size);
    });
}

// The stored form of an access ACL: a little-endian version 2, then one
// (tag, permissions, id) entry of 2, 2 and 4 bytes after another.
constexpr std::uint32_t acl_version = 2;
constexpr std::size_t acl_header_size = 4;
constexpr std::size_t acl_entry_size = 8;
constexpr unsigned acl_group_obj = 0x04;
constexpr unsigned acl_mask = 0x10;

// Assembles `count` bytes from `at` with the first byte least significant: the header bytes 02 00
// 00 00 give 2, which is acl_version.
unsigned little_endian(const std::vector<char>& bytes, std::size_t at, std::size_t count)
{
    unsigned value = 0;
    for (std::size_t i = count; i-- > 0;)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

#endif

} // namespace

#if defined(__linux__)

// Walks the name list from llistxattr and copies each attribute with fsetxattr. A failure on any
// other attribute is ignored; only a failure on the access ACL makes the result false.
bool copy_file_attributes(const std::string& from, int to_fd)
{
    const auto names = read_sized([&] (char *data, std::size_t size)
    {
        return ::llistxattr(from.c_str(), data, size);
    });
    // errno is the one left by read_sized; a file system without extended attributes cannot hold
    // an ACL, so that case counts as nothing lost.
    if (!names)
        return errno == ENOTSUP;

    bool acl_kept = true;
    for (std::size_t at = 0; at < names->size();)
    {
        // Each name ends in a NUL byte, so the string stops there and the step skips the NUL too:
        // "user.a\0system.posix_acl_access\0" yields names at offsets 0 and 7.
        const std::string name(names->data() + at);
        at += name.size() + 1;
        const auto value = attribute(from, name.c_str());
        const bool copied = value &&
            ::fsetxattr(to_fd, name.c_str(), value->data(), value->size(), 0) == 0;
        // An attribute that vanished between listing and reading also counts as not copied.
        if (name == access_acl && !copied)
            acl_kept = false;
    }
    return acl_kept;
}

bool drop_inherited_acl(int fd)
{
    // ENODATA means the file had no access ACL and ENOTSUP means the file system keeps none;
    // either way none is left.
    return ::fremovexattr(fd, access_acl) == 0 || errno == ENODATA || errno == ENOTSUP;
}

mode_t mode_without_acl(const std::string& from, mode_t mode)
{
    const auto acl = attribute(from, access_acl);
    if (!acl)
        return mode;
    // The size must be the header plus whole entries, and the version must match; anything else is
    // an ACL this code cannot read.
    if (acl->size() < acl_header_size || (acl->size() - acl_header_size) % acl_entry_size != 0 ||
        little_endian(*acl, 0, 4) != acl_version)
    {
        // One this code cannot read: only the owner keeps a right.
        return mode & 0700;
    }

    std::optional<unsigned> group, mask;
    // Only the owning-group entry and the mask entry matter; a later entry with the same tag
    // overwrites an earlier one.
    for (std::size_t at = acl_header_size; at < acl->size(); at += acl_entry_size)
    {
        const unsigned tag = little_endian(*acl, at, 2);
        const unsigned permissions = little_endian(*acl, at + 2, 2) & 07;
        if (tag == acl_group_obj)
            group = permissions;
        else if (tag == acl_mask)
            mask = permissions;
    }
    // An ACL without a mask entry leaves the mode as it is.
    if (!group || !mask)
        return mode;
    // Example: mode 0664, owning-group entry rw (6), mask r (4): the group bits become 6 & 4 = 4,
    // giving 0644.
    return (mode & ~mode_t{070}) | static_cast<mode_t>((*group & *mask) << 3);
}

#elif defined(__FreeBSD__)

namespace
{

acl_type_t acl_type_of(const std::string& path)
{
    // lpathconf does not follow a link; a positive answer means the file system uses NFSv4 ACLs.
    return ::lpathconf(path.c_str(), _PC_ACL_NFS4) > 0 ? ACL_TYPE_NFS4 : ACL_TYPE_ACCESS;
}

// The file's ACL when it grants more than its permission bits show.
acl_t extended_acl(const std::string& path, acl_type_t type)
{
    acl_t acl = ::acl_get_link_np(path.c_str(), type);
    int trivial = 1;
    // An ACL whose triviality cannot be checked is treated as trivial and freed. The caller owns a
    // non-null result and frees it with acl_free.
    if (acl && (::acl_is_trivial_np(acl, &trivial) != 0 || trivial))
    {
        ::acl_free(acl);
        return nullptr;
    }
    return acl;
}

void copy_user_attributes(const std::string& from, int to_fd)
{
    const auto names = read_sized([&] (char *data, std::size_t size)
    {
        return ::extattr_list_link(from.c_str(), EXTATTR_NAMESPACE_USER, data, size);
    });
    // A failed list, read or set only leaves attributes uncopied; nothing is reported.
    if (!names)
        return;
    // Each name is a length byte and that many bytes, without an end.
    for (std::size_t at = 0; at < names->size();)
    {
        const std::size_t length = static_cast<unsigned char>((*names)[at]);
        const std::string name(names->data() + at + 1,
            std::min(length, names->size() - at - 1));
        at += 1 + length;
        const auto value = read_sized([&] (char *data, std::size_t size)
        {
            return ::extattr_get_link(from.c_str(), EXTATTR_NAMESPACE_USER, name.c_str(), data,
                size);
        });
        if (value)
            ::extattr_set_fd(to_fd, EXTATTR_NAMESPACE_USER, name.c_str(), value->data(),
                value->size());
    }
}

} // namespace

bool copy_file_attributes(const std::string& from, int to_fd)
{
    // Only the ACL decides the result: true when `from` has no ACL beyond its mode bits or none
    // could be read, else whether acl_set_fd_np took it.
    copy_user_attributes(from, to_fd);
    const acl_type_t type = acl_type_of(from);
    acl_t acl = extended_acl(from, type);
    if (!acl)
        return true;
    const bool kept = ::acl_set_fd_np(to_fd, acl, type) == 0;
    ::acl_free(acl);
    return kept;
}

bool drop_inherited_acl(int fd)
{
    const acl_type_t type = ::fpathconf(fd, _PC_ACL_NFS4) > 0 ? ACL_TYPE_NFS4 : ACL_TYPE_ACCESS;
    acl_t acl = ::acl_get_fd_np(fd, type);
    if (!acl)
        return true;
    int trivial = 1;
    // A trivial ACL already matches the mode bits; otherwise acl_strip_np removes the extended
    // entries and the stripped ACL is set on the file.
    bool dropped = ::acl_is_trivial_np(acl, &trivial) == 0 && trivial;
    if (!dropped)
    {
        acl_t stripped = ::acl_strip_np(acl, 0);
        dropped = stripped && ::acl_set_fd_np(fd, stripped, type) == 0;
        if (stripped)
            ::acl_free(stripped);
    }
    ::acl_free(acl);
    return dropped;
}

mode_t mode_without_acl(const std::string& from, mode_t mode)
{
    // Unlike on Linux, the ACL's entries are not examined; any extended ACL drops the group and
    // other bits.
    acl_t acl = extended_acl(from, acl_type_of(from));
    if (!acl)
        return mode;
    ::acl_free(acl);
    // Whom the group and other bits reach depends on the ACL: keep only
    // the owner's.
    return mode & 0700;
}

#else

bool copy_file_attributes(const std::string&, int)
{
    return true;
}

bool drop_inherited_acl(int)
{
    return true;
}

mode_t mode_without_acl(const std::string&, mode_t mode)
{
    return mode;
}

#endif
