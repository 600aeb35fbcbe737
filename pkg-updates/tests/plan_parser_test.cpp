/*
 * Checks parse_upgrade_plan on text laid out like pkg's upgrade plan, mostly through PlanCases,
 * where each row gives the input, the pkg exit status and the expected ok, up_to_date, error and
 * entries. Separate tests cover the download, space and locked lines, the strip_version and
 * trim_line helpers, and the rules that mark entries as held and count them per plan.
 */
#include "pkg-updates/plan_parser.hpp"

#include <gtest/gtest.h>

namespace zd_pkg {
namespace {

// Builds a PlanEntry in field order, with repository and note empty unless given, so rows list
// only what a line carries.
PlanEntry entry(ActionKind kind, std::string name, std::string old_version, std::string new_version,
                std::string repository = "", std::string note = "")
{
    return PlanEntry{kind, std::move(name), std::move(old_version), std::move(new_version),
                     std::move(repository), std::move(note)};
}

// label becomes the test name through the lambda at the end of the instantiation and through
// PrintTo.
struct PlanCase {
    const char* label;
    std::string text;
    int status;
    bool ok;
    // A header alone makes this false, even when every line under it is skipped, as in
    // install_without_colon_skipped.
    bool up_to_date;
    std::string error;
    // Only tab-led lines count. A space-led line is skipped but keeps the section open, while an
    // empty line, a count line or a "pkg:" line ends it. A name with a space, or any control byte
    // in a field, drops the line. "(vulnerable!)" is dropped wherever it sits, and an unclosed
    // bracket or unbalanced parenthesis stays in the text.
    std::vector<PlanEntry> entries;
};

// Lets gtest name a failing row by its label instead of dumping its fields.
void PrintTo(const PlanCase& c, std::ostream* os)
{
    *os << c.label;
}

class PlanCases : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanCases, Parses)
{
    const PlanCase& c = GetParam();
    // download, space_change and locked are not compared here; ReadsDownloadSpaceAndLockedLines
    // covers them.
    const UpdatePlan plan = parse_upgrade_plan(c.text, c.status);
    EXPECT_EQ(plan.ok, c.ok);
    EXPECT_EQ(plan.up_to_date, c.up_to_date);
    EXPECT_EQ(plan.error, c.error);
    EXPECT_EQ(plan.entries, c.entries);
}

// A header must match exactly apart from a line ending: a trailing space makes it no header, while
// "\r\n" still counts.
const std::string kUpgraded = "Installed packages to be UPGRADED:\n";

// A recognised "pkg:" line before any header becomes the error without its prefix; the first one
// wins and unknown ones are ignored. After a header, errors are ignored and the plan is ok
// whatever the status. With neither, status 0 means up to date and any other status fails as "pkg
// exited with status N". "Your packages are up to date." beats the status.
INSTANTIATE_TEST_SUITE_P(
    Plan, PlanCases,
    ::testing::Values(
        PlanCase{"empty_ok", "", 0, true, true, "", {}},
        PlanCase{"empty_status_3", "", 3, false, false, "pkg exited with status 3", {}},
        PlanCase{"empty_status_minus_1", "", -1, false, false, "pkg exited with status -1", {}},
        PlanCase{"up_to_date_beats_status", "Your packages are up to date.\n", 1, true, true, "", {}},
        PlanCase{"no_repositories", "pkg: No active remote repositories configured.", 1, false, false,
                 "No active remote repositories configured.", {}},
        PlanCase{"first_error_wins",
                 "pkg: Repository FreeBSD does not exist\npkg: Insufficient privileges\n", 1, false, false,
                 "Repository FreeBSD does not exist", {}},
        PlanCase{"unrecognised_pkg_line", "pkg: something else\n", 0, true, true, "", {}},
        PlanCase{"error_after_header_ignored",
                 kUpgraded + "\tcurl: 8.5.0 -> 8.6.0 [FreeBSD]\npkg: 'pkg update' required\n", 1, true, false,
                 "", {entry(kUpgrade, "curl", "8.5.0", "8.6.0", "FreeBSD")}},
        PlanCase{"install", "New packages to be INSTALLED:\n\tlibfoo: 1.2 [FreeBSD]\n", 0, true, false, "",
                 {entry(kInstall, "libfoo", "", "1.2", "FreeBSD")}},
        PlanCase{"reinstall_with_note",
                 "Installed packages to be REINSTALLED:\n\tbar-2.3 [FreeBSD] (direct dependency changed: baz)\n",
                 0, true, false, "",
                 {entry(kReinstall, "bar", "2.3", "", "FreeBSD", "direct dependency changed: baz")}},
        PlanCase{"remove_both_forms", "Installed packages to be REMOVED:\n\tqux-1.0\n\tqux: 1.0\n", 0, true, false, "",
                 {entry(kRemove, "qux", "1.0", ""), entry(kRemove, "qux", "1.0", "")}},
        PlanCase{"downgrade", "Installed packages to be DOWNGRADED:\n\tfirefox: 121 -> 120 [FreeBSD]\n", 0, true,
                 false, "", {entry(kDowngrade, "firefox", "121", "120", "FreeBSD")}},
        PlanCase{"header_with_trailing_space_is_not_a_header",
                 "Installed packages to be UPGRADED: \n\tcurl: 1 -> 2\n", 0, true, true, "", {}},
        PlanCase{"header_with_carriage_return",
                 "Installed packages to be UPGRADED:\r\n\tcurl: 1 -> 2\r\n", 0, true, false, "",
                 {entry(kUpgrade, "curl", "1", "2")}},
        PlanCase{"empty_line_ends_section", kUpgraded + "\ta: 1 -> 2\n\n\tb: 1 -> 2\n", 0, true, false, "",
                 {entry(kUpgrade, "a", "1", "2")}},
        PlanCase{"space_line_keeps_section", kUpgraded + "\ta: 1 -> 2\n  note\n\tb: 1 -> 2\n", 0, true, false, "",
                 {entry(kUpgrade, "a", "1", "2"), entry(kUpgrade, "b", "1", "2")}},
        PlanCase{"spaces_are_not_entries", kUpgraded + "    a: 1 -> 2\n", 0, true, false, "", {}},
        PlanCase{"count_line_ends_section",
                 kUpgraded + "\ta: 1 -> 2\nNumber of packages to be upgraded: 3\n\tb: 1 -> 2\n", 0, true, false, "",
                 {entry(kUpgrade, "a", "1", "2")}},
        PlanCase{"install_without_colon_skipped", "New packages to be INSTALLED:\n\tlibfoo-1.2\n", 0, true, false, "",
                 {}},
        PlanCase{"name_with_space_skipped", kUpgraded + "\tsome pkg: 1 -> 2\n", 0, true, false, "", {}},
        PlanCase{"bracket_without_close_keeps_text", kUpgraded + "\tcurl: 1 -> 2 [FreeBSD\n", 0, true, false, "",
                 {entry(kUpgrade, "curl", "1", "2 [FreeBSD")}},
        PlanCase{"sections_win_over_status", kUpgraded + "\tcurl: 1 -> 2\n", 70, true, false, "",
                 {entry(kUpgrade, "curl", "1", "2")}},
        PlanCase{"pkg_line_ends_section", kUpgraded + "\ta: 1 -> 2\npkg: something else\n\tb: 1 -> 2\n", 0, true,
                 false, "", {entry(kUpgrade, "a", "1", "2")}},
        // A tab or another control byte in a field is not a package line.
        PlanCase{"tab_in_name_skipped", kUpgraded + "\tcu\trl: 1 -> 2\n\tgit: 1 -> 2\n", 0, true, false, "",
                 {entry(kUpgrade, "git", "1", "2")}},
        PlanCase{"control_byte_in_version_skipped",
                 kUpgraded + "\tgit: 2.4\x1b[0m -> 2.5\n\tzsh: 5.9 -> 5.9_1\x7f\n\tvim: 1\x01 -> 2\n", 0, true, false,
                 "", {}},
        PlanCase{"tab_in_repository_skipped", kUpgraded + "\tzsh: 5.9 -> 5.9_1 [Free\tBSD]\n", 0, true, false, "", {}},
        PlanCase{"control_byte_in_reinstall_or_removal_skipped",
                 "Installed packages to be REINSTALLED:\n\tbar-2.\x01" "3\n"
                 "Installed packages to be REMOVED:\n\tq\tux-1.0\n\tqux: 1\t0\n",
                 0, true, false, "", {}},
        // pkg prints the repository only when several are configured.
        PlanCase{"reinstall_reason_without_repository",
                 "Installed packages to be REINSTALLED:\n"
                 "\ttesta-1.0 (direct dependency changed: testa (removed), testalib (added))\n"
                 "\tpy311-foo-2.0_1 (ABI changed: 'freebsd:13:x86:64' -> 'freebsd:14:x86:64')\n"
                 "\tbaz-3 (options changed)\n",
                 0, true, false, "",
                 {entry(kReinstall, "testa", "1.0", "", "", "direct dependency changed: testa (removed), testalib (added)"),
                  entry(kReinstall, "py311-foo", "2.0_1", "", "",
                        "ABI changed: 'freebsd:13:x86:64' -> 'freebsd:14:x86:64'"),
                  entry(kReinstall, "baz", "3", "", "", "options changed")}},
        PlanCase{"reinstall_nested_reason_after_repository",
                 "Installed packages to be REINSTALLED:\n\tbar-2.3 [FreeBSD] (direct dependency changed: lib-a (added))\n",
                 0, true, false, "",
                 {entry(kReinstall, "bar", "2.3", "", "FreeBSD", "direct dependency changed: lib-a (added)")}},
        PlanCase{"unbalanced_reason_kept_in_text",
                 "Installed packages to be REINSTALLED:\n\tbar-2.3 options changed)\n\tqux-1(x)\n", 0, true, false, "",
                 {entry(kReinstall, "bar", "2.3 options changed)", ""), entry(kReinstall, "qux", "1(x)", "")}},
        // pkg 2.8 marks planned versions that have advisories.
        PlanCase{"vulnerable_mark_dropped",
                 "New packages to be INSTALLED:\n\tlibfoo: 1.2 (vulnerable!)\n" + kUpgraded +
                     "\tcurl: 8.5.0 -> 8.6.0 (vulnerable!)\n"
                     "\tgit: 2.42 -> 2.43 (vulnerable!) [FreeBSD]\n"
                     "\tzsh: 5.9 -> 5.9_1 [Extra] (vulnerable!)\n",
                 0, true, false, "",
                 {entry(kInstall, "libfoo", "", "1.2"), entry(kUpgrade, "curl", "8.5.0", "8.6.0"),
                  entry(kUpgrade, "git", "2.42", "2.43", "FreeBSD"), entry(kUpgrade, "zsh", "5.9", "5.9_1", "Extra")}},
        PlanCase{"vulnerable_mark_before_reinstall_reason",
                 "Installed packages to be REINSTALLED:\n\tbar-2.3 (vulnerable!) (options changed)\n", 0, true, false,
                 "", {entry(kReinstall, "bar", "2.3", "", "", "options changed")}},
        PlanCase{"insufficient_privilege_singular", "pkg: Insufficient privilege to upgrade packages\n", 0, false,
                 false, "Insufficient privilege to upgrade packages", {}},
        PlanCase{"insufficient_privileges_plural", "pkg: Insufficient privileges to upgrade packages\n", 1, false,
                 false, "Insufficient privileges to upgrade packages", {}}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.label); });

