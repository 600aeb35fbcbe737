#pragma once

// Starts zd-locker and reports how it ended, on the GLib main loop.

#include <functional>
#include <string>

namespace zd_saver
{
// The installed locker when that file is executable, else the bare name for
// a PATH search.
std::string locker_program(const std::string& installed_path);

// Starts `program` without arguments, inheriting environment and working
// folder. On success `exited(success)` runs once from the main loop when it
// ends (success: exit status 0). False with the spawn error otherwise.
bool start_locker_process(const std::string& program, std::function<void(bool success)> exited,
    std::string& error);

// Starts `program` as above for a saver that ends at once: the locker is
// nobody's child to reap, and how it ends is not watched.
bool start_locker_detached(const std::string& program, std::string& error);
} // namespace zd_saver
