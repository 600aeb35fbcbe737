#pragma once

// What a replaced file hands on to the file that replaces it beyond its
// permission bits: its access control list and its extended attributes.
// The platform calls (Linux extended attributes, FreeBSD extattr and acl)
// stay in here.

#include <sys/types.h>

#include <string>

// Copies the extended attributes of the file at `from` (a link is not
// followed), its access ACL among them, to the open file `to_fd`, as far as
// the file system lets it. True when `to_fd` now has the access ACL of
// `from`, or `from` has none.
bool copy_file_attributes(const std::string& from, int to_fd);

// Takes away the access ACL that the new open file `fd` got from the
// default ACL of its folder; true when it has none left.
bool drop_inherited_acl(int fd);

// The permission bits `mode` of the file at `from`, for a copy of the file
// that does not keep its access ACL: they grant no one more than the ACL
// does (with an ACL the group bits stand for its mask, not for the owning
// group).
mode_t mode_without_acl(const std::string& from, mode_t mode);
