/*
 * Tests the readers of pkg's text output and the repository diagnosis built on them. Audit lists,
 * rquery size lines, the repository listing and the refresh log are each parsed from literal
 * strings. The diagnosis tests then combine a parsed repository list, a temporary package database
 * directory built with write_file and set_mtime, and a refresh log. The checks show which
 * repository gets named when a refresh fails.
 */
#include "pkg-updates/remote_info.hpp"
#include "pkg-updates/repo_diagnosis.hpp"

#include <gtest/gtest.h>

#include "pkg-updates/tests/test_support.hpp"

namespace zd_pkg {
namespace {

using test::set_mtime;
using test::TempDir;
using test::write_file;

TEST(Audit, KeepsPackageLinesSortedAndUnique)
{
    // Blank lines, the pkg message and the hyphen-less word are dropped, the duplicate curl line
    // collapses to one, and surrounding spaces are trimmed. The result comes back sorted.
    EXPECT_EQ(parse_audit("zlib-1.3\ncurl-8.5.0\ncurl-8.5.0\npkg: vulnxml file does not exist\n\n"
                          "nohyphen\n  sudo-1.9  \n"),
              (std::vector<std::string>{"curl-8.5.0", "sudo-1.9", "zlib-1.3"}));
    // A tab or another control byte inside is not a package line.
    EXPECT_EQ(parse_audit("curl-8.5.0\tx\nzlib-1.3\x1b[0m\nvim-9\x7f\ngit-2.4\t\n"),
              (std::vector<std::string>{"git-2.4"}));
}

TEST(RemoteQuery, StoresByRepositoryAndFirstBareName)
{
    // Each good line is stored under "name\trepo" and, for the first repository seen, under the
    // bare name too, so "curl" maps to 2048 from FreeBSD and not 4096 from Extra. A non-numeric
    // size, an empty name and a two-field line are dropped, while " 77 bytes" still reads as 77.
    const SizeMap sizes = parse_rquery("curl\tFreeBSD\t2048\ncurl\tExtra\t4096\nbad\tFreeBSD\tabc\n"
                                       "\tFreeBSD\t10\nshort\t5\nsp\tR\t 77 bytes\n");
    const SizeMap expected{
        {"curl\tFreeBSD", 2048}, {"curl\tExtra", 4096}, {"curl", 2048}, {"sp\tR", 77}, {"sp", 77},
    };
    EXPECT_EQ(sizes, expected);
}

// The url line before "Repositories:" lies outside the block and is not read. The unindented
// "Trailing output" line ends the block, so "late" is never listed.
const char* const kListing = "Version                 : 1.20.9\n"
                             "url : \"ignored\",\n"
                             "Repositories:\n"
                             "  FreeBSD: { \n"
                             "    url             : \"pkg+http://pkg.example.org/FreeBSD:14:amd64/quarterly\",\n"
                             "    enabled         : yes,\n"
                             "  }\n"
                             "\n"
                             "  local: { \n"
                             "    url             : \"file:///usr/local/repo\",\n"
                             "    enabled         : no,\n"
                             "  }\n"
                             "Trailing output\n"
                             "  late: { \n";

TEST(Repositories, ReadsTheBlockOnly)
{
    const std::vector<RepoInfo> repos = parse_pkg_repositories(kListing);
    const std::vector<RepoInfo> expected{
        {"FreeBSD", "pkg+http://pkg.example.org/FreeBSD:14:amd64/quarterly", true},
        {"local", "file:///usr/local/repo", false},
    };
    EXPECT_EQ(repos, expected);
    // An indented "Repositories:" header does not open a block, so nothing is read.
    EXPECT_TRUE(parse_pkg_repositories("  Repositories:\n  x: {\n").empty());
}

TEST(RefreshLog, OutcomesAndSentences)
{
    const std::string log = "pkg: early message before any repository\n"
                            "Updating FreeBSD repository catalogue...\n"
                            "pkg: https://pkg.example.org/FreeBSD:14:amd64/quarterly/meta.conf: Not Found\n"
                            "pkg: https://pkg.example.org/FreeBSD:14:amd64/quarterly/data.pkg: Forbidden\n"
                            "Unable to update repository FreeBSD\n"
                            "Updating kde repository catalogue...\n"
                            "Unable to update repository kde\n"
                            "Updating chatty repository catalogue...\n"
                            "pkg: only a message\n";
    // The message before any "Updating" line belongs to no repository. The Forbidden line does not
    // replace FreeBSD's first code, 404. The URL is cut back to the directory holding meta.conf.
    // "chatty" logged only a message and gets no outcome.
    const std::vector<RefreshOutcome> outcomes = parse_refresh_log(log);
    const std::vector<RefreshOutcome> expected{
        {"FreeBSD", "404", "https://pkg.example.org/FreeBSD:14:amd64/quarterly", "", true},
        {"kde", "", "", "", true},
    };
    EXPECT_EQ(outcomes, expected);
    // Outcomes are joined with "; " in log order, and Not Found is shown as code 404.
    EXPECT_EQ(explain_refresh_log(log),
              "FreeBSD repo returned 404 (Not Found) at https://pkg.example.org/FreeBSD:14:amd64/quarterly; "
              "kde repo could not be updated");
}

TEST(RefreshLog, ExplainsEachKindOfOutcome)
{
    // The second argument supplies the name printed. An empty name gives "a repo", and an empty
    // outcome that still has a name gives the generic "could not be updated".
    EXPECT_EQ(explain_refresh_failure({"r", "403", "", "", false}, "r"), "r repo returned 403 (Forbidden)");
    EXPECT_EQ(explain_refresh_failure({"", "", "http://h/x", "timeout", true}, ""),
              "a repo failed: timeout at http://h/x");
    EXPECT_EQ(explain_refresh_failure({}, "x"), "x repo could not be updated");
}

TEST(RefreshLog, FindOrAddMatchesNameOrUnnamedUrl)
{
    std::vector<RefreshOutcome> list;
    find_or_add_outcome(list, "", "http://a").code = "404";
    find_or_add_outcome(list, "", "http://b");
    find_or_add_outcome(list, "", "http://a").failed = true;
    find_or_add_outcome(list, "named", "http://zzz");
    find_or_add_outcome(list, "named", "other").failed = true;
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(list[0].failed);
    EXPECT_EQ(list[0].code, "404");
    EXPECT_EQ(list[2].url, "http://zzz");
    EXPECT_TRUE(list[2].failed);
}

TEST(UrlPath, Table)
{
    // The scheme, host and trailing slash are removed. A host-only URL gives an empty path, and a
    // string with no scheme comes back unchanged.
    EXPECT_EQ(url_path("https://pkg.example.org/FreeBSD:14:amd64/quarterly/"), "/FreeBSD:14:amd64/quarterly");
    EXPECT_EQ(url_path("https://pkg.example.org"), "");
    EXPECT_EQ(url_path("file:///usr/local/repo"), "/usr/local/repo");
    EXPECT_EQ(url_path("no-scheme"), "no-scheme");
}

TEST(Diagnosis, NamesTheFailedEnabledRepository)
{
    TempDir db;
    const std::vector<RepoInfo> repos = parse_pkg_repositories(kListing);
    const std::string log = "Updating FreeBSD repository catalogue...\n"
                            "pkg: https://pkg.example.org/FreeBSD:14:amd64/quarterly/meta.conf: Not Found\n";
    // The log's failure is reported even though the database directory is empty. The disabled
    // "local" repository is not mentioned.
    EXPECT_EQ(check_repo_catalogues(repos, db.path(), log),
              "FreeBSD repo returned 404 (Not Found) at https://pkg.example.org/FreeBSD:14:amd64/quarterly");

    // Without a name the repository is found by the URL's path.
    const std::string unnamed =
        "pkg: http://mirror.example.net/FreeBSD:14:amd64/quarterly/x.pkg: Forbidden\n";
    // The log URL's host and scheme differ from the configured pkg+http URL. Only the path
    // "/FreeBSD:14:amd64/quarterly" links it to FreeBSD.
    EXPECT_EQ(check_repo_catalogues(repos, db.path(), unnamed),
              "FreeBSD repo returned 403 (Forbidden) at http://mirror.example.net/FreeBSD:14:amd64/quarterly");

    // No repositories known: the log speaks for itself.
    EXPECT_EQ(check_repo_catalogues({}, db.path(), "Unable to update repository kde\n"), "kde repo could not be updated");
}

TEST(Diagnosis, DisabledRepositoriesAreSkippedAndCataloguesChecked)
{
    TempDir db;
    std::vector<RepoInfo> repos{
        {"FreeBSD", "pkg+http://pkg.example.org/FreeBSD", true},
        {"local", "file:///usr/local/repo", false},
        {"kde", "", true},
        {"old", "", true},
    };
    // FreeBSD has an empty repos/FreeBSD/db, which does not count, but the older-layout sqlite
    // file counts even when empty. "old" has a non-empty db. That leaves only kde without a
    // catalogue, and the log line about the disabled "local" repository is ignored.
    write_file(db / "repos/FreeBSD/db", "");  // empty: not a catalogue
    write_file(db / "repo-FreeBSD.sqlite", ""); // older layout: present
    write_file(db / "repos/old/db", "x");
    const std::string log = "Unable to update repository local\n";
    EXPECT_EQ(check_repo_catalogues(repos, db.path(), log),
              "kde repo has no catalogue (its refresh never succeeded)");

    repos[0].url = "pkg+http://e/x";
    std::filesystem::remove(db / "repo-FreeBSD.sqlite");
    // With the sqlite file gone, FreeBSD is reported too. Its URL is appended after a colon; kde
    // has an empty URL and gets no colon. Messages keep the repository order and are joined with
    // "; ".
    EXPECT_EQ(check_repo_catalogues(repos, db.path(), ""),
              "FreeBSD repo has no catalogue (its refresh never succeeded: pkg+http://e/x); "
              "kde repo has no catalogue (its refresh never succeeded)");

    // When every repository is disabled there is nothing to report.
    EXPECT_EQ(check_repo_catalogues({{"x", "", false}}, db.path(), ""), "");
}

TEST(CatalogueAge, NewestOfBothLayouts)
{
    TempDir db;
    // An empty or missing directory yields 0 rather than an error.
    EXPECT_EQ(newest_catalog_mtime(db.path()), 0);
    EXPECT_EQ(newest_catalog_mtime(db / "missing"), 0);

    write_file(db / "repo-FreeBSD.sqlite", "");
    write_file(db / "other.sqlite", "");
    write_file(db / "repos/FreeBSD/db", "");
    write_file(db / "repos/FreeBSD/meta", "");
    write_file(db / "repos/.hidden/db", "");
    write_file(db / "repos/FreeBSD/unrelated", "");
    set_mtime(db / "repo-FreeBSD.sqlite", 1000);
    set_mtime(db / "repos/FreeBSD/db", 2000);
    set_mtime(db / "repos/FreeBSD/meta", 3000);
    set_mtime(db / "other.sqlite", 9000);
    set_mtime(db / "repos/.hidden/db", 9000);
    set_mtime(db / "repos/FreeBSD/unrelated", 9000);
    // Only repo-*.sqlite files and the db and meta files under non-hidden repos/<name> directories
    // count. other.sqlite, .hidden and "unrelated" are ignored despite their mtime of 9000, so the
    // newest is meta at 3000.
    EXPECT_EQ(newest_catalog_mtime(db.path()), 3000);
}

} // namespace
} // namespace zd_pkg
