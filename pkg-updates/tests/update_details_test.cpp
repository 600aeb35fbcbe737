/*
 * Tests the presentation layer: size and change texts, how plan entries and advisories are routed
 * into detail sections, the header texts built from a check, and how the upgrade log is parsed and
 * read. Most inputs are built by hand in CheckResult form, with kNow as a fixed clock, so ages and
 * stale flags give fixed values. The log tests use the start, held and finish marker lines, and
 * file mtimes stand in for whether a run is recent.
 */
#include "pkg-updates/update_details.hpp"
#include "pkg-updates/upgrade_log.hpp"

#include <gtest/gtest.h>

#include "pkg-updates/tests/fake_pkg.hpp"

namespace zd_pkg {
namespace {

using test::kNow;
using test::ScopedEnv;
using test::set_mtime;
using test::TempDir;

// Worked values: 1536/1024 = 1.5 is below 10, so one decimal; 10240 gives 10.0, so no decimals.
// TiB is the last unit, so 1024 TiB does not roll over. UINT64_MAX divided by 2^40 rounds to 2^24
// = 16777216 TiB.
TEST(FormatSize, Table)
{
    const std::vector<std::pair<std::uint64_t, std::string>> cases{
        {0, ""},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {10240, "10 KiB"},
        {1048576, "1.0 MiB"},
        {1099511627776ULL, "1.0 TiB"},
        {1024ULL * 1099511627776ULL, "1024 TiB"},
        {UINT64_MAX, "16777216 TiB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(format_size(bytes), text) << bytes;
}

// A kind outside the enumerators falls out of the switch and yields an empty text.
TEST(ChangeText, PerKind)
{
    EXPECT_EQ(change_text({kUpgrade, "a", "1.0", "1.1", "", ""}), "1.0 \u2192 1.1");
    EXPECT_EQ(change_text({kDowngrade, "a", "2", "1", "", ""}), "2 \u2192 1");
    EXPECT_EQ(change_text({kInstall, "a", "", "2.0", "", ""}), "new 2.0");
    EXPECT_EQ(change_text({kRemove, "a", "", "", "", ""}), "remove");
    EXPECT_EQ(change_text({kRemove, "a", "3.1", "", "", ""}), "remove 3.1");
    EXPECT_EQ(change_text({kReinstall, "a", "", "", "", ""}), "reinstall");
    EXPECT_EQ(change_text({kReinstall, "a", "2.3", "", "", ""}), "reinstall 2.3");
    // The cast value 9 checks that fallback and is not a kind the plan parser produces.
    EXPECT_EQ(change_text({static_cast<ActionKind>(9), "a", "1", "2", "", ""}), "");
}

// A check two hours old. curl has both a repository-specific size (2048) and a bare-name size (1),
// to show which key wins. foo is vulnerable but has no plan entry.
CheckResult sample_check()
{
    CheckResult r;
    r.ok = true;
    r.audit_ok = true;
    r.catalog_mtime = kNow - 7200;
    r.entries = {
        {kUpgrade, "curl", "8.5.0", "8.6.0", "FreeBSD", ""},
        {kUpgrade, "drm-61-kmod", "6.1.1", "6.1.2", "FreeBSD", ""},
        {kReinstall, "bar", "2.3", "", "FreeBSD", "direct dependency changed: baz"},
        {kRemove, "oldlib", "0.9", "", "", ""},
        {kInstall, "libnew", "", "1.0", "Extra", ""},
    };
    r.vulnerable = {"curl-8.5.0", "drm-61-kmod-6.1.1", "foo-1.0", "oldlib-0.9"};
    r.sizes = {{"curl\tFreeBSD", 2048}, {"curl", 1}, {"libnew", 10240}, {"oldlib", 4096}};
    return r;
}

// Expected routing: curl fixes an advisory and goes to security. drm-61-kmod is held, so it goes
// to held even though it is vulnerable. oldlib is a held removal. foo has no plan entry, so it
// becomes an advisory row.
TEST(DetailSections, RowsGoToTheirSections)
{
    const std::vector<DetailSection> sections = build_update_sections(sample_check(), 10);
    ASSERT_EQ(sections.size(), 4u);
    EXPECT_EQ(sections[0].id, "security");
    EXPECT_EQ(sections[0].title, "Security fixes");
    EXPECT_EQ(sections[1].id, "updates");
    EXPECT_EQ(sections[1].description, "");
    EXPECT_EQ(sections[2].id, "held");
    EXPECT_EQ(sections[3].id, "advisories");

    // The repository-specific size wins over the bare name.
    const std::vector<DetailRow> security{
        {"curl", "8.5.0 \u2192 8.6.0", "2.0 KiB",
         "from FreeBSD\nFixes a security advisory\nInstalled size 2.0 KiB", kUpgrade, kNotHeld, true},
    };
    EXPECT_EQ(sections[0].rows, security);

    // bar has no size entry, so its size is blank; rows are in name order, not plan order.
    const std::vector<DetailRow> updates{
        {"bar", "reinstall 2.3", "", "from FreeBSD\ndirect dependency changed: baz", kReinstall, kNotHeld, false},
        {"libnew", "new 1.0", "10 KiB", "from Extra\nInstalled size 10 KiB", kInstall, kNotHeld, false},
    };
    EXPECT_EQ(sections[1].rows, updates);

    // Held and vulnerable: held wins; a removal never shows a size.
    const std::vector<DetailRow> held{
        {"drm-61-kmod", "6.1.1 \u2192 6.1.2", "",
         "from FreeBSD\nHeld: kernel or driver (rebuilt for the new kernel)\nFixes a security advisory", kUpgrade,
         kHeldKernelOrDriver, true},
        {"oldlib", "remove 0.9", "", "Held: removal\nFixes a security advisory", kRemove, kHeldRemoval, true},
    };
    EXPECT_EQ(sections[2].rows, held);

    // The advisory row takes its change text from the version after the name, and keeps the row's
    // default kind and held values.
    const std::vector<DetailRow> advisories{
        {"foo", "1.0", "", "No fixed package yet", kUpgrade, kNotHeld, true},
    };
    EXPECT_EQ(sections[3].rows, advisories);
}

// Seven names in shuffled order with a limit of five: the sorted first five are kept and hidden
// records the two dropped.
TEST(DetailSections, RowLimitAndEmptySections)
{
    CheckResult r;
    r.ok = true;
    for (const char* name : {"g", "c", "a", "f", "b", "e", "d"})
        r.entries.push_back({kUpgrade, name, "1", "2", "", ""});
    const std::vector<DetailSection> sections = build_update_sections(r, 5);
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].id, "updates");
    EXPECT_EQ(sections[0].hidden, 2u);
    std::vector<std::string> names;
    for (const DetailRow& row : sections[0].rows)
        names.push_back(row.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d", "e"}));

    // A default check has no entries or advisories, so no section is returned at all.
    EXPECT_TRUE(build_update_sections(CheckResult{}, 5).empty());
}

// First case: one entry, two advisories, and only curl's advisory is covered by the plan, so "(1
// fixed)". kNow - 7200 reads as 2 h ago.
TEST(DetailHeader, Texts)
{
    CheckResult r = sample_check();
    r.download = "12 MiB";
    r.vulnerable = {"curl-8.5.0", "zlib-1.3"};
    r.entries.resize(1);
    UpdateHeader h = build_update_header(r, kNow);
    EXPECT_EQ(h.title, "1 update available");
    EXPECT_EQ(h.subtitle, "12 MiB to download \u00b7 2 security advisories (1 fixed)");
    EXPECT_EQ(h.catalogue, "Catalogue refreshed 2 h ago");

    // zlib has no plan entry, so the fixed part is left out. drm-kmod is counted as held. A zero
    // mtime reads as never refreshed and is flagged stale.
    r.vulnerable = {"zlib-1.3"};
    r.download.clear();
    r.entries = {{kUpgrade, "drm-kmod", "1", "2", "", ""}};
    r.catalog_mtime = 0;
    h = build_update_header(r, kNow);
    EXPECT_EQ(h.subtitle, "1 security advisory \u00b7 1 held for the system update");
    EXPECT_EQ(h.catalogue, "Catalogue never refreshed (may be out of date)");

    // A check that is not ok gets the error title; with no error text the subtitle falls back to
    // "unknown error". Five days is counted as stale.
    CheckResult failed;
    failed.catalog_mtime = kNow - 5 * 86400;
    h = build_update_header(failed, kNow);
    EXPECT_EQ(h.title, "Can't check for updates");
    EXPECT_EQ(h.subtitle, "unknown error");
    EXPECT_EQ(h.catalogue, "Catalogue refreshed 5 days ago (may be out of date)");
    failed.error = "pkg took too long to answer";
    EXPECT_EQ(build_update_header(failed, kNow).subtitle, "pkg took too long to answer");

    // Nothing pending and no advisories: every subtitle part is skipped, leaving it empty.
    CheckResult quiet;
    quiet.ok = true;
    quiet.catalog_mtime = kNow;
    EXPECT_EQ(build_update_header(quiet, kNow).subtitle, "");
}

const std::string kStarted = "== zd-shell pkg-upgrade started 2024-01-01 10:00\n";
const std::string kHeldMarker = "== zd-shell pkg-upgrade held: kernel update pending\n";

// Cases: an unfinished start is Running only while recent, else Failed. The last line skips blank
// lines and markers and is trimmed. An unparsable rc reads as success with rc 0. Text before the
// last start marker is ignored.
TEST(UpgradeLog, Markers)
{
    struct Case {
        std::string text;
        bool recent;
        UpgradeLogState expected;
    };
    const std::vector<Case> cases{
        {"", true, {kUpgradeNone, -1, ""}},
        {kStarted + "Fetching curl\nInstalling curl\n== zd-shell pkg-upgrade finished rc=0\n", false,
         {kUpgradeSucceeded, 0, "Installing curl"}},
        {kStarted + "== zd-shell pkg-upgrade finished rc=1\n", false, {kUpgradeFailed, 1, ""}},
        {kStarted + kHeldMarker + "== zd-shell pkg-upgrade finished rc=0\n", false, {kUpgradeHeld, 0, ""}},
        {kStarted, false, {kUpgradeFailed, -1, ""}},
        {kStarted, true, {kUpgradeRunning, -1, ""}},
        {"first\n\n  last line  \n\n", false, {kUpgradeNone, -1, "last line"}},
        {kStarted + "== zd-shell pkg-upgrade finished rc=x\n", false, {kUpgradeSucceeded, 0, ""}},
        {"old\n" + kStarted + "new\n", true, {kUpgradeRunning, -1, "new"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_upgrade_log(c.text, c.recent), c.expected) << c.text;
}

// The path comes from ZD_SHELL_PKG_UPGRADE_LOG; a missing file reads as no upgrade.
TEST(UpgradeLog, ReadsTheFile)
{
    TempDir dir;
    ScopedEnv path{"ZD_SHELL_PKG_UPGRADE_LOG", dir / "upgrade.log"};
    EXPECT_EQ(upgrade_log_path(), dir / "upgrade.log");
    EXPECT_EQ(read_upgrade_log(), (UpgradeLogState{kUpgradeNone, -1, ""}));

    test::write_file(dir / "upgrade.log", kStarted + "Fetching\n");
    EXPECT_EQ(read_upgrade_log(), (UpgradeLogState{kUpgradeRunning, -1, "Fetching"}));
    // Moving the mtime an hour back makes the unfinished run no longer recent, so it counts as
    // Failed.
    set_mtime(dir / "upgrade.log", std::time(nullptr) - 3600);
    EXPECT_EQ(read_upgrade_log().state, kUpgradeFailed);
}

TEST(UpgradeLog, LongLogReadsItsTail)
{
    TempDir dir;
    ScopedEnv path{"ZD_SHELL_PKG_UPGRADE_LOG", dir / "upgrade.log"};
    std::string log = kStarted;
    // The log grows past 200000 bytes, well beyond the 64 KiB tail that is read.
    while (log.size() < 200000)
        log += "Installing package number " + std::to_string(log.size()) + "\n";
    test::write_file(dir / "upgrade.log", log);
    // The start marker lies outside the last 64 KiB; the tail still counts as a run.
    EXPECT_EQ(read_upgrade_log().state, kUpgradeRunning);

    test::write_file(dir / "upgrade.log", log + "== zd-shell pkg-upgrade finished rc=0\n");
    const UpgradeLogState done = read_upgrade_log();
    EXPECT_EQ(done.state, kUpgradeSucceeded);
    EXPECT_EQ(done.rc, 0);
    // The last line comes from inside the tail, not from the finish marker.
    EXPECT_TRUE(done.last_line.starts_with("Installing package number ")) << done.last_line;

    test::write_file(dir / "upgrade.log", log + "== zd-shell pkg-upgrade finished rc=2\n");
    EXPECT_EQ(read_upgrade_log().state, kUpgradeFailed);
}

} // namespace
} // namespace zd_pkg
