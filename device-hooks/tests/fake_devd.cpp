/*
 * Implements FakeDevd: a nonblocking seqpacket Unix listener watched on the Glib default main
 * loop. Accepted client descriptors are kept in a vector; each line goes to every client as one
 * packet, and a client whose send fails is closed and dropped. start does nothing when already
 * listening, and stop undoes it.
 */
#include "device-hooks/tests/fake_devd.hpp"

#include <glibmm/main.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace zd_test {

FakeDevd::FakeDevd(std::string path, bool start_now) : path_(std::move(path))
{
    if (start_now) {
        start();
    }
}

FakeDevd::~FakeDevd()
{
    stop();
}

bool FakeDevd::start()
{
    if (listen_fd_ >= 0) {
        return true;
    }
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // sun_path needs room for the terminating NUL, so a path filling it fails.
    if (path_.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path_.data(), path_.size());
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    ::unlink(path_.c_str());
    // A leftover socket file is removed before this, since bind fails when the path exists.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        ::close(fd);
        return false;
    }
    listen_fd_ = fd;
    accept_watch_ = Glib::signal_io().connect(
        [this](Glib::IOCondition) { return on_accept(); }, listen_fd_, Glib::IOCondition::IO_IN);
    return true;
}

bool FakeDevd::on_accept()
{
    for (;;) {
        // The listener is nonblocking, so this loop takes every pending client and ends when
        // accept4 fails; returning true keeps the watch.
        const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            return true;
        }
        clients_.push_back(client);
        ++accepted_total_;
    }
}

void FakeDevd::stop()
{
    drop_clients();
    accept_watch_.disconnect();
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
        ::unlink(path_.c_str());
    }
}

void FakeDevd::drop_clients()
{
    for (int fd : clients_) {
        ::close(fd);
    }
    clients_.clear();
}

std::size_t FakeDevd::send_line(const std::string& line)
{
    std::size_t sent = 0;
    for (auto it = clients_.begin(); it != clients_.end();) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; that client is closed
        // and erased.
        if (::send(*it, line.data(), line.size(), MSG_NOSIGNAL) >= 0) {
            ++sent;
            ++it;
        } else {
            ::close(*it);
            it = clients_.erase(it);
        }
    }
    return sent;
}

}  // namespace zd_test
