// Runs the real zd-saver on the headless display with two outputs, types on
// the keyboard with wtype and watches the saver's windows through the
// compositor's tree.
#include "saver/saver_session.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/headless_display.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

extern char **environ;

namespace
{
using zd_test::env_value;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The savers draw with cairo: see HeadlessDisplayOptions::cairo_renderer. GL
// on the software rasteriser also runs threads of its own, and
// LeakSanitizer's tracer at a saver's exit has crashed among them.
const bool display_ready =
    zd_test::use_headless_display({.init_gtk = false, .cairo_renderer = true});

// How long a wait may take before the test gives up: room for a sanitizer
// build on two loaded cores. Every wait ends as soon as its event happens.
constexpr auto kDeadline = zd_test::event_deadline;

struct SaverWindow
{
    std::string output;
    std::string name;
    bool fullscreen = false;
};

void collect_windows(const nlohmann::json& node, const std::string& output,
    std::vector<SaverWindow>& found)
{
    const std::string here =
        node.value("type", "") == "output" ? node.value("name", "") : output;
    if (node.contains("app_id") && node["app_id"].is_string() &&
        node["app_id"] == "org.zdshell.Saver")
    {
        found.push_back({here, node.value("name", ""), node.value("fullscreen_mode", 0) != 0});
    }
    for (const char *key : {"nodes", "floating_nodes"})
    {
        if (node.contains(key))
            for (const auto& child : node[key])
                collect_windows(child, here, found);
    }
}

std::vector<SaverWindow> saver_windows()
{
    std::string tree, error;
    if (!zd_test::current_headless_display()->command({"-t", "get_tree"}, &tree, &error))
        return {};
    std::vector<SaverWindow> found;
    collect_windows(nlohmann::json::parse(tree, nullptr, false), "", found);
    return found;
}

bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!cond())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

const std::string kUsage =
    "usage: zd-saver [--style <id>] [--lock-after <seconds>] [--preview]\n"
    "styles: starfield neon-grid phosphor aurora bouncing-logo blank cube\n";

std::string read_file(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SaverProgram : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(display_ready);
        bus = new zd_test::SessionBus;
        std::string out, error;
        ASSERT_TRUE(bus->start(&error)) << error;
        ASSERT_TRUE(zd_test::current_headless_display()->command({"create_output"}, &out, &error))
            << error;
    }

    static void TearDownTestSuite()
    {
        delete bus;
        bus = nullptr;
    }

    void SetUp() override
    {
        std::string tmpl = zd_test::temp_pattern("zd-saver-test");
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        saver_ = std::make_unique<zd_test::ChildProgram>(dir_ / "out", dir_ / "err");
    }

    void TearDown() override
    {
        saver_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The saver with the stand-in locker first on PATH.
    void start(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {})
    {
        std::vector<std::string> argv{env_value("ZD_SAVER_PROGRAM")};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto replaced = [&](const std::string& var) {
            const std::string name = var.substr(0, var.find('=') + 1);
            if (name == "PATH=")
                return true;
            for (const auto& extra : extra_env)
                if (extra.rfind(name, 0) == 0)
                    return true;
            return false;
        };
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e)
        {
            if (!replaced(*e))
                env.emplace_back(*e);
        }
        env.push_back("PATH=" + env_value("ZD_SAVER_FAKE_BIN") + ":" + env_value("PATH"));
        env.push_back("ZD_FAKE_LOCKER_MARK=" + (dir_ / "locker").string());
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        ASSERT_TRUE(saver_->start(argv, env));
        started_ = std::chrono::steady_clock::now();
    }

    // The saver's windows once it shows any.
    std::vector<SaverWindow> wait_shown()
    {
        std::vector<SaverWindow> windows;
        EXPECT_TRUE(wait_for(
            [&] {
                windows = saver_windows();
                return !windows.empty();
            },
            kDeadline))
            << saver_->err();
        return windows;
    }

    // Both outputs covered by a full-screen saver window.
    std::vector<SaverWindow> wait_covered()
    {
        std::vector<SaverWindow> windows;
        const bool covered = wait_for(
            [&] {
                windows = saver_windows();
                return windows.size() == 2 && windows[0].fullscreen && windows[1].fullscreen;
            },
            kDeadline);
        EXPECT_TRUE(covered) << saver_->err() << " windows: " << windows.size();
        return windows;
    }

    // Key presses once the grace second has passed, until `done` holds. A
    // key can be lost while the saver takes up wtype's new virtual keyboard,
    // and keys within the saver's own first second are ignored, so typing
    // goes on until the deadline.
    bool type_until(const std::function<bool()>& done)
    {
        std::this_thread::sleep_until(started_ + 1000ms);
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (std::chrono::steady_clock::now() < deadline)
        {
            typed_ = std::chrono::steady_clock::now();
            if (std::system("timeout 30 wtype -s 300 a") != 0)
                return false;
            if (wait_for(done, 700ms))
                return true;
        }
        return false;
    }

    static zd_test::SessionBus *bus;
    fs::path dir_;
    std::unique_ptr<zd_test::ChildProgram> saver_;
    std::chrono::steady_clock::time_point started_;
    // When type_until last began typing.
    std::chrono::steady_clock::time_point typed_;
};

zd_test::SessionBus *SaverProgram::bus = nullptr;

