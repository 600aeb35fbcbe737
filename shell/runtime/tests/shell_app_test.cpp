// The application base in this process, on a private headless compositor:
// output bookkeeping, the CSS stack and live reload driven by a real main
// loop against deadlines.
#include "shell/runtime/zandre_shell_app.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/fifo_watchdog.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/shared_display.hpp"

#include <gdkmm/display.h>
#include <giomm/listmodel.h>
#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/stylecontext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <optional>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using zd_test::count_of;

// Test double for the application base: it counts reloads and output additions and removals, and
// stamps the time of the last reload. Its defaults file is none.ini in the data folder, which
// SetUp never creates.
class TestApp : public zd_shell::ZandreShellApp {
public:
    TestApp(const std::string& data) { data_dir = data; defaults_file = data + "/none.ini"; }
    std::string get_application_id() override { return "org.zd.ShellAppTest"; }
    Gio::Application::Flags get_application_flags() override
    {
        return Gio::Application::Flags::NON_UNIQUE;
    }
    void on_config_reloaded() override
    {
        ++config_reloads;
        // The stamp lets SavesInQuickSuccessionGiveOneReloadAfterTheLast measure how long the
        // reload waited after the last save.
        last_reload = Clock::now();
    }
    void handle_new_output(zd_shell::ShellOutput *) override { ++added; }
    void handle_output_removed(zd_shell::ShellOutput *) override { ++removed; }

    int config_reloads = 0;
    int added = 0;
    int removed = 0;
    Clock::time_point last_reload;
};

// Runs the main loop for a while; used to show that nothing more happens.
void pump_for(std::chrono::milliseconds span)
{
    // The predicate is never true, so wait_until keeps the main loop running for the whole span,
    // and its result is ignored on purpose.
    zd_test::wait_until([] { return false; }, span);
}

class ShellApp : public ::testing::Test {
protected:
    // Builds a private home for each test: a config folder with the shell's CSS folder inside it,
    // a data folder holding a one-rule base sheet default.css, and a zd-shell.ini with panel
    // height 30. HOME and XDG_CONFIG_HOME point into it, and the three named variables are given
    // no value.
    void SetUp() override
    {
        std::string tmpl = zd_test::temp_pattern("zd-shell-app");
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        config_dir = dir + "/config";
        css_dir = config_dir + "/zd-shell/css";
        fs::create_directories(css_dir);
        fs::create_directories(dir + "/data/css");
        std::ofstream(dir + "/data/css/default.css") << "window { margin: 0; }\n";
        env.emplace_back("HOME", dir);
        env.emplace_back("XDG_CONFIG_HOME", config_dir);
        for (const char* name : {"ZD_SHELL_JSON_CONFIG", "ZD_SHELL_DEBUG", "ZD_SETTINGS_DEBUG"})
            env.emplace_back(name, std::nullopt);
        save(config_dir + "/zd-shell.ini", "[panel]\nheight=30\n");
    }

    // The app is destroyed before its folders are removed, so nothing it still holds outlives the
    // temporary tree.
    void TearDown() override
    {
        zd_shell::ZandreShellApp::instance.reset();
        fs::remove_all(dir);
    }

    // Every override is set before init_app, and the app is installed as the singleton before
    // init_app runs. handle_activate is called directly instead of run(), so the test drives the
    // main loop itself. The returned reference stays valid until TearDown resets the instance.
    TestApp& start(bool skip_outputs = false, std::optional<std::string> config_file = {},
                   std::optional<std::string> css_dir_override = {})
    {
        auto app = std::make_unique<TestApp>(dir + "/data");
        app->skip_outputs = skip_outputs;
        app->config_file_override = std::move(config_file);
        app->css_dir_override = std::move(css_dir_override);
        TestApp& ref = *app;
        zd_shell::ZandreShellApp::instance = std::move(app);
        ref.init_app();
        ref.handle_activate();
        return ref;
    }

