/*
 * Tests default_run_command and resolve_executable against real processes. run starts from a stale
 * result so each case shows that every field is written. TempDir gives a scratch directory holding
 * executable shell scripts, and ScopedEnv sets PATH or locale variables for one case. The cases
 * cover exit statuses, merged standard output and error, missing programs (127), signal deaths
 * (-1), the child's PATH and locale, time-limit kills, and reads interrupted by signals.
 */
#include "shell/audio/command_runner.hpp"

#include "tests/support/scoped_env.hpp"
#include "tests/support/lacking.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/time.h>
#include <unistd.h>

namespace zd_audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fixed directories the runner puts first in the child's PATH, in this order; the PATH test
// expects exactly this text.
constexpr const char* kPrefix = "/sbin:/bin:/usr/sbin:/usr/bin:/usr/local/sbin:/usr/local/bin";

struct RunResult {
    bool started;
    std::string output;
    int status;
};

RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit = kCommandTimeLimit)
{
    // Odd starting values, so a case where the runner leaves output or status untouched fails
    // instead of matching by chance.
    RunResult r{false, "stale", 99};
    r.started = default_run_command(argv, r.output, r.status, limit);
    return r;
}

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "zd-audio-runner-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX inside the buffer, which is why pattern is a mutable string;
        // path_ is set only when it succeeds.
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }

    fs::path script(const std::string& name, const std::string& body) const
    {
        const fs::path file = path_ / name;
        // The temporary stream closes at the end of this statement, so the script is complete
        // before its mode is set. The owner gets read, write and execute because the runner
        // executes the file directly.
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(file, fs::perms::owner_all);
        return file;
    }

private:
    fs::path path_;
};