// After the sections, download is the text before " to be downloaded.", the space change is the
// text after "will " without the period, and each locked package keeps its name only.
TEST(PlanParser, ReadsDownloadSpaceAndLockedLines)
{
    const UpdatePlan plan = parse_upgrade_plan(kUpgraded +
                                                   "\tcurl: 1 -> 2\n"
                                                   "\n"
                                                   "12 MiB to be downloaded.\n"
                                                   "The process will require 5 MiB more space.\n"
                                                   "foo-1.0 is locked and may not be modified\n"
                                                   "bar is locked and may not be modified\n",
                                               0);
    EXPECT_EQ(plan.download, "12 MiB");
    EXPECT_EQ(plan.space_change, "require 5 MiB more space");
    // "foo-1.0" loses its version, while the bare "bar" is kept whole.
    EXPECT_EQ(plan.locked, (std::vector<std::string>{"foo", "bar"}));

    // Space lines are read even when no section precedes them.
    EXPECT_EQ(parse_upgrade_plan("The operation will free 3 MiB.\n", 0).space_change, "free 3 MiB");
}

TEST(PlanParser, StripVersion)
{
    // Only the last hyphen and what follows it are removed, so hyphens inside the name stay.
    EXPECT_EQ(strip_version("py311-requests-2.31.0"), "py311-requests");
    EXPECT_EQ(strip_version("a-b-1.2"), "a-b");
    EXPECT_EQ(strip_version("nohyphen"), "nohyphen");
    // A hyphen at the very start is kept, since cutting there would leave an empty name.
    EXPECT_EQ(strip_version("-x"), "-x");
}

