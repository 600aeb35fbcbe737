// The desktop preflight against real folders, files and a listening socket.

#include "settings/desktop_check.hpp"

#include "settings/tests/preflight_support.hpp"
#include "tests/support/quoting.hpp"

#include <gtest/gtest.h>

using namespace zd_settings;
using namespace settings_test;

namespace
{

using Env = std::optional<std::string>;

const std::string missing_folder =
    "The desktop session folder is missing. Log out and log back in.";
const std::string no_display = "Settings cannot see the desktop (WAYLAND_DISPLAY is not set). "
    "Open Settings from the panel, not from a plain terminal.";
const std::string not_running =
    "The desktop is not running right now. Start your session, then try again.";

struct Expected
{
    bool runtime_dir_ok;
    bool display_set;
    bool socket;
    std::vector<std::string> notes;
    std::vector<std::string> errors;
    bool passes;
    std::string summary;
};

void expect_check(const DesktopCheck& check, const Expected& e, const std::string& name)
{
    EXPECT_EQ(check.runtime_dir_ok, e.runtime_dir_ok) << name;
    EXPECT_EQ(check.wayland_display_set, e.display_set) << name;
    EXPECT_EQ(check.socket_exists, e.socket) << name;
    EXPECT_EQ(check.notes, e.notes) << name;
    EXPECT_EQ(check.errors, e.errors) << name;
    EXPECT_EQ(desktop_check_passes(check), e.passes) << name;
    EXPECT_EQ(desktop_check_summary(check), e.summary) << name;
}

TEST(DesktopCheck, Cases)
{
    FakeDesktop desktop;
    desktop.write_file("plain");
    std::filesystem::create_directory(desktop.path("folder"));
    ::symlink(desktop.socket_path().c_str(), desktop.path("link").c_str());
    const std::string runtime = desktop.dir();

    struct Case
    {
        std::string name;
        Env runtime_dir;
        Env display;
        Expected expected;
    };
    const std::vector<Case> cases = {
        {"socket", runtime, "wayland-test", {true, true, true, {}, {}, true, "Desktop looks ready."}},
        {"link to the socket", runtime, "link", {true, true, true, {}, {}, true,
            "Desktop looks ready."}},
        {"absolute socket path", runtime, desktop.socket_path(), {true, true, true, {}, {}, true,
            "Desktop looks ready."}},
        {"absolute path elsewhere", runtime, desktop.path("folder/wayland-test"),
            {true, true, false, {}, {not_running}, false, not_running}},
        {"plain file", runtime, "plain", {true, true, true,
            {"Wayland path exists but is not a socket: " + desktop.path("plain")}, {}, true,
            "Desktop looks ready."}},
        {"folder", runtime, "folder", {true, true, true,
            {"Wayland path exists but is not a socket: " + desktop.path("folder")}, {}, true,
            "Desktop looks ready."}},
        {"missing socket", runtime, "wayland-9", {true, true, false, {}, {not_running}, false,
            not_running}},
        {"no display", runtime, std::nullopt, {true, false, false, {}, {no_display}, false,
            no_display}},
        {"empty display", runtime, "", {true, false, false, {}, {no_display}, false, no_display}},
        {"no runtime folder", std::nullopt, "wayland-test", {false, false, false, {},
            {missing_folder}, false, missing_folder}},
        {"empty runtime folder", "", "wayland-test", {false, false, false, {}, {missing_folder},
            false, missing_folder}},
        {"runtime folder is a file", desktop.path("plain"), "wayland-test", {false, false, false,
            {}, {missing_folder}, false, missing_folder}},
        {"runtime folder missing", desktop.path("gone"), "wayland-test", {false, false, false, {},
            {missing_folder}, false, missing_folder}},
        // The session folder is checked first, even for an absolute display.
        {"absolute socket path, no runtime folder", std::nullopt, desktop.socket_path(),
            {false, false, false, {}, {missing_folder}, false, missing_folder}},
    };
    for (const auto& c : cases)
    {
        ScopedEnv runtime_env("XDG_RUNTIME_DIR", c.runtime_dir);
        ScopedEnv display_env("WAYLAND_DISPLAY", c.display);
        expect_check(check_desktop(), c.expected, c.name);
    }
}

TEST(DesktopCheck, SummaryOfIncompleteChecks)
{
    DesktopCheck check;
    EXPECT_EQ(desktop_check_summary(check), "Cannot open Settings safely.");
    check.notes = {"first", "second"};
    EXPECT_EQ(desktop_check_summary(check), "first");
    check.wayland_display_set = check.socket_exists = true;
    EXPECT_EQ(desktop_check_summary(check), "Desktop looks ready.");
    check.errors = {"broken"};
    EXPECT_EQ(desktop_check_summary(check), "broken");
    EXPECT_FALSE(desktop_check_passes(check));
}

TEST(DesktopCheck, StaleSessionBusAddress)
{
    FakeDesktop desktop;
    ScopedEnv display_env("WAYLAND_DISPLAY", desktop.display_name());
    const std::string gone = desktop.path("bus-gone");
    const std::string here = desktop.socket_path();
    // A bus in a folder with a space and a letter outside ASCII, as its
    // address names it.
    desktop.write_file("a b ü");
    const std::string odd_address =
        "unix:path=" + zd_test::dbus_address_value(desktop.path("a b ü")) + ",guid=4";
    struct Case
    {
        Env address;
        Env after;
    };
    const std::vector<Case> cases = {
        {"unix:path=" + gone + ",guid=0123", std::nullopt},
        {"unix:path=" + gone, std::nullopt},
        {"tcp:host=x,unix:path=" + gone, std::nullopt},
        {"unix:path=" + here + ",guid=1", "unix:path=" + here + ",guid=1"},
        {odd_address, odd_address},
        {"unix:abstract=/tmp/dbus-XYZ,guid=2", "unix:abstract=/tmp/dbus-XYZ,guid=2"},
        {"unix:path=", "unix:path="},
        {"unix:path=,guid=3", "unix:path=,guid=3"},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
    {
        ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address);
        const DesktopCheck check = drop_stale_session_bus();
        EXPECT_TRUE(desktop_check_passes(check));
        const char *after = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        EXPECT_EQ(after ? Env(after) : Env(), c.after) << c.address.value_or("(unset)");
    }
}

} // namespace
