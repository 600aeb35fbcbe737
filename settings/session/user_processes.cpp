/*
 * Lists one user's processes with their raw argument vectors, using one of two builds chosen at
 * compile time. On FreeBSD it asks sysctl for the process table filtered by real user id, then
 * asks for each process's argument bytes. Elsewhere it walks the numeric entries of /proc, checks
 * the real uid on each status file and reads cmdline. Both builds pass the NUL-separated bytes to
 * split_arguments. A process whose details cannot be read at that moment is skipped, not reported.
 */
#include "settings/session/user_processes.hpp"

#if defined(__FreeBSD__)
#include <sys/param.h>
#include <sys/sysctl.h>
#include <sys/user.h>
#else
#include "shell/storage/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <memory>
#include <sstream>
#include <string_view>
#include <system_error>
#endif

namespace zd_settings {

// Cuts at every NUL. "a\0b\0" gives {"a","b"}, and "a\0\0b" gives {"a","","b"} because the inner
// empty field is kept. "a\0b" with no final NUL still gives {"a","b"}, and empty input gives an
// empty list.
std::vector<std::string> split_arguments(const std::string& bytes)
{
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos)
            end = bytes.size();
        arguments.push_back(bytes.substr(start, end - start));
        // Stepping past the NUL means a trailing NUL ends the loop without adding an empty last
        // argument.
        start = end + 1;
    }
    return arguments;
}

#if defined(__FreeBSD__)

namespace {

bool arguments_of(pid_t pid, std::string& bytes)
{
    // Asks for one process, by pid, for its argument area.
    int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_ARGS, static_cast<int>(pid)};
    std::size_t size = 0;
    // The first call only reports the size. The second fills the buffer, and the resize trims it
    // to the bytes actually returned.
    if (::sysctl(mib, 4, nullptr, &size, nullptr, 0) != 0)
        return false;
    bytes.assign(size, '\0');
    if (::sysctl(mib, 4, bytes.data(), &size, nullptr, 0) != 0)
        return false;
    bytes.resize(size);
    return true;
}

}  // namespace

std::vector<UserProcess> processes_of_user(uid_t uid)
{
    // The kernel filters by real user id. The ki_ruid test below checks each entry again.
    int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_RUID, static_cast<int>(uid)};
    std::vector<kinfo_proc> table;
    // At most three rounds. A failed sizing call gives an empty result at once. A fill that fails,
    // for example because the table outgrew the 16 spare slots, clears the table and tries again.
    // After three failures the table is empty, so nothing is found.
    for (int tries = 0; tries < 3; ++tries) {
        std::size_t size = 0;
        if (::sysctl(mib, 4, nullptr, &size, nullptr, 0) != 0)
            return {};
        // Room for processes started between the two calls.
        table.resize(size / sizeof(kinfo_proc) + 16);
        size = table.size() * sizeof(kinfo_proc);
        if (::sysctl(mib, 4, table.data(), &size, nullptr, 0) == 0) {
            // Keeps only the entries the kernel actually wrote.
            table.resize(size / sizeof(kinfo_proc));
            break;
        }
        table.clear();
    }
    std::vector<UserProcess> found;
    for (const kinfo_proc& entry : table) {
        std::string bytes;
        if (entry.ki_ruid == uid && arguments_of(entry.ki_pid, bytes))
            found.push_back({entry.ki_pid, split_arguments(bytes)});
    }
    return found;
}

#else

namespace {

bool read_all(int folder, const char* name, std::string& text)
{
    // O_NOFOLLOW refuses a symbolic link as the last part of the name.
    UniqueFd fd(::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0)
        return false;
    text.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// The real user id on the "Uid:" line of /proc/PID/status.
bool real_uid_of(int folder, uid_t& uid)
{
    std::string status;
    if (!read_all(folder, "status", status))
        return false;
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        // rfind(…, 0) tests for a prefix. The first number after "Uid:" is the real id, and the
        // effective, saved and filesystem ids follow it.
        if (line.rfind("Uid:", 0) != 0)
            continue;
        std::istringstream fields(line.substr(4));
        unsigned long value = 0;
        if (!(fields >> value))
            return false;
        uid = static_cast<uid_t>(value);
        return true;
    }
    return false;
}

}  // namespace

std::vector<UserProcess> processes_of_user(uid_t uid)
{
    std::vector<UserProcess> found;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc)
        return found;
    while (const dirent* entry = ::readdir(proc.get())) {
        const std::string_view name = entry->d_name;
        pid_t pid = 0;
        // Only names made wholly of digits, with a positive value, pass. Entries such as "." or
        // "self" are skipped.
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error != std::errc() || end != name.data() + name.size() || pid <= 0)
            continue;
        // Opened relative to the open /proc handle, so the status and cmdline reads below all use
        // this one process folder.
        UniqueFd folder(::openat(::dirfd(proc.get()), entry->d_name,
            O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        uid_t owner = 0;
        std::string bytes;
        // A process with an empty cmdline is left out as well.
        if (folder.get() >= 0 && real_uid_of(folder.get(), owner) && owner == uid &&
            read_all(folder.get(), "cmdline", bytes) && !bytes.empty())
            found.push_back({pid, split_arguments(bytes)});
    }
    return found;
}

#endif

}  // namespace zd_settings
