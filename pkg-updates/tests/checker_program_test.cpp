// The installed program, run the way the panel runs it.
#include <ctime>
#include <gtest/gtest.h>

#include "pkg-updates/checker_cli.hpp"
#include "pkg-updates/pkg_runner.hpp"
#include "pkg-updates/tests/fake_pkg.hpp"

namespace zd_pkg {
namespace {

using test::FakePkg;
using test::fixture;
using test::fixture_text;
using test::set_mtime;
using test::TempDir;

// Result of one run of the installed checker: code is what run_with_timeout returned, and out and
// err are the captured standard output and standard error.
struct ProgramRun {
    int code = 0;
    std::string out;
    std::string err;
};

// Each test gets its own copy of the built checker in a fresh temporary folder, so every run
// starts that copy rather than the file in the build folder.
class Program : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The build must name the checker in ZD_PKG_CHECKER; without it the fatal assertion ends
        // SetUp and the test body does not run.
        const char* built = std::getenv("ZD_PKG_CHECKER");
        ASSERT_NE(built, nullptr);
        // A copy any user can run, whatever the build folder's permissions.
        ::chmod(bin.path().c_str(), 0755);
        // The folder is opened to 0755 before the copy and the copy is set to 0755 after it, so
        // the unprivileged user can both reach and execute the file.
        std::filesystem::copy_file(built, checker());
        ::chmod(checker().c_str(), 0755);
    }

    std::string checker() const { return bin / "zd-shell-pkg-updates"; }

