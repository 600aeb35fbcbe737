#pragma once

// Platform seam for starting a child on a new pseudo-terminal.

#include <sys/types.h>
#include <termios.h>

namespace zd_shell {

// forkpty() with the given slave attributes and no window size. Returns the
// child's id (0 in the child, -1 on failure); the master side is stored in
// *master and does not leak into programs started later. The child starts
// with every signal at its default and an empty signal mask.
pid_t fork_on_pty(int *master, const struct termios *attrs);

}  // namespace zd_shell
