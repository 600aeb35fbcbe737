/*
 * Tests how a CheckResult becomes the tray summary (severity, icon, badge, text, tooltip, held and
 * stale flags) and the JSON report line. They also cover the age wording, json_escape on malformed
 * bytes, and run_checker end to end on fixture plan and audit files with a fixed clock. Argument
 * parsing is tested last. upgrade and good_check build minimal inputs. The third argument of
 * summarise_updates is the staleness limit in days: 3 days old is fresh and one second more is
 * stale. kNow is the only clock, so every age in the expected text is relative to it.
 */
#include "pkg-updates/checker_cli.hpp"
#include "pkg-updates/update_report.hpp"
#include "pkg-updates/update_summary.hpp"

#include <gtest/gtest.h>

#include "json.hpp"

#include "pkg-updates/tests/test_support.hpp"

namespace zd_pkg {
namespace {

using test::fixture;
using test::kNow;

// An upgrade from version "1" to "2" in repository "FreeBSD" with no held reason.
PlanEntry upgrade(std::string name)
{
    return PlanEntry{kUpgrade, std::move(name), "1", "2", "FreeBSD", ""};
}

// A successful check with the audit read and a catalogue two hours old, so each tooltip built from
// it ends "Catalogue refreshed 2 h ago".
CheckResult good_check(std::vector<PlanEntry> entries, std::vector<std::string> vulnerable = {})
{
    CheckResult r;
    r.ok = true;
    r.entries = std::move(entries);
    r.vulnerable = std::move(vulnerable);
    r.audit_ok = true;
    r.catalog_mtime = kNow - 2 * 3600;
    return r;
}

TEST(FormatAge, Boundaries)
{
    // Ages round at the half unit: 90 s is 1.5 min and shows "2 min", 5400 s is 1.5 h and shows "2
    // h", and 129600 s is 1.5 days and shows "2 days". Anything under 90 s, including a negative
    // age from a timestamp in the future, is "just now".
    const std::vector<std::pair<std::int64_t, std::string>> cases{
        {0, "just now"},          {89, "just now"},         {90, "2 min ago"},   {5399, "90 min ago"},
        {5400, "2 h ago"},        {129599, "36 h ago"},     {129600, "2 days ago"}, {-500, "just now"},
        {3 * 86400, "3 days ago"},
    };
    for (const auto& [age, text] : cases)
        EXPECT_EQ(format_age(kNow - age, kNow), text) << age;
    // A timestamp of zero or below means no catalogue, whatever the clock says.
    EXPECT_EQ(format_age(0, kNow), "never");
    EXPECT_EQ(format_age(-5, kNow), "never");
}

TEST(Summary, UpdatesWithUpgradesAndInstall)
{
    CheckResult r = good_check({upgrade("a"), upgrade("b"), upgrade("c")});
    r.entries.push_back(PlanEntry{kInstall, "d", "", "1", "", ""});
    const UpdateSummary s = summarise_updates(r, kNow, 3);
    EXPECT_EQ(s.severity, kSeverityUpdates);
    EXPECT_EQ(s.icon, "ombrix-updates-available-symbolic");
    EXPECT_EQ(s.badge, "4");
    EXPECT_EQ(s.text, "4 updates available");
    // The badge and count include the install. The "(3 upgrades)" note appears because upgrades
    // are only part of the four.
    EXPECT_EQ(s.tooltip, "4 updates available (3 upgrades)\nCatalogue refreshed 2 h ago");

    // When every entry is an upgrade the note is left out. A single update uses the singular.
    EXPECT_EQ(summarise_updates(good_check({upgrade("a"), upgrade("b")}), kNow, 3).tooltip,
              "2 updates available\nCatalogue refreshed 2 h ago");
    EXPECT_EQ(summarise_updates(good_check({upgrade("a")}), kNow, 3).text, "1 update available");

    // Without any upgrade there is no count of upgrades, not "(0 upgrades)".
    const PlanEntry install{kInstall, "new", "", "1", "", ""};
    const PlanEntry removal{kRemove, "old", "1", "", "", ""};
    // A removal counts toward the total and is also reported as held, with the held line placed
    // before the catalogue line.
    const std::vector<std::pair<std::vector<PlanEntry>, std::string>> no_upgrades{
        {{install, install}, "2 updates available\nCatalogue refreshed 2 h ago"},
        {{removal}, "1 update available\n1 held for the system update (kernel, drivers, base)\n"
                    "Catalogue refreshed 2 h ago"},
        {{install, removal}, "2 updates available\n1 held for the system update (kernel, drivers, base)\n"
                             "Catalogue refreshed 2 h ago"},
    };
    for (const auto& [entries, tooltip] : no_upgrades)
        EXPECT_EQ(summarise_updates(good_check(entries), kNow, 3).tooltip, tooltip);
}

TEST(Summary, BadgeCapsAtNinetyNine)
{
    std::vector<PlanEntry> many;
    for (int i = 0; i < 150; ++i)
        many.push_back(upgrade("p" + std::to_string(i)));
    // Counts above 99 show "99+", while exactly 99 is still shown as a number.
    EXPECT_EQ(summarise_updates(good_check(many), kNow, 3).badge, "99+");
    many.resize(99);
    EXPECT_EQ(summarise_updates(good_check(many), kNow, 3).badge, "99");
}

TEST(Summary, SecurityCounts)
{
    const UpdateSummary only_advisories = summarise_updates(good_check({}, {"a-1", "b-2"}), kNow, 3);
    // Advisories without any pending update still raise severity to security. The badge becomes
    // "!" and the text still says the software is up to date.
    EXPECT_EQ(only_advisories.severity, kSeveritySecurity);
    EXPECT_EQ(only_advisories.badge, "!");
    EXPECT_EQ(only_advisories.tooltip,
              "Software is up to date\nSecurity: 2 installed packages have advisories\nCatalogue refreshed 2 h ago");

    const CheckResult fixed = good_check({upgrade("curl")}, {"curl-8.5.0"});
    // The vulnerable "curl-8.5.0" is matched by name to the planned curl upgrade and counted as
    // fixed. A count of one uses "package has".
    EXPECT_EQ(summarise_updates(fixed, kNow, 3).tooltip,
              "1 update available\nSecurity: 1 installed package has advisories (1 fixed by these updates)\n"
              "Catalogue refreshed 2 h ago");
    EXPECT_EQ(count_fixed_vulnerable(fixed), 1u);

    // Only upgrades and removals fix an advisory.
    const CheckResult reinstall = good_check({PlanEntry{kReinstall, "curl", "8.5.0", "", "", ""}}, {"curl-8.5.0"});
    EXPECT_EQ(count_fixed_vulnerable(reinstall), 0u);
    const CheckResult removal = good_check({PlanEntry{kRemove, "curl", "8.5.0", "", "", ""}}, {"curl-8.5.0"});
    EXPECT_EQ(count_fixed_vulnerable(removal), 1u);

    // Each vulnerable package-version counts once, however often its name is planned.
    const CheckResult twice = good_check({PlanEntry{kReinstall, "curl", "8.5.0", "", "", ""}, upgrade("curl"),
                                          upgrade("curl"), upgrade("zlib")},
                                         {"curl-8.4.0", "curl-8.5.0", "git-2.0", "zlib-1.3"});
    EXPECT_EQ(count_fixed_vulnerable(twice), 3u);
}

TEST(Summary, HeldAndAuditError)
{
    CheckResult r = good_check({upgrade("drm-kmod"), PlanEntry{kDowngrade, "x", "2", "1", "", ""}});
    r.audit_ok = false;
    r.audit_error = "No security advisory list yet (the daily security check fetches it).";
    r.download = "7 MiB";
    const UpdateSummary s = summarise_updates(r, kNow, 3);
    // The drm-kmod upgrade and the downgrade are both held, giving 2. There is 1 upgrade of 2
    // entries, hence "(1 upgrades)".
    EXPECT_EQ(s.held, 2u);
    // The download size joins the first line. The audit error takes the place of the security line
    // and comes before the held line.
    EXPECT_EQ(s.tooltip, "2 updates available (1 upgrades), 7 MiB to download\n"
                         "No security advisory list yet (the daily security check fetches it).\n"
                         "2 held for the system update (kernel, drivers, base)\n"
                         "Catalogue refreshed 2 h ago");
}

TEST(Summary, CatalogueStaleness)
{
    CheckResult r = good_check({});
    r.catalog_mtime = 0;
    UpdateSummary s = summarise_updates(r, kNow, 3);
    EXPECT_TRUE(s.catalog_stale);
    // A missing catalogue is always stale and says "never refreshed".
    EXPECT_TRUE(s.tooltip.ends_with("Catalogue never refreshed \u2014 may be out of date"));

    r.catalog_mtime = kNow - 3 * 86400;
    EXPECT_FALSE(summarise_updates(r, kNow, 3).catalog_stale);
    // Exactly 3 days is within the limit. One more second crosses it and adds the warning suffix.
    r.catalog_mtime -= 1;
    s = summarise_updates(r, kNow, 3);
    EXPECT_TRUE(s.catalog_stale);
    EXPECT_TRUE(s.tooltip.ends_with("Catalogue refreshed 3 days ago \u2014 may be out of date"));
}

TEST(Summary, FailedCheck)
{
    CheckResult r;
    r.entries = {upgrade("ignored")};
    r.catalog_mtime = kNow;
    // A default CheckResult is not ok, so its entries are ignored: pending is 0, the badge is
    // empty and no catalogue line is added.
    UpdateSummary s = summarise_updates(r, kNow, 3);
    EXPECT_EQ(s.severity, kSeverityError);
    EXPECT_EQ(s.icon, "ombrix-updates-error-symbolic");
    EXPECT_EQ(s.pending, 0u);
    EXPECT_EQ(s.badge, "");
    // An empty error string is shown as "unknown error".
    EXPECT_EQ(s.tooltip, "Can't check for updates: unknown error");

    r.error = "pkg took too long to answer";
    r.vulnerable = {"a-1"};
    // Known advisories still get their own line under a failed check, worded differently from the
    // security line of a good check.
    EXPECT_EQ(summarise_updates(r, kNow, 3).tooltip,
              "Can't check for updates: pkg took too long to answer\n1 installed package has security advisories");
}

TEST(JsonEscape, Table)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "\"\""},
        {"a\tb\nc\"d\\e", "\"a\\u0009b\\nc\\\"d\\\\e\""},
        {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
        {"em \xe2\x80\x94 dash", "\"em \xe2\x80\x94 dash\""},
        {"\xf0\x9f\x93\xa6", "\"\xf0\x9f\x93\xa6\""},
        // Not UTF-8: each broken piece becomes one U+FFFD.
        {"caf\xe9!", "\"caf\xef\xbf\xbd!\""},
        {"\xe2\x80", "\"\xef\xbf\xbd\""},
        {"\xe2\x80x", "\"\xef\xbf\xbdx\""},
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xff", "\"\xef\xbf\xbd\""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(json_escape(in), out) << in;
}

// The error and download fields hold invalid UTF-8, a control byte and quotes. The line must still
// parse as JSON once its single trailing newline is removed.
TEST(Report, StaysValidJsonWhateverPkgPrinted)
{
    CheckResult r = good_check({});
    r.ok = false;
    r.error = std::string("bad \xff\xfe bytes \x01 and \"quotes\"\n\xe2\x82");
    r.download = "\xc3";
    const std::string line = format_report(r, summarise_updates(r, kNow, 3));
    ASSERT_TRUE(line.ends_with("}\n"));
    zd::json_t doc;
    const auto err = zd::json_t::parse_string(std::string_view(line).substr(0, line.size() - 1), doc);
    ASSERT_FALSE(err.has_value()) << *err << " in " << line;
    ASSERT_TRUE(doc.has_member("error") && doc["error"].is_string());
    // Decoding round-trips the control byte, the quotes and the newline. Only the broken bytes
    // come back as U+FFFD.
    EXPECT_EQ(static_cast<std::string>(doc["error"]), "bad \xef\xbf\xbd\xef\xbf\xbd bytes \x01 and \"quotes\"\n\xef\xbf\xbd");
}

// Whole output of `--parse PLAN [AUDIT] --json --list` with the clock at kNow.
struct FixtureCase {
    // Used as the generated test name, so each label must be unique and valid as a name.
    const char* label;
    const char* plan;
    const char* audit; // null: none
    // Expected exit status of run_checker: 0 when the check succeeds, 1 when it fails.
    int status;
    // Expected output byte for byte: the JSON line, then one tab-separated row per plan entry,
    // then one "advisory" row per vulnerable package.
    std::string output;
};

class ParseFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(ParseFixtures, WholeOutput)
{
    const FixtureCase& c = GetParam();
    CheckerOptions options;
    options.json = true;
    options.list = true;
    options.plan_path = fixture(c.plan);
    if (c.audit)
        options.audit_path = fixture(c.audit);
    std::string out;
    // A plan path makes run_checker parse files instead of running pkg. The live-check callback
    // fails the test if it is ever called.
    const int status = run_checker(
        options, [] { return kNow; }, [] { ADD_FAILURE() << "no live check with --parse"; return CheckResult{}; },
        out);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(out, c.output);
}

// Every fixture ends up with the same catalogue time and is not stale, which fits the "refreshed
// just now" tooltips. Error cases still report the time but leave it out of the tooltip.
const std::string kTail = "\"catalog_mtime\":1700000000,\"catalog_stale\":false,";

// Rows hold kind, name, old version, new version and repository, plus a held reason when there is
// one. Missing fields stay as empty columns. In pkg_error the audit is still read, so vulnerable
// is 2 while ok is false. In unreadable_audit an unreadable audit fails the whole check and zeroes
// vulnerable. In every_held_rule only firefox escapes holding: 11 pending minus 1 gives 10 held.
// The removal of FreeBSD-games is tagged as base system rather than as a removal.
INSTANTIATE_TEST_SUITE_P(
    Report, ParseFixtures,
    ::testing::Values(
        FixtureCase{"updates_no_audit", "plan-updates.txt", nullptr, 0,
                    "{\"severity\":\"updates\",\"ok\":true,\"error\":\"\",\"pending\":4,\"install\":1,\"upgrade\":3,"
                    "\"downgrade\":0,\"reinstall\":0,\"remove\":0,\"held\":0,\"vulnerable\":0,\"vulnerable_fixed\":0,"
                    "\"audit_ok\":false,\"download\":\"12 MiB\"," + kTail +
                        "\"badge\":\"4\",\"icon\":\"ombrix-updates-available-symbolic\","
                        "\"tooltip\":\"4 updates available (3 upgrades), 12 MiB to download\\n"
                        "Catalogue refreshed just now\"}\n"
                        "install\tlibfoo\t\t1.2\tFreeBSD\n"
                        "upgrade\tcurl\t8.5.0\t8.6.0\tFreeBSD\n"
                        "upgrade\tfirefox\t120.0_1,2\t121.0,2\tFreeBSD\n"
                        "upgrade\tgit\t2.42.0\t2.43.0\tFreeBSD\n"},
        FixtureCase{"every_section_kind", "plan-all-kinds.txt", "audit-two.txt", 0,
                    "{\"severity\":\"security\",\"ok\":true,\"error\":\"\",\"pending\":7,\"install\":1,\"upgrade\":2,"
                    "\"downgrade\":1,\"reinstall\":1,\"remove\":2,\"held\":3,\"vulnerable\":2,\"vulnerable_fixed\":1,"
                    "\"audit_ok\":true,\"download\":\"3 MiB\"," + kTail +
                        "\"badge\":\"7\",\"icon\":\"ombrix-updates-security-symbolic\","
                        "\"tooltip\":\"7 updates available (2 upgrades), 3 MiB to download\\n"
                        "Security: 2 installed packages have advisories (1 fixed by these updates)\\n"
                        "3 held for the system update (kernel, drivers, base)\\nCatalogue refreshed just now\"}\n" +
                        test::kAllKindsRows + "advisory\tcurl-8.5.0\nadvisory\tzlib-1.3\n"},
        FixtureCase{"every_held_rule", "plan-held.txt", nullptr, 0,
                    "{\"severity\":\"updates\",\"ok\":true,\"error\":\"\",\"pending\":11,\"install\":0,\"upgrade\":8,"
                    "\"downgrade\":1,\"reinstall\":0,\"remove\":2,\"held\":10,\"vulnerable\":0,\"vulnerable_fixed\":0,"
                    "\"audit_ok\":false,\"download\":\"\"," + kTail +
                        "\"badge\":\"11\",\"icon\":\"ombrix-updates-available-symbolic\","
                        "\"tooltip\":\"11 updates available (8 upgrades)\\n"
                        "10 held for the system update (kernel, drivers, base)\\nCatalogue refreshed just now\"}\n"
                        "upgrade\tFreeBSD-runtime\t14.0p3\t14.0p4\tFreeBSD-base\theld: FreeBSD base system (moves with "
                        "the kernel)\n"
                        "upgrade\tFreeBSD-kernel-generic\t14.0p3\t14.0p4\tFreeBSD-base\theld: kernel or driver (rebuilt "
                        "for the new kernel)\n"
                        "upgrade\tdrm-61-kmod\t6.1.69\t6.1.80\tFreeBSD\theld: kernel or driver (rebuilt for the new "
                        "kernel)\n"
                        "upgrade\tvirtualbox-ose-kmod\t7.0.12\t7.0.14\tFreeBSD\theld: kernel or driver (rebuilt for the "
                        "new kernel)\n"
                        "upgrade\tnvidia-driver\t535.146\t550.54\tFreeBSD\theld: kernel or driver (rebuilt for the new "
                        "kernel)\n"
                        "upgrade\tgpu-firmware-amd-kmod\t2023\t2024\tFreeBSD\theld: kernel or driver (rebuilt for the "
                        "new kernel)\n"
                        "upgrade\tlinux-nvidia-libs\t535.146\t550.54\tFreeBSD\theld: kernel or driver (rebuilt for the "
                        "new kernel)\n"
                        "upgrade\tfirefox\t120\t121\tFreeBSD\n"
                        "downgrade\tchromium\t121\t120\tFreeBSD\theld: downgrade\n"
                        "remove\txorg-legacy\t1.0\t\t\theld: removal\n"
                        "remove\tFreeBSD-games\t14.0p3\t\t\theld: FreeBSD base system (moves with the kernel)\n"},
        FixtureCase{"up_to_date_with_advisories", "plan-up-to-date.txt", "audit-two.txt", 0,
                    "{\"severity\":\"security\",\"ok\":true,\"error\":\"\",\"pending\":0,\"install\":0,\"upgrade\":0,"
                    "\"downgrade\":0,\"reinstall\":0,\"remove\":0,\"held\":0,\"vulnerable\":2,\"vulnerable_fixed\":0,"
                    "\"audit_ok\":true,\"download\":\"\"," + kTail +
                        "\"badge\":\"!\",\"icon\":\"ombrix-updates-security-symbolic\","
                        "\"tooltip\":\"Software is up to date\\nSecurity: 2 installed packages have advisories\\n"
                        "Catalogue refreshed just now\"}\n"
                        "advisory\tcurl-8.5.0\nadvisory\tzlib-1.3\n"},
        FixtureCase{"up_to_date", "plan-up-to-date.txt", nullptr, 0,
                    "{\"severity\":\"current\",\"ok\":true,\"error\":\"\",\"pending\":0,\"install\":0,\"upgrade\":0,"
                    "\"downgrade\":0,\"reinstall\":0,\"remove\":0,\"held\":0,\"vulnerable\":0,\"vulnerable_fixed\":0,"
                    "\"audit_ok\":false,\"download\":\"\"," + kTail +
                        "\"badge\":\"\",\"icon\":\"ombrix-updates-current-symbolic\","
                        "\"tooltip\":\"Software is up to date\\nCatalogue refreshed just now\"}\n"},
        FixtureCase{"pkg_error", "plan-no-repos.txt", "audit-two.txt", 1,
                    "{\"severity\":\"error\",\"ok\":false,\"error\":\"No active remote repositories configured.\","
                    "\"pending\":0,\"install\":0,\"upgrade\":0,\"downgrade\":0,\"reinstall\":0,\"remove\":0,"
                    "\"held\":0,\"vulnerable\":2,\"vulnerable_fixed\":0,\"audit_ok\":true,\"download\":\"\"," +
                        kTail +
                        "\"badge\":\"\",\"icon\":\"ombrix-updates-error-symbolic\","
                        "\"tooltip\":\"Can't check for updates: No active remote repositories configured.\\n"
                        "2 installed packages have security advisories\"}\n"
                        "advisory\tcurl-8.5.0\nadvisory\tzlib-1.3\n"},
        // A one-repository system: no [repo]; pkg 2.8 marks vulnerable versions.
        FixtureCase{"one_repository", "plan-one-repository.txt", "audit-two.txt", 0,
                    "{\"severity\":\"security\",\"ok\":true,\"error\":\"\",\"pending\":3,\"install\":1,\"upgrade\":1,"
                    "\"downgrade\":0,\"reinstall\":1,\"remove\":0,\"held\":0,\"vulnerable\":2,\"vulnerable_fixed\":1,"
                    "\"audit_ok\":true,\"download\":\"3 MiB\"," + kTail +
                        "\"badge\":\"3\",\"icon\":\"ombrix-updates-security-symbolic\","
                        "\"tooltip\":\"3 updates available (1 upgrades), 3 MiB to download\\n"
                        "Security: 2 installed packages have advisories (1 fixed by these updates)\\n"
                        "Catalogue refreshed just now\"}\n"
                        "install\ttestalib\t\t1.0\t\n"
                        "upgrade\tcurl\t8.5.0\t8.6.0\t\n"
                        "reinstall\ttesta\t1.0\t\t\n"
                        "advisory\tcurl-8.5.0\nadvisory\tzlib-1.3\n"},
        FixtureCase{"no_privilege", "plan-no-privilege.txt", nullptr, 1,
                    "{\"severity\":\"error\",\"ok\":false,\"error\":\"Insufficient privilege to upgrade packages\","
                    "\"pending\":0,\"install\":0,\"upgrade\":0,\"downgrade\":0,\"reinstall\":0,\"remove\":0,"
                    "\"held\":0,\"vulnerable\":0,\"vulnerable_fixed\":0,\"audit_ok\":false,\"download\":\"\"," +
                        kTail +
                        "\"badge\":\"\",\"icon\":\"ombrix-updates-error-symbolic\","
                        "\"tooltip\":\"Can't check for updates: Insufficient privilege to upgrade packages\"}\n"},
        FixtureCase{"unreadable_plan", "missing-plan.txt", nullptr, 1,
                    "{\"severity\":\"error\",\"ok\":false,\"error\":\"cannot read " + fixture("missing-plan.txt") +
                        ": No such file or directory\",\"pending\":0,\"install\":0,\"upgrade\":0,\"downgrade\":0,"
                        "\"reinstall\":0,\"remove\":0,\"held\":0,\"vulnerable\":0,\"vulnerable_fixed\":0,"
                        "\"audit_ok\":false,\"download\":\"\"," + kTail +
                        "\"badge\":\"\",\"icon\":\"ombrix-updates-error-symbolic\","
                        "\"tooltip\":\"Can't check for updates: cannot read " + fixture("missing-plan.txt") +
                        ": No such file or directory\"}\n"},
        FixtureCase{"unreadable_audit", "plan-updates.txt", "missing-audit.txt", 1,
                    "{\"severity\":\"error\",\"ok\":false,\"error\":\"cannot read " + fixture("missing-audit.txt") +
                        ": No such file or directory\",\"pending\":0,\"install\":0,\"upgrade\":0,\"downgrade\":0,"
                        "\"reinstall\":0,\"remove\":0,\"held\":0,\"vulnerable\":0,\"vulnerable_fixed\":0,"
                        "\"audit_ok\":false,\"download\":\"\"," + kTail +
                        "\"badge\":\"\",\"icon\":\"ombrix-updates-error-symbolic\","
                        "\"tooltip\":\"Can't check for updates: cannot read " + fixture("missing-audit.txt") +
                        ": No such file or directory\"}\n"},
        FixtureCase{"directory_as_plan", ".", nullptr, 1,
                    "{\"severity\":\"error\",\"ok\":false,\"error\":\"cannot read " + fixture(".") +
                        ": Is a directory\",\"pending\":0,\"install\":0,\"upgrade\":0,\"downgrade\":0,"
                        "\"reinstall\":0,\"remove\":0,\"held\":0,\"vulnerable\":0,\"vulnerable_fixed\":0,"
                        "\"audit_ok\":false,\"download\":\"\"," + kTail +
                        "\"badge\":\"\",\"icon\":\"ombrix-updates-error-symbolic\","
                        "\"tooltip\":\"Can't check for updates: cannot read " + fixture(".") +
                        ": Is a directory\"}\n"}),
    [](const ::testing::TestParamInfo<FixtureCase>& info) { return std::string(info.param.label); });

TEST(CommandLine, TooltipFirstThenRows)
{
    CheckerOptions options;
    options.list = true;
    options.plan_path = fixture("plan-updates.txt");
    std::string out;
    // Without --json the first output line is the tooltip, and the rows follow it directly.
    EXPECT_EQ(run_checker(options, [] { return kNow; }, [] { return CheckResult{}; }, out), 0);
    EXPECT_EQ(out, "4 updates available (3 upgrades), 12 MiB to download\nCatalogue refreshed just now\n"
                   "install\tlibfoo\t\t1.2\tFreeBSD\n"
                   "upgrade\tcurl\t8.5.0\t8.6.0\tFreeBSD\n"
                   "upgrade\tfirefox\t120.0_1,2\t121.0,2\tFreeBSD\n"
                   "upgrade\tgit\t2.42.0\t2.43.0\tFreeBSD\n");
}

TEST(CommandLine, LiveCheckWithoutParse)
{
    CheckerOptions options;
    std::string out;
    bool ran = false;
    // With no plan path the live callback runs. Its failed result gives status 1, and only the
    // tooltip is printed since --list is off.
    const int status = run_checker(options, [] { return kNow; },
                                   [&] {
                                       ran = true;
                                       CheckResult r;
                                       r.error = "pkg took too long to answer";
                                       return r;
                                   },
                                   out);
    EXPECT_TRUE(ran);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "Can't check for updates: pkg took too long to answer\n");
}