    // Runs the program with exactly `env`; as an unprivileged user when asked
    // and the test runs as root.
    // `parent_ignores_children`: started from a parent that ignores SIGCHLD.
    ProgramRun run(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   bool unprivileged = false, bool parent_ignores_children = false)
    {
        // argv is built from the outside in: the optional bash wrapper, then optional setpriv,
        // then env -i with exactly env, then the checker and args. For run({"--json"},
        // {"HOME=/h"}, true) as root it is /usr/bin/setpriv --reuid=65534 --regid=65534
        // --clear-groups /usr/bin/env -i HOME=/h <checker> --json.
        std::vector<std::string> argv;
        // trap '' CHLD makes bash ignore SIGCHLD, and an ignored disposition survives exec into
        // everything after it; "bash" fills $0, so "$@" is exactly the rest of argv.
        if (parent_ignores_children) // bash, as dash keeps CHLD for itself
            argv = {"/bin/bash", "-c", "trap '' CHLD; exec \"$@\"", "bash"};
        // A test not running as root already runs unprivileged, so setpriv is added only for euid
        // 0.
        if (unprivileged && ::geteuid() == 0)
            argv.insert(argv.end(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        argv.push_back("/usr/bin/env");
        argv.push_back("-i");
        argv.insert(argv.end(), env.begin(), env.end());
        argv.push_back(checker());
        argv.insert(argv.end(), args.begin(), args.end());
        ProgramRun r;
        // The 60 s limit keeps a hung checker from stalling the suite; for a normal exit, r.code
        // is the checker's own status.
        r.code = run_with_timeout(argv, r.out, r.err, 60);
        return r;
    }

    TempDir bin;
};

// Every misuse must exit 2, print nothing on standard output, and print the program name, the
// problem and the full usage on standard error. A positional argument outside --parse is an
// unknown option, and a trailing --parse lacks its file even after --json.
TEST_F(Program, UsageErrors)
{
    const struct {
        std::vector<std::string> args;
        std::string problem;
    } cases[] = {
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--parse"}, "--parse needs a PLAN file"},
        {{"--json", "--parse"}, "--parse needs a PLAN file"},
        {{"--list", "plan.txt"}, "unknown option 'plan.txt'"},
        {{"-h"}, "unknown option '-h'"},
    };
    for (const auto& c : cases) {
        const ProgramRun r = run(c.args, {});
        EXPECT_EQ(r.code, 2) << c.args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "zd-shell-pkg-updates: " + c.problem + "\n" + kUsage);
    }
}

TEST_F(Program, HelpPrintsTheUsageOnStandardOutput)
{
    // --help exits 0 with the usage on standard output even when an unknown option follows it.
    const ProgramRun r = run({"--help", "--frobnicate"}, {});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
}

// Replaces the catalogue time, which "--parse" takes from the clock, after
// checking it lies within the run.
std::string without_clock(const std::string& line, std::int64_t before, std::int64_t after)
{
    // Finds the digits after the key, checks that their value lies between before and after, and
    // replaces them with NOW. For …"catalog_mtime":12345,"catalog_stale"… with before 12340 and
    // after 12346, it returns …"catalog_mtime":NOW,"catalog_stale"….
    const std::string key = "\"catalog_mtime\":";
    const std::size_t start = line.find(key);
    if (start == std::string::npos) {
        // The line is returned unchanged, so the later comparison also fails and shows the whole
        // output.
        ADD_FAILURE() << "no catalog_mtime in " << line;
        return line;
    }
    const std::size_t digits = start + key.size();
    const std::size_t end = line.find_first_not_of("0123456789", digits);
    const std::int64_t value = std::stoll(line.substr(digits, end - digits));
    EXPECT_GE(value, before);
    EXPECT_LE(value, after);
    return line.substr(0, digits) + "NOW" + line.substr(end);
}

TEST_F(Program, ParseSavedPlan)
{
    // The two clock readings bracket the run, so any time the checker reads from the clock falls
    // between them.
    const std::int64_t before = std::time(nullptr);
    // An empty environment is given: parsing a saved plan needs no pkg, database folder or refresh
    // log.
    const ProgramRun r = run({"--parse", fixture("plan-updates.txt"), "--json"}, {});
    const std::int64_t after = std::time(nullptr);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(without_clock(r.out, before, after),
              "{\"severity\":\"updates\",\"ok\":true,\"error\":\"\",\"pending\":4,\"install\":1,\"upgrade\":3,"
              "\"downgrade\":0,\"reinstall\":0,\"remove\":0,\"held\":0,\"vulnerable\":0,\"vulnerable_fixed\":0,"
              "\"audit_ok\":false,\"download\":\"12 MiB\",\"catalog_mtime\":NOW,\"catalog_stale\":false,"
              "\"badge\":\"4\",\"icon\":\"ombrix-updates-available-symbolic\","
              "\"tooltip\":\"4 updates available (3 upgrades), 12 MiB to download\\nCatalogue refreshed just now\"}\n");
}

TEST_F(Program, UnreadableSavedPlanFails)
{
    TempDir dir;
    const std::string missing = dir / "plan.txt";
    // A missing plan exits 1, puts the reason and the system error on standard output, and leaves
    // standard error empty.
    const ProgramRun plain = run({"--parse", missing}, {});
    EXPECT_EQ(plain.code, 1);
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(plain.out, "Can't check for updates: cannot read " + missing + ": No such file or directory\n");

    // Mode 0000 keeps out everyone but root.
    test::write_file(dir / "plan.txt", fixture_text("plan-up-to-date.txt"));
    // The plan stays readable, so the failure can only come from the second file, the audit
    // output.
    test::write_file(dir / "audit.txt", "curl-1.0\n", 0000);
    ::chmod(dir.path().c_str(), 0755);
    const ProgramRun locked = run({"--parse", dir / "plan.txt", dir / "audit.txt"}, {}, true);
    EXPECT_EQ(locked.code, 1);
    EXPECT_EQ(locked.out, "Can't check for updates: cannot read " + (dir / "audit.txt") + ": Permission denied\n");
}

// Runs the checker against the fake pkg named through ZD_SHELL_PKG, with a catalogue file two
// hours old and a copied refresh log.
class LiveProgram : public Program {
protected:
    void SetUp() override
    {
        Program::SetUp();
        // The fake pkg, run as the unprivileged user, records its calls here.
        if (::geteuid() == 0) {
            // Only needed as root, where runs switch to kNobody; otherwise the fake runs as the
            // owner of its folder.
            ASSERT_EQ(::chown(fake.home().c_str(), test::kNobody, test::kNobody), 0);
        }
        ::chmod(db.path().c_str(), 0755);
        // Copies: the source tree may be closed to the unprivileged user.
        test::write_file(fake.path("refresh.log"), fixture_text("refresh-404.log"));
        // The expected catalog_mtime and the "2 h ago" tooltip both rest on this file's
        // modification time.
        test::write_file(db / "repos/FreeBSD/db", "catalogue");
        set_mtime(db / "repos/FreeBSD/db", catalogue_time);
    }