TEST(PlanParser, TrimLineKeepsOtherWhiteSpace)
{
    // Only space, tab, CR and LF are cut at the ends; the vertical tab and the inner space stay.
    EXPECT_EQ(trim_line(" \t\r\nx y\v\n "), "x y\v");
    EXPECT_EQ(trim_line(" \t "), "");
}

TEST(HeldRules, PackageNames)
{
    // The reason texts below show that 1 means base system and 2 means kernel or driver.
    // "FreeBSD-kernel-generic" gives 2, so the kernel rule beats the base prefix, and that prefix
    // is case-sensitive. "kmod" alone gives 0, but kmod between hyphens or at the end gives 2, as
    // do nvidia names.
    const std::vector<std::pair<std::string, int>> cases{
        {"FreeBSD-kernel-generic", 2}, {"FreeBSD-runtime", 1},       {"drm-61-kmod", 2},
        {"virtualbox-ose-kmod", 2},    {"gpu-firmware-amd-kmod", 2}, {"nvidia-driver", 2},
        {"linux-nvidia-libs", 2},      {"nvidia-kmod-470", 2},       {"nvidia-drm-515-kmod", 2},
        {"foo-kmod-bar", 2},           {"freebsd-foo", 0},           {"firefox", 0},
        {"kmod", 0},
    };
    for (const auto& [name, reason] : cases)
        EXPECT_EQ(package_held_reason(name), reason) << name;
}

