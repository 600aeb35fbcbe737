// The shell manager binding against a small compositor of our own, which
// announces the manager at chosen versions and records what clients ask.
#include "shell/runtime/zandre_shell_app.hpp"
#include "shell/runtime/zd-shell-manager-server-protocol.h"

#include <sys/socket.h>
#include <wayland-client.h>
#include <wayland-server.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

// Runs a Wayland server on its own thread, connected to one client through a
// socket pair.
class TinyCompositor {
public:
    // announced == 0: no shell manager global; announced_again > 0: a second
    // one, announced after the first.
    explicit TinyCompositor(uint32_t announced, uint32_t announced_again = 0)
    {
        // The display has no socket: its only client is made below from one end of a socket pair.
        display_ = wl_display_create();
        // A copy of the interface lets the advertised version go up to the highest one announced,
        // since libwayland refuses a global above its interface's version. The max with 1 keeps
        // the version valid when nothing is announced.
        manager_interface_ = zwf_shell_manager_v2_interface;
        manager_interface_.version =
            static_cast<int>(std::max({announced, announced_again, uint32_t{1}}));
        // One global per nonzero version; announced_again is created second, so clients see it
        // after the first.
        for (const uint32_t version : {announced, announced_again})
            if (version > 0)
                wl_global_create(display_, &manager_interface_, static_cast<int>(version), this,
                                 bind_manager);
        wl_global_create(display_, &wl_output_interface, 3, this, bind_output);
        int fds[2];
        // The server end goes to wl_client_create, and the other end is handed to the test through
        // client_fd.
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        wl_client_create(display_, fds[0]);
        client_fd_ = fds[1];
        // The 10 ms dispatch timeout lets the loop see stop_ regularly, and the flush sends queued
        // events to the client after each pass.
        thread_ = std::thread([this] {
            wl_event_loop *loop = wl_display_get_event_loop(display_);
            while (!stop_) {
                wl_event_loop_dispatch(loop, 10);
                wl_display_flush_clients(display_);
            }
        });
    }

    ~TinyCompositor()
    {
        // The thread is joined before the clients and display it dispatches are destroyed.
        stop_ = true;
        thread_.join();
        wl_display_destroy_clients(display_);
        wl_display_destroy(display_);
    }

    int client_fd() const { return client_fd_; }

