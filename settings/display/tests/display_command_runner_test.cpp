/*
 * Tests the asynchronous command runner and its helpers. run_command_async reports a command's
 * exit status, standard output and standard error to a callback, which the tests reach by running
 * the main loop through pump_until. The tests also cover PATH lookup, the timeout prefixes,
 * trim_line and the process-wide list of restore processes. FIFOs serve as gates: a shell that
 * reads one blocks until the test opens its writing end and then closes it, so a test controls
 * when a command may finish.
 */
#include "settings/display/display_command_runner.hpp"

#include "settings/display/tests/display_test_support.hpp"
#include "shell/storage/unique_fd.hpp"
#include "tests/support/fifo_watchdog.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

namespace
{
using namespace zd_display_test;
using zd_shell::DisplayCommandResult;

// Runs argv and collects every callback call.
struct CommandRun
{
    // Every result the callback received, in order; more than one entry means the runner called
    // back twice for one command.
    std::vector<DisplayCommandResult> calls;

    explicit CommandRun(const std::vector<std::string>& argv)
    {
        // The callback captures this, so the CommandRun must stay alive until its command has
        // reported.
        zd_shell::run_command_async(argv, [this](DisplayCommandResult r) { calls.push_back(r); });
    }

    // Waits for the completion, then a little longer for a second call.
    const DisplayCommandResult& finish(std::chrono::milliseconds limit = zd_test::event_deadline)
    {
        EXPECT_TRUE(pump_until([&] { return !calls.empty(); }, limit));
        // The predicate never holds, so this only runs the loop for 50 ms, long enough for a
        // duplicate callback to land in calls.
        pump_until([] { return false; }, 50ms);
        EXPECT_EQ(calls.size(), 1u);
        // If no call arrived, callers read this default result instead of indexing an empty
        // vector.
        static const DisplayCommandResult none;
        return calls.empty() ? none : calls.front();
    }
};

// The writing end of a FIFO, opened once a process waits to read it: that
// process then runs on until the end is closed.
UniqueFd hold_fifo(const std::string& path)
{
    UniqueFd writer;
    EXPECT_TRUE(pump_until([&] {
        // An O_NONBLOCK open for writing fails while no process has the FIFO open for reading, so
        // retrying on each pump waits until the shell reaches its read.
        writer = UniqueFd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        return writer.get() >= 0;
    }, zd_test::event_deadline)) << path;
    // On timeout this holds a negative descriptor, which callers check with get() >= 0.
    return writer;
}

struct CommandCase
{
    const char *name;
    std::vector<std::string> argv;
    int exit_status;
    std::string out;
    std::string err;
};

TEST(DisplayCommandRunner, CollectsStatusOutputAndErrorOfAFinishedCommand)
{
    // A SIGKILL is reported as 128 + 9 = 137. The "bytes kept exactly" output is five bytes, a NUL
    // b CR LF, so the expected string is built with an explicit length to keep the NUL.
    const std::vector<CommandCase> cases = {
        {"output", {"/bin/sh", "-c", "printf abc"}, 0, "abc", ""},
        {"error text and status", {"/bin/sh", "-c", "printf x >&2; exit 2"}, 2, "", "x"},
        {"no output", {"/bin/sh", "-c", "exit 0"}, 0, "", ""},
        {"bytes kept exactly", {"/bin/sh", "-c", "printf 'a\\000b\\r\\n'"}, 0,
            std::string("a\0b\r\n", 5), ""},
        {"found along PATH", {"sh", "-c", "printf ok"}, 0, "ok", ""},
        {"killed by a signal", {"/bin/sh", "-c", "kill -KILL $$"}, 128 + 9, "", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CommandRun run(c.argv);
        // A started command must report only from the loop, never from inside run_command_async.
        EXPECT_TRUE(run.calls.empty()) << "called before the loop ran";
        const auto& result = run.finish();
        EXPECT_EQ(result.exit_status, c.exit_status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

TEST(DisplayCommandRunner, KeepsALargeOutputWhole)
{
    // Three million bytes is far more than one pipe buffer holds, so the output has to be drained
    // while the process runs and then joined.
    CommandRun run({"/bin/sh", "-c", "head -c 3000000 /dev/zero"});
    const auto& result = run.finish();
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, std::string(3000000, '\0'));
}

TEST(DisplayCommandRunner, RefusedCommandsCallBackBeforeReturning)
{
    // An empty argv and a program missing from PATH are refused without starting anything, and the
    // callback runs before the constructor returns, with exit_status -1.
    CommandRun empty({});
    ASSERT_EQ(empty.calls.size(), 1u);
    EXPECT_EQ(empty.calls[0].exit_status, -1);
    EXPECT_EQ(empty.calls[0].out, "");
    EXPECT_EQ(empty.calls[0].err, "empty command");

    CommandRun missing({"zd-no-such-program", "--json"});
    ASSERT_EQ(missing.calls.size(), 1u);
    EXPECT_EQ(missing.calls[0].exit_status, -1);
    EXPECT_NE(missing.calls[0].err.find("zd-no-such-program"), std::string::npos)
        << missing.calls[0].err;

    // Running the loop afterwards checks that no second, asynchronous call follows the synchronous
    // one.
    pump_until([] { return false; }, 50ms);
    EXPECT_EQ(empty.calls.size(), 1u);
    EXPECT_EQ(missing.calls.size(), 1u);
}

TEST(DisplayCommandRunner, RunsWithoutACallback)
{
    // An empty callback must be accepted both for refused commands and for started ones.
    zd_shell::run_command_async({}, {});
    zd_shell::run_command_async({"zd-no-such-program"}, {});
    bool done = false;
    zd_shell::run_command_async({"/bin/sh", "-c", "exit 3"}, {});
    zd_shell::run_command_async({"/bin/true"}, [&](DisplayCommandResult) { done = true; });
    EXPECT_TRUE(pump_until([&] { return done; }, zd_test::event_deadline));
    // Extra loop time lets the callback-less "exit 3" complete inside the test.
    pump_until([] { return false; }, 100ms);
}

// The first command waits on a FIFO that the test holds open until the
// second has finished.
TEST(DisplayCommandRunner, SeveralCommandsRunAtOnce)
{
    TempDir dir;
    const std::string gate = dir.path() + "/gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    zd_test::FifoWatchdog watchdog({gate});  // a runner that waits for the command
    // This command blocks on the gate until the writer is closed, so fast can only finish first if
    // commands run side by side.
    CommandRun slow({"/bin/sh", "-c", "read -r line < '" + gate + "'; printf slow"});
    UniqueFd writer = hold_fifo(gate);
    ASSERT_GE(writer.get(), 0);

    CommandRun fast({"/bin/sh", "-c", "printf fast"});
    EXPECT_EQ(fast.finish().out, "fast");
    EXPECT_TRUE(slow.calls.empty());
    // Closing the writing end gives the shell's read an end of file, and the slow command then
    // prints and exits.
    writer.reset();
    EXPECT_EQ(slow.finish().out, "slow");
    EXPECT_FALSE(watchdog.stop());
}

TEST(DisplayCommandRunner, TimeLimitStopsAHangingCommand)
{
    // With a one-second limit, timeout ends sleep, which exec put in the shell's place, and exits
    // with 124. If timeout is not on PATH, argv comes back unchanged with three words.
    const auto argv = zd_shell::with_time_limit({"/bin/sh", "-c", "printf started; exec sleep 30"}, 1);
    ASSERT_GT(argv.size(), 3u) << "timeout is not on PATH";
    const auto start = std::chrono::steady_clock::now();
    CommandRun run(argv);
    const auto& result = run.finish();
    EXPECT_EQ(result.exit_status, 124);
    EXPECT_EQ(result.out, "started");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);  // not sleep's 30 s
}

void add_script(const TempDir& dir, const std::string& name, std::filesystem::perms perms)
{
    std::ofstream(dir.path() + "/" + name) << "#!/bin/sh\n";
    std::filesystem::permissions(dir.path() + "/" + name, perms);
}

TEST(DisplayCommandRunner, FindsTheFirstExecutableAlongPath)
{
    using std::filesystem::perms;
    TempDir first;
    TempDir second;
    // first's tool lacks execute permission, so the lookup has to pass it over and find second's.
    add_script(first, "tool", perms::owner_read | perms::owner_write);
    add_script(second, "tool", perms::owner_all);

    struct Case
    {
        const char *name;
        std::optional<std::string> path;
        std::string program;
        std::string found;
    };
    const std::vector<Case> cases = {
        {"missing folder and empty element skipped", "/zd-no-such-dir::/usr/bin", "env",
            "/usr/bin/env"},
        {"a file without execute permission is passed over",
            first.path() + ":" + second.path(), "tool", second.path() + "/tool"},
        {"not found", second.path(), "env", ""},
        {"empty name", "/usr/bin", "", ""},
        {"PATH empty", "", "env", ""},
        {"PATH unset", std::nullopt, "env", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        zd_test::ScopedEnv path("PATH", c.path);
        EXPECT_EQ(zd_shell::find_in_path(c.program), c.found);
    }
}

TEST(DisplayCommandRunner, TimeoutPrefixOnlyWhenTimeoutIsOnPath)
{
    using Words = std::vector<std::string>;
    {
        zd_test::ScopedEnv path("PATH", "/zd-no-such-dir:/usr/bin");
        // with_timeout uses five seconds and the absolute path of the timeout found along PATH; an
        // empty argv stays empty.
        EXPECT_EQ(zd_shell::with_timeout({"wlr-randr", "--json"}),
            (Words{"/usr/bin/timeout", "5", "wlr-randr", "--json"}));
        EXPECT_EQ(zd_shell::with_time_limit({"wlr-randr", "--json"}, 3),
            (Words{"/usr/bin/timeout", "3", "wlr-randr", "--json"}));
        EXPECT_EQ(zd_shell::with_timeout({}), Words{});
    }
    TempDir empty;
    zd_test::ScopedEnv path("PATH", empty.path());
    EXPECT_EQ(zd_shell::with_timeout({"wlr-randr", "--json"}), (Words{"wlr-randr", "--json"}));
}

TEST(DisplayCommandRunner, TrimLine)
{
    // Leading spaces and tabs are removed but leading newlines are kept. Trailing spaces, CRs and
    // LFs are removed but a trailing tab is kept.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  error bad mode \r\n", "error bad mode"},
        {"\n\nkept", "\n\nkept"},
        {"\tX\t", "X\t"},
        {" \t \r\n \n", ""},
        {"", ""},
    };
    for (const auto& [text, trimmed] : cases)
        EXPECT_EQ(zd_shell::trim_line(text), trimmed) << '"' << text << '"';
}

// A process that runs until the test closes `gate`'s writing end.
zd_shell::SubprocessHandle start_held(const std::string& gate)
{
    std::string error;
    // On failure, spawn fills error and returns a handle that tests false.
    auto process = zd_shell::SubprocessHandle::spawn(
        {"/bin/sh", "-c", "read -r line < '" + gate + "'"}, G_SUBPROCESS_FLAGS_NONE, error);
    EXPECT_TRUE(process) << error;
    return process;
}

TEST(DisplayCommandRunner, RestoreProcessesStayListedUntilEachExits)
{
    // The restore list is process-wide, so it must be empty when the test starts.
    ASSERT_EQ(zd_shell::pending_restore_count(), 0u);
    TempDir dir;
    const std::string first = dir.path() + "/first";
    const std::string second = dir.path() + "/second";
    ASSERT_EQ(::mkfifo(first.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(second.c_str(), 0600), 0);
    zd_test::FifoWatchdog watchdog({first, second});
    zd_shell::keep_restore_process(start_held(first));
    zd_shell::keep_restore_process(start_held(second));
    EXPECT_EQ(zd_shell::pending_restore_count(), 2u);
    UniqueFd first_gate = hold_fifo(first);
    UniqueFd second_gate = hold_fifo(second);
    // Closing second first shows that an entry leaves the list when its own process exits, not in
    // the order the entries were added.
    second_gate.reset();
    EXPECT_TRUE(pump_until([] { return zd_shell::pending_restore_count() == 1; },
        zd_test::event_deadline));
    first_gate.reset();
    EXPECT_TRUE(pump_until([] { return zd_shell::pending_restore_count() == 0; },
        zd_test::event_deadline));
    EXPECT_FALSE(watchdog.stop());
}
} // namespace