TEST_F(SaverProgram, CoversEveryMonitorAndQuitsOnInputAfterTheGraceSecond)
{
    start({"--style", "aurora"});
    const auto windows = wait_covered();
    ASSERT_EQ(windows.size(), 2u);
    const std::set<std::string> outputs{windows[0].output, windows[1].output};
    EXPECT_EQ(outputs, (std::set<std::string>{"HEADLESS-1", "HEADLESS-2"}));

    int status = -2;
    EXPECT_TRUE(type_until([&] { return (status = saver_->wait_exit(0ms)) != -2; }))
        << saver_->err();
    EXPECT_EQ(status, 0) << saver_->err();
    EXPECT_FALSE(fs::exists(dir_ / "locker"));
}

TEST_F(SaverProgram, DueLockStartsTheLockerAndQuitsAfterIt)
{
    start({"--lock-after", "0"});
    ASSERT_EQ(wait_covered().size(), 2u);
    ASSERT_TRUE(type_until([&] { return fs::exists(dir_ / "locker"); })) << saver_->err();
    // Further input neither ends the saver early nor starts a second locker:
    // it quits the locker's grace after starting it, which was after the
    // last typing began.
    EXPECT_EQ(std::system("timeout 30 wtype -s 300 a"), 0);
    EXPECT_EQ(saver_->wait_exit(kDeadline), 0) << saver_->err();
    EXPECT_GE(std::chrono::steady_clock::now() - typed_,
        std::chrono::milliseconds(zd_saver::kLockerGraceMs));
    EXPECT_EQ(read_file(dir_ / "locker"), "started\n");
}

TEST_F(SaverProgram, FailingLockerLeavesTheScreenCovered)
{
    start({"--lock-after", "0"}, {"ZD_FAKE_LOCKER_EXIT=1"});
    ASSERT_EQ(wait_covered().size(), 2u);
    ASSERT_TRUE(type_until(
        [&] { return saver_->err().find("zd-locker failed") != std::string::npos; }))
        << saver_->err();
    EXPECT_EQ(saver_->wait_exit(2s), -2);  // still up past the locker's 1.5 s
    EXPECT_EQ(saver_windows().size(), 2u);
}

// GTK would wait for a writer on a FIFO at its settings file before any
// window exists: run by the idle daemon, neither saver nor locker would ever
// show. The saver says why and ends at once, and locks when asked to.
TEST_F(SaverProgram, AFifoAtTheToolkitsSettingsFileEndsAtOnceAndStillLocks)
{
    const fs::path config = dir_ / "config";
    const fs::path gtk_settings = config / "gtk-4.0" / "settings.ini";
    fs::create_directories(gtk_settings.parent_path());
    ASSERT_EQ(::mkfifo(gtk_settings.c_str(), 0600), 0);
    const std::string reason = "zd-saver: " + gtk_settings.string() + " is a named pipe (FIFO), "
        "and the toolkit would wait on it for ever: no saver shows until it is moved away.\n";
    const struct
    {
        std::vector<std::string> args;
        bool locks;
    } cases[] = {
        {{"--style", "aurora"}, false},
        {{"--lock-after", "300"}, true},
        {{"--lock-after", "0", "--preview"}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args[1]);
        fs::remove(dir_ / "locker");
        start(c.args, {"XDG_CONFIG_HOME=" + config.string()});
        EXPECT_EQ(saver_->wait_exit(kDeadline), 1);
        EXPECT_EQ(saver_->err(), reason);
        EXPECT_EQ(saver_->out(), "");
        EXPECT_TRUE(saver_windows().empty());
        if (c.locks)
        {
            EXPECT_TRUE(wait_for([&] { return fs::exists(dir_ / "locker"); }, kDeadline));
            EXPECT_EQ(read_file(dir_ / "locker"), "started\n");
        } else
        {
            // The stand-in would have marked its start well within this.
            std::this_thread::sleep_for(300ms);
            EXPECT_FALSE(fs::exists(dir_ / "locker"));
        }
    }

    EXPECT_TRUE(fs::is_fifo(gtk_settings));
}

// Ended by a key, as a user ends it, so that it exits by itself and the
// sanitizer build checks what it leaves.
TEST_F(SaverProgram, PreviewIsOneOrdinaryWindowThatInputCloses)
{
    start({"--preview"});
    const std::vector<SaverWindow> windows = wait_shown();
    ASSERT_EQ(windows.size(), 1u) << saver_->err();
    EXPECT_EQ(windows[0].name, "Screen saver preview");
    EXPECT_FALSE(windows[0].fullscreen);

    int status = -2;
    EXPECT_TRUE(type_until([&] { return (status = saver_->wait_exit(0ms)) != -2; }))
        << saver_->err();
    EXPECT_EQ(status, 0) << saver_->err();
    EXPECT_TRUE(saver_windows().empty());
}

TEST_F(SaverProgram, HelpPrintsUsageWithoutAWindow)
{
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--style", "cube", "--help", "--preview"}, {"-h"}})
    {
        start(args);
        EXPECT_EQ(saver_->wait_exit(kDeadline), 0) << args[0];
        EXPECT_EQ(saver_->out(), kUsage) << args[0];
    }
}

// Words it does not know, a delay without digits (read as 0) and an option
// standing last with no value: the saver still shows, and locks when due.
TEST_F(SaverProgram, UnknownWordsAreIgnored)
{
    start({"--bogus", "--lock-after", "soon", "stray", "--preview", "-x", "--style"});
    const std::vector<SaverWindow> windows = wait_shown();
    ASSERT_EQ(windows.size(), 1u) << saver_->err();
    EXPECT_EQ(windows[0].name, "Screen saver preview");

    ASSERT_TRUE(type_until([&] { return fs::exists(dir_ / "locker"); })) << saver_->err();
    EXPECT_EQ(saver_->wait_exit(kDeadline), 0) << saver_->err();
    EXPECT_EQ(saver_->err(), "");
    EXPECT_EQ(saver_->out(), "");
}
} // namespace
