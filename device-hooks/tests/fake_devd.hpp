#pragma once

#include <sigc++/connection.h>

#include <cstddef>
#include <string>
#include <vector>

namespace zd_test {

// A stand-in for devd on this machine: a seqpacket listener at `path` that
// accepts clients on the default main loop and sends them event lines, one
// line per packet. It can drop its clients and go away and come back.
class FakeDevd {
public:
    explicit FakeDevd(std::string path, bool start_now = true);
    ~FakeDevd();
    FakeDevd(const FakeDevd&) = delete;
    FakeDevd& operator=(const FakeDevd&) = delete;

    bool start();  // binds and listens; false when that failed
    void stop();   // drops the clients, closes the listener, removes the socket
    void drop_clients();

    // Sends to every client; returns how many got the packet.
    std::size_t send_line(const std::string& line);
    std::size_t clients() const { return clients_.size(); }
    std::size_t accepted_total() const { return accepted_total_; }

private:
    std::string path_;
    int listen_fd_ = -1;
    std::vector<int> clients_;
    std::size_t accepted_total_ = 0;
    sigc::connection accept_watch_;

    bool on_accept();
};

}  // namespace zd_test