    // Writing to a .tmp name and renaming puts the whole new file at the watched name in one step,
    // so a watcher never reads it half written.
    static void save(const std::string& path, const std::string& text)
    {
        std::ofstream(path + ".tmp") << text;
        fs::rename(path + ".tmp", path);
    }

    std::string dir, config_dir, css_dir;
    // std::list builds each ScopedEnv in place and never moves or copies it when more are added.
    std::list<zd_test::ScopedEnv> env;
};

// Start-up gives reload 1. The two saves 100 ms apart must merge into a single reload, and that
// reload must come at least 250 ms after the second save, so each change restarts the wait.
TEST_F(ShellApp, SavesInQuickSuccessionGiveOneReloadAfterTheLast)
{
    TestApp& app = start();
    ASSERT_EQ(app.config_reloads, 1);

    save(config_dir + "/zd-shell.ini", "[panel]\nheight=31\n");
    pump_for(100ms);
    save(config_dir + "/zd-shell.ini", "[panel]\nheight=32\n");
    const auto second = Clock::now();
    ASSERT_TRUE(zd_test::wait_until([&] { return app.config_reloads == 2; }));
    // last_reload minus the time of the second save gives how long the pending reload was held
    // back.
    EXPECT_GE(app.last_reload - second, 250ms);
    pump_for(500ms);
    EXPECT_EQ(app.config_reloads, 2);

    // Another file in the watched folder changes nothing.
    save(config_dir + "/notes.txt", "x");
    pump_for(500ms);
    EXPECT_EQ(app.config_reloads, 2);
}

// Each round keeps its extraN.css, so the providers grow by one per round: round 1 expects 2
// reloads and 2 providers, round 2 expects 3 and 3. Round 1 changes the config first and round 2
// the CSS first.
TEST_F(ShellApp, ConfigAndCssChangesInsideOneWaitBothReload)
{
    TestApp& app = start();
    ASSERT_EQ(app.css_providers.size(), 1u);

    int round = 0;
    for (const bool css_first : {false, true}) {
        ++round;
        const std::function<void()> change_config = [&] {
            save(config_dir + "/zd-shell.ini", "[panel]\nheight=" + std::to_string(40 + round) + "\n");
        };
        const std::function<void()> change_css = [&] {
            std::ofstream(css_dir + "/extra" + std::to_string(round) + ".css")
                << "label { color: red; }\n";
        };
        // The second change arrives while the first one's reload is pending.
        (css_first ? change_css : change_config)();
        // The second change is made only once reload_timer shows a reload is pending, so both
        // changes fall inside one wait.
        ASSERT_TRUE(zd_test::wait_until([&] { return app.reload_timer.connected(); }));
        (css_first ? change_config : change_css)();

        const int reloads = 1 + round;
        const std::size_t providers = 1 + static_cast<std::size_t>(round);
        ASSERT_TRUE(zd_test::wait_until(
            [&] { return app.config_reloads == reloads && app.css_providers.size() == providers; }))
            << "css first " << css_first << ": config reloads " << app.config_reloads
            << ", providers " << app.css_providers.size();
        pump_for(400ms);
        EXPECT_EQ(app.config_reloads, reloads);
    }
}

// config.json.last-good is written directly, not through save, and 500 ms without a reload shows
// that name is ignored. A change to config.json itself must cause a reload.
TEST_F(ShellApp, JsonSettingsReloadButTheirLastGoodCopyDoesNot)
{
    TestApp& app = start();
    const std::string json_dir = config_dir + "/zd-shell";
    std::ofstream(json_dir + "/config.json.last-good") << "{}";
    pump_for(500ms);
    EXPECT_EQ(app.config_reloads, 1);

    save(json_dir + "/config.json",
         "{\n  \"version\": 1,\n  \"panel\": {\n    \"position\": \"top\"\n  },\n"
         "  \"mcp\": {\n    \"enabled\": false,\n    \"servers\": [\n    ]\n  }\n}\n");
    EXPECT_TRUE(zd_test::wait_until([&] { return app.config_reloads >= 2; }));
}

