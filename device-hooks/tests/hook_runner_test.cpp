/*
 * Tests the hook runner. list_hooks picks hook files from directories by mode, owner and file
 * type; default_hook_dirs names the system and home directories. plan_hook_runs turns a
 * DeviceChange and a hook list into capped runs with an environment, and sanitize_env_value
 * filters the values. execute_hook_run prints each run and starts it without waiting. Tests that
 * chown to another user skip unless running as root.
 */
#include "device-hooks/hook_runner.hpp"
#include "device-hooks/tests/test_support.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using zd_shell::DeviceChange;
using zd_shell::HookRun;
using Strings = std::vector<std::string>;

namespace {

// Owner given to files and folders that list_hooks must reject as foreign.
constexpr uid_t other_uid = 1234;

// Swaps a standard stream's buffer for the life of the object.
class CaptureStream {
public:
    // buf_ is declared before old_, so it is built before old_'s initializer swaps in its buffer;
    // the destructor puts the old buffer back.
    explicit CaptureStream(std::ostream& stream) : stream_(stream), old_(stream.rdbuf(buf_.rdbuf())) {}
    ~CaptureStream() { stream_.rdbuf(old_); }
    std::string text() const { return buf_.str(); }

private:
    std::ostream& stream_;
    std::ostringstream buf_;
    std::streambuf* old_;
};

// classes defaults to every bit, so each event's own class decides.
DeviceChange change_of(const Strings& lines, unsigned classes = zd_shell::device_class_all)
{
    DeviceChange change;
    change.classes = classes;
    for (const std::string& line : lines) {
        change.events.push_back(zd_shell::parse_devd_line(line));
    }
    return change;
}

// Kept: "10-x" (0700), "B" and "a". Dropped: group or world write, no owner execute (0644, 0654),
// dot names, '~' backups, a foreign owner, a symlink and a subdirectory. Byte order puts digits
// before uppercase before lowercase.
TEST(ListHooks, KeepsOnlySafeExecutableFilesInNameOrder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a hook to another user";
    zd_test::TempDir dir;
    const std::string d = dir.path();
    zd_test::write_hook(d + "/a", ":");
    zd_test::write_hook(d + "/B", ":");
    zd_test::write_hook(d + "/10-x", ":", 0700);
    zd_test::write_hook(d + "/group-writable", ":", 0775);
    zd_test::write_hook(d + "/world-writable", ":", 0757);
    zd_test::write_hook(d + "/not-executable", ":", 0644);
    zd_test::write_hook(d + "/group-exec-only", ":", 0654);
    zd_test::write_hook(d + "/.hidden", ":");
    zd_test::write_hook(d + "/backup~", ":");
    zd_test::write_hook(d + "/foreign", ":");
    ASSERT_EQ(::chown((d + "/foreign").c_str(), other_uid, other_uid), 0);
    ASSERT_EQ(::symlink((d + "/a").c_str(), (d + "/link").c_str()), 0);
    ASSERT_EQ(::mkdir((d + "/subdir").c_str(), 0755), 0);

    EXPECT_EQ(zd_shell::list_hooks({d}), (Strings{d + "/10-x", d + "/B", d + "/a"}));
    // A trailing slash does not double the separator.
    EXPECT_EQ(zd_shell::list_hooks({d + "/"}).front(), d + "/10-x");
}

TEST(ListHooks, SkipsUnsafeDirectoriesAndKeepsListOrder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    zd_test::TempDir dir;
    const auto make_dir = [&](const std::string& name, mode_t mode) {
        const std::string path = dir / name;
        EXPECT_EQ(::mkdir(path.c_str(), 0755), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        zd_test::write_hook(path + "/hook", ":");
        return path;
    };
    const std::string one = make_dir("one", 0755);
    const std::string two = make_dir("two", 0700);
    const std::string open = make_dir("open", 0777);
    const std::string group = make_dir("group", 0775);
    const std::string foreign = make_dir("foreign", 0755);
    ASSERT_EQ(::chown(foreign.c_str(), other_uid, other_uid), 0);
    const std::string link = dir / "link";
    ASSERT_EQ(::symlink(one.c_str(), link.c_str()), 0);

    // The list order is kept, repeats included, so two appears twice. 0700 passes; 0777, 0775, a
    // foreign owner, a symlink and a missing folder are dropped without error.
    EXPECT_EQ(zd_shell::list_hooks({two, open, group, foreign, link, dir / "missing", one, two}),
              (Strings{two + "/hook", one + "/hook", two + "/hook"}));

    // However the link is spelled, the kernel must not follow it; the real
    // directory spelled the same ways is listed under its plain name.
    for (const std::string suffix : {"/", "/.", "//", "/./", "/.//./"}) {
        SCOPED_TRACE(suffix);
        // Each spelling of the link lists nothing, and the real folder lists its hook as one +
        // "/hook", with no extra slash or dot.
        EXPECT_EQ(zd_shell::list_hooks({link + suffix}), Strings{});
        EXPECT_EQ(zd_shell::list_hooks({one + suffix}), Strings{one + "/hook"});
    }
    // A link reached through "./" is still refused.
    EXPECT_EQ(zd_shell::list_hooks({dir.path() + "/./link"}), Strings{});
    EXPECT_EQ(zd_shell::list_hooks({""}), Strings{});
}

// The home part comes from the passwd entry of the effective uid.
TEST(ListHooks, DefaultsToSystemAndPasswordHomeDirectories)
{
    const passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(zd_shell::default_hook_dirs(),
              (Strings{"/usr/local/etc/ombrix/device-hooks.d",
                       std::string(entry->pw_dir) + "/.config/ombrix/device-hooks.d"}));
}

// 3 events times 30 hooks is 90 runs, cut to 64, ordered event by event and hook by hook within
// each. Runs 0–29 are pcm0, 30–59 ubt0, and 60–63 umass0 with hooks 100–103.
TEST(PlanHookRuns, OrdersByEventClassHookAndCapsAt64)
{
    Strings hooks;
    for (int i = 0; i < 30; ++i) {
        hooks.push_back("/h/" + std::to_string(100 + i));
    }
    const auto runs = zd_shell::plan_hook_runs(change_of({"+pcm0", "+ubt0", "+umass0"}), hooks);
    ASSERT_EQ(runs.size(), 64u);
    EXPECT_EQ(runs[0].path, "/h/100");
    // Environment order is CLASS, ACTION, NAME, EVENT, so index 2 is the name.
    EXPECT_EQ(runs[0].env[2], "DEVICE_NAME=pcm0");
    EXPECT_EQ(runs[29].path, "/h/129");
    EXPECT_EQ(runs[30].path, "/h/100");
    EXPECT_EQ(runs[30].env[0], "DEVICE_CLASS=bluetooth");
    EXPECT_EQ(runs[63].path, "/h/103");
    EXPECT_EQ(runs[63].env[0], "DEVICE_CLASS=removable");
}

// Only network is in the change's classes, so pcm0 and ubt0 are skipped and em0 gives one run per
// hook. No hooks or no events gives no runs.
TEST(PlanHookRuns, RunsOnlyTheChangedClassesOfEachEvent)
{
    const auto runs = zd_shell::plan_hook_runs(
        change_of({"+pcm0", "!system=IFNET subsystem=em0 type=LINK_UP", "+ubt0"},
                  zd_shell::device_class_network),
        {"/h/a", "/h/b"});
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].env[0], "DEVICE_CLASS=network");
    EXPECT_EQ(runs[1].path, "/h/b");
    EXPECT_TRUE(zd_shell::plan_hook_runs(change_of({"+pcm0"}), {}).empty());
    EXPECT_TRUE(zd_shell::plan_hook_runs(change_of({}), {"/h/a"}).empty());
}