    std::vector<std::string> env(const std::string& pkg) const
    {
        // These four variables are all the checker sees; the override is honoured here because the
        // runs are unprivileged.
        return {"HOME=" + fake.home(), "ZD_SHELL_PKG=" + pkg, "ZD_SHELL_PKG_DBDIR=" + db.path(),
                "ZD_SHELL_PKG_REFRESH_LOG=" + fake.path("refresh.log")};
    }

    FakePkg fake;
    TempDir db;
    // This is a member initializer, so the value is fixed before SetUp dates the catalogue with
    // it.
    const std::int64_t catalogue_time = std::time(nullptr) - 2 * 3600;
};

TEST_F(LiveProgram, ReportsWhatPkgSays)
{
    // The audit exits 1 listing one vulnerable package, which the expected output turns into
    // severity "security".
    fake.answer("upgrade", fixture_text("plan-all-kinds.txt"));
    fake.answer("audit", "curl-8.5.0\n", 1);
    fake.answer("rquery", "curl\tFreeBSD\t2048\n");
    const ProgramRun r = run({"--json", "--list"}, env(fake.pkg()), true);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "{\"severity\":\"security\",\"ok\":true,\"error\":\"\",\"pending\":7,\"install\":1,\"upgrade\":2,"
              "\"downgrade\":1,\"reinstall\":1,\"remove\":2,\"held\":3,\"vulnerable\":1,\"vulnerable_fixed\":1,"
              "\"audit_ok\":true,\"download\":\"3 MiB\",\"catalog_mtime\":" +
                  std::to_string(catalogue_time) +
                  ",\"catalog_stale\":false,\"badge\":\"7\",\"icon\":\"ombrix-updates-security-symbolic\","
                  "\"tooltip\":\"7 updates available (2 upgrades), 3 MiB to download\\n"
                  "Security: 1 installed package has advisories (1 fixed by these updates)\\n"
                  "3 held for the system update (kernel, drivers, base)\\nCatalogue refreshed 2 h ago\"}\n" +
                  test::kAllKindsRows + "advisory\tcurl-8.5.0\n");
    // The calls file holds each command the fake received, one per line, so this also checks the
    // order: upgrade, audit, rquery.
    EXPECT_EQ(fake.calls(), "upgrade -nU\naudit -q\nrquery -U %n\t%R\t%sb\n");
}

// upgrade fails with status 3, so the checker falls back to the listing and the refresh log, and
// reports the logged 404 with its repository URL instead of the bare status.
TEST_F(LiveProgram, DiagnosesAFailedRefresh)
{
    fake.answer("upgrade", "", 3);
    fake.answer("listing", fixture_text("listing.txt"));
    fake.answer("audit", "");
    const ProgramRun r = run({}, env(fake.pkg()), true);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Can't check for updates: FreeBSD repo returned 404 (Not Found) at "
                     "https://pkg.example.org/FreeBSD:14:amd64/quarterly\n");
}

// With the listing failing there is nothing to diagnose, so the plain status shows; seeing 3
// proves the status survived an ignored SIGCHLD.
TEST_F(LiveProgram, ParentIgnoringChildrenDoesNotHideTheExitStatus)
{
    fake.answer("upgrade", "", 3);
    fake.answer("listing", "", 1);
    fake.answer("audit", "");
    const ProgramRun r = run({}, env(fake.pkg()), true, true);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "Can't check for updates: pkg exited with status 3\n");
}

TEST_F(LiveProgram, PkgThatCannotStart)
{
    ::chmod(fake.pkg().c_str(), 0644);
    const ProgramRun r = run({}, env(fake.pkg()), true);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Can't check for updates: cannot run " + fake.pkg() + ": Permission denied\n");
}

TEST_F(LiveProgram, RootIgnoresTheOverride)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: only root ignores ZD_SHELL_PKG";
    if (::access("/usr/local/sbin/pkg", X_OK) == 0 || ::access("/usr/sbin/pkg", X_OK) == 0)
        GTEST_SKIP() << "a real pkg is installed";
    fake.answer("upgrade", fixture_text("plan-updates.txt"));
    // Runs as root with the override set: the checker must try the standard path and never start
    // the fake, so no calls file appears.
    const ProgramRun r = run({}, env(fake.pkg()), false);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "Can't check for updates: cannot run /usr/local/sbin/pkg: No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(fake.path("calls")));
}

} // namespace
} // namespace zd_pkg