TEST(HeldRules, KindsAndPrecedence)
{
    // Downgrading or removing an ordinary package is held for the action, but removing a base
    // package is held as base, so the package's own reason comes first there.
    EXPECT_EQ(held_reason(entry(kDowngrade, "firefox", "2", "1")), kHeldDowngrade);
    EXPECT_EQ(held_reason(entry(kRemove, "firefox", "2", "")), kHeldRemoval);
    EXPECT_EQ(held_reason(entry(kUpgrade, "nvidia-drm-kmod", "1", "2")), kHeldKernelOrDriver);
    EXPECT_EQ(held_reason(entry(kRemove, "FreeBSD-runtime", "14", "")), kHeldBase);
    EXPECT_EQ(held_reason(entry(kReinstall, "firefox", "2", "")), kNotHeld);

    UpdatePlan plan;
    plan.entries = {entry(kUpgrade, "firefox", "1", "2"), entry(kRemove, "x", "1", ""),
                    entry(kUpgrade, "drm-kmod", "1", "2")};
    // The firefox upgrade is not held but the removal and the kmod upgrade are, hence 2;
    // count_actions counts by kind only, so the held kmod upgrade still counts as an upgrade.
    EXPECT_EQ(held_count(plan), 2u);
    EXPECT_EQ(count_actions(plan, kUpgrade), 2u);
    EXPECT_EQ(count_actions(plan, kInstall), 0u);
}

TEST(HeldRules, ReasonTexts)
{
    EXPECT_EQ(held_reason_text(1), "FreeBSD base system (moves with the kernel)");
    EXPECT_EQ(held_reason_text(2), "kernel or driver (rebuilt for the new kernel)");
    EXPECT_EQ(held_reason_text(3), "downgrade");
    EXPECT_EQ(held_reason_text(4), "removal");
    // Only codes 1 to 4 have texts; 0 and anything above 4 give an empty string.
    EXPECT_EQ(held_reason_text(0), "");
    EXPECT_EQ(held_reason_text(5), "");
}

} // namespace
} // namespace zd_pkg