// Notify lines take the name from cdev, else subsystem, and DEVD_EVENT carries the line with '!'
// turned to '_'. '+' and '-' lines carry only the sign and device. DEVICE_NAME is cut to 64 bytes
// (3 + 61), while DEVD_EVENT keeps all 99.
TEST(PlanHookRuns, BuildsTheHookEnvironment)
{
    const struct {
        std::string line;
        Strings env;
    } cases[] = {
        {"!system=IFNET subsystem=em0 type=LINK_UP",
         {"DEVICE_CLASS=network", "DEVICE_ACTION=attach", "DEVICE_NAME=em0",
          "DEVD_EVENT=_system=IFNET subsystem=em0 type=LINK_UP"}},
        {"!system=DEVFS subsystem=CDEV type=CREATE cdev=dsp0",
         {"DEVICE_CLASS=audio", "DEVICE_ACTION=attach", "DEVICE_NAME=dsp0",
          "DEVD_EVENT=_system=DEVFS subsystem=CDEV type=CREATE cdev=dsp0"}},
        {"!system=ACPI subsystem=CMBAT type=0x80",
         {"DEVICE_CLASS=battery", "DEVICE_ACTION=change", "DEVICE_NAME=CMBAT",
          "DEVD_EVENT=_system=ACPI subsystem=CMBAT type=0x80"}},
        {"-uaudio0 at uhub0",
         {"DEVICE_CLASS=audio", "DEVICE_ACTION=detach", "DEVICE_NAME=uaudio0",
          "DEVD_EVENT=-uaudio0"}},
        {"+pcm$(reboot)`id`;x",
         {"DEVICE_CLASS=audio", "DEVICE_ACTION=attach", "DEVICE_NAME=pcm__reboot__id__x",
          "DEVD_EVENT=+pcm__reboot__id__x"}},
        {"+pcm" + std::string(96, 'x'),
         {"DEVICE_CLASS=audio", "DEVICE_ACTION=attach", "DEVICE_NAME=pcm" + std::string(61, 'x'),
          "DEVD_EVENT=+pcm" + std::string(96, 'x')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto runs = zd_shell::plan_hook_runs(change_of({c.line}), {"/h/a"});
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].env, c.env);
    }
}

