/*
 * Checks the power controller's answer for each action (whether it is available, whether it is
 * permitted, and the command to run) against a fake system described by four hooks: root check,
 * group membership, executable test and PATH. A table of cases feeds one parameterized test that
 * builds a controller from a FakeSystem and compares all three fields of the answer. The later
 * tests use real files in a temporary folder. They check that probing with the real hooks never
 * runs a probed program, and how the system hooks judge executables and groups. Tests that need to
 * change users run in a child process and skip unless the test runs as root.
 */
#include "settings/session/freebsd_power_controller.hpp"

#include "tests/support/run_as_user.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace zd_settings {
namespace {

namespace fs = std::filesystem;
using Action = ZDPowerController::Action;

// The hooks it hands out capture this, so a FakeSystem must outlive any controller built from
// them; here it lives in the test parameter for the whole test.
struct FakeSystem {
    bool root = false;
    std::set<std::string> groups;
    std::set<std::string> executables;
    std::string path;

    PowerProbeHooks hooks() const
    {
        // Group membership answers true for root whatever the name, matching what
        // RootIsAMemberOfEveryGroup expects of the real hooks.
        return {[this] { return root; },
                [this](const std::string& g) { return root || groups.count(g) > 0; },
                [this](const std::string& p) { return executables.count(p) > 0; },
                [this] { return path; }};
    }
};

struct ProbeCase {
    const char* label;
    FakeSystem system;
    // An int rather than an Action, so the table can also feed a value outside the enum, such as 7
    // in the last case.
    int action;
    bool available;
    bool permitted;
    std::string command;
};

// googletest calls this to name a failing parameter, so a failure shows the case label instead of
// a byte dump of the struct.
void PrintTo(const ProbeCase& c, std::ostream* os)
{
    *os << c.label;
}

class ProbeCases : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeCases, Answer)
{
    const ProbeCase& c = GetParam();
    const FreeBSDPowerController controller(c.system.hooks());
    // The int is cast back to Action here; for 7 the controller must still answer with nothing
    // available or permitted.
    const auto answer = controller.capability(static_cast<Action>(c.action));
    EXPECT_EQ(answer.available, c.available);
    EXPECT_EQ(answer.permitted, c.permitted);
    EXPECT_EQ(answer.command, c.command);
}

const std::string doas = "/usr/local/bin/doas";
const std::string shutdown_exe = "/sbin/shutdown";

