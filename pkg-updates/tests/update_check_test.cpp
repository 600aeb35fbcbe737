/*
 * Tests check_updates against a FakePkg that gives scripted stdout, exit code and stderr for each
 * subcommand and records each call it receives. The CheckUpdates fixture points the pkg database
 * folder, HOME and the refresh log at a temporary folder and at fixtures, so the diagnosis and
 * catalogue-age steps read only test data. The cases follow the order of subprocesses (plan,
 * optional listing, audit, size query) through the recorded calls. They cover success, the two
 * kinds of plan error, audit exit codes, timeouts, signals and a missing binary. A final case
 * covers read_input_file on its own.
 */
#include "pkg-updates/update_check.hpp"

#include <gtest/gtest.h>

#include "pkg-updates/repo_diagnosis.hpp"
#include "pkg-updates/tests/fake_pkg.hpp"

namespace zd_pkg {
namespace {

using test::FakePkg;
using test::fixture;
using test::fixture_text;
using test::ScopedEnv;
using test::TempDir;

// Members are built in declaration order, so fake and db exist before the ScopedEnv members read
// their paths. They are destroyed in reverse order, so the environment is put back before the
// folder is removed.
class CheckUpdates : public ::testing::Test {
protected:
    FakePkg fake;
    TempDir db;
    ScopedEnv dbdir{"ZD_SHELL_PKG_DBDIR", db.path()};
    ScopedEnv home{"HOME", fake.home()};
    // The default refresh log records a 404; the diagnosis step reads it to name the failing
    // repository.
    ScopedEnv log{"ZD_SHELL_PKG_REFRESH_LOG", fixture("refresh-404.log")};
};

TEST_F(CheckUpdates, PlanAdvisoriesAndSizes)
{
    fake.answer("upgrade", fixture_text("plan-updates.txt"));
    fake.answer("audit", fixture_text("audit-two.txt"), 1);
    fake.answer("rquery", "curl\tFreeBSD\t2048\nlibfoo\tFreeBSD\t4096\n");
    // An empty catalogue file gives newest_catalog_mtime something to find, so catalog_mtime is
    // nonzero and can be compared with the result.
    test::write_file(db / "repos/FreeBSD/meta", "");
    const std::int64_t mtime = newest_catalog_mtime(db.path());

    const CheckResult r = check_updates(10, fake.pkg());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.entries.size(), 4u);
    EXPECT_EQ(r.download, "12 MiB");
    EXPECT_EQ(r.vulnerable, (std::vector<std::string>{"curl-8.5.0", "zlib-1.3"}));
    EXPECT_TRUE(r.audit_ok);
    EXPECT_EQ(r.audit_error, "");
    EXPECT_EQ(r.sizes.at("curl\tFreeBSD"), 2048u);
    EXPECT_EQ(r.sizes.at("libfoo"), 4096u);
    EXPECT_NE(mtime, 0);
    EXPECT_EQ(r.catalog_mtime, mtime);
    // The size query runs last and only because the plan had entries; its output keys curl by name
    // plus repository and libfoo by bare name.
    EXPECT_EQ(fake.calls(), "upgrade -nU\naudit -q\nrquery -U %n\t%R\t%sb\n");
}

// An up-to-date plan has no entries, so no rquery call is recorded. No catalogue file is written,
// so catalog_mtime stays 0.
TEST_F(CheckUpdates, NothingPendingSkipsTheSizeQuery)
{
    fake.answer("upgrade", fixture_text("plan-up-to-date.txt"));
    fake.answer("audit", "");
    const CheckResult r = check_updates(10, fake.pkg());
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.up_to_date);
    EXPECT_TRUE(r.audit_ok);
    EXPECT_EQ(r.catalog_mtime, 0);
    EXPECT_EQ(fake.calls(), "upgrade -nU\naudit -q\n");
}

// The message reaches the error from stderr with its "pkg: " prefix dropped. The audit still runs
// after a failed plan.
TEST_F(CheckUpdates, PkgErrorLineFromStandardError)
{
    fake.answer("upgrade", "", 1, "pkg: Repository FreeBSD missing. 'pkg update' required\n");
    fake.answer("audit", "", 0);
    const CheckResult r = check_updates(10, fake.pkg());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Repository FreeBSD missing. 'pkg update' required");
    EXPECT_EQ(fake.calls(), "upgrade -nU\naudit -q\n");
}

// Exit 3 with no output leaves only a status error, which triggers the "-vv" listing. The listing
// and the 404 log together name the repository and URL.
TEST_F(CheckUpdates, BareExitStatusIsDiagnosed)
{
    fake.answer("upgrade", "", 3);
    fake.answer("listing", fixture_text("listing.txt"));
    fake.answer("audit", "");
    const CheckResult r = check_updates(10, fake.pkg());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "FreeBSD repo returned 404 (Not Found) at https://pkg.example.org/FreeBSD:14:amd64/quarterly");
    EXPECT_EQ(fake.calls(), "upgrade -nU\n-vv\naudit -q\n");
}