// Letters, digits, space and "+,-./:=_" are kept; every other byte becomes '_'. That includes NUL,
// tab and newline, and each byte of "é", so "café" gives "caf__". The result is then cut to limit
// bytes, and 0 gives empty.
TEST(SanitizeEnvValue, ReplacesUnsafeBytesAndCuts)
{
    const struct {
        std::string in;
        std::size_t limit;
        std::string out;
    } cases[] = {
        {"em0", 64, "em0"},
        {"$(x)", 64, "__x_"},
        {"a b+c,d-e.f/g:h=i_j", 64, "a b+c,d-e.f/g:h=i_j"},
        {"!?'\"\\;<>~|&*\t\n", 64, "______________"},
        {std::string("a\0b", 3), 64, "a_b"},
        {"caf\xc3\xa9", 64, "caf__"},
        {"abcdef", 4, "abcd"},
        {"abc", 0, ""},
        {std::string(600, 'y'), 512, std::string(512, 'y')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zd_shell::sanitize_env_value(c.in, c.limit), c.out) << c.in;
    }
}

class ExecuteHookRun : public ::testing::Test {
protected:
    zd_test::TempDir dir;
    std::string out = dir / "out";

    // The hook reports what it sees into `out`, atomically.
    std::string report_hook()
    {
        const std::string path = dir / "report";
        // The hook writes its cwd, its DEV* variables sorted, and the SigIgn line, then renames,
        // so exists(out) never sees a half-written file.
        zd_test::write_hook(path, "{ pwd; env | grep -E '^DEV' | sort; grep '^SigIgn' /proc/self/status; }"
                                  " > '" + out + ".tmp' && mv '" + out + ".tmp' '" + out + "'");
        return path;
    }
};

