// The real ombrix-device-hooks binary, run as a user would run it.
#include "device-hooks/tests/fake_devd.hpp"
#include "device-hooks/tests/test_support.hpp"
#include "tests/support/socket_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using zd_test::ChildProcess;
using Strings = std::vector<std::string>;

namespace {

// The usage line follows every usage error on standard error and stands alone on standard output
// for --help.
const std::string usage_line =
    "usage: ombrix-device-hooks [--hooks-dir DIR]... [--list|--dry-run|--replay LINE]\n";

// OMBRIX_DEVICE_HOOKS names the binary under test; without it the bare name is run.
std::string binary()
{
    const char* path = std::getenv("OMBRIX_DEVICE_HOOKS");
    return path != nullptr ? path : "ombrix-device-hooks";
}

Strings daemon_argv(const Strings& args)
{
    Strings argv{binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Each test gets a fresh directory holding hooks and marks; hooks write their marks there so the
// test can see what ran and with what environment.
class DaemonTest : public ::testing::Test {
protected:
    zd_test::TempDir dir;
    std::string hooks = dir / "hooks";
    std::string marks = dir / "marks";

    void SetUp() override
    {
        // Directories are readable and searchable by all, so a daemon running as another user can
        // still reach the hooks.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(hooks.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(marks.c_str(), 0755), 0);
    }

    // A hook that leaves "<name>.<DEVICE_NAME>" in `marks` holding what it saw,
    // after running the shell lines `first`.
    std::string add_marking_hook(const std::string& name, const std::string& first = "")
    {
        const std::string path = hooks + "/" + name;
        const std::string mark = marks + "/" + name + ".$DEVICE_NAME";
        // The mark is written to a .tmp name and then moved into place, so a test waiting for it
        // never reads half a line.
        zd_test::write_hook(path, first + "\necho \"$DEVICE_CLASS $DEVICE_ACTION $DEVD_EVENT $(pwd)\" > \"" +
                                      mark + ".tmp\" && mv \"" + mark + ".tmp\" \"" + mark + "\"");
        return path;
    }

    std::string mark_of(const std::string& hook, const std::string& device)
    {
        return marks + "/" + hook + "." + device;
    }

    bool wait_mark(const std::string& hook, const std::string& device)
    {
        // Polls until the mark exists or the event deadline passes.
        return zd_test::run_until([&] { return zd_test::exists(mark_of(hook, device)); }, zd_test::event_deadline);
    }
};

// Every usage error exits with 64 and prints the program name, the problem and the usage line on
// standard error, leaving standard output empty.
TEST_F(DaemonTest, RefusesUsageErrors)
{
    const struct {
        Strings args;
        std::string problem;
    } cases[] = {
        {{"--hooks-dir"}, "--hooks-dir needs a value"},
        {{"--dry-run", "--replay"}, "--replay needs a value"},
        {{"--verbose"}, "unknown option '--verbose'"},
        {{"-h"}, "unknown option '-h'"},
        {{"foo"}, "unknown option 'foo'"},
        {{"--hooks-dir=/a"}, "unknown option '--hooks-dir=/a'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        ChildProcess child(daemon_argv(c.args));
        ASSERT_TRUE(child.wait_exit(zd_test::event_deadline));
        EXPECT_EQ(child.status(), 64);
        EXPECT_EQ(child.err(), "ombrix-device-hooks: " + c.problem + "\n" + usage_line);
        EXPECT_EQ(child.out(), "");
    }
}

TEST_F(DaemonTest, HelpPrintsTheUsageOnStandardOutput)
{
    // --help stops reading, so the bogus argument after it changes neither the status nor the
    // output.
    ChildProcess child(daemon_argv({"--help", "bogus"}));
    ASSERT_TRUE(child.wait_exit(zd_test::event_deadline));
    EXPECT_EQ(child.status(), 0);
    EXPECT_EQ(child.out(), usage_line);
    EXPECT_EQ(child.err(), "");
}

TEST_F(DaemonTest, ListsNamedDirectoriesInOrder)
{
    const std::string other = dir / "other";
    ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
    zd_test::write_hook(other + "/05-first", ":");
    const std::string mine = add_marking_hook("10-mine");

    ChildProcess both(daemon_argv({"--hooks-dir", hooks, "--hooks-dir", other, "--list"}));
    ASSERT_TRUE(both.wait_exit(zd_test::event_deadline));
    EXPECT_EQ(both.status(), 0);
    // Directories are listed in the order named, not sorted across them: 10-mine comes before
    // 05-first.
    EXPECT_EQ(both.out(), mine + "\n" + other + "/05-first\n");

    // Arguments after --list are not read.
    ChildProcess defaults(daemon_argv({"--list", "--hooks-dir", hooks, "bogus"}));
    ASSERT_TRUE(defaults.wait_exit(zd_test::event_deadline));
    EXPECT_EQ(defaults.status(), 0);
    EXPECT_EQ(defaults.out().find(hooks), std::string::npos);

    // A relative directory is listed, and later run, by its absolute path.
    ChildProcess relative(daemon_argv({"--hooks-dir", "hooks", "--list"}), dir.path());
    ASSERT_TRUE(relative.wait_exit(zd_test::event_deadline));
    EXPECT_EQ(relative.out(), mine + "\n");
}

TEST_F(DaemonTest, IgnoresALinkedHookDirectoryHoweverItIsNamed)
{
    const std::string mine = add_marking_hook("10-mine");
    ASSERT_EQ(::symlink(hooks.c_str(), (dir / "link").c_str()), 0);
    // Every name that reaches the directory through the link lists nothing, with or without a
    // trailing slash or dot, while names of the real directory list its hook by its absolute path,
    // as mine shows.
    const struct {
        std::string arg;
        std::string out;
    } cases[] = {
        {dir / "link/", ""}, {dir / "link/.", ""}, {"link/", ""},   {"link/.", ""},
        {"./link//", ""},    {"hooks/.", mine + "\n"}, {"./hooks/", mine + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        ChildProcess child(daemon_argv({"--hooks-dir", c.arg, "--list"}), dir.path());
        ASSERT_TRUE(child.wait_exit(zd_test::event_deadline));
        EXPECT_EQ(child.status(), 0);
        EXPECT_EQ(child.out(), c.out);
    }
}

TEST_F(DaemonTest, AnUnresolvableCurrentDirectoryIsAFailureNotAUsageError)
{
    const std::string mine = add_marking_hook("10-mine");
    // A relative directory needs the current directory to become absolute; with it removed that
    // fails with status 1 and one error line, while an absolute directory lists as usual.
    const struct {
        std::string dir;
        int status;
        std::string out;
    } cases[] = {
        {"hooks", 1, ""},
        // An absolute directory needs no current directory.
        {hooks, 0, mine + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        const std::string gone = dir / "gone";
        ASSERT_EQ(::mkdir(gone.c_str(), 0755), 0);
        // The shell removes its own current directory before the daemon starts.
        Strings argv{"/bin/sh", "-c", "rmdir \"$PWD\" && exec \"$@\"", "sh"};
        // sh becomes $0 and the daemon's argv becomes $@, which exec runs inside the removed
        // directory.
        const Strings daemon = daemon_argv({"--hooks-dir", c.dir, "--list"});
        argv.insert(argv.end(), daemon.begin(), daemon.end());
        ChildProcess child(argv, gone);
        ASSERT_TRUE(child.wait_exit(zd_test::event_deadline));
        // Confirms the directory was really removed before the daemon ran.
        ASSERT_FALSE(zd_test::exists(gone));
        EXPECT_EQ(child.status(), c.status) << child.err();
        EXPECT_EQ(child.out(), c.out);
        if (c.status != 0) {
            const Strings err = zd_test::lines_of(child.err());
            ASSERT_EQ(err.size(), 1u) << child.err();
            // The single error line starts with the program name and the relative directory and
            // carries a reason after them.
            EXPECT_EQ(err[0].rfind("ombrix-device-hooks: hooks: ", 0), 0u) << err[0];
            EXPECT_GT(err[0].size(), std::string("ombrix-device-hooks: hooks: ").size());
        }
    }
}

TEST_F(DaemonTest, ListTrustsTheEffectiveUserAndRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give hooks to other users";
    constexpr uid_t nobody = 65534;
    ASSERT_EQ(::chown(hooks.c_str(), nobody, nobody), 0);
    zd_test::write_hook(hooks + "/own", ":");
    zd_test::write_hook(hooks + "/root", ":");
    zd_test::write_hook(hooks + "/stranger", ":");
    ASSERT_EQ(::chown((hooks + "/own").c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chown((hooks + "/stranger").c_str(), 1234, 1234), 0);

    // setpriv sets real and effective ids to 65534 and clears supplementary groups, so only those
    // ids decide which hooks are trusted.
    ChildProcess child({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                        binary(), "--hooks-dir", hooks, "--list"});
    ASSERT_TRUE(child.wait_exit(zd_test::event_deadline));
    EXPECT_EQ(child.status(), 0) << child.err();
    // Its own hook and root's are listed; the one owned by 1234 is not.
    EXPECT_EQ(child.out(), hooks + "/own\n" + hooks + "/root\n");

    // Root does not trust a directory owned by somebody else.
    ChildProcess as_root(daemon_argv({"--hooks-dir", hooks, "--list"}));
    ASSERT_TRUE(as_root.wait_exit(zd_test::event_deadline));
    EXPECT_EQ(as_root.out(), "");
}

TEST_F(DaemonTest, ReplayRunsMatchingHooksFromARelativeDirectory)
{
    const std::string a = add_marking_hook("10-a");
    const std::string b = add_marking_hook("20-b");
    // Timing starts before the child, so the elapsed time covers the whole run.
    const auto start = std::chrono::steady_clock::now();
    ChildProcess child(daemon_argv({"--hooks-dir", "hooks", "--replay", "+pcm1 at nid=3 on hdaa0"}),
                       dir.path());
    ASSERT_TRUE(child.wait_exit(zd_test::event_deadline));
    // Ended by its hooks, not by the replay's 3-second limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(child.status(), 0);
    // The class comes from the device name, the action from the leading +, and DEVD_EVENT holds
    // the line only up to its first blank.
    const std::string env = " DEVICE_CLASS=audio DEVICE_ACTION=attach DEVICE_NAME=pcm1 DEVD_EVENT=+pcm1";
    EXPECT_EQ(child.out(), "run " + a + env + "\nrun " + b + env + "\n");
    // Standard error starts with the program prefix.
    EXPECT_EQ(child.err().rfind("ombrix-device-hooks: ", 0), 0u) << child.err();

    ASSERT_TRUE(wait_mark("10-a", "pcm1"));
    ASSERT_TRUE(wait_mark("20-b", "pcm1"));
    // Hooks run with / as their current directory, whatever the daemon's was.
    EXPECT_EQ(zd_test::read_file(mark_of("10-a", "pcm1")), "audio attach +pcm1 /\n");
}

TEST_F(DaemonTest, AHookThatCannotStartIsReportedAndTheOthersRun)
{
    const std::string a = add_marking_hook("10-a");
    const std::string broken = hooks + "/15-broken";
    // A script whose interpreter does not exist cannot start.
    zd_test::write_file(broken, "#!/nonexistent/interpreter\n", 0755);
    const std::string b = add_marking_hook("20-b");
    ChildProcess child(daemon_argv({"--hooks-dir", hooks, "--replay", "+ubt0"}));
    ASSERT_TRUE(child.wait_exit(zd_test::event_deadline));
    EXPECT_EQ(child.status(), 0);
    const std::string env = " DEVICE_CLASS=bluetooth DEVICE_ACTION=attach DEVICE_NAME=ubt0 DEVD_EVENT=+ubt0";
    // The broken hook is still announced in its turn, and the hook after it still runs.
    EXPECT_EQ(child.out(), "run " + a + env + "\nrun " + broken + env + "\nrun " + b + env + "\n");
    const Strings err = zd_test::lines_of(child.err());
    ASSERT_EQ(err.size(), 2u) << child.err();
    // Its failure is the second error line, naming the hook and then a reason.
    EXPECT_EQ(err[1].rfind("ombrix-device-hooks: " + broken + ": ", 0), 0u) << err[1];
    EXPECT_TRUE(wait_mark("10-a", "ubt0"));
    EXPECT_TRUE(wait_mark("20-b", "ubt0"));
}

TEST_F(DaemonTest, DryRunReplayPrintsWithoutStarting)
{
    const std::string a = add_marking_hook("10-a");
    // An IFNET link-up line maps to a network attach of em0, and the leading ! shows as _ in
    // DEVD_EVENT.
    ChildProcess child(daemon_argv({"--dry-run", "--hooks-dir", hooks, "--replay",
                                    "!system=IFNET subsystem=em0 type=LINK_UP"}));
    ASSERT_TRUE(child.wait_exit(zd_test::event_deadline));
    EXPECT_EQ(child.status(), 0);
    EXPECT_EQ(child.out(), "would run " + a +
                               " DEVICE_CLASS=network DEVICE_ACTION=attach DEVICE_NAME=em0 "
                               "DEVD_EVENT=_system=IFNET subsystem=em0 type=LINK_UP\n");
    // Gives any wrongly started hook time to leave its mark.
    zd_test::run_for(200ms);
    EXPECT_FALSE(zd_test::exists(mark_of("10-a", "em0")));
}

TEST_F(DaemonTest, ReplayOfAClasslessLineEndsOnItsTimer)
{
    add_marking_hook("10-a");
    const auto start = std::chrono::steady_clock::now();
    // The three replays run at once, so the elapsed time below bounds each one's wait from below:
    // none of their lines yields a device class, so no hook runs and only the replay's timer ends
    // them.
    ChildProcess unknown(daemon_argv({"--hooks-dir", hooks, "--replay", "?pcm0"}));
    ChildProcess usb(daemon_argv({"--hooks-dir", hooks, "--replay", "!system=USB type=ATTACH"}));
    // An empty line is still a replay, not the endless daemon mode.
    ChildProcess empty(daemon_argv({"--hooks-dir", hooks, "--replay", ""}));
    ASSERT_TRUE(unknown.wait_exit(zd_test::event_deadline));
    ASSERT_TRUE(usb.wait_exit(zd_test::event_deadline));
    ASSERT_TRUE(empty.wait_exit(zd_test::event_deadline));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
    for (const ChildProcess* child : {&unknown, &usb, &empty}) {
        EXPECT_EQ(child->status(), 0);
        EXPECT_EQ(child->out(), "");
    }
}

TEST_F(DaemonTest, SurvivesItsLogReaderGoingAway)
{
    add_marking_hook("10-a");
    ChildProcess child(daemon_argv({"--hooks-dir", hooks, "--replay", "+uaudio0"}));
    // With the test no longer reading standard output, the daemon's log writes have no reader;
    // status 0 shows that did not end it.
    child.close_stdout();
    ASSERT_TRUE(child.wait_exit(zd_test::event_deadline));
    EXPECT_EQ(child.status(), 0) << "ended by signal " << child.status() - 128;
    EXPECT_TRUE(wait_mark("10-a", "uaudio0"));
}

// The daemon always uses devd's fixed socket path. These tests give it a
// private mount namespace in which a folder of ours covers /var/run; the
// mount ends with the process and never reaches the host.
class DaemonWithDevdTest : public DaemonTest {
protected:
    // The fake devd's socket is in it: a short path however deep TMPDIR is.
    zd_test::SocketFolder run_folder{"zd-hooks-run", 24};
    // Bound over /var/run in the namespace, this folder puts the fake devd's socket at the fixed
    // path the daemon uses.
    std::string run_dir = run_folder.path();
    std::string socket_path = run_dir + "/devd.seqpacket.pipe";

    void SetUp() override
    {
        DaemonTest::SetUp();
        ASSERT_EQ(::chmod(run_dir.c_str(), 0755), 0);
        // A throwaway bind mount in a new namespace tests that namespaces and mounts are allowed
        // here; any failure skips the test.
        const std::string probe =
            "unshare -m sh -c 'mount --bind \"$0\" /var/run' '" + run_dir + "' >/dev/null 2>&1";
        if (std::system(probe.c_str()) != 0) {
            GTEST_SKIP() << "no private mount namespaces here (needs root)";
        }
    }

    void TearDown() override
    {
        // After the test, this process's mount table must not show the folder and the host's
        // /var/run must hold no socket, so the mount stayed in the child's namespace.
        EXPECT_EQ(zd_test::read_file("/proc/self/mountinfo").find(run_folder.folder()),
                  std::string::npos);
        EXPECT_FALSE(zd_test::exists("/var/run/devd.seqpacket.pipe"));
    }

    Strings daemon_in_namespace(const Strings& args)
    {
        // run_dir becomes the shell's $0, which binds it over /var/run and then execs the daemon
        // from $@ inside the same namespace.
        Strings argv{"unshare", "-m", "sh", "-c", "mount --bind \"$0\" /var/run && exec \"$@\"",
                     run_dir};
        const Strings daemon = daemon_argv(args);
        argv.insert(argv.end(), daemon.begin(), daemon.end());
        return argv;
    }
};

TEST_F(DaemonWithDevdTest, RunsHooksForLiveEventsAndReconnects)
{
    const std::string a = add_marking_hook("10-a");
    zd_test::FakeDevd devd(socket_path);
    ChildProcess daemon(daemon_in_namespace({"--hooks-dir", hooks}));
    // One client means the daemon connected; its standard error is shown if not.
    ASSERT_TRUE(zd_test::run_until([&] { return devd.clients() == 1; }, zd_test::event_deadline)) << daemon.err();
    ASSERT_TRUE(zd_test::run_until([&] { return daemon.err().find('\n') != std::string::npos; }, zd_test::event_deadline));
    EXPECT_EQ(daemon.err(), "ombrix-device-hooks: listening on devd\n");
    // Let the initial delivery pass: it runs no hooks.
    zd_test::run_for(500ms);

    devd.send_line("+pcm1 at nid=3 on hdaa0");
    devd.send_line("!system=IFNET subsystem=em0 type=LINK_UP");
    // Waiting on the later event's mark, then on two output lines, keeps the order check from
    // racing the daemon's log.
    ASSERT_TRUE(wait_mark("10-a", "em0"));
    ASSERT_TRUE(zd_test::run_until([&] { return zd_test::lines_of(daemon.out()).size() >= 2; }, zd_test::event_deadline));
    EXPECT_EQ(zd_test::lines_of(daemon.out()),
              (Strings{"run " + a + " DEVICE_CLASS=audio DEVICE_ACTION=attach DEVICE_NAME=pcm1 "
                                    "DEVD_EVENT=+pcm1",
                       "run " + a + " DEVICE_CLASS=network DEVICE_ACTION=attach DEVICE_NAME=em0 "
                                    "DEVD_EVENT=_system=IFNET subsystem=em0 type=LINK_UP"}));

    // devd restarts: the daemon reconnects on its next try; the rescan runs
    // no hooks, the next event does.
    devd.stop();
    ASSERT_TRUE(devd.start());
    ASSERT_TRUE(zd_test::run_until([&] { return devd.clients() == 1; }, zd_test::event_deadline));
    zd_test::run_for(500ms);
    devd.send_line("-pcm1");
    ASSERT_TRUE(zd_test::run_until([&] { return zd_test::lines_of(daemon.out()).size() >= 3; }, zd_test::event_deadline));
    EXPECT_EQ(zd_test::lines_of(daemon.out()).back(),
              "run " + a + " DEVICE_CLASS=audio DEVICE_ACTION=detach DEVICE_NAME=pcm1 "
                           "DEVD_EVENT=-pcm1");
    // The daemon is still running, and the reconnect added nothing to standard error.
    EXPECT_FALSE(daemon.exited());
    EXPECT_EQ(daemon.err(), "ombrix-device-hooks: listening on devd\n");
}

TEST_F(DaemonWithDevdTest, AHookStillRunningDelaysNeitherItsNeighboursNorTheNextEvent)
{
    // 10-held goes on running for pcm1 until the test releases it.
    const std::string release = dir / "release";
    // For pcm1 this hook waits on the release file before marking; for any other device it marks
    // at once.
    add_marking_hook("10-held", "[ \"$DEVICE_NAME\" = pcm1 ] && { " +
                                    zd_test::wait_for_file_script(release) + "; }");
    add_marking_hook("20-quick");
    zd_test::FakeDevd devd(socket_path);
    ChildProcess daemon(daemon_in_namespace({"--hooks-dir", hooks}));
    ASSERT_TRUE(zd_test::run_until([&] { return devd.clients() == 1; }, zd_test::event_deadline)) << daemon.err();
    zd_test::run_for(500ms);

    devd.send_line("+pcm1");
    // 20-quick marks pcm1 while 10-held still waits, and the next event, ubt0, runs both hooks.
    EXPECT_TRUE(wait_mark("20-quick", "pcm1"));
    devd.send_line("+ubt0");
    EXPECT_TRUE(wait_mark("10-held", "ubt0"));
    EXPECT_TRUE(wait_mark("20-quick", "ubt0"));
    // 10-held's pcm1 mark is still absent, so it really was held through all of that.
    EXPECT_FALSE(zd_test::exists(mark_of("10-held", "pcm1")));

    zd_test::write_file(release, "");
    EXPECT_TRUE(wait_mark("10-held", "pcm1"));
    // Four run lines: two hooks for each of two events, the held one included.
    EXPECT_EQ(zd_test::lines_of(daemon.out()).size(), 4u) << daemon.out();
}

TEST_F(DaemonWithDevdTest, PollsUntilDevdAppears)
{
    const std::string a = add_marking_hook("10-a");
    ChildProcess daemon(daemon_in_namespace({"--hooks-dir", hooks}));
    ASSERT_TRUE(zd_test::run_until([&] { return daemon.err().find('\n') != std::string::npos; }, zd_test::event_deadline));
    // Without a socket the daemon reports polling instead of listening.
    EXPECT_EQ(daemon.err(), "ombrix-device-hooks: devd unavailable, polling\n");

    zd_test::FakeDevd devd(socket_path);
    ASSERT_TRUE(zd_test::run_until([&] { return devd.clients() == 1; }, zd_test::event_deadline));
    zd_test::run_for(500ms);
    devd.send_line("+ubt0");
    ASSERT_TRUE(wait_mark("10-a", "ubt0"));
    // Only the ubt0 run is logged: connecting late and the initial delivery ran no hooks.
    EXPECT_EQ(daemon.out(), "run " + a + " DEVICE_CLASS=bluetooth DEVICE_ACTION=attach "
                                         "DEVICE_NAME=ubt0 DEVD_EVENT=+ubt0\n");
}

}  // namespace
