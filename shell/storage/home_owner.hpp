#pragma once

// What a process of ours makes inside a home folder that belongs to another
// user (root run with the user's HOME) is that user's: it takes the owner
// and group of the home folder, so that the user's own next action can use
// it. Elsewhere, and in a process that cannot give files away, what it
// makes stays as made.

#include <sys/types.h>

#include <optional>
#include <string>

struct HomeOwner
{
    uid_t uid = 0;
    gid_t gid = 0;
};

// Whom what is made in the existing folder `folder` is given to; nullopt
// when it stays the maker's.
std::optional<HomeOwner> home_owner_for(const std::string& folder);

// Gives the new file or folder open at `fd`, made in `folder`, to the home's
// owner. Why it could not, or "".
std::string give_to_home_owner(int fd, const std::string& folder);

// Makes the one folder `path` with `mode`, given to the home's owner. 0, or
// the errno of the failure (EEXIST when something is there already); a
// folder that could not be given away is taken back.
int make_owned_folder(const std::string& path, mode_t mode);