// In the shutdown cases doas is preferred when both doas and sudo are present. Wheel without
// either is available but not permitted, and a user in neither group gets nothing, even with doas
// installed. In the suspend cases a plain user with zzz and doas is still refused, because doas
// alone grants nothing without wheel. The PATH case "bin::" splits into "bin" and two empty
// entries; all three are skipped, so neither "bin/dm-tool" nor "/dm-tool" is found.
INSTANTIATE_TEST_SUITE_P(PowerController, ProbeCases, ::testing::Values(
    // shutdown and reboot
    ProbeCase{"root shuts down directly", {true, {}, {shutdown_exe}, ""},
              Action::shutdown, true, true, "/sbin/shutdown -p now"},
    ProbeCase{"root reboots directly", {true, {}, {shutdown_exe}, ""},
              Action::reboot, true, true, "/sbin/shutdown -r now"},
    ProbeCase{"operator runs shutdown directly", {false, {"operator"}, {}, ""},
              Action::shutdown, true, true, "/sbin/shutdown -p now"},
    ProbeCase{"wheel goes through doas", {false, {"wheel"}, {doas, "/usr/bin/sudo"}, ""},
              Action::shutdown, true, true, "doas -n /sbin/shutdown -p now"},
    ProbeCase{"wheel falls back to sudo", {false, {"wheel"}, {"/usr/bin/sudo"}, ""},
              Action::reboot, true, true, "sudo -n /sbin/shutdown -r now"},
    ProbeCase{"wheel without doas or sudo", {false, {"wheel"}, {}, ""},
              Action::shutdown, true, false, ""},
    ProbeCase{"neither group", {false, {"staff"}, {doas}, ""},
              Action::reboot, false, false, ""},
    // suspend: installed decides available, the user's groups decide permitted
    ProbeCase{"root without zzz or acpiconf", {true, {}, {}, "/usr/bin:/bin"},
              Action::suspend, false, false, ""},
    ProbeCase{"root with zzz", {true, {}, {"/usr/sbin/zzz"}, ""},
              Action::suspend, true, true, "zzz"},
    ProbeCase{"plain user with zzz", {false, {}, {"/usr/sbin/zzz", doas}, ""},
              Action::suspend, true, false, ""},
    ProbeCase{"operator with zzz on PATH", {false, {"operator"}, {"/opt/sbin/zzz"}, "/usr/bin:/opt/sbin"},
              Action::suspend, true, true, "zzz"},
    ProbeCase{"wheel with acpiconf only", {false, {"wheel"}, {"/usr/sbin/acpiconf", doas}, ""},
              Action::suspend, true, true, "doas -n acpiconf -s 3"},
    ProbeCase{"wheel with zzz, no doas or sudo", {false, {"wheel"}, {"/usr/sbin/zzz"}, ""},
              Action::suspend, true, false, ""},
    // switch user
    ProbeCase{"dm-tool on PATH", {false, {}, {"/usr/local/bin/dm-tool"}, "/usr/bin:/usr/local/bin"},
              Action::switch_user, true, true, "dm-tool switch-to-greeter"},
    ProbeCase{"only gdm-control", {false, {}, {"/usr/local/bin/gdm-control"}, "/usr/local/bin"},
              Action::switch_user, true, false, ""},
    ProbeCase{"nothing installed", {true, {}, {}, "/usr/bin:/bin"},
              Action::switch_user, false, false, ""},
    ProbeCase{"relative and empty PATH entries are not searched",
              {false, {}, {"bin/dm-tool", "/dm-tool"}, "bin::"},
              Action::switch_user, false, false, ""},
    // never and unknown
    ProbeCase{"hibernate, even for root", {true, {}, {"/usr/sbin/zzz", shutdown_exe}, ""},
              Action::hibernate, false, false, ""},
    ProbeCase{"unknown action", {true, {}, {shutdown_exe}, ""}, 7, false, false, ""}));

