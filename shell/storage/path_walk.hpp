#pragma once

// How a path is walked, the same for the decision whose it is and for every
// write and folder made in it: from "/" (a relative path from the working
// folder), one component at a time, as the kernel resolves it. "." stays;
// ".." goes to the parent of the folder reached, which after a link is the
// parent of the folder the link led to; a link is replaced by its target,
// at most 40 times in one walk. A missing component ends the walk: it and
// the components after it are what a maker makes in the last folder
// reached; a ".." among them leads nowhere a maker can make, so the walk
// refuses it. An empty path names nothing (never the working folder).
//
// Each folder is opened from the one before it, never through a link, and
// the entry opened is the one looked at.

#include "shell/storage/unique_fd.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Called with every entry the walk meets ("/" first, each folder entered,
// each link before it is followed, a file the path ends on) and its own
// lstat; a non-empty answer ends the walk with it as the reason.
using PathWalkMeet = std::function<std::string(const std::string& path, const struct stat& st)>;

struct PathWalk
{
    // Why the path could not be walked, as a clause ("" when it was), and
    // the system's error for it (EPERM for a refusal of `meet`).
    std::string error;
    int code = 0;
    // The last folder reached, opened to look in; its path (no link, "." or
    // ".." in it).
    UniqueFd folder;
    std::string folder_path;
    // A file (no folder) the path ends on, by its name in the folder.
    std::optional<std::string> file;
    // The components from the first missing one on; empty when the whole
    // path is there.
    std::vector<std::string> missing;
};

PathWalk walk_path(const std::string& path, const PathWalkMeet& meet);

// What root's writes may go through: "" for an entry of root's, else the
// clause that names it and its owner. Anything passes for another user.
std::string root_write_refusal(const std::string& path, const struct stat& st);

// The folder `path`, walked with root_write_refusal and opened to write in;
// with `make_mode` its missing levels are made (with that mode), each made
// from the one before and opened without following what stands at its
// name, and `made` (may be null) gets the path of each. An invalid
// descriptor, with the clause that says why in `error` and errno set, when
// it cannot be.
// `reached` (may be null) gets the folder's path as walked.
UniqueFd open_write_folder(const std::string& path, std::optional<mode_t> make_mode,
    std::string *error, std::vector<std::string> *made = nullptr,
    std::string *reached = nullptr);

// Test seam: runs with the path of each folder open_write_folder is about
// to make, right before it is made. Empty by default; not for use while
// other threads write.
void set_folder_make_hook(std::function<void(const std::string& path)> hook);
