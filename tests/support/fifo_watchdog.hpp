// A guard for tests of code that must never wait on a FIFO.
#pragma once

#include "tests/support/event_deadline.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zd_test {

// Once the event deadline has passed, opens the writing end of the FIFOs
// again and again until it is stopped, so that a reader waiting on one reads
// end of file: the code under test then fails its test instead of hanging it.
class FifoWatchdog {
public:
    explicit FifoWatchdog(std::vector<std::string> fifos)
        : fifos_(std::move(fifos)), thread_([this] { watch(); })
    {
    }

    ~FifoWatchdog() { stop(); }

    // Ends the watch; true when a reader was still waiting at the deadline.
    bool stop()
    {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
        return released_;
    }

private:
    void watch()
    {
        const auto deadline = std::chrono::steady_clock::now() + event_deadline;
        while (!done_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (std::chrono::steady_clock::now() < deadline)
                continue;
            for (const auto& fifo : fifos_) {
                const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ::close(fd);
                    released_ = true;
                }
            }
        }
    }

    std::vector<std::string> fifos_;
    std::atomic<bool> done_{false};
    std::atomic<bool> released_{false};
    std::thread thread_;
};

}  // namespace zd_test