TEST_F(ExecuteHookRun, StartsTheHookInRootWithItsOwnEnvironment)
{
    // The process's DEVICE_CLASS and DEVD_EVENT must be overridden by the run's values, while
    // DEVICES and DEVICE must reach the hook unchanged.
    const HookRun run{report_hook(),
                      {"DEVICE_CLASS=audio", "DEVICE_ACTION=attach", "DEVICE_NAME=pcm1",
                       "DEVD_EVENT=+pcm1"}};
    ::setenv("DEVICE_CLASS", "foo", 1);
    ::setenv("DEVD_EVENT", "bar", 1);
    ::setenv("DEVICES", "x", 1);
    ::setenv("DEVICE", "y", 1);
    // The daemon ignores SIGPIPE; hooks must not inherit that.
    const auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
    std::string printed;
    {
        CaptureStream capture(std::cout);
        // Prints "run", the path and the environment joined by spaces, then starts the hook.
        zd_shell::execute_hook_run(run, false);
        printed = capture.text();
    }
    // Restored at once so later tests see the usual state; the hook has already started.
    std::signal(SIGPIPE, old_pipe);
    for (const char* name : {"DEVICE_CLASS", "DEVD_EVENT", "DEVICES", "DEVICE"}) {
        ::unsetenv(name);
    }

    EXPECT_EQ(printed, "run " + run.path +
                           " DEVICE_CLASS=audio DEVICE_ACTION=attach DEVICE_NAME=pcm1 "
                           "DEVD_EVENT=+pcm1\n");
    ASSERT_TRUE(zd_test::run_until([&] { return zd_test::exists(out); }, zd_test::event_deadline));
    const Strings seen = zd_test::lines_of(zd_test::read_file(out));
    // One pwd line, six variables and the SigIgn line.
    ASSERT_EQ(seen.size(), 8u);
    EXPECT_EQ(seen[0], "/");
    EXPECT_EQ(Strings(seen.begin() + 1, seen.end() - 1),
              (Strings{"DEVD_EVENT=+pcm1", "DEVICE=y", "DEVICES=x", "DEVICE_ACTION=attach",
                       "DEVICE_CLASS=audio", "DEVICE_NAME=pcm1"}));
    // SigIgn is a hex mask after a tab; bit SIGPIPE - 1 must be clear.
    const unsigned long ignored = std::stoul(seen.back().substr(seen.back().find('\t') + 1), nullptr, 16);
    EXPECT_EQ(ignored & (1ul << (SIGPIPE - 1)), 0ul) << seen.back();
}

TEST_F(ExecuteHookRun, ReturnsWhileTheHookStillRuns)
{
    const std::string release = dir / "release";
    const HookRun run{dir / "held", {"DEVICE_CLASS=audio"}};
    // The hook blocks until release exists, so out cannot appear before the test creates it.
    zd_test::write_hook(run.path, zd_test::wait_for_file_script(release) + "\n: > '" + out + "'");
    {
        CaptureStream capture(std::cout);
        zd_shell::execute_hook_run(run, false);
    }
    EXPECT_FALSE(zd_test::exists(out)) << "the runner waited for the hook to end";
    zd_test::write_file(release, "");
    EXPECT_TRUE(zd_test::run_until([&] { return zd_test::exists(out); }, zd_test::event_deadline));
}

TEST_F(ExecuteHookRun, DryRunPrintsTheSameLineAndStartsNothing)
{
    const HookRun run{report_hook(), {"DEVICE_CLASS=display", "DEVICE_ACTION=change",
                                      "DEVICE_NAME=drmn0", "DEVD_EVENT=+drmn0"}};
    CaptureStream capture(std::cout);
    zd_shell::execute_hook_run(run, true);
    EXPECT_EQ(capture.text(), "would run " + run.path +
                                  " DEVICE_CLASS=display DEVICE_ACTION=change "
                                  "DEVICE_NAME=drmn0 DEVD_EVENT=+drmn0\n");
    // Gives a hook time to write out, had one been started.
    zd_test::run_for(300ms);
    EXPECT_FALSE(zd_test::exists(out));
}

TEST_F(ExecuteHookRun, ReportsAFailedStartAndGoesOn)
{
    const std::string not_executable = dir / "plain";
    zd_test::write_file(not_executable, "#!/bin/sh\n", 0644);
    // A missing file and a file without execute bits both fail to start.
    for (const std::string& path : {dir / "missing", not_executable}) {
        SCOPED_TRACE(path);
        CaptureStream out_capture(std::cout);
        CaptureStream err_capture(std::cerr);
        zd_shell::execute_hook_run({path, {"DEVICE_CLASS=audio"}}, false);
        EXPECT_EQ(out_capture.text(), "run " + path + " DEVICE_CLASS=audio\n");
        const std::string err = err_capture.text();
        EXPECT_EQ(err.rfind("ombrix-device-hooks: " + path + ": ", 0), 0u) << err;
        // Longer than prefix plus newline means that some reason follows the path.
        EXPECT_GT(err.size(), ("ombrix-device-hooks: " + path + ": \n").size());
        EXPECT_EQ(err.back(), '\n');
    }
}

}  // namespace