    // These are written on the server thread and read on the test thread, hence atomic.
    std::atomic<uint32_t> bound_version{0};
    std::atomic<int> wf_output_requests{0};
    std::atomic<uint32_t> wf_output_version{0};
    std::atomic<bool> wf_output_for_known_output{false};

private:
    // Records the version the client bound. With two globals, a later bind overwrites an earlier
    // one.
    static void bind_manager(wl_client *client, void *data, uint32_t version, uint32_t id)
    {
        auto *self = static_cast<TinyCompositor *>(data);
        self->bound_version = version;
        wl_resource *resource =
            wl_resource_create(client, &zwf_shell_manager_v2_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(resource, &manager_impl, self, nullptr);
    }

    // Keeps the client's wl_output resource so get_wf_output can check that the request names this
    // output.
    static void bind_output(wl_client *client, void *data, uint32_t version, uint32_t id)
    {
        auto *self = static_cast<TinyCompositor *>(data);
        self->output_resource_ =
            wl_resource_create(client, &wl_output_interface, static_cast<int>(version), id);
    }

    // Counts requests, checks that the output argument is the bound wl_output, and creates the
    // zwf_output at the manager resource's version, recording that version.
    static void get_wf_output(wl_client *client, wl_resource *manager, uint32_t id,
                              wl_resource *output)
    {
        auto *self = static_cast<TinyCompositor *>(wl_resource_get_user_data(manager));
        ++self->wf_output_requests;
        self->wf_output_for_known_output = output == self->output_resource_;
        wl_resource *made = wl_resource_create(client, &zwf_output_v2_interface,
                                               wl_resource_get_version(manager), id);
        self->wf_output_version = static_cast<uint32_t>(wl_resource_get_version(made));
    }

    static constexpr struct zwf_shell_manager_v2_interface manager_impl = {get_wf_output};

    wl_display *display_ = nullptr;
    wl_interface manager_interface_{};
    wl_resource *output_resource_ = nullptr;
    int client_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Makes the protected bind_shell_manager callable from the tests.
class BindingApp : public zd_shell::ZandreShellApp {
public:
    std::string get_application_id() override { return "org.zd.BindTest"; }
    using ZandreShellApp::bind_shell_manager;
};

// Binds the compositor's wl_output from the test's own registry.
wl_output *bind_first_output(wl_display *display)
{
    // Binds any wl_output the registry announces at version 3, and returns nullptr if none comes.
    // The roundtrip is what delivers the globals before the registry is destroyed.
    struct Found {
        wl_output *output = nullptr;
    } found;
    static const wl_registry_listener listener = {
        [](void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t) {
            if (std::string(interface) == wl_output_interface.name)
                static_cast<Found *>(data)->output = static_cast<wl_output *>(
                    wl_registry_bind(registry, name, &wl_output_interface, 3));
        },
        [](void *, wl_registry *, uint32_t) {},
    };
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &found);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    return found.output;
}

TEST(ShellManagerBinding, BindsAtTheLowerOfAnnouncedAndTwo)
{
    struct Case {
        uint32_t announced;
        uint32_t announced_again;  // a later announcement replaces the binding
        uint32_t expected;
    };
    // The expected version is the lower of 2 and the highest version announced: 3 gives 2, 2 gives
    // 2, 1 gives 1. With 1 followed by 3, the later global replaces the binding, so the result is
    // 2.
    for (const Case c : {Case{3, 0, 2}, Case{2, 0, 2}, Case{1, 0, 1}, Case{1, 3, 2}}) {
        TinyCompositor compositor(c.announced, c.announced_again);
        wl_display *client = wl_display_connect_to_fd(compositor.client_fd());
        ASSERT_NE(client, nullptr);
        {
            BindingApp app;
            app.bind_shell_manager(client);
            ASSERT_NE(app.shell_manager, nullptr) << c.announced;
            // The client knows its bound version at once; the compositor learns it only after the
            // roundtrip below.
            EXPECT_EQ(zwf_shell_manager_v2_get_version(app.shell_manager), c.expected);
            wl_display_roundtrip(client);  // the bind reaches the compositor
            EXPECT_EQ(compositor.bound_version, c.expected);

            // Each tracked output asks for its shell object at the manager's version.
            wl_output *output = bind_first_output(client);
            ASSERT_NE(output, nullptr);
            {
                // The record is built with an empty monitor and is destroyed at the end of this
                // scope, before its wl_output is destroyed.
                zd_shell::ShellOutput record({}, output, app.shell_manager);
                EXPECT_NE(record.zwf_output, nullptr);
                wl_display_roundtrip(client);
                EXPECT_EQ(compositor.wf_output_requests, 1);
                EXPECT_TRUE(compositor.wf_output_for_known_output);
                EXPECT_EQ(compositor.wf_output_version, c.expected);
            }
            wl_output_destroy(output);
        }
        wl_display_disconnect(client);
    }
}

// With no manager global, shell_manager stays null, a record gets no zwf_output, and after a
// roundtrip the compositor has seen no get_wf_output request.
TEST(ShellManagerBinding, WithoutAnnouncementOutputsHaveNoShellObject)
{
    TinyCompositor compositor(0);
    wl_display *client = wl_display_connect_to_fd(compositor.client_fd());
    ASSERT_NE(client, nullptr);
    {
        BindingApp app;
        app.bind_shell_manager(client);
        EXPECT_EQ(app.shell_manager, nullptr);
        wl_output *output = bind_first_output(client);
        ASSERT_NE(output, nullptr);
        {
            zd_shell::ShellOutput record({}, output, app.shell_manager);
            EXPECT_EQ(record.zwf_output, nullptr);
        }
        wl_display_roundtrip(client);
        EXPECT_EQ(compositor.wf_output_requests, 0);
        wl_output_destroy(output);
    }
    wl_display_disconnect(client);
}

}  // namespace
