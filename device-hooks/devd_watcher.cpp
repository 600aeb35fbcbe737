/*
 * Keeps a devd socket on the glib main loop, batches classified events and hands each subscriber
 * the part it asked for. Packets pass through handle_line into queue, which merges class bits and
 * events into the pending change and arms one debounce timer; flush_changes then splits that batch
 * by subscriber mask. When the socket fails or never opens, a retry timer reopens it, and each try
 * queues a rescan of every class. Subscribers live in an id-keyed map shared by add, remove and
 * flush.
 */
#include "device-hooks/devd_watcher.hpp"

#include <glibmm/main.h>
#include <sigc++/connection.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace zd_shell {
namespace {

constexpr unsigned debounce_ms = 400;
constexpr unsigned retry_seconds = 5;
// Caps the events kept in one window. Later events still add their class bits, so subscribers see
// the classes but not every line.
constexpr std::size_t max_pending_events = 256;
constexpr std::size_t packet_buffer_size = 1024;
// The path bytes FreeBSD's 104-byte sun_path holds before its NUL; kept on
// every platform so that a path reaches the same socket everywhere.
constexpr std::size_t max_socket_path = 103;
static_assert(sizeof(sockaddr_un::sun_path) > max_socket_path);

}  // namespace

class DevdWatcher::Impl {
public:
    struct Subscriber {
        unsigned mask = 0;
        DevdWatcher::Callback callback;
    };

    explicit Impl(const std::string& socket_path) : path(socket_path) {}

    std::string path;
    int fd = -1;
    // Ids start at 1 and only grow, so a removed id is never handed out again.
    int next_id = 1;
    DeviceChange pending;
    std::map<int, Subscriber> subscribers;
    sigc::connection io_connection;
    sigc::connection fallback_connection;
    sigc::connection debounce_connection;
    std::vector<sigc::connection> idle_connections;

    bool connect_devd();
    void start_fallback();
    bool on_devd_readable(Glib::IOCondition condition);
    void handle_line(const std::string& line);
    void queue(unsigned mask, const DevdEvent* event);
    bool flush_changes();
    void deliver_initial(int id, unsigned mask);

private:
    bool open_socket();
    bool on_retry_tick();
};

// Connects and watches the socket; does not touch the retry timer.
bool DevdWatcher::Impl::open_socket()
{
    const int sock = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        return false;
    }
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // Longer paths are cut so that the field always ends in a NUL byte.
    const std::size_t length = std::min(path.size(), max_socket_path);
    std::memcpy(address.sun_path, path.data(), length);
    if (::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(sock);
        return false;
    }
    fd = sock;
    // The watch reports input, error and hang-up alike. on_devd_readable treats each as a read,
    // and a failed read closes the socket.
    io_connection = Glib::signal_io().connect(
        sigc::mem_fun(*this, &Impl::on_devd_readable), fd,
        Glib::IOCondition::IO_IN | Glib::IOCondition::IO_ERR | Glib::IOCondition::IO_HUP,
        Glib::PRIORITY_DEFAULT);
    return true;
}

bool DevdWatcher::Impl::connect_devd()
{
    if (!open_socket()) {
        return false;
    }
    fallback_connection.disconnect();
    return true;
}

void DevdWatcher::Impl::start_fallback()
{
    // Keeps a single retry timer, so a second failure while one is armed does nothing.
    if (fallback_connection.connected()) {
        return;
    }
    fallback_connection = Glib::signal_timeout().connect_seconds(
        sigc::mem_fun(*this, &Impl::on_retry_tick), retry_seconds, Glib::PRIORITY_DEFAULT);
}

bool DevdWatcher::Impl::on_retry_tick()
{
    // The timer ends by returning false: disconnecting a source from inside
    // its own callback would destroy the slot that is running.
    const bool ok = open_socket();
    // Each try, successful or not, asks every subscriber to rescan, since events may have been
    // missed while devd was away. The null event keeps the batch's event list empty.
    queue(device_class_all, nullptr);
    if (ok) {
        // Clearing the handle lets a later disconnect start a new retry timer through
        // start_fallback.
        fallback_connection = sigc::connection();
        return false;
    }
    return true;
}

