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
#include <vector>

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
// outright, with its group, at a time limit). Where even the link leaves
// too little room, it is not made. The folder and its link go with this
// object. A `plain` folder is named through such a link as well when its
// path holds a byte outside [-0-9A-Za-z_/.]: for programs that split an
// address at spaces, and for subjects that refuse such paths.
class SocketFolder {
public:
    explicit SocketFolder(const std::string& prefix, std::size_t room = 32, bool plain = false)
    {
        std::string pattern = temp_pattern(prefix);
        if (!::mkdtemp(pattern.data())) {
            error_ = "mkdtemp " + pattern + ": " + std::strerror(errno);
            return;
        }
        folder_ = pattern;
        path_ = folder_;
        const bool too_long = folder_.size() + 1 + room > socket_path_max;
        if ((too_long || (plain && !plain_path(folder_))) && !link_from_tmp(prefix))
            remove();
        else if (path_.size() + 1 + room > socket_path_max) {
            error_ = "no path to " + folder_ + " leaves " + std::to_string(room) +
                     " bytes for its sockets' names";
            remove();
        }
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
    static bool plain_path(const std::string& path)
    {
        for (const char c : path) {
            if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                  c == '-' || c == '_' || c == '/' || c == '.'))
                return false;
        }
        return true;
    }

    // The watcher makes the link itself, once it is in a session of its own:
    // a test killed with its group before that leaves neither watcher nor
    // link behind. It reads the one pipe whose writing end only this process
    // holds: a byte means done, the end of input that this process ended.
    bool link_from_tmp(const std::string& prefix)
    {
        // Built before the fork: the child makes async-signal-safe calls only.
        static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        static constexpr int tries = 100;
        std::random_device random;
        std::vector<std::string> names;
        for (int i = 0; i < tries; ++i) {
            std::string name = "/tmp/" + prefix + "-";
            for (int j = 0; j < 6; ++j)
                name += letters[random() % (sizeof letters - 1)];
            names.push_back(std::move(name));
        }
        const std::string target = folder_;
        char seen[4096];
        int to_child[2];
        int from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0)
            return fail_link("cannot start the watcher of a link to ");
        if (::pipe2(from_child, O_CLOEXEC) != 0) {
            ::close(to_child[0]);
            ::close(to_child[1]);
            return fail_link("cannot start the watcher of a link to ");
        }
        const pid_t child = ::fork();
        if (child < 0) {
            for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]})
                ::close(fd);
            return fail_link("cannot start the watcher of a link to ");
        }
        if (child == 0) {
            ::setsid();
            ::signal(SIGPIPE, SIG_IGN);
            int made = -1;
            int error = EEXIST;
            for (int i = 0; made < 0 && error == EEXIST && i < tries; ++i) {
                if (::symlink(target.c_str(), names[i].c_str()) == 0)
                    made = i;
                else
                    error = errno;
            }
            // The name's index, or minus the error.
            const int reply = made >= 0 ? made : -error;
            while (::write(from_child[1], &reply, sizeof reply) < 0 && errno == EINTR) {
            }
            if (made < 0)
                ::_exit(1);
            const char *link = names[made].c_str();
            ::dup2(to_child[0], STDIN_FILENO);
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
                const ssize_t n = ::readlink(link, seen, sizeof seen - 1);
                if (n == static_cast<ssize_t>(target.size()) &&
                    std::memcmp(seen, target.data(), target.size()) == 0)
                    ::unlink(link);
            }
            ::_exit(0);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        to_watcher_ = to_child[1];
        watcher_ = child;
        int reply = 0;
        ssize_t got;
        while ((got = ::read(from_child[0], &reply, sizeof reply)) < 0 && errno == EINTR) {
        }
        ::close(from_child[0]);
        if (got == sizeof reply && reply >= 0) {
            path_ = names[static_cast<std::size_t>(reply)];
            return true;
        }
        const int error = got == sizeof reply ? -reply : got < 0 ? errno : ECHILD;
        ::close(to_watcher_);
        while (::waitpid(watcher_, nullptr, 0) < 0 && errno == EINTR) {
        }
        watcher_ = -1;
        errno = error;
        return fail_link("cannot link a short path in /tmp to ");
    }

    bool fail_link(const std::string& what)
    {
        error_ = what + folder_ + ": " + std::strerror(errno);
        return false;
    }

    std::string folder_;
    std::string path_;
    std::string error_;
    pid_t owner_ = ::getpid();
    pid_t watcher_ = -1;
    int to_watcher_ = -1;
};

}  // namespace zd_test
