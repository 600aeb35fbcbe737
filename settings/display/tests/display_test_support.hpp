// Helpers of the display backend tests: a private temporary folder, a mode
// record, a main loop pump, and a session whose wlr-randr is the stand-in of
// tests/fake-bin.
#pragma once

#include "settings/display/display_records.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/event_deadline.hpp"
#include "tests/support/scoped_env.hpp"

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace zd_display_test
{
using namespace std::chrono_literals;

class TempDir
{
  public:
    TempDir()
    {
        std::string pattern = zd_test::temp_pattern("zd-display-test");
        const char *made = ::mkdtemp(pattern.data());
        path_ = made ? made : "";
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// A mode of width x height at refresh Hz.
inline zd_shell::DisplayMode mode(int width, int height, double refresh, bool current = false)
{
    zd_shell::DisplayMode m;
    m.width = width;
    m.height = height;
    m.refresh = refresh;
    m.current = current;
    return m;
}

// Iterates the default main context until done() holds or the limit passes.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline std::string env_or_empty(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A Wayland session as the backend's checks see it (a socket file in a
// private runtime folder), with the stand-in wlr-randr first on PATH and the
// real `timeout` behind it. The stand-in prints the two-monitor report.
class FakeWlrRandrSession
{
  public:
    FakeWlrRandrSession() :
        path_("PATH", env_or_empty("ZD_DISPLAY_TEST_BIN") + ":" + env_or_empty("PATH")),
        runtime_("XDG_RUNTIME_DIR", runtime_dir_.path()),
        display_("WAYLAND_DISPLAY", "wayland-test"),
        log_("FAKE_WLR_RANDR_LOG", args_path()),
        report_("FAKE_WLR_RANDR_REPORT",
            env_or_empty("ZD_DISPLAY_FIXTURES") + "/two-monitors.json")
    {
        std::ofstream(runtime_dir_.path() + "/wayland-test");
    }

    const std::string& runtime_dir() const { return runtime_dir_.path(); }
    std::string args_path() const { return runtime_dir_.path() + "/args"; }
    // Every run's arguments, one a line, each run ended by an empty line.
    std::string recorded_args() const { return read_file(args_path()); }
    void forget_args() const { std::filesystem::remove(args_path()); }

  private:
    TempDir runtime_dir_;
    zd_test::ScopedEnv path_;
    zd_test::ScopedEnv runtime_;
    zd_test::ScopedEnv display_;
    zd_test::ScopedEnv log_;
    zd_test::ScopedEnv report_;
};
} // namespace zd_display_test