bool DevdWatcher::Impl::on_devd_readable(Glib::IOCondition)
{
    char buffer[packet_buffer_size];
    const ssize_t received = ::recv(fd, buffer, sizeof buffer - 1, 0);
    // Zero means devd closed the connection and a negative value means an error. Both end the
    // watch by returning false and fall back to retrying.
    if (received < 1) {
        ::close(fd);
        fd = -1;
        start_fallback();
        return false;
    }
    handle_line(std::string(buffer, static_cast<std::size_t>(received)));
    return true;
}

void DevdWatcher::Impl::handle_line(const std::string& line)
{
    const DevdEvent event = parse_devd_line(line);
    const unsigned mask = classify_event(event);
    if (mask != 0) {
        queue(mask, &event);
    }
}

void DevdWatcher::Impl::queue(unsigned mask, const DevdEvent* event)
{
    pending.classes |= mask;
    if (event != nullptr && pending.events.size() < max_pending_events) {
        pending.events.push_back(*event);
    }
    // Only the first event of a window arms the timer, and the timer is never pushed back. A burst
    // is therefore delivered 400 ms after its first line, however long the burst lasts.
    if (debounce_connection.connected()) {
        return;
    }
    debounce_connection = Glib::signal_timeout().connect(
        sigc::mem_fun(*this, &Impl::flush_changes), debounce_ms, Glib::PRIORITY_DEFAULT);
}

bool DevdWatcher::Impl::flush_changes()
{
    // Forget the running timer first, so that a line queued by a subscriber
    // during this pass arms a new window instead of waiting for the next event.
    debounce_connection = sigc::connection();
    // Taking the pending change out before any callback runs means events queued by callbacks land
    // in the next batch.
    DeviceChange batch = std::exchange(pending, DeviceChange{});
    // Callbacks may add or remove subscriptions. Iterating a copy keeps the loop valid, and the
    // find below skips subscribers removed earlier in this pass.
    const std::map<int, Subscriber> snapshot = subscribers;

    std::vector<unsigned> event_masks;
    event_masks.reserve(batch.events.size());
    for (const DevdEvent& event : batch.events) {
        event_masks.push_back(classify_event(event));
    }

    for (const auto& [id, subscriber] : snapshot) {
        // Example: batch classes 9 (audio and removable) with a subscriber mask of 1 give classes
        // 1, plus only the events whose own class mask includes audio.
        const unsigned classes = batch.classes & subscriber.mask;
        if (classes == 0 || subscribers.find(id) == subscribers.end()) {
            continue;
        }
        DeviceChange change;
        change.classes = classes;
        for (std::size_t i = 0; i < batch.events.size(); ++i) {
            if ((event_masks[i] & subscriber.mask) != 0) {
                change.events.push_back(batch.events[i]);
            }
        }
        subscriber.callback(change);
    }
    return false;
}

void DevdWatcher::Impl::deliver_initial(int id, unsigned mask)
{
    const auto found = subscribers.find(id);
    if (found == subscribers.end()) {
        return;
    }
    // Copy: the callback may remove its own subscription.
    const Callback callback = found->second.callback;
    DeviceChange change;
    change.classes = mask;
    change.initial = true;
    callback(change);
}

DevdWatcher::DevdWatcher(const std::string& socket_path)
    : impl_(std::make_unique<Impl>(socket_path))
{
    if (!impl_->connect_devd()) {
        impl_->start_fallback();
    }
}

DevdWatcher::~DevdWatcher()
{
    impl_->io_connection.disconnect();
    impl_->fallback_connection.disconnect();
    impl_->debounce_connection.disconnect();
    // The initial-delivery sources capture Impl by reference, so any not yet run must be cut off
    // before impl_ is freed.
    for (sigc::connection& connection : impl_->idle_connections) {
        connection.disconnect();
    }
    if (impl_->fd >= 0) {
        ::close(impl_->fd);
    }
}

int DevdWatcher::add(unsigned mask, Callback callback)
{
    assert(callback);
    Impl& impl = *impl_;
    const int id = impl.next_id++;
    impl.subscribers[id] = Impl::Subscriber{mask, std::move(callback)};
    impl.idle_connections.push_back(Glib::signal_idle().connect(
        [&impl, id, mask] {
            impl.deliver_initial(id, mask);
            return false;
        },
        Glib::PRIORITY_DEFAULT_IDLE));
    return id;
}

void DevdWatcher::remove(int id)
{
    impl_->subscribers.erase(id);
}

bool DevdWatcher::connected() const
{
    return impl_->fd >= 0;
}

void DevdWatcher::handle_line(const std::string& line)
{
    impl_->handle_line(line);
}

}  // namespace zd_shell
