/*
 * Tests the fixture presence hooks, which answer sndstat, acpiconf and sysctl queries from files
 * in a directory instead of the running system. install_fixture_hooks takes only a directory. The
 * readers it installs read their files again at every query. A failed install keeps the earlier
 * readers, and reset_presence_hooks empties all three. The tests also cover the environment-driven
 * install and read_text_file, which returns a whole file or an empty string.
 */
#include "device-hooks/audio_presence.hpp"
#include "device-hooks/presence_hooks.hpp"
#include "device-hooks/tests/presence_test_support.hpp"
#include "device-hooks/tests/test_support.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

using zd_test::PresenceTest;
using zd_test::TempDir;
using zd_test::write_file;

namespace {

// Deriving from PresenceTest resets the hooks before and after each test, so nothing installed
// here leaks into other tests; each test also gets its own empty folder.
class FixtureHooksTest : public PresenceTest {
protected:
    TempDir dir;

    // Calls whatever sysctl_int reader is installed, so use it only after a successful install.
    static bool sysctl(const char* name, int& value)
    {
        return zd_shell::presence_hooks().sysctl_int(name, value);
    }
};

TEST_F(FixtureHooksTest, ReadersReadTheFilesAtEveryQuery)
{
    ASSERT_TRUE(zd_shell::install_fixture_hooks(dir.path()));
    const zd_shell::PresenceHooks& hooks = zd_shell::presence_hooks();
    EXPECT_EQ(hooks.sndstat(), "");
    EXPECT_EQ(hooks.acpiconf(0), "");
    int value = 7;
    // A name that is not found returns false and leaves the output value as it was: 7 stays 7.
    EXPECT_FALSE(sysctl("hw.snd.default_unit", value));
    EXPECT_EQ(value, 7);

    // The files are written after the install, so the readers must open them at each query; the CR
    // LF in sndstat comes back byte for byte.
    write_file(dir / "sndstat", "Installed devices:\r\npcm0: <A> (play)\n");
    write_file(dir / "acpiconf-i12.txt", "State:\tcharging\n");
    write_file(dir / "sysctl", "hw.snd.default_unit=3\n");
    EXPECT_EQ(hooks.sndstat(), "Installed devices:\r\npcm0: <A> (play)\n");
    EXPECT_EQ(hooks.acpiconf(12), "State:\tcharging\n");
    // Unit 1 has no acpiconf-i1.txt, so it reads as empty even though acpiconf-i12.txt exists.
    EXPECT_EQ(hooks.acpiconf(1), "");
    EXPECT_TRUE(sysctl("hw.snd.default_unit", value));
    EXPECT_EQ(value, 3);
}

TEST_F(FixtureHooksTest, SysctlLines)
{
    struct Case {
        const char* lines;
        bool found;
        int value;
    };
    // The cases expect these rules: the name must match exactly and start the line, the first
    // matching line wins, text after the number is ignored, an empty value reads as 0, and
    // overflow clamps to 2147483647.
    const std::vector<Case> cases = {
        {"hw.snd.default_unit=2\n", true, 2},
        {"hw.snd.default_unit_x=5\n", false, -9},
        {"hw.snd.default_unit 5\nhw.snd.default_unit=6", true, 6},
        {" hw.snd.default_unit=5\n", false, -9},
        {"hw.snd.default_unit=  -4 units\n", true, -4},
        {"hw.snd.default_unit=\n", true, 0},
        {"hw.snd.default_unit=1=2\n", true, 1},
        {"hw.snd.default_unit=8\nhw.snd.default_unit=9\n", true, 8},
        {"hw.snd.default_unit=99999999999\n", true, 2147483647},
    };
    ASSERT_TRUE(zd_shell::install_fixture_hooks(dir.path()));
    for (const Case& c : cases) {
        write_file(dir / "sysctl", c.lines);
        int value = -9;
        EXPECT_EQ(sysctl("hw.snd.default_unit", value), c.found) << c.lines;
        EXPECT_EQ(value, c.value) << c.lines;
    }
}

TEST_F(FixtureHooksTest, OnlyDirectoriesAreInstalled)
{
    write_file(dir / "plain", "x");
    ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "link").c_str()), 0);
    // A link to itself, so any lookup through it fails with a loop error.
    ASSERT_EQ(::symlink((dir / "loop").c_str(), (dir / "loop").c_str()), 0);
    // A 300-character last component, longer than a usual file name limit.
    const std::string too_long = dir / std::string(300, 'n');

    for (const std::string& path : {std::string(), dir / "plain", dir / "missing",
                                    dir / "plain/below", dir / "loop", too_long}) {
        // Each bad path must return false rather than throw, and must leave the sndstat reader
        // unset.
        EXPECT_NO_THROW(EXPECT_FALSE(zd_shell::install_fixture_hooks(path)) << path);
        EXPECT_FALSE(zd_shell::presence_hooks().sndstat) << path;
    }
    // A link to a directory is accepted, and reads then go through the link.
    EXPECT_TRUE(zd_shell::install_fixture_hooks(dir / "link"));
    write_file(dir / "sndstat", "pcm");
    EXPECT_EQ(zd_shell::presence_hooks().sndstat(), "pcm");

    // A failed install leaves the readers of the earlier one in place.
    EXPECT_FALSE(zd_shell::install_fixture_hooks(dir / "loop"));
    EXPECT_EQ(zd_shell::presence_hooks().sndstat(), "pcm");

    zd_shell::reset_presence_hooks();
    // Resetting empties every reader, not just sndstat.
    EXPECT_FALSE(zd_shell::presence_hooks().sndstat);
    EXPECT_FALSE(zd_shell::presence_hooks().sysctl_int);
    EXPECT_FALSE(zd_shell::presence_hooks().acpiconf);
}

TEST_F(FixtureHooksTest, FromTheEnvironment)
{
    {
        zd_test::ScopedEnv unset("ZD_SHELL_TEST_PRESENCE_DIR", std::nullopt);
        EXPECT_FALSE(zd_shell::install_fixture_hooks_from_env());
    }
    {
        zd_test::ScopedEnv empty("ZD_SHELL_TEST_PRESENCE_DIR", "");
        EXPECT_FALSE(zd_shell::install_fixture_hooks_from_env());
    }
    // The two failed installs from the environment left no readers behind.
    EXPECT_FALSE(zd_shell::presence_hooks().sndstat);
    zd_test::ScopedEnv set("ZD_SHELL_TEST_PRESENCE_DIR", fixture_dir("presence-laptop"));
    ASSERT_TRUE(zd_shell::install_fixture_hooks_from_env());
    EXPECT_TRUE(zd_shell::audio_present());
}

TEST(ReadTextFile, WholeFileOrNothing)
{
    TempDir dir;
    // An embedded NUL and a newline must survive, so the file is read as binary and in full.
    const std::string bytes("a\0b\nc", 5);
    write_file(dir / "f", bytes);
    EXPECT_EQ(zd_shell::read_text_file(dir / "f"), bytes);
    EXPECT_EQ(zd_shell::read_text_file(dir / "missing"), "");
    EXPECT_EQ(zd_shell::read_text_file(dir.path()), "");
}

}  // namespace
