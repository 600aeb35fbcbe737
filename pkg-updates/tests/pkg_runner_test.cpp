/*
 * Exercises run_with_timeout, child_environment and find_pkg from outside, through real children
 * started with /bin/sh. The expected contract is this: a normal exit returns the child's status
 * with both streams captured in full. A time limit or the output cap returns kRunStopped and
 * appends "\n(timed out)" to the error text. A failed start, a death by signal or a lost status
 * returns kRunFailed. Tests that change process-wide state (SIGCHLD, the standard descriptors, the
 * user) do so inside as_unprivileged's child, so the test process keeps its own.
 */
#include "pkg-updates/pkg_runner.hpp"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pkg-updates/tests/test_support.hpp"
#include "tests/support/run_as_user.hpp"

namespace zd_pkg {
namespace {

using Clock = std::chrono::steady_clock;
using test::ScopedEnv;
using test::TempDir;

struct ChildRun {
    int code;
    std::string out;
    std::string err;
};

// Runs script with /bin/sh -c under a 20 s limit unless another is given.
ChildRun sh(const std::string& script, int timeout_seconds = 20)
{
    ChildRun run{};
    run.code = run_with_timeout({"/bin/sh", "-c", script}, run.out, run.err, timeout_seconds);
    return run;
}

TEST(Runner, ExitCodesAndBothStreams)
{
    ChildRun silent = sh("exit 1");
    EXPECT_EQ(silent.code, 1);
    EXPECT_EQ(silent.out, "");
    EXPECT_EQ(silent.err, "");

    ChildRun both = sh("echo out; echo err >&2; echo more; exit 7");
    EXPECT_EQ(both.code, 7);
    EXPECT_EQ(both.out, "out\nmore\n");
    EXPECT_EQ(both.err, "err\n");
}

TEST(Runner, BothPipesDrainWithoutStalling)
{
    // 1 MiB on each stream: far more than a pipe holds.
    ChildRun big = sh("head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2");
    EXPECT_EQ(big.code, 0);
    EXPECT_EQ(big.out.size(), 1048576u);
    EXPECT_EQ(big.err.size(), 1048576u);
}

// Points the checker's own standard input at a file for one scope.
class InputFrom {
public:
    // saved_ keeps a copy of the old standard input for the destructor; after dup2, descriptor 0
    // refers to the file, so the opened descriptor is closed.
    explicit InputFrom(const std::string& path) : saved_(::dup(0))
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_TRUE(saved_ >= 0 && fd >= 0 && ::dup2(fd, 0) == 0) << "cannot redirect standard input";
        if (fd >= 0)
            ::close(fd);
    }
    InputFrom(const InputFrom&) = delete;
    InputFrom& operator=(const InputFrom&) = delete;
    // If dup failed, saved_ is negative and nothing is restored.
    ~InputFrom()
    {
        if (saved_ >= 0) {
            ::dup2(saved_, 0);
            ::close(saved_);
        }
    }

private:
    int saved_;
};

// Standard input holds text and the parent sets ZD_SHELL_PKG, LC_MESSAGES and HOME. cat printing
// nothing shows the child gets no input, and only HOME passes through, beside fixed LANG, LC_ALL
// and PATH.
TEST(Runner, InputIsEmptyAndEnvironmentFixed)
{
    TempDir dir;
    test::write_file(dir / "typed", "an answer pkg must never read\n");
    ChildRun run{};
    {
        InputFrom typed(dir / "typed");
        ScopedEnv pkg{"ZD_SHELL_PKG", "/nowhere/pkg"};
        ScopedEnv messages{"LC_MESSAGES", "de_DE.UTF-8"};
        ScopedEnv home{"HOME", "/home/someone"};
        // sh runs inside the block, so the ScopedEnv values and the redirection apply to this run
        // only.
        run = sh("cat; env | sort");
    }
    EXPECT_EQ(run.code, 0);
    // `sh` adds PWD (and maybe SHLVL, _) itself; everything else comes from us.
    std::string env;
    for (std::string_view line : {"HOME=/home/someone\n", "LANG=C\n", "LC_ALL=C\n",
                                  "PATH=/sbin:/bin:/usr/sbin:/usr/bin:/usr/local/sbin:/usr/local/bin\n"})
        env += line;
    std::string filtered;
    std::size_t pos = 0;
    while (pos < run.out.size()) {
        std::size_t nl = run.out.find('\n', pos);
        std::string line = run.out.substr(pos, nl - pos + 1);
        pos = nl + 1;
        if (!line.starts_with("PWD=") && !line.starts_with("SHLVL=") && !line.starts_with("_="))
            filtered += line;
    }
    EXPECT_EQ(filtered, env);
}

TEST(Runner, EmptyHomeIsPassedOn)
{
    {
        ScopedEnv home{"HOME", ""};
        // An empty HOME is still passed on, as the last entry with nothing after "=".
        EXPECT_EQ(child_environment().back(), "HOME=");
    }
    ScopedEnv no_home{"HOME", std::nullopt};
    // With HOME unset, only the three fixed entries remain.
    EXPECT_EQ(child_environment().size(), 3u);
}

TEST(Runner, TimeLimitStopsTheChild)
{
    const auto start = Clock::now();
    ChildRun run = sh("echo partial; exec sleep 30", 1);
    const auto took = Clock::now() - start;
    EXPECT_EQ(run.code, kRunStopped);
    EXPECT_EQ(run.out, "partial\n");
    EXPECT_TRUE(run.err.ends_with("\n(timed out)")) << run.err;
    // The lower bound shows the limit was waited for; the upper bound shows the child's sleep was
    // not.
    EXPECT_GE(took, std::chrono::milliseconds(950));
    EXPECT_LT(took, std::chrono::seconds(30));  // not the child's 30 s
}

TEST(Runner, ChildThatClosesItsOutputStillHasALimit)
{
    const auto start = Clock::now();
    // Closing both streams gives end-of-file on both pipes while the child lives on, so the stop
    // must come from the clock; nothing reached standard error, so err holds only the marker.
    ChildRun run = sh("echo bye; exec >&- 2>&-; exec sleep 30", 1);
    EXPECT_EQ(run.code, kRunStopped);
    EXPECT_EQ(run.out, "bye\n");
    EXPECT_EQ(run.err, "\n(timed out)");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
}

TEST(Runner, ZeroLimitStopsAtOnce)
{
    const auto start = Clock::now();
    ChildRun run = sh("exec sleep 30", 0);
    EXPECT_EQ(run.code, kRunStopped);
    EXPECT_EQ(run.err, "\n(timed out)");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
}

TEST(Runner, ChildIgnoringTermIsKilled)
{
    const auto start = Clock::now();
    // Ignoring SIGTERM must not let the child outlive the limit.
    ChildRun run = sh("trap '' TERM; exec sleep 60", 1);
    EXPECT_EQ(run.code, kRunStopped);
    EXPECT_TRUE(run.err.ends_with("\n(timed out)"));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
}

TEST(Runner, OutputCapStopsTheChild)
{
    // 40 MiB on each stream: over the cap only together.
    ChildRun run = sh("head -c 41943040 /dev/zero & head -c 41943040 /dev/zero >&2; wait; exec sleep 30", 60);
    EXPECT_EQ(run.code, kRunStopped);
    EXPECT_TRUE(run.err.ends_with("\n(timed out)"));
    EXPECT_GT(run.out.size() + run.err.size(), kMaxChildOutput);
    EXPECT_LE(run.out.size() + run.err.size(), kMaxChildOutput + 8192 + 12);
}

TEST(Runner, KilledBySignalFromElsewhere)
{
    // A death by a signal the runner did not send is kRunFailed, not kRunStopped.
    EXPECT_EQ(sh("kill -KILL $$").code, kRunFailed);
}

TEST(Runner, StartFailuresSayWhy)
{
    TempDir dir;
    ChildRun missing{};
    // The old text must be replaced, not appended to.
    missing.err = "old text";
    missing.code = run_with_timeout({dir / "absent"}, missing.out, missing.err, 5);
    EXPECT_EQ(missing.code, kRunFailed);
    EXPECT_EQ(missing.err, "cannot run " + (dir / "absent") + ": No such file or directory");

    // No search along PATH: a bare name is not found.
    ChildRun bare{};
    bare.code = run_with_timeout({"sh", "-c", "exit 0"}, bare.out, bare.err, 5);
    EXPECT_EQ(bare.code, kRunFailed);
    EXPECT_TRUE(bare.err.starts_with("cannot run sh: ")) << bare.err;
}

// Runs `body` in a child process that first drops to an unprivileged user
// when started as root, and returns the child's exit status.
int as_unprivileged(const std::function<int()>& body)
{
    return zd_test::run_as_user(test::kNobody, test::kNobody, body);
}

TEST(Runner, LostExitStatusIsNeverSuccess)
{
    // With SIGCHLD ignored the kernel reaps the child and its status is gone.
    const int status = as_unprivileged([] {
        ::signal(SIGCHLD, SIG_IGN);
        std::string out, err;
        // With the status lost, the quick child must count as kRunFailed rather than 0, while the
        // slow one must still be stopped by the clock.
        const int quick = run_with_timeout({"/bin/sh", "-c", "exit 0"}, out, err, 10);
        const int slow = run_with_timeout({"/bin/sh", "-c", "exec sleep 30"}, out, err, 1);
        return quick == kRunFailed && slow == kRunStopped ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST(Runner, PermissionErrorForUnprivilegedUser)
{
    TempDir dir;
    test::write_file(dir / "pkg", "#!/bin/sh\nexit 0\n", 0644);
    ::chmod(dir.path().c_str(), 0755);
    const std::string path = dir / "pkg";
    const int status = as_unprivileged([&] {
        ::setenv("ZD_SHELL_PKG", path.c_str(), 1);
        // For an unprivileged user, the override comes back exactly as set, even though the file
        // cannot be run.
        const std::string pkg = find_pkg();
        std::string out, err;
        const int code = run_with_timeout({pkg}, out, err, 5);
        if (pkg != path)
            return 1;
        if (code != kRunFailed)
            return 2;
        return err == "cannot run " + path + ": Permission denied" ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
}

TEST(Runner, OverrideIgnoredForRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: only root ignores ZD_SHELL_PKG";
    std::string pkg;
    {
        ScopedEnv fake{"ZD_SHELL_PKG", "/tmp/fake-pkg"};
        pkg = find_pkg();
    }
    // As root, the override gives way to one of the standard paths.
    EXPECT_TRUE(pkg == "/usr/local/sbin/pkg" || pkg == "/usr/sbin/pkg") << pkg;
}

TEST(Runner, EmptyOverrideMeansUnset)
{
    const int status = as_unprivileged([] {
        ::setenv("ZD_SHELL_PKG", "", 1);
        const std::string pkg = find_pkg();
        return pkg == "/usr/local/sbin/pkg" || pkg == "/usr/sbin/pkg" ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST(Runner, ClosedStandardDescriptorsDoNotMixThePipes)
{
    // The checker may be started with 0..2 closed; a pipe landing on 1 or 2
    // must not be clobbered by the spawn's own redirections.
    const int status = as_unprivileged([] {
        ::close(0);
        ::close(1);
        ::close(2);
        std::string out, err;
        // With 0, 1 and 2 closed, the runner's pipes may take those numbers; the shell must still
        // read end-of-file, its output must land in out and its errors in err.
        const int code =
            run_with_timeout({"/bin/sh", "-c", "echo to-out; echo to-err >&2; read x || echo eof"}, out, err, 10);
        return code == 0 && out == "to-out\neof\n" && err == "to-err\n" ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
} // namespace zd_pkg