TEST(DefaultRunCommand, Outcomes)
{
    // A missing program or a name found nowhere still counts as started, with status 127 and no
    // output. A signal death gives -1 after the output printed before it. Only an empty argv is
    // not started; output then becomes "" and status -1.
    const struct {
        const char* name;
        std::vector<std::string> argv;
        bool started;
        std::string output;
        int status;
    } cases[] = {
        {"output and exit 0", {"/bin/sh", "-c", "echo out"}, true, "out\n", 0},
        {"exit code passed on", {"/bin/sh", "-c", "printf x; exit 3"}, true, "x", 3},
        {"standard error only", {"/bin/sh", "-c", "echo oops >&2; exit 1"}, true, "oops\n", 1},
        {"both streams in one text", {"/bin/sh", "-c", "echo a; echo b >&2; echo c"}, true, "a\nb\nc\n", 0},
        {"name searched in the fixed list", {"sh", "-c", "echo found"}, true, "found\n", 0},
        {"program missing", {"/nonexistent/zd-audio-tool"}, true, "", 127},
        {"name found nowhere", {"zd-audio-no-such-tool"}, true, "", 127},
        {"killed by a signal", {"/bin/sh", "-c", "echo before; kill -9 $$"}, true, "before\n", -1},
        {"empty argv", {}, false, "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = run(c.argv);
        EXPECT_EQ(r.started, c.started);
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(r.status, c.status);
    }
}

TEST(DefaultRunCommand, LargeOutputArrivesWhole)
{
    TempDir dir;
    std::string content;
    // Several hundred kilobytes, far more than a pipe buffer holds, so the runner must keep
    // reading while the child is still writing.
    for (int i = 0; i < 50000; ++i)
        content += "line " + std::to_string(i) + "\n";
    std::ofstream(dir.path() / "big") << content;
    const RunResult r = run({"cat", (dir.path() / "big").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, content);
}

TEST(DefaultRunCommand, ChildPathIsPrefixThenInheritedPath)
{
    const struct {
        const char* name;
        std::optional<std::string> inherited;
        std::string expected;
    } cases[] = {
        {"unset", std::nullopt, kPrefix},
        {"empty", "", kPrefix},
        {"one user directory", "/home/u/bin", std::string(kPrefix) + ":/home/u/bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zd_test::ScopedEnv path("PATH", c.inherited);
        const RunResult r = run({"/bin/sh", "-c", "printf %s \"$PATH\""});
        EXPECT_EQ(r.output, c.expected);
    }
}

TEST(DefaultRunCommand, ChildRunsInTheCLocale)
{
    // Both checked variables come out as C although the parent set them. LC_MESSAGES is set too,
    // but only LC_ALL and LANG are checked.
    zd_test::ScopedEnv all("LC_ALL", "de_DE.UTF-8");
    zd_test::ScopedEnv lang("LANG", "de_DE.UTF-8");
    zd_test::ScopedEnv messages("LC_MESSAGES", "de_DE.UTF-8");
    const RunResult r = run({"/bin/sh", "-c", "env | grep -E '^(LC_ALL|LANG)=' | sort"});
    EXPECT_EQ(r.output, "LANG=C\nLC_ALL=C\n");
}

TEST(DefaultRunCommand, OtherVariablesAreInherited)
{
    zd_test::ScopedEnv var("ZD_AUDIO_TEST_VALUE", "kept");
    EXPECT_EQ(run({"/bin/sh", "-c", "printf %s \"$ZD_AUDIO_TEST_VALUE\""}).output, "kept");
}

TEST(DefaultRunCommand, NameOutsideTheFixedListIsFoundOnTheInheritedPath)
{
    TempDir dir;
    // $0 prints the path the runner executed. This proves the name was looked up in the inherited
    // PATH and run by its full path.
    dir.script("zd-audio-test-tool", "echo \"$0 ran\"");
    zd_test::ScopedEnv path("PATH", dir.path().string());
    const RunResult r = run({"zd-audio-test-tool"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, (dir.path() / "zd-audio-test-tool").string() + " ran\n");
}

TEST(DefaultRunCommand, RelativeNameIsExecutedUnchanged)
{
    TempDir dir;
    dir.script("tool", "echo relative");
    const fs::path old = fs::current_path();
    // The working directory is restored before the checks, so a failing expectation does not leave
    // it changed for later tests.
    fs::current_path(dir.path());
    const RunResult r = run({"./tool"});
    fs::current_path(old);
    EXPECT_EQ(r.output, "relative\n");
    EXPECT_EQ(r.status, 0);
}

TEST(DefaultRunCommand, ChildOverTheTimeLimitIsKilled)
{
    // The second case closes both streams at once. The runner sees the end of output early, yet
    // must still wait for the child and kill it at the limit.
    const struct {
        const char* name;
        std::vector<std::string> argv;
        std::string output;
    } cases[] = {
        {"prints once, then sleeps", {"/bin/sh", "-c", "echo started; exec sleep 30"}, "started\n"},
        {"closes its output and keeps running",
         {"/bin/sh", "-c", "exec >/dev/null 2>&1; exec sleep 30"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A child that has not printed by the limit on a busy machine is
        // run again with a longer one, each well short of the child's 30 s.
        RunResult r{};
        // Limits of 300, 600, 1200, 2400, 4800, 9600 and 19200 ms; the next step, 38400 ms, ends
        // the loop.
        for (auto limit = 300ms; limit < 20s; limit *= 2) {
            SCOPED_TRACE(limit.count());
            const auto start = std::chrono::steady_clock::now();
            r = run(c.argv, limit);
            const auto took = std::chrono::steady_clock::now() - start;
            EXPECT_TRUE(r.started);
            // A child killed at the limit reports -1, like a signal death, and the run lasts at
            // least the limit.
            EXPECT_EQ(r.status, -1);
            EXPECT_GE(took, limit);
            EXPECT_LT(took, 30s);  // not the child's 30 s
            if (r.output == c.output)
                break;
        }
        EXPECT_EQ(r.output, c.output);
    }
}

// The handler does nothing. Installing it makes SIGALRM interrupt blocking calls instead of ending
// the process.
extern "C" void count_alarm(int) {}

// Signals that arrive while the runner waits must not cut the output short.
TEST(DefaultRunCommand, InterruptedReadsAreRetried)
{
    struct sigaction action {};
    action.sa_handler = count_alarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: reads and waits see EINTR
    struct sigaction old_action {};
    ASSERT_EQ(::sigaction(SIGALRM, &action, &old_action), 0);
    // Fires every 5 ms, so the half-second script sees many signals across the runner's reads and
    // its wait.
    itimerval timer{{0, 5000}, {0, 5000}};
    itimerval old_timer{};
    ::setitimer(ITIMER_REAL, &timer, &old_timer);

    const RunResult r = run({"/bin/sh", "-c", "echo one; sleep 0.3; echo two; sleep 0.2; exit 5"});

    // The timer is stopped and the old handler restored before the checks, so a failed expectation
    // cannot leave signals firing into later tests.
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &old_action, nullptr);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.output, "one\ntwo\n");
    EXPECT_EQ(r.status, 5);
}

TEST(ResolveExecutable, Cases)
{
    // Only a bare name is looked up in the fixed list. Names with a slash and names found nowhere
    // come back unchanged, and an empty name stays empty.
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"sh", "/bin/sh"},
        {"/usr/bin/env", "/usr/bin/env"},
        {"./mixer", "./mixer"},
        {"tools/mixer", "tools/mixer"},
        {"zd-audio-no-such-tool", "zd-audio-no-such-tool"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolve_executable(c.name), c.expected);
    }
}

// The earlier directory of the list wins: sysctl lives in /sbin on FreeBSD
// and in /usr/sbin (reached as /sbin too) on merged-/usr Linux systems.
TEST(ResolveExecutable, FirstDirectoryOfTheListWins)
{
    if (::access("/sbin/sysctl", X_OK) != 0)
        GTEST_SKIP() << zd_test::lacking("/sbin/sysctl");
    EXPECT_EQ(resolve_executable("sysctl"), "/sbin/sysctl");
}

}  // namespace
}  // namespace zd_audio
