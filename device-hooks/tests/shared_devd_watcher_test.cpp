// The process-wide watcher is created once per process, so this is the one
// case of its program that uses it: its first use under a fixture directory
// that cannot even be examined (a link to itself).

#include "device-hooks/presence_hooks.hpp"
#include "device-hooks/shared_devd_watcher.hpp"
#include "device-hooks/tests/test_support.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

TEST(SharedDevdWatcher, UnreadableFixtureDirectoryDoesNotThrowFromFirstUse)
{
    zd_test::TempDir dir;
    ASSERT_EQ(::symlink((dir / "loop").c_str(), (dir / "loop").c_str()), 0);
    zd_test::ScopedEnv fixtures("ZD_SHELL_TEST_PRESENCE_DIR", dir / "loop");

    zd_shell::DevdWatcher* watcher = nullptr;
    EXPECT_NO_THROW(watcher = &zd_shell::shared_devd_watcher());
    ASSERT_NE(watcher, nullptr);
    EXPECT_EQ(watcher, &zd_shell::shared_devd_watcher());
    EXPECT_FALSE(zd_shell::presence_hooks().sndstat);

    // The watcher outlives this case: its callback must not outlive `initial`.
    bool initial = false;
    const int id = watcher->add(zd_shell::device_class_audio,
        [&initial](const zd_shell::DeviceChange& change) { initial = change.initial; });
    EXPECT_TRUE(zd_test::run_until([&initial] { return initial; }, zd_test::event_deadline));
    watcher->remove(id);
}

}  // namespace
