#include "shell/runtime/session_env.hpp"
#include "tests/support/socket_folder.hpp"
#include "tests/support/stderr_capture.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

namespace {

using zd_shell::EnvMap;
using zd_shell::FileOwnerMode;
using zd_shell::SessionEnvHooks;
using zd_shell::SessionEnvPlan;

// The same number names the fake sessions' /run/user folder, and owner_mode reports it as the
// owner of every path that has no entry in owners.
constexpr unsigned kUid = 4000123;  // no password entry on any test machine
// merge_safe_path always puts these folders first and in this order, so the expected values below
// compare the whole string, order included.
const std::string kSafePath = "/sbin:/bin:/usr/sbin:/usr/bin:/usr/local/sbin:/usr/local/bin";

// An in-memory machine behind the hooks.
struct FakeSystem
{
    // get_env reads this map and set_env writes it, so what apply_session_env does shows up
    // directly in sys.env.
    EnvMap env;
    std::set<std::string> dirs, sockets, files;
    std::map<std::string, std::vector<std::string>> listings;
    std::map<std::string, FileOwnerMode> owners;
    unsigned uid = kUid;
    std::string user;
    // A nonzero value makes set_env fail with errno EINVAL and write nothing, which lets a test
    // reach the warning for a failed setenv.
    int setenv_result = 0;

    SessionEnvHooks hooks()
    {
        SessionEnvHooks h;
        // The returned pointer points into the map's own string, so it stays valid only until that
        // entry is rewritten or erased.
        h.get_env = [this](const char *n) -> const char * {
            auto it = env.find(n);
            return it == env.end() ? nullptr : it->second.c_str();
        };
        // This follows setenv's overwrite flag: with 0 an existing name keeps its value, and the
        // call still returns 0.
        h.set_env = [this](const char *n, const char *v, int overwrite) {
            if (setenv_result != 0) {
                errno = EINVAL;
                return setenv_result;
            }
            if (overwrite || !env.count(n))
                env[n] = v;
            return 0;
        };
        h.is_directory = [this](const std::string &p) { return dirs.count(p) > 0; };
        h.is_socket = [this](const std::string &p) { return sockets.count(p) > 0; };
        // A path exists if it is in any of the three sets. Listings are kept apart, so an entry
        // such as "other" in /tmp can be listed without existing.
        h.exists = [this](const std::string &p) {
            return dirs.count(p) || sockets.count(p) || files.count(p);
        };
        // An unknown path lists as empty rather than failing, which is how "unlisted" cases give
        // the planner no entries.
        h.list_directory = [this](const std::string &p) {
            auto it = listings.find(p);
            return it == listings.end() ? std::vector<std::string>{} : it->second;
        };
        h.get_uid = [this] { return uid; };
        h.user_name = [this] { return user; };
        // Any path without an entry reports the current uid with mode 0700, so it counts as
        // private and owned. Tests add entries only for the paths that should be rejected.
        h.owner_mode = [this](const std::string &p) -> std::optional<FileOwnerMode> {
            auto it = owners.find(p);
            if (it != owners.end())
                return it->second;
            return FileOwnerMode{uid, 0700};
        };
        return h;
    }