// With the main loop idle, each mkdir and rmdir queues at least two events. With the default limit
// of 16384, i runs from 0 to 8192, which is 8193 pairs and at least 16386 events, more than the
// queue holds. None of the events names a config file, so only the overflow can trigger reload 2,
// and the 500 ms after it shows it causes no more.
TEST_F(ShellApp, QueueOverflowReloadsTheConfiguration)
{
    TestApp& app = start();
    ASSERT_EQ(app.config_reloads, 1);
    // 16384 is kept only when the /proc limit cannot be read.
    int queue_limit = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_limit;

    // Events about other names only, more than the queue holds, while the
    // main loop is not reading: only the overflow can ask for a reload.
    for (int i = 0; i <= queue_limit / 2; ++i) {
        const std::string name = config_dir + "/d" + std::to_string(i);
        ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
        ASSERT_EQ(rmdir(name.c_str()), 0);
    }
    ASSERT_TRUE(zd_test::wait_until([&] { return app.config_reloads == 2; }));
    pump_for(500ms);
    EXPECT_EQ(app.config_reloads, 2);
}

// Uses a config file in a folder of its own. Removing the whole folder must cause a reload that
// recreates the folder, and the save that follows must be seen, so the watch is set up again on
// the new folder.
TEST_F(ShellApp, DeletedConfigFolderIsCreatedAndWatchedAgain)
{
    const std::string ini = dir + "/own/zd-shell.ini";
    fs::create_directories(dir + "/own");
    save(ini, "[panel]\nheight=30\n");
    TestApp& app = start(false, ini);
    ASSERT_EQ(app.config_reloads, 1);

    fs::remove_all(dir + "/own");
    ASSERT_TRUE(zd_test::wait_until([&] { return app.config_reloads == 2; }));
    EXPECT_TRUE(fs::is_directory(dir + "/own"));

    save(ini, "[panel]\nheight=50\n");
    EXPECT_TRUE(zd_test::wait_until([&] { return app.config_reloads == 3; }));
}