// This scope's no_log hides the fixture's log, and it is destroyed first, so the fixture's value
// comes back in nesting order. A failing listing with no output makes the diagnosis give up and
// keep the status text.
TEST_F(CheckUpdates, DiagnosisFindsNothingKeepsTheStatus)
{
    ScopedEnv no_log{"ZD_SHELL_PKG_REFRESH_LOG", db / "no-such.log"};
    fake.answer("upgrade", "", 3);
    fake.answer("listing", "", 1);
    fake.answer("audit", "");
    EXPECT_EQ(check_updates(10, fake.pkg()).error, "pkg exited with status 3");

    // A listing with an enabled repository but no catalogue file names it.
    fake.answer("listing", fixture_text("listing.txt"));
    EXPECT_EQ(check_updates(10, fake.pkg()).error,
              "FreeBSD repo has no catalogue (its refresh never succeeded: "
              "pkg+https://pkg.example.org/FreeBSD:14:amd64/quarterly)");
}

// Each case sets the audit answer; the plan is up to date and stays ok whatever the audit does.
TEST_F(CheckUpdates, AdvisoryProblems)
{
    fake.answer("upgrade", fixture_text("plan-up-to-date.txt"));
    struct Case {
        std::string out;
        int rc;
        std::string err;
        bool audit_ok;
        std::string audit_error;
    };
    // Rows: exit 1 with "vuln" in stderr gives the friendly text; exit 1 with no packages gives
    // trimmed stderr; exit 2 with no stderr gives the fallback text; exit 3 discards its output;
    // exit 1 with packages is a normal finding.
    const std::vector<Case> cases{
        {"", 1, "pkg: vulnxml file /var/db/pkg/vuln.xml does not exist. Try running fetch first\n", false,
         "No security advisory list yet (the daily security check fetches it)."},
        {"", 1, "  something odd \n", false, "something odd"},
        {"", 2, "", false, "pkg audit failed"},
        {"curl-8.5.0\n", 3, "broken database\n", false, "broken database"},
        {"curl-8.5.0\n", 1, "", true, ""},
    };
    for (const Case& c : cases) {
        fake.answer("audit", c.out, c.rc, c.err);
        const CheckResult r = check_updates(10, fake.pkg());
        EXPECT_EQ(r.audit_ok, c.audit_ok) << c.err;
        EXPECT_EQ(r.audit_error, c.audit_error) << c.err;
        // In every case, advisories are kept only when the audit counts as ok.
        EXPECT_EQ(r.vulnerable.empty(), !c.audit_ok) << c.err;
        EXPECT_TRUE(r.ok);
    }
}

// Both calls hang past the one-second limit. The plan returns before parsing, so no entries are
// kept, and the audit reports "(timed out)".
TEST_F(CheckUpdates, TimeOuts)
{
    fake.answer("upgrade", fixture_text("plan-updates.txt"));
    fake.hang("upgrade");
    fake.hang("audit");
    const CheckResult r = check_updates(1, fake.pkg());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "pkg took too long to answer");
    EXPECT_TRUE(r.entries.empty());
    EXPECT_FALSE(r.audit_ok);
    EXPECT_EQ(r.audit_error, "(timed out)");
}

// A crash shows up as status -1. The crashed audit's output is discarded, and its empty stderr
// gives the fallback text.
TEST_F(CheckUpdates, PkgKilledBySignal)
{
    ScopedEnv no_log{"ZD_SHELL_PKG_REFRESH_LOG", db / "no-such.log"};
    fake.answer("upgrade", "");
    fake.crash("upgrade");
    fake.answer("listing", "", 1);
    fake.answer("audit", "curl-8.5.0\n");
    fake.crash("audit");
    const CheckResult r = check_updates(10, fake.pkg());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "pkg exited with status -1");
    EXPECT_FALSE(r.audit_ok);
    EXPECT_TRUE(r.vulnerable.empty());
    EXPECT_EQ(r.audit_error, "pkg audit failed");
    EXPECT_EQ(fake.calls(), "upgrade -nU\n-vv\naudit -q\n");

    // A plan printed before the crash still counts.
    fake.answer("upgrade", fixture_text("plan-updates.txt"));
    fake.answer("rquery", "");
    EXPECT_TRUE(check_updates(10, fake.pkg()).ok);
}

// The runner's "cannot run" message becomes the plan error verbatim, and the audit, which fails
// the same way, reuses it.
TEST_F(CheckUpdates, MissingPkg)
{
    const std::string missing = db / "pkg";
    const CheckResult r = check_updates(10, missing);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "cannot run " + missing + ": No such file or directory");
    EXPECT_FALSE(r.audit_ok);
    EXPECT_EQ(r.audit_error, r.error);
}

// NUL and 0xff bytes must survive the read; a failed read leaves text empty rather than holding
// stale content.
TEST(ReadInputFile, ReadsBytesOrSaysWhy)
{
    TempDir dir;
    const std::string bytes("a\0b\xff\n", 5);
    test::write_file(dir / "f", bytes);
    std::string text, error;
    ASSERT_TRUE(read_input_file(dir / "f", text, error));
    EXPECT_EQ(text, bytes);
    EXPECT_FALSE(read_input_file(dir / "nope", text, error));
    EXPECT_EQ(error, "cannot read " + (dir / "nope") + ": No such file or directory");
    EXPECT_EQ(text, "");
}

} // namespace
} // namespace zd_pkg