// Real files in a temporary folder.
class PowerTempDir {
public:
    PowerTempDir()
    {
        // mkdtemp replaces the X characters in the buffer in place, so the buffer holds the real
        // folder name afterwards.
        std::string pattern = (fs::temp_directory_path() / "zd-power-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
        // mkdtemp makes the folder 0700; opening it to 0755 lets the child that has dropped root
        // reach the files inside.
        fs::permissions(path_, fs::perms(0755));
    }
    ~PowerTempDir()
    {
        // The error_code overload keeps removal failures from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

    fs::path file(const std::string& name, const std::string& text, int mode) const
    {
        const fs::path p = path_ / name;
        // The temporary stream is flushed and closed at the end of this statement, before chmod
        // runs.
        std::ofstream(p) << text;
        // chmod sets the exact mode regardless of the umask, so a 0755 file really carries execute
        // bits.
        chmod(p.c_str(), static_cast<mode_t>(mode));
        return p;
    }

private:
    fs::path path_;
};

// A probed program that leaves a mark when it runs.
std::string marking_script(const fs::path& mark)
{
    // The script creates the mark file only if it is ever run, so the mark's existence is the
    // evidence.
    return "#!/bin/sh\ntouch '" + mark.string() + "'\n";
}

TEST(PowerController, ProbingRunsNothing)
{
    PowerTempDir dir;
    const fs::path mark = dir.path() / "ran";
    dir.file("zzz", marking_script(mark), 0755);
    dir.file("dm-tool", marking_script(mark), 0755);
    dir.file("gdm-control", marking_script(mark), 0755);
    // PATH holds only the temporary folder, so the real controller can find zzz and dm-tool only
    // as these marking scripts.
    zd_test::ScopedEnv path("PATH", dir.path().string());

    const auto controller = make_power_controller();
    const auto suspend = controller->capability(Action::suspend);
    const auto switch_user = controller->capability(Action::switch_user);
    EXPECT_TRUE(suspend.available);
    EXPECT_TRUE(switch_user.available);
    EXPECT_EQ(switch_user.command, "dm-tool switch-to-greeter");
    // Both capabilities came out available, yet no mark exists, so probing only inspected the
    // files and ran none of them.
    EXPECT_FALSE(fs::exists(mark));
}

TEST(PowerProbeHooks, ExecutableMeansARegularFileWithAnExecuteBit)
{
    PowerTempDir dir;
    const auto hooks = system_power_probe_hooks();
    EXPECT_TRUE(hooks.executable(dir.file("tool", "#!/bin/sh\n", 0755).string()));
    EXPECT_FALSE(hooks.executable(dir.file("text", "x", 0644).string()));
    // A folder has execute bits but is not a regular file, so it is refused.
    EXPECT_FALSE(hooks.executable(dir.path().string()));
    EXPECT_FALSE(hooks.executable((dir.path() / "missing").string()));
    // An empty path is refused rather than resolved against the current folder.
    EXPECT_FALSE(hooks.executable(""));
}

// The system hooks as an ordinary user: a child drops to nobody with
// "operator" as its only supplementary group.
TEST(PowerProbeHooks, GroupsAndPermissionsOfAnOrdinaryUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to change users";
    const group* operator_group = getgrnam("operator");
    if (operator_group == nullptr)
        GTEST_SKIP() << "needs the operator group";
    const gid_t operator_gid = operator_group->gr_gid;  // getgrnam reuses its entry
    if (getgrnam("staff") == nullptr)
        GTEST_SKIP() << "needs the staff group";

    PowerTempDir dir;
    const fs::path everyone = dir.file("everyone", "#!/bin/sh\n", 0755);
    const fs::path owner_only = dir.file("owner-only", "#!/bin/sh\n", 0700);

    const int status = zd_test::run_in_child([&] {
        // setuid must come last: once root is dropped, setgroups and setgid would fail.
        return setgroups(1, &operator_gid) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
    }, 100, [&] {
        const auto hooks = system_power_probe_hooks();
        // Each check sets its own bit, so a nonzero status names the checks that failed; for
        // example, 18 means operator membership (2) and the everyone script (16) both failed.
        int failures = 0;
        failures |= hooks.is_root() ? 1 : 0;
        failures |= hooks.in_group("operator") ? 0 : 2;
        failures |= hooks.in_group("staff") ? 4 : 0;
        failures |= hooks.in_group("zd-no-such-group") ? 8 : 0;
        failures |= hooks.executable(everyone.string()) ? 0 : 16;
        // The owner-only script belongs to root with mode 0700, so it must count as not executable
        // for the child; the hook therefore judges execute permission for the current user, not
        // any execute bit.
        failures |= hooks.executable(owner_only.string()) ? 32 : 0;
        return failures;
    });
    EXPECT_EQ(status, 0) << "failure bits";
}

// The primary group counts as much as a supplementary one.
TEST(PowerProbeHooks, PrimaryGroupCounts)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to change users";
    const group* operator_group = getgrnam("operator");
    if (operator_group == nullptr)
        GTEST_SKIP() << "needs the operator group";
    const gid_t operator_gid = operator_group->gr_gid;

    const int status = zd_test::run_in_child([&] {
        // Clearing the supplementary groups leaves operator reachable only as the primary gid.
        return setgroups(0, nullptr) == 0 && setgid(operator_gid) == 0 && setuid(65534) == 0;
    }, 100, [] {
        const auto hooks = system_power_probe_hooks();
        int failures = 0;
        failures |= hooks.in_group("operator") ? 0 : 1;
        failures |= hooks.in_group("staff") ? 2 : 0;
        return failures;
    });
    EXPECT_EQ(status, 0) << "failure bits";
}

TEST(PowerProbeHooks, RootIsAMemberOfEveryGroup)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const auto hooks = system_power_probe_hooks();
    EXPECT_TRUE(hooks.is_root());
    EXPECT_TRUE(hooks.in_group("zd-no-such-group"));
}

}  // namespace
}  // namespace zd_settings