// A FIFO at the user's file is never waited on: the shell starts on its
// defaults, says why, and reads the file once a regular one replaces it.
TEST_F(ShellApp, AFifoAtTheConfigFileIsNotWaitedOn)
{
    const std::string ini = config_dir + "/zd-shell.ini";
    fs::remove(ini);
    // The FIFO is put where the user's zd-shell.ini goes. start(true) skips outputs, and the
    // checks below show start-up still reloads once, loads no panel/height, logs why, and leaves
    // the FIFO in place.
    ASSERT_EQ(mkfifo(ini.c_str(), 0600), 0);
    zd_test::FifoWatchdog watchdog({ini});
    zd_test::StderrCapture capture;
    TestApp& app = start(true);
    const std::string log = capture.text();
    EXPECT_FALSE(watchdog.stop());
    EXPECT_EQ(app.config_reloads, 1);
    EXPECT_FALSE(app.config.get_option("panel/height"));
    EXPECT_NE(log.find("zd-shell:config_reload: cannot read \"" + ini +
                       "\": it is not a regular file\n"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_fifo(ini));

    // save renames a regular file over the FIFO, which must produce the second reload with height
    // 31.
    save(ini, "[panel]\nheight=31\n");
    ASSERT_TRUE(zd_test::wait_until([&] { return app.config_reloads == 2; }));
    auto height = app.config.get_option("panel/height");
    ASSERT_TRUE(height);
    EXPECT_EQ(height->get_value_str(), "31");
}

// A config.json that is there but cannot be reached is said with why, not
// taken for a missing one, and left as it is.
TEST_F(ShellApp, AConfigJsonThatCannotBeReachedIsSaidWithWhy)
{
    const std::string json = config_dir + "/zd-shell/config.json";
    // The link is named config.json and points at the relative name config.json in its own folder,
    // so resolving it loops back to itself and fails with ELOOP. The link itself is checked
    // afterwards to show it was left as it was.
    fs::create_symlink("config.json", json);
    zd_test::StderrCapture capture;
    TestApp& app = start(true);
    const std::string log = capture.text();
    EXPECT_EQ(app.config_reloads, 1);
    EXPECT_NE(log.find("zd-shell: config_reload json: Could not read \"" + json +
                       "\": Too many levels of symbolic links.\n"), std::string::npos) << log;
    EXPECT_EQ(fs::read_symlink(json), "config.json");
}

// The shell's own folder holds config.json: the base creates it private,
// also when it comes back after being deleted.
TEST_F(ShellApp, OwnSettingsFolderIsCreatedPrivate)
{
    // The CSS folder is redirected to dir/css because the default one lies inside the zd-shell
    // folder removed here. Under umask 022 a default mkdir would give 0755, so finding 0700 shows
    // the base sets the mode itself, both at start and after the folder is deleted and created
    // again.
    const std::string own_dir = config_dir + "/zd-shell";
    fs::remove_all(own_dir);
    fs::create_directories(dir + "/css");
    const mode_t old_umask = umask(022);
    TestApp& app = start(false, {}, dir + "/css");
    ASSERT_EQ(app.config_reloads, 1);
    struct stat st {};
    ASSERT_EQ(lstat(own_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    fs::remove_all(own_dir);
    ASSERT_TRUE(zd_test::wait_until([&] { return app.config_reloads == 2; }));
    ASSERT_EQ(lstat(own_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    umask(old_umask);
}

TEST_F(ShellApp, CssStackLeavesOutWhatFailsAndRemembersTheTheme)
{
    std::ofstream(css_dir + "/good.css") << "label { color: red; }\n";
    std::ofstream(css_dir + "/SHOUT.CSS") << "label { color: blue; }\n";
    // 2097153 bytes is 2 MiB plus one byte; the check below expects exactly one skip message for
    // this file.
    std::ofstream(css_dir + "/big.css") << std::string(2097153, ' ');
    zd_test::StderrCapture capture;
    TestApp& app = start();
    std::string err = capture.take();
    // SHOUT.CSS is neither loaded nor named in any message, so only a lowercase .css ending is
    // taken up.
    EXPECT_EQ(app.css_providers.size(), 2u);  // base sheet and good.css
    EXPECT_EQ(count_of(err, "zd-shell:css_reload: skip invalid \"" + css_dir + "/big.css\" — "),
              1)
        << err;
    EXPECT_EQ(err.find("SHOUT"), std::string::npos) << err;

    const std::string theme = dir + "/missing-theme.css";
    save(config_dir + "/zd-shell.ini", "[panel]\ncss_path=" + theme + "\n");
    // These waits are not checked one by one; the ASSERT on reload count 3 below covers both.
    zd_test::wait_until([&] { return app.config_reloads == 2; });
    save(config_dir + "/zd-shell.ini", "[panel]\ncss_path=" + theme + "\nheight=33\n");
    zd_test::wait_until([&] { return app.config_reloads == 3; });
    err = capture.text();
    ASSERT_EQ(app.config_reloads, 3);
    EXPECT_EQ(app.css_path, theme);
    EXPECT_EQ(app.css_providers.size(), 2u);
    // Tried once: the second reload sees the same path and leaves the CSS.
    EXPECT_EQ(count_of(err, "custom theme invalid, applying base styles only"), 1) << err;
}

// Without default.css, the swap is aborted both at start-up and on the later CSS change. Providers
// are never installed, so css_providers stays empty.
TEST_F(ShellApp, WithoutTheBaseSheetTheStylesNeverChange)
{
    fs::remove(dir + "/data/css/default.css");
    zd_test::StderrCapture capture;
    TestApp& app = start();
    std::string err = capture.take();
    EXPECT_EQ(count_of(err, "default.css failed — abort swap (keeping old providers)"), 1);

    std::ofstream(css_dir + "/late.css") << "label { color: red; }\n";
    const bool aborted = zd_test::wait_until(
        [&] {
            // take() output is added to err on each poll, so messages read in earlier polls still
            // count toward the two aborts.
            err += capture.take();
            return count_of(err, "default.css failed — abort swap") == 2;
        });
    err += capture.text();
    EXPECT_TRUE(aborted) << err;
    EXPECT_TRUE(app.css_providers.empty());
}

TEST_F(ShellApp, ExtraCssFilesGoOnTheDisplayAndComeOffAgain)
{
    TestApp& app = start();
    const std::size_t base = app.css_providers.size();
    const std::string blue = dir + "/blue.css";
    std::ofstream(blue) << ".zd-extra { color: rgb(0, 0, 255); }\n";
    Gtk::Label label;
    label.add_css_class("zd-extra");
    // Compares the label's computed colour, so the check passes only when the extra sheet really
    // applies to widgets on the display.
    const auto is_blue = [&] {
        const Gdk::RGBA colour = label.get_style_context()->get_color();
        return colour.get_blue() == 1.0 && colour.get_red() == 0.0;
    };
    ASSERT_FALSE(is_blue());

    const std::string missing = dir + "/missing.css";
    zd_test::StderrCapture capture;
    // Of the three paths, only the existing one adds a provider, so the count goes up by one. The
    // missing path is logged as BLOCKED, and the empty string adds nothing.
    app.load_custom_css_path(blue, zd_shell::user_css_priority);
    app.load_custom_css_path(missing, zd_shell::user_css_priority);
    app.load_custom_css_path("", zd_shell::user_css_priority);
    const std::string err = capture.text();
    EXPECT_EQ(app.css_providers.size(), base + 1);
    EXPECT_TRUE(is_blue());
    EXPECT_NE(err.find("zd-shell: ignoring css_path \"" + missing +
                       "\" — BLOCKED | css path does not exist: " + missing + "\n"),
              std::string::npos)
        << err;

    // remove_css_providers empties the whole list, base sheet included, and the label loses the
    // blue colour.
    app.remove_css_providers();
    EXPECT_TRUE(app.css_providers.empty());
    EXPECT_FALSE(is_blue());
}

// One record per monitor at start. Adding a monitor already tracked changes neither the list nor
// outputs_changed, and removing it twice logs the second miss without counting it. A second
// handle_activate neither reloads again nor adds the removed monitor back.
TEST_F(ShellApp, TracksEachMonitorOnceAndActivatesOnce)
{
    TestApp& app = start();
    auto monitors = Gdk::Display::get_default()->get_monitors();
    const std::size_t count = monitors->get_n_items();
    ASSERT_GE(count, 1u);
    EXPECT_EQ(app.outputs.size(), count);
    EXPECT_EQ(app.added, static_cast<int>(count));

    int changed = 0;
    app.outputs_changed.connect([&] { ++changed; });
    auto first = std::dynamic_pointer_cast<Gdk::Monitor>(monitors->get_object(0));
    app.add_output(first);
    EXPECT_EQ(app.outputs.size(), count);
    EXPECT_EQ(changed, 0);

    app.rem_output(first);
    EXPECT_EQ(app.removed, 1);
    zd_test::StderrCapture capture;
    app.rem_output(first);
    EXPECT_EQ(capture.text(), "rem_output didn't find monitor\n");
    EXPECT_EQ(app.removed, 1);

    app.handle_activate();
    EXPECT_EQ(app.config_reloads, 1);
    EXPECT_EQ(app.outputs.size(), count - 1);
}

// The compositor numbers new outputs on from every output it ever had.
std::string next_headless_name()
{
    std::string out, error;
    if (!zd_test::current_headless_display()->command({"-t", "get_outputs"}, &out, &error))
        return {};
    return "HEADLESS-" + std::to_string(count_of(out, "\"name\": \"HEADLESS-") + 1);
}

// The compositor here cannot unplug an output (disabling one keeps its
// wl_output), so a monitor going away is signalled the way GDK does it.
void invalidate(const Glib::RefPtr<Gdk::Monitor>& monitor)
{
    // Emits GDK's own invalidate signal on the monitor, which the base handles as the monitor
    // going away.
    g_signal_emit_by_name(monitor->gobj(), "invalidate");
}

TEST_F(ShellApp, LivePreviewMonitorGetsNoOutputRecordAndIsForgottenWhenGone)
{
    TestApp& app = start();
    const std::size_t before = app.outputs.size();
    const std::string name = next_headless_name();
    ASSERT_FALSE(name.empty());
    // The name is set before the output is created, so the new monitor is recognised as the live
    // preview when it arrives and gets no record in outputs.
    app.live_preview_name = name;

    std::string out, error;
    ASSERT_TRUE(zd_test::current_headless_display()->command({"create_output"}, &out, &error))
        << error;
    ASSERT_TRUE(zd_test::wait_until([&] { return app.live_preview_output != nullptr; }));
    EXPECT_EQ(app.outputs.size(), before);
    Glib::RefPtr<Gdk::Monitor> preview;
    auto monitors = Gdk::Display::get_default()->get_monitors();
    for (guint i = 0; i < monitors->get_n_items(); ++i) {
        auto monitor = std::dynamic_pointer_cast<Gdk::Monitor>(monitors->get_object(i));
        if (monitor->get_connector().raw() == name)
            preview = monitor;
    }
    for (const auto& output : app.outputs)
        EXPECT_NE(output->monitor->get_connector().raw(), name);

    ASSERT_TRUE(preview);
    // Invalidating the preview monitor must clear live_preview_output without touching the other
    // records.
    invalidate(preview);
    EXPECT_EQ(app.live_preview_output, nullptr);
    EXPECT_EQ(app.outputs.size(), before);
}

TEST_F(ShellApp, MonitorThatGoesAwayLosesItsRecordOnce)
{
    TestApp& app = start();
    auto monitors = Gdk::Display::get_default()->get_monitors();
    // A second output is created only when fewer than two monitors exist, and the wait also
    // requires one record per monitor.
    if (monitors->get_n_items() < 2) {
        std::string out, error;
        ASSERT_TRUE(zd_test::current_headless_display()->command({"create_output"}, &out, &error))
            << error;
    }
    ASSERT_TRUE(zd_test::wait_until(
        [&] { return monitors->get_n_items() >= 2 && app.outputs.size() == monitors->get_n_items(); }));
    const std::size_t before = app.outputs.size();
    ASSERT_GE(before, 2u);
    int changed = 0;
    app.outputs_changed.connect([&] { ++changed; });

    auto gone = app.outputs.front()->monitor;
    auto kept = app.outputs.back()->monitor;
    // Removing the front record must fire removed and outputs_changed exactly once and keep the
    // other records in order, with the back one unchanged.
    invalidate(gone);
    EXPECT_EQ(app.removed, 1);
    EXPECT_EQ(changed, 1);
    ASSERT_EQ(app.outputs.size(), before - 1);
    EXPECT_EQ(app.outputs.back()->monitor, kept);
    for (const auto& output : app.outputs)
        EXPECT_NE(output->monitor, gone);
}

// With skip_outputs, neither start-up nor a new output arriving later creates a record or calls
// handle_new_output.
TEST_F(ShellApp, SkipOutputsTracksNothing)
{
    TestApp& app = start(true);
    EXPECT_TRUE(app.outputs.empty());
    std::string out, error;
    ASSERT_TRUE(zd_test::current_headless_display()->command({"create_output"}, &out, &error));
    pump_for(500ms);
    EXPECT_TRUE(app.outputs.empty());
    EXPECT_EQ(app.added, 0);
}

}  // namespace
