#pragma once

#include "device-hooks/devd_event.hpp"

#include <functional>
#include <memory>
#include <string>

namespace zd_shell {

// Client of devd's seqpacket socket on the main loop of the creating thread.
// Merges the events of a 400 ms window into one change per subscriber and,
// while devd cannot be reached, retries every 5 seconds and signals a rescan
// of every class on each try. Must be destroyed before its main context.
class DevdWatcher {
public:
    using Callback = std::function<void(const DeviceChange&)>;

    explicit DevdWatcher(const std::string& socket_path);
    ~DevdWatcher();

    DevdWatcher(const DevdWatcher&) = delete;
    DevdWatcher& operator=(const DevdWatcher&) = delete;

    // The callback gets one initial delivery from an idle callback, then one
    // change per window in which `mask` meets the pending classes.
    int add(unsigned mask, Callback callback);
    void remove(int id);
    bool connected() const;

    // Treats `line` exactly like a packet received from devd.
    void handle_line(const std::string& line);

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace zd_shell
