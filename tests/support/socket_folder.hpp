// Sockets at paths of any length. A socket's address holds at most 103 bytes
// of path (104 with its NUL on FreeBSD), which a build folder deep in a home
// or a project tree soon exceeds.
#pragma once

#include "tests/support/temp_folder.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

namespace zd_test {

// The longest path a socket's address takes, without its NUL.
constexpr std::size_t socket_path_max = 103;

// Makes a socket file (bound, then closed) at `path`, however long: a child
// process enters its folder and binds the name alone.
inline bool make_socket_file(const std::string& path)
{
    const std::filesystem::path p(path);
    const std::string folder = p.parent_path().string();
    const std::string name = p.filename().string();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (name.size() >= sizeof address.sun_path)
        return false;
    name.copy(address.sun_path, name.size());
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool bound = fd >= 0 && ::chdir(folder.c_str()) == 0 &&
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::_exit(bound ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A private folder (0700) for sockets, made in TMPDIR as temp_pattern's
// folders are, so that nothing of it is left elsewhere. Where a path `room`
// bytes long below it would not fit a socket's address, its sockets are
// named through a short link in /tmp: a watcher in a session of its own
// removes the link once this process has ended, however it ends (killed
// outright, with its group, at a time limit). The folder and its link go
// with this object.
class SocketFolder {
public:
    explicit SocketFolder(const std::string& prefix, std::size_t room = 32)
    {
        std::string pattern = temp_pattern(prefix);
        if (!::mkdtemp(pattern.data())) {
            error_ = "mkdtemp " + pattern + ": " + std::strerror(errno);
            return;
        }
        folder_ = pattern;
        path_ = folder_;
        if (folder_.size() + 1 + room > socket_path_max && !link_from_tmp(prefix))
            remove();
    }

    ~SocketFolder() { remove(); }
    SocketFolder(const SocketFolder&) = delete;
    SocketFolder& operator=(const SocketFolder&) = delete;

    bool made() const { return !path_.empty(); }
    // Why it could not be made.
    const std::string& error() const { return error_; }
    // The path to name its sockets by: the folder itself, or its link.
    const std::string& path() const { return path_; }
    // Where the folder is.
    const std::string& folder() const { return folder_; }

    // Removes the folder and its link (only in the process that made them).
    void remove()
    {
        if (folder_.empty() || ::getpid() != owner_)
            return;
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        if (path_ != folder_ && !path_.empty())
            ::unlink(path_.c_str());
        if (watcher_ > 0) {
            // A byte tells the watcher that nothing is left for it to do.
            const char done = 1;
            while (::write(to_watcher_, &done, 1) < 0 && errno == EINTR) {
            }
            ::close(to_watcher_);
            while (::waitpid(watcher_, nullptr, 0) < 0 && errno == EINTR) {
            }
            watcher_ = -1;
        }
        folder_.clear();
        path_.clear();
    }

private:
    bool link_from_tmp(const std::string& prefix)
    {
        static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::random_device random;
        std::string link;
        for (int tries = 0; link.empty() && tries < 100; ++tries) {
            std::string name = "/tmp/" + prefix + "-";
            for (int i = 0; i < 6; ++i)
                name += letters[random() % (sizeof letters - 1)];
            if (::symlink(folder_.c_str(), name.c_str()) == 0)
                link = name;
            else if (errno != EEXIST)
                break;
        }
        if (link.empty()) {
            error_ = "cannot link a short path in /tmp to " + folder_ + ": " + std::strerror(errno);
            return false;
        }
        path_ = link;
        if (!start_watcher()) {
            error_ = std::string("cannot start the watcher of ") + path_ + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }

    // The watcher reads the one pipe whose writing end only this process
    // holds: a byte means done, the end of input that this process ended.
    bool start_watcher()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        // Built before the fork: the child makes async-signal-safe calls only.
        const std::string link = path_;
        const std::string target = folder_;
        char seen[4096];
        const pid_t child = ::fork();
        if (child < 0) {
            ::close(ends[0]);
            ::close(ends[1]);
            return false;
        }
        if (child == 0) {
            ::setsid();
            ::dup2(ends[0], STDIN_FILENO);
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, STDOUT_FILENO);
                ::dup2(null, STDERR_FILENO);
            }
            ::closefrom(3);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            char byte = 0;
            ssize_t got;
            while ((got = ::read(STDIN_FILENO, &byte, 1)) < 0 && errno == EINTR) {
            }
            if (got == 0) {
                const ssize_t n = ::readlink(link.c_str(), seen, sizeof seen - 1);
                if (n == static_cast<ssize_t>(target.size()) &&
                    std::memcmp(seen, target.data(), target.size()) == 0)
                    ::unlink(link.c_str());
            }
            ::_exit(0);
        }
        ::close(ends[0]);
        to_watcher_ = ends[1];
        watcher_ = child;
        return true;
    }

    std::string folder_;
    std::string path_;
    std::string error_;
    pid_t owner_ = ::getpid();
    pid_t watcher_ = -1;
    int to_watcher_ = -1;
};

}  // namespace zd_test
