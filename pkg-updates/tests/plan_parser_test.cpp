#include "pkg-updates/plan_parser.hpp"

#include <gtest/gtest.h>

namespace zd_pkg {
namespace {

PlanEntry entry(ActionKind kind, std::string name, std::string old_version, std::string new_version,
                std::string repository = "", std::string note = "")
{
    return PlanEntry{kind, std::move(name), std::move(old_version), std::move(new_version),
                     std::move(repository), std::move(note)};
}

struct PlanCase {
    const char* label;
    std::string text;
    int status;
    bool ok;
    bool up_to_date;
    std::string error;
    std::vector<PlanEntry> entries;
};

class PlanCases : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanCases, Parses)
{
    const PlanCase& c = GetParam();
    const UpdatePlan plan = parse_upgrade_plan(c.text, c.status);
    EXPECT_EQ(plan.ok, c.ok);
    EXPECT_EQ(plan.up_to_date, c.up_to_date);
    EXPECT_EQ(plan.error, c.error);
    EXPECT_EQ(plan.entries, c.entries);
}

const std::string kUpgraded = "Installed packages to be UPGRADED:\n";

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
                 {entry(kUpgrade, "curl", "1", "2")}}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.label); });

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
    EXPECT_EQ(plan.locked, (std::vector<std::string>{"foo", "bar"}));

    EXPECT_EQ(parse_upgrade_plan("The operation will free 3 MiB.\n", 0).space_change, "free 3 MiB");
}

TEST(PlanParser, StripVersion)
{
    EXPECT_EQ(strip_version("py311-requests-2.31.0"), "py311-requests");
    EXPECT_EQ(strip_version("a-b-1.2"), "a-b");
    EXPECT_EQ(strip_version("nohyphen"), "nohyphen");
    EXPECT_EQ(strip_version("-x"), "-x");
}

TEST(PlanParser, TrimLineKeepsOtherWhiteSpace)
{
    EXPECT_EQ(trim_line(" \t\r\nx y\v\n "), "x y\v");
    EXPECT_EQ(trim_line(" \t "), "");
}

TEST(HeldRules, PackageNames)
{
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
    EXPECT_EQ(held_reason(entry(kDowngrade, "firefox", "2", "1")), kHeldDowngrade);
    EXPECT_EQ(held_reason(entry(kRemove, "firefox", "2", "")), kHeldRemoval);
    EXPECT_EQ(held_reason(entry(kUpgrade, "nvidia-drm-kmod", "1", "2")), kHeldKernelOrDriver);
    EXPECT_EQ(held_reason(entry(kRemove, "FreeBSD-runtime", "14", "")), kHeldBase);
    EXPECT_EQ(held_reason(entry(kReinstall, "firefox", "2", "")), kNotHeld);

    UpdatePlan plan;
    plan.entries = {entry(kUpgrade, "firefox", "1", "2"), entry(kRemove, "x", "1", ""),
                    entry(kUpgrade, "drm-kmod", "1", "2")};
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
    EXPECT_EQ(held_reason_text(0), "");
    EXPECT_EQ(held_reason_text(5), "");
}

} // namespace
} // namespace zd_pkg