    // A complete, healthy session.
    static FakeSystem complete()
    {
        // Every variable the planner can add is already set, and the runtime folder exists, so a
        // correct planner has nothing to add or warn about.
        FakeSystem s;
        s.env = {
            {"HOME", "/home/ann"}, {"USER", "ann"}, {"LOGNAME", "ann"},
            {"XDG_RUNTIME_DIR", "/run/user/4000123"}, {"WAYLAND_DISPLAY", "wayland-1"},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/4000123/bus"}, {"PATH", kSafePath},
            {"XDG_CONFIG_HOME", "/home/ann/.config"}, {"XDG_DATA_HOME", "/home/ann/.local/share"},
            {"XDG_CACHE_HOME", "/home/ann/.cache"}, {"XDG_STATE_HOME", "/home/ann/.local/state"},
            {"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}, {"GDK_BACKEND", "wayland"},
            {"_JAVA_AWT_WM_NONREPARENTING", "1"}, {"PULSE_RUNTIME_PATH", "/run/user/4000123/pulse"},
            {"PULSE_SERVER", "unix:/run/user/4000123/pulse/native"},
        };
        s.dirs = {"/run/user/4000123"};
        return s;
    }
};

// The pointer points into plan.items, so it is invalid once the plan is reassigned or its items
// change.
const zd_shell::SessionEnvItem *find_item(const SessionEnvPlan &plan, const std::string &name)
{
    for (const auto &i : plan.items)
        if (i.name == name)
            return &i;
    return nullptr;
}

// rfind with position 0 can only match at the start, so this is a starts-with test.
bool has_warning_starting(const SessionEnvPlan &plan, const std::string &prefix)
{
    for (const auto &w : plan.warnings)
        if (w.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// The safe folders come first. Then come the remaining input entries in their own order, with
// empty entries, repeats and safe folders dropped. For example,
// "/usr/local/bin:/opt/x::/opt/x:/bin:" keeps only one "/opt/x" after kSafePath.
TEST(SessionEnvRules, MergeSafePath)
{
    struct Case
    {
        std::string in, out;
    } cases[] = {
        {"", kSafePath},
        {kSafePath, kSafePath},
        {"/home/ann/bin:/usr/bin", kSafePath + ":/home/ann/bin"},
        {"/usr/local/bin:/opt/x::/opt/x:/bin:", kSafePath + ":/opt/x"},
        {"/usr/games", kSafePath + ":/usr/games"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zd_shell::merge_safe_path(c.in), c.out) << "input: " << c.in;
}

// Entries ending in ".lock" and names not starting with "wayland-" are ignored. Among the rest the
// highest number wins, compared as numbers, so wayland-10 beats wayland-2.
TEST(SessionEnvRules, PickWaylandSocket)
{
    struct Case
    {
        std::vector<std::string> entries;
        std::string want;
    } cases[] = {
        {{"wayland-0", "wayland-1", "wayland-1.lock"}, "wayland-1"},
        {{"wayland-0.lock", "wayland-0"}, "wayland-0"},
        {{"wayland-2", "wayland-10"}, "wayland-10"},
        {{"wayland-1.lock", "bus", "pulse"}, ""},
        {{}, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zd_shell::pick_wayland_socket(c.entries), c.want);
}

// Only "X" followed by digits alone counts, and the lowest number wins: X3 and X0 give ":0". "X1x"
// is rejected, and the 23-digit entry does not win over X12.
TEST(SessionEnvRules, PickX11Display)
{
    struct Case
    {
        std::vector<std::string> entries;
        std::string want;
    } cases[] = {
        {{"X1", "X3"}, ":1"},
        {{"X3", "X0"}, ":0"},
        {{"X", "X1a", "Y2"}, ""},
        {{"X12", "X1x", "X99999999999999999999999"}, ":12"},
        {{}, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zd_shell::pick_x11_display(c.entries), c.want);
}

TEST(SessionEnvRules, ToolkitHintsAndAddress)
{
    // add_toolkit_env_hints returns only the variables to add. With no display there is nothing to
    // add. GDK_BACKEND follows whichever display is set and is left out when already present,
    // while the Java hint comes with either display.
    EXPECT_TRUE(zd_shell::add_toolkit_env_hints({}).empty());
    EXPECT_EQ(zd_shell::add_toolkit_env_hints({{"WAYLAND_DISPLAY", "wayland-1"}}),
              (EnvMap{{"GDK_BACKEND", "wayland"}, {"_JAVA_AWT_WM_NONREPARENTING", "1"}}));
    EXPECT_EQ(zd_shell::add_toolkit_env_hints({{"DISPLAY", ":0"}}),
              (EnvMap{{"GDK_BACKEND", "x11"}, {"_JAVA_AWT_WM_NONREPARENTING", "1"}}));
    EXPECT_EQ(zd_shell::add_toolkit_env_hints({{"DISPLAY", ":0"}, {"GDK_BACKEND", "x11"}}),
              (EnvMap{{"_JAVA_AWT_WM_NONREPARENTING", "1"}}));
    EXPECT_EQ(zd_shell::dbus_unix_address(""), "");
    EXPECT_EQ(zd_shell::dbus_unix_address("/run/user/1/bus"), "unix:path=/run/user/1/bus");
    // A folder with a space or a letter outside ASCII, as the bus reads it.
    EXPECT_EQ(zd_shell::dbus_unix_address("/run/a b/ü,x/bus"),
              "unix:path=/run/a%20b/%c3%bc%2cx/bus");
}

TEST(SessionEnvPlan, CompleteSessionNeedsNothingAndLogsNothing)
{
    FakeSystem sys = FakeSystem::complete();
    auto hooks = sys.hooks();
    // StderrCapture proves that a session with nothing missing logs nothing, not even a summary
    // line.
    zd_test::StderrCapture capture;
    SessionEnvPlan plan = zd_shell::session_env_preflight(true, &hooks);
    EXPECT_EQ(capture.text(), "");
    EXPECT_TRUE(plan.items.empty());
    EXPECT_TRUE(plan.warnings.empty());
    EXPECT_TRUE(plan.ok);
}

TEST(SessionEnvPlan, BareEnvironmentIsDiscoveredInOrder)
{
    FakeSystem sys;
    sys.user = "ann";
    sys.dirs = {"/home/ann", "/run/user/4000123", "/tmp/.X11-unix", "/run/user/4000123/pulse"};
    sys.sockets = {"/run/user/4000123/wayland-0", "/run/user/4000123/bus",
                   "/run/user/4000123/pulse/native", "/tmp/.X11-unix/X0"};
    sys.listings["/run/user/4000123"] = {"wayland-0.lock", "wayland-0", "bus", "pulse"};
    sys.listings["/tmp/.X11-unix"] = {"X0"};

    // The expected list fixes both the order of the items and the tag on each one. Later values
    // build on earlier ones: LOGNAME copies USER, the XDG folders hang off HOME, and the bus and
    // Pulse values come from sockets in the runtime folder found just before.
    SessionEnvPlan plan = zd_shell::plan_session_env({}, sys.hooks());
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto &i : plan.items)
        got.emplace_back(i.name + "=" + i.value, i.tag);
    std::vector<std::pair<std::string, std::string>> want = {
        {"USER=ann", "discovered:username"},
        {"LOGNAME=ann", "default:same-as-user"},
        {"HOME=/home/ann", "discovered:home-dir"},
        {"XDG_RUNTIME_DIR=/run/user/4000123", "discovered:runtime-dir"},
        {"WAYLAND_DISPLAY=wayland-0", "discovered:wayland-socket"},
        {"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/4000123/bus", "discovered:dbus-socket"},
        {"PATH=" + kSafePath, "default:safe-path"},
        {"XDG_CONFIG_HOME=/home/ann/.config", "default:xdg-config"},
        {"XDG_DATA_HOME=/home/ann/.local/share", "default:xdg-data"},
        {"XDG_CACHE_HOME=/home/ann/.cache", "default:xdg-cache"},
        {"XDG_STATE_HOME=/home/ann/.local/state", "default:xdg-state"},
        {"XDG_SESSION_TYPE=wayland", "default:wayland-session"},
        {"GDK_BACKEND=wayland", "default:gdk-wayland"},
        {"DISPLAY=:0", "discovered:x11-socket"},
        {"_JAVA_AWT_WM_NONREPARENTING=1", "default:java-awt-xwayland"},
        {"PULSE_RUNTIME_PATH=/run/user/4000123/pulse", "discovered:pulse-runtime"},
        {"PULSE_SERVER=unix:/run/user/4000123/pulse/native", "discovered:pulse-server"},
    };
    EXPECT_EQ(got, want);
    EXPECT_TRUE(plan.warnings.empty());
    EXPECT_TRUE(plan.ok);
}

TEST(SessionEnvPlan, NothingDiscoverableGivesWarningsAndNotOk)
{
    // With no user name, HOME is skipped without an item or a warning. The HOME warning appears
    // only once a name is known but cannot be resolved. ok is false because the runtime folder and
    // the bus are missing.
    FakeSystem sys;  // no user name, no password entry, nothing on disk
    SessionEnvPlan plan = zd_shell::plan_session_env({}, sys.hooks());
    EXPECT_EQ(find_item(plan, "HOME"), nullptr);
    EXPECT_FALSE(has_warning_starting(plan, "HOME"));
    EXPECT_EQ(plan.warnings,
              (std::vector<std::string>{"XDG_RUNTIME_DIR missing; no usable runtime dir found",
                                        "DBUS_SESSION_BUS_ADDRESS missing; no session bus socket found"}));
    EXPECT_FALSE(plan.ok);

    sys.user = "nobody-here";
    plan = zd_shell::plan_session_env({}, sys.hooks());
    EXPECT_TRUE(has_warning_starting(plan, "HOME unset and could not be discovered"));
}

TEST(SessionEnvPlan, RuntimeDirThatIsNoDirectoryIsReplaced)
{
    FakeSystem sys = FakeSystem::complete();
    // An XDG_RUNTIME_DIR that is not a directory is replaced by a scanned candidate. Here
    // /var/run/user/<uid> is the only folder that exists.
    sys.env["XDG_RUNTIME_DIR"] = "/gone";
    sys.dirs = {"/var/run/user/4000123"};
    SessionEnvPlan plan = zd_shell::plan_session_env(sys.env, sys.hooks());
    const auto *item = find_item(plan, "XDG_RUNTIME_DIR");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->value, "/var/run/user/4000123");

    // The third argument is false here, yet the item is applied. A replacement item therefore
    // carries its own override flag, since XDG_RUNTIME_DIR is already set in sys.env.
    zd_shell::apply_session_env(plan, sys.hooks(), false);
    EXPECT_TRUE(find_item(plan, "XDG_RUNTIME_DIR")->applied);
    EXPECT_EQ(sys.env["XDG_RUNTIME_DIR"], "/var/run/user/4000123");
}

TEST(SessionEnvPlan, ScannedRuntimeDirMustBeTheUsersPrivateFolder)
{
    FakeSystem sys;
    sys.user = "ann";
    sys.env = {{"HOME", "/home/ann"}, {"USER", "ann"}};
    // Candidates are tried in turn. A folder owned by root and one readable by others are each
    // skipped with a warning, and the uid-named private folder is chosen.
    sys.dirs = {"/var/run/xdg/ann", "/run/user/ann", "/run/user/4000123"};
    sys.owners["/var/run/xdg/ann"] = {0, 0700};          // someone else's
    sys.owners["/run/user/ann"] = {kUid, 0755};          // readable by others
    sys.owners["/run/user/4000123"] = {kUid, 0700};
    SessionEnvPlan plan = zd_shell::plan_session_env(sys.env, sys.hooks());
    ASSERT_NE(find_item(plan, "XDG_RUNTIME_DIR"), nullptr);
    EXPECT_EQ(find_item(plan, "XDG_RUNTIME_DIR")->value, "/run/user/4000123");
    EXPECT_TRUE(has_warning_starting(plan, "skipped runtime dir /var/run/xdg/ann"));
    EXPECT_TRUE(has_warning_starting(plan, "skipped runtime dir /run/user/ann"));
}

TEST(SessionEnvPlan, ForeignBusInTmpIsSkipped)
{
    FakeSystem sys = FakeSystem::complete();
    sys.env.erase("DBUS_SESSION_BUS_ADDRESS");
    // Only sockets owned by the user count in the /tmp scan. A root-owned socket is skipped with a
    // warning even at 0777, and "other" is not a socket at all. In the second pass the only
    // candidate is foreign, so no item is made and the "missing" warning appears instead.
    sys.listings["/tmp"] = {"dbus-evil", "other", "dbus-mine"};
    sys.sockets = {"/tmp/dbus-evil", "/tmp/dbus-mine"};
    sys.owners["/tmp/dbus-evil"] = {0, 0777};
    sys.owners["/tmp/dbus-mine"] = {kUid, 0777};
    SessionEnvPlan plan = zd_shell::plan_session_env(sys.env, sys.hooks());
    ASSERT_NE(find_item(plan, "DBUS_SESSION_BUS_ADDRESS"), nullptr);
    EXPECT_EQ(find_item(plan, "DBUS_SESSION_BUS_ADDRESS")->value, "unix:path=/tmp/dbus-mine");
    EXPECT_TRUE(has_warning_starting(plan, "skipped session bus /tmp/dbus-evil"));

    sys.listings["/tmp"] = {"dbus-evil"};
    plan = zd_shell::plan_session_env(sys.env, sys.hooks());
    EXPECT_EQ(find_item(plan, "DBUS_SESSION_BUS_ADDRESS"), nullptr);
    EXPECT_TRUE(has_warning_starting(plan, "DBUS_SESSION_BUS_ADDRESS missing"));
}

// Sockets owned by root or the user are accepted. Any other owner gives a warning with exactly the
// text built below.
TEST(SessionEnvPlan, X11SocketMustBeTheUsersOrRoots)
{
    const std::string dir = "/tmp/.X11-unix/";
    constexpr unsigned kOther = 4000999;
    struct Case
    {
        const char *name;
        std::vector<std::string> listed;
        std::map<std::string, unsigned> sockets;  // entry name and owner
        std::string display;
        std::vector<std::string> skipped;
    } cases[] = {
        {"own socket", {"X0"}, {{"X0", kUid}}, ":0", {}},
        {"root's server", {"X0"}, {{"X0", 0}}, ":0", {}},
        {"foreign lower number", {"X0", "X2"}, {{"X0", kOther}, {"X2", kUid}}, ":2", {"X0"}},
        {"only foreign", {"X1"}, {{"X1", kOther}}, "", {"X1"}},
        {"foreign, then its fallback", {"X0"}, {{"X0", kOther}}, "", {"X0"}},
        {"unlisted fallback", {}, {{"X0", kOther}, {"X1", kUid}}, ":1", {"X0"}},
        {"unlisted foreign", {}, {{"X0", kOther}, {"X1", kOther}}, "", {"X0", "X1"}},
    };
    // When the listing is empty, sockets are still probed by name: "unlisted fallback" reaches X1.
    // In "foreign, then its fallback", X0 is warned about only once, even though it is both listed
    // and probed.
    for (const auto &c : cases) {
        FakeSystem sys = FakeSystem::complete();
        sys.env.erase("DISPLAY");
        sys.dirs.insert("/tmp/.X11-unix");
        sys.listings["/tmp/.X11-unix"] = c.listed;
        for (const auto &[entry, owner] : c.sockets) {
            sys.sockets.insert(dir + entry);
            sys.owners[dir + entry] = {owner, 0777};
        }
        SessionEnvPlan plan = zd_shell::plan_session_env(sys.env, sys.hooks());
        const auto *item = find_item(plan, "DISPLAY");
        EXPECT_EQ(item ? item->value : "", c.display) << c.name;
        std::vector<std::string> want;
        for (const auto &entry : c.skipped)
            want.push_back("skipped X11 socket " + dir + entry + ": not owned by uid "
                           + std::to_string(kUid) + " or root");
        EXPECT_EQ(plan.warnings, want) << c.name;
    }
}

TEST(SessionEnvPlan, AbsoluteWaylandDisplayNeedsNoRuntimeDir)
{
    FakeSystem sys = FakeSystem::complete();
    sys.env.erase("XDG_RUNTIME_DIR");
    // An absolute WAYLAND_DISPLAY is the socket path itself, so no runtime folder is needed, the
    // plan stays ok and it adds no WAYLAND_DISPLAY item. The relative name below has no folder to
    // resolve against, so the plan is not ok.
    sys.env["WAYLAND_DISPLAY"] = "/srv/session/wayland-0";
    sys.dirs.clear();
    SessionEnvPlan plan = zd_shell::plan_session_env(sys.env, sys.hooks());
    EXPECT_TRUE(plan.ok);
    EXPECT_EQ(find_item(plan, "WAYLAND_DISPLAY"), nullptr);

    sys.env["WAYLAND_DISPLAY"] = "wayland-0";
    EXPECT_FALSE(zd_shell::plan_session_env(sys.env, sys.hooks()).ok);
}

TEST(SessionEnvApply, MergedPathIsWrittenAlthoughItDoesNotOverride)
{
    FakeSystem sys = FakeSystem::complete();
    sys.env["PATH"] = "/home/ann/bin:/usr/bin";
    auto hooks = sys.hooks();
    zd_test::StderrCapture capture;
    // The merged PATH item has override_existing false yet is still written over the existing
    // PATH. The log line has the form "zd-shell: session-env set NAME=VALUE (tag)".
    SessionEnvPlan plan = zd_shell::session_env_preflight(true, &hooks);
    std::string log = capture.text();
    ASSERT_EQ(plan.items.size(), 1u);
    EXPECT_EQ(plan.items[0].tag, "merged:safe-path");
    EXPECT_FALSE(plan.items[0].override_existing);
    EXPECT_TRUE(plan.items[0].applied);
    EXPECT_EQ(sys.env["PATH"], kSafePath + ":/home/ann/bin");
    EXPECT_EQ(log, "zd-shell: session-env set PATH=" + kSafePath
                       + ":/home/ann/bin (merged:safe-path)\n");
}

TEST(SessionEnvApply, RespectsValuesAndReportsFailures)
{
    FakeSystem sys;
    SessionEnvPlan plan;
    plan.add_item("GDK_BACKEND", "wayland", "t", false);
    plan.add_item("XDG_SESSION_TYPE", "wayland", "t", true);
    plan.add_item("DISPLAY", ":0", "t", true);
    // add_item drops an item with an empty value, so four calls leave three items.
    plan.add_item("EMPTY", "", "t", true);
    ASSERT_EQ(plan.items.size(), 3u);
    sys.env = {{"GDK_BACKEND", "x11"}, {"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}};

    // No set_env: nothing at all happens.
    SessionEnvHooks no_set = sys.hooks();
    // Without a set_env hook, apply does nothing and adds no warnings, even when told to override.
    no_set.set_env = nullptr;
    zd_shell::apply_session_env(plan, no_set, true);
    EXPECT_EQ(sys.env["XDG_SESSION_TYPE"], "x11");
    EXPECT_TRUE(plan.warnings.empty());

    zd_shell::apply_session_env(plan, sys.hooks(), false);
    EXPECT_FALSE(plan.items[0].applied);  // differs, may not override
    EXPECT_TRUE(plan.items[1].applied);
    // A value equal to the current one is not rewritten, and its item stays unapplied.
    EXPECT_FALSE(plan.items[2].applied);  // already equal
    EXPECT_EQ(sys.env["GDK_BACKEND"], "x11");
    EXPECT_EQ(sys.env["XDG_SESSION_TYPE"], "wayland");

    zd_shell::apply_session_env(plan, sys.hooks(), true);
    EXPECT_EQ(sys.env["GDK_BACKEND"], "wayland");

    // When setenv fails, the item stays unapplied and a warning naming the variable is added. The
    // test checks only the prefix of that warning.
    sys.setenv_result = -1;
    plan.items[0].applied = false;
    zd_shell::apply_session_env(plan, sys.hooks(), true);
    EXPECT_FALSE(plan.items[0].applied);
    ASSERT_FALSE(plan.warnings.empty());
    EXPECT_EQ(plan.warnings[0].rfind("setenv failed for GDK_BACKEND: ", 0), 0u);
}

TEST(SessionEnvChild, HintsOverrideTheMapButNotTheProcess)
{
    FakeSystem sys = FakeSystem::complete();
    sys.env["_JAVA_AWT_WM_NONREPARENTING"] = "0";
    auto hooks = sys.hooks();
    // In the returned map the toolkit hints replace existing values, so
    // _JAVA_AWT_WM_NONREPARENTING becomes "1". Nothing goes through set_env, so the process keeps
    // "0".
    EnvMap child = zd_shell::child_session_env(&hooks);
    EXPECT_EQ(child["_JAVA_AWT_WM_NONREPARENTING"], "1");
    EXPECT_EQ(sys.env["_JAVA_AWT_WM_NONREPARENTING"], "0");
    EXPECT_EQ(child["GDK_BACKEND"], "wayland");
}

// The default hooks on a real tree: a private runtime folder under HOME with
// a real Wayland-named socket, found only while it belongs to the user.
class SessionEnvRealTree : public testing::Test
{
  protected:
    void SetUp() override
    {
        // HOME is a fresh temporary folder. Inside it, .xdg is made at 0700 with a real socket
        // named wayland-3, both owned by the user running the test.
        std::string tmpl = zd_test::temp_pattern("zd-session-env");
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        home_ = tmpl;
        runtime_ = home_ + "/.xdg";
        ASSERT_EQ(mkdir(runtime_.c_str(), 0700), 0);
        ASSERT_TRUE(zd_test::make_socket_file(runtime_ + "/wayland-3"));
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    SessionEnvPlan plan()
    {
        // The default hooks read the real filesystem and owners. Only the environment, uid and
        // user name are replaced, so the scan finds HOME/.xdg on disk.
        SessionEnvHooks h = zd_shell::default_session_env_hooks();
        env_ = {{"HOME", home_}, {"USER", "ann"}};
        h.get_env = [this](const char *n) -> const char * {
            auto it = env_.find(n);
            return it == env_.end() ? nullptr : it->second.c_str();
        };
        h.get_uid = [] { return static_cast<unsigned>(getuid()); };
        h.user_name = [] { return std::string("ann"); };
        // snapshot_session_env reads through h.get_env, so the plan starts from env_ alone and not
        // from the test process's environment.
        return zd_shell::plan_session_env(zd_shell::snapshot_session_env(h), h);
    }

    std::string home_, runtime_;
    EnvMap env_;
};

TEST_F(SessionEnvRealTree, PrivateRuntimeFolderIsFound)
{
    // The user's real /run/user folder exists, and it would be chosen before HOME/.xdg, so the
    // expectations would not hold.
    if (std::filesystem::exists("/run/user/" + std::to_string(getuid())))
        GTEST_SKIP() << "a real runtime folder of this user takes precedence";
    SessionEnvPlan p = plan();
    ASSERT_NE(find_item(p, "XDG_RUNTIME_DIR"), nullptr);
    EXPECT_EQ(find_item(p, "XDG_RUNTIME_DIR")->value, runtime_);
    ASSERT_NE(find_item(p, "WAYLAND_DISPLAY"), nullptr);
    EXPECT_EQ(find_item(p, "WAYLAND_DISPLAY")->value, "wayland-3");
}

TEST_F(SessionEnvRealTree, OpenOrForeignRuntimeFolderIsSkipped)
{
    if (std::filesystem::exists("/run/user/" + std::to_string(getuid())))
        GTEST_SKIP() << "a real runtime folder of this user takes precedence";
    // At 0755 the folder is readable by others, so it is skipped with a warning and no runtime
    // item is made.
    ASSERT_EQ(chmod(runtime_.c_str(), 0755), 0);
    SessionEnvPlan p = plan();
    EXPECT_EQ(find_item(p, "XDG_RUNTIME_DIR"), nullptr);
    EXPECT_TRUE(has_warning_starting(p, "skipped runtime dir " + runtime_));

    // Only root can hand the folder to another uid. Even at 0700, a folder owned by someone else
    // is skipped as well.
    if (getuid() == 0) {
        ASSERT_EQ(chmod(runtime_.c_str(), 0700), 0);
        ASSERT_EQ(chown(runtime_.c_str(), 65534, 65534), 0);
        p = plan();
        EXPECT_EQ(find_item(p, "XDG_RUNTIME_DIR"), nullptr);
        EXPECT_TRUE(has_warning_starting(p, "skipped runtime dir " + runtime_));
    }
}

}  // namespace