TEST(CommandLine, Arguments)
{
    struct Case {
        std::vector<std::string> args;
        bool ok;
        bool list, json;
        std::optional<std::string> plan, audit;
        std::string problem = "";
        bool help = false;
    };
    const std::vector<Case> cases{
        {{}, true, false, false, {}, {}},
        {{"--json", "--list"}, true, true, true, {}, {}},
        {{"--parse", "p"}, true, false, false, "p", {}},
        {{"--parse", "p", "a", "--list"}, true, true, false, "p", "a"},
        {{"--parse", "p", "--json"}, true, false, true, "p", {}},
        {{"--parse", "p", "a", "--parse", "q"}, true, false, false, "q", "a"},
        {{"--parse"}, false, false, false, {}, {}, "--parse needs a PLAN file"},
        {{"--json", "--parse"}, false, false, true, {}, {}, "--parse needs a PLAN file"},
        {{"--frobnicate"}, false, false, false, {}, {}, "unknown option '--frobnicate'"},
        {{"p"}, false, false, false, {}, {}, "unknown option 'p'"},
        {{"-h"}, false, false, false, {}, {}, "unknown option '-h'"},
        {{"--help", "--frobnicate"}, true, false, false, {}, {}, "", true},
        {{"--list", "--help"}, true, true, false, {}, {}, "", true},
    };
    for (const Case& c : cases) {
        CheckerOptions o;
        std::string problem;
        // --parse takes PLAN and an optional AUDIT. A second --parse replaces the plan but keeps
        // the earlier audit ("q" with "a"). Bare words and "-h" are rejected. --help sets help and
        // succeeds even when an unknown option follows it. Options given before --help, such as
        // --list, still take effect.
        const bool ok = parse_checker_arguments(c.args, o, problem);
        EXPECT_EQ(ok, c.ok) << ::testing::PrintToString(c.args);
        EXPECT_EQ(problem, c.problem) << ::testing::PrintToString(c.args);
        EXPECT_EQ(o.help, c.help) << ::testing::PrintToString(c.args);
        // After a failed parse the options may be only partly filled, so their fields are not
        // compared.
        if (!ok || !c.ok)
            continue;
        EXPECT_EQ(o.list, c.list);
        EXPECT_EQ(o.json, c.json);
        EXPECT_EQ(o.plan_path, c.plan);
        EXPECT_EQ(o.audit_path, c.audit);
    }
}

} // namespace
} // namespace zd_pkg
