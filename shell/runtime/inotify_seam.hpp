#pragma once

// inotify comes from the C library on Linux and recent FreeBSD, or from the
// libinotify port; the build links whichever the platform needs.

#include <sys/inotify.h>

#include <cstdint>
#include <string>

namespace zd_shell {

// A non-blocking, close-on-exec inotify descriptor, or -1.
int open_inotify();
// Watch descriptor, or -1.
int add_inotify_watch(int fd, const std::string& path, std::uint32_t mask);

}  // namespace zd_shell
