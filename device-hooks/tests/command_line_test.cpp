/*
 * Tests the pure argument parser and the turning of a hooks directory into an absolute path.
 */
#include "device-hooks/command_line.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

TEST(ParseCommandLine, RefusesMalformedArgumentsNamingThem)
{
    // Read across the cases: anything not exactly a known option is refused by name, including =
    // forms, prefixes, other case and the empty string; a value-taking option in last place needs
    // a value; the first bad argument is reported even before a later --help.
    const struct {
        Args args;
        std::string problem;
    } cases[] = {
        {{"--hooks-dir"}, "--hooks-dir needs a value"},
        {{"--replay"}, "--replay needs a value"},
        {{"--dry-run", "--replay"}, "--replay needs a value"},
        {{"--verbose"}, "unknown option '--verbose'"},
        {{"-h"}, "unknown option '-h'"},
        {{"foo"}, "unknown option 'foo'"},
        {{"--hooks-dir=/a"}, "unknown option '--hooks-dir=/a'"},
        {{"--LIST"}, "unknown option '--LIST'"},
        {{"--dry"}, "unknown option '--dry'"},
        {{""}, "unknown option ''"},
        {{"--dry-run", "bogus", "--help"}, "unknown option 'bogus'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const auto cmd = zd_shell::parse_command_line(c.args);
        EXPECT_TRUE(cmd.usage_error);
        EXPECT_FALSE(cmd.help);
        EXPECT_EQ(cmd.usage_problem, c.problem);
    }
}

TEST(ParseCommandLine, HelpStopsReading)
{
    // --help stops reading, so the bogus argument after it causes no error.
    const auto cmd = zd_shell::parse_command_line({"--dry-run", "--help", "bogus"});
    EXPECT_TRUE(cmd.help);
    EXPECT_FALSE(cmd.usage_error);
}

TEST(ParseCommandLine, ReadsOptionsInOrder)
{
    // Hooks directories add up in order while a second --replay replaces the first line.
    const auto cmd = zd_shell::parse_command_line(
        {"--hooks-dir", "/a", "--replay", "+pcm0", "--dry-run", "--hooks-dir", "/b",
         "--replay", "+pcm1"});
    EXPECT_FALSE(cmd.usage_error);
    EXPECT_FALSE(cmd.list);
    EXPECT_TRUE(cmd.dry_run);
    EXPECT_EQ(cmd.replay_line, "+pcm1");
    EXPECT_EQ(cmd.hooks_dirs, (Args{"/a", "/b"}));

    EXPECT_TRUE(cmd.replay);

    const auto none = zd_shell::parse_command_line({});
    EXPECT_FALSE(none.usage_error);
    EXPECT_FALSE(none.replay);
    // An empty line still counts as a replay.
    EXPECT_TRUE(zd_shell::parse_command_line({"--replay", ""}).replay);
}

TEST(ParseCommandLine, StopsReadingAtList)
{
    // --list stops reading, so neither /b nor the bogus argument after it is seen.
    auto cmd = zd_shell::parse_command_line({"--hooks-dir", "/a", "--list", "--hooks-dir",
                                              "/b", "bogus"});
    EXPECT_FALSE(cmd.usage_error);
    EXPECT_TRUE(cmd.list);
    EXPECT_EQ(cmd.hooks_dirs, (Args{"/a"}));

    // "--list" as a value is a directory, not the option.
    cmd = zd_shell::parse_command_line({"--hooks-dir", "--list"});
    EXPECT_FALSE(cmd.list);
    EXPECT_EQ(cmd.hooks_dirs, (Args{"--list"}));

    // Reading stops at the first bad argument, before --list is reached.
    EXPECT_TRUE(zd_shell::parse_command_line({"bogus", "--list"}).usage_error);
}

TEST(AbsoluteHooksDir, ResolvesAgainstTheCurrentDirectory)
{
    // The buffer must hold the current path, or the test stops at the assertion.
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    std::string out, error;
    ASSERT_TRUE(zd_shell::absolute_hooks_dir("hooks.d", out, error));
    EXPECT_EQ(out, std::string(cwd) + "/hooks.d");
    ASSERT_TRUE(zd_shell::absolute_hooks_dir("/etc/x", out, error));
    EXPECT_EQ(out, "/etc/x");
    // An empty directory stays empty and still succeeds.
    ASSERT_TRUE(zd_shell::absolute_hooks_dir("", out, error));
    EXPECT_EQ(out, "");
}

}  // namespace
