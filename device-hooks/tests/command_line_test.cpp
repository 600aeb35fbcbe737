#include "device-hooks/command_line.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

TEST(ParseCommandLine, RefusesMalformedArguments)
{
    const Args cases[] = {
        {"--hooks-dir"}, {"--replay"}, {"--dry-run", "--replay"}, {"--verbose"},
        {"-h"},          {"--help"},   {"foo"},                   {"--hooks-dir=/a"},
        {"--LIST"},      {"--dry"},    {""},
    };
    for (const Args& args : cases) {
        SCOPED_TRACE(args.back());
        EXPECT_TRUE(zd_shell::parse_command_line(args).usage_error);
    }
}

TEST(ParseCommandLine, ReadsOptionsInOrder)
{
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
    EXPECT_TRUE(zd_shell::parse_command_line({"--replay", ""}).replay);
}

TEST(ParseCommandLine, StopsReadingAtList)
{
    auto cmd = zd_shell::parse_command_line({"--hooks-dir", "/a", "--list", "--hooks-dir",
                                              "/b", "bogus"});
    EXPECT_FALSE(cmd.usage_error);
    EXPECT_TRUE(cmd.list);
    EXPECT_EQ(cmd.hooks_dirs, (Args{"/a"}));

    // "--list" as a value is a directory, not the option.
    cmd = zd_shell::parse_command_line({"--hooks-dir", "--list"});
    EXPECT_FALSE(cmd.list);
    EXPECT_EQ(cmd.hooks_dirs, (Args{"--list"}));

    EXPECT_TRUE(zd_shell::parse_command_line({"bogus", "--list"}).usage_error);
}

TEST(AbsoluteHooksDir, ResolvesAgainstTheCurrentDirectory)
{
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    std::string out, error;
    ASSERT_TRUE(zd_shell::absolute_hooks_dir("hooks.d", out, error));
    EXPECT_EQ(out, std::string(cwd) + "/hooks.d");
    ASSERT_TRUE(zd_shell::absolute_hooks_dir("/etc/x", out, error));
    EXPECT_EQ(out, "/etc/x");
    ASSERT_TRUE(zd_shell::absolute_hooks_dir("", out, error));
    EXPECT_EQ(out, "");
}

}  // namespace
