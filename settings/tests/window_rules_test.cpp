// The window's decisions without a display: sizes, command-line page routes
// and the outcome of an activation.
#include "settings/window_rules.hpp"
#include "shell/storage/tests/storage_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <stdexcept>

namespace zd_settings
{
namespace
{
// Each side is nine tenths of the monitor side, truncated and clamped to 600..1080 wide and
// 440..720 high; a side of zero or less gives the maximum.
TEST(WindowRules, DefaultSizeFromTheFirstMonitor)
{
    struct Case
    {
        int monitor_width, monitor_height, width, height;
    };
    // Traces: 1024x768 gives 921.6 and 691.2, truncated to 921x691; 640x480 gives 576 and 432,
    // raised to 600x440; the largest int would overflow if multiplied by 9 as an int, and still
    // gives 1080x720.
    const Case cases[] = {
        {1920, 1080, 1080, 720},
        {1024, 768, 921, 691},
        {1280, 800, 1080, 720},
        {1000, 700, 900, 630},
        {640, 480, 600, 440},
        {0, 0, 1080, 720},          // no monitor
        {-5, 600, 1080, 540},       // each side on its own
        {900, -1, 810, 720},
        {2147483647, 2147483647, 1080, 720},
    };
    for (const auto& c : cases)
    {
        const WindowSize size = default_window_size(c.monitor_width, c.monitor_height);
        EXPECT_EQ(size.width, c.width) << c.monitor_width << "x" << c.monitor_height;
        EXPECT_EQ(size.height, c.height) << c.monitor_width << "x" << c.monitor_height;
    }
}

TEST(WindowRules, SidebarWidthFollowsTheWindowWidth)
{
    // The edges of each band: 1..819 gives 180, 820..999 gives 220, and 1000 or more, zero or a
    // negative width gives 260.
    const std::pair<int, int> cases[] = {
        {1, 180}, {700, 180}, {819, 180}, {820, 220}, {921, 220}, {999, 220},
        {1000, 260}, {1080, 260}, {0, 260}, {-1, 260},
    };
    for (const auto& [window_width, sidebar_width] : cases)
        EXPECT_EQ(sidebar_width_for(window_width), sidebar_width) << window_width;
}

TEST(WindowRules, RequestedPageRoutes)
{
    std::vector<SectionEntry> sections(3);
    sections[0].name = "core";
    sections[0].row_id = "w:core";
    sections[1].name = "launcher";
    sections[1].row_id = "s:launcher";
    // A section that shares its name with a page row.
    sections[2].name = "theme";
    sections[2].row_id = "w:theme";
    // The rows include the sections' row ids, so a row id given as a name can be selected
    // directly.
    const std::set<std::string> rows = {"panel", "theme", "display", "keyboard", "w:core",
                                        "s:launcher", "w:theme"};
    const auto has_row = [&](const std::string& name) { return rows.count(name) > 0; };

    struct Case
    {
        std::string name;
        PageRouteKind kind;
        std::string target;
        std::size_t section;
    };
    // "theme" is both a row and a section name, and the row wins because rows are checked before
    // section names; "core" and "launcher" only match section names and open their section's row
    // id with its index; "background" is an alias that shows "desktop"; any "output" name shows
    // the display page; a prefixed id with no row gives none.
    const Case cases[] = {
        {"keyboard", PageRouteKind::select_and_show, "keyboard", 0},
        {"theme", PageRouteKind::select_and_show, "theme", 0},
        {"core", PageRouteKind::open_section, "w:core", 0},
        {"launcher", PageRouteKind::open_section, "s:launcher", 1},
        {"w:core", PageRouteKind::select_and_show, "w:core", 0},
        {"w:theme", PageRouteKind::select_and_show, "w:theme", 0},
        {"dock", PageRouteKind::show_only, "dock", 0},
        {"background", PageRouteKind::show_only, "desktop", 0},
        {"output:DP-1", PageRouteKind::show_display, "display", 0},
        {"output", PageRouteKind::show_display, "display", 0},
        {"nonsense", PageRouteKind::none, "", 0},
        {"w:missing", PageRouteKind::none, "", 0},
        {"", PageRouteKind::none, "", 0},
    };
    for (const auto& c : cases)
    {
        const PageRoute route = route_requested_page(c.name, has_row, sections);
        EXPECT_EQ(route.kind, c.kind) << c.name;
        EXPECT_EQ(route.target, c.target) << c.name;
        EXPECT_EQ(route.section, c.section) << c.name;
    }

    // A "panel" row wins over the alias; without one the alias still shows it.
    EXPECT_EQ(route_requested_page("panel", has_row, sections).kind,
        PageRouteKind::select_and_show);
    // With no rows and no sections, "panel" falls through to its alias and is shown without
    // selecting a row.
    EXPECT_EQ(route_requested_page("panel", [](const std::string&) { return false; }, {}).kind,
        PageRouteKind::show_only);
}

// Steps that record their calls; the flags say how each behaves.
struct FakeActivation
{
    // Answers of the desktop checks in turn; later checks pass.
    std::vector<bool> reachable;
    // ensure_settings_files returns files_ok and puts files_error in the out-parameter, so a
    // failure with an empty error exercises the "unknown error" text.
    bool files_ok = true;
    std::string files_error;
    bool window_exists = false;
    int build_throws = 0; // 1: std::runtime_error, 2: an int
    int config_throws = 0;
    bool css_throws = false;
    // When false, open_requested_page is left empty, which run_activation must check before
    // calling it.
    bool requested = true;
    // Every step except window_exists and desktop_summary appends its name, so this vector is the
    // order in which run_activation called them.
    std::vector<std::string> calls;

    ActivationSteps steps()
    {
        ActivationSteps s;
        s.desktop_reachable = [this] {
            // The number of earlier "check" entries makes this the nth call, answered from
            // reachable[n]; calls past the end of the list answer true.
            const std::size_t n = static_cast<std::size_t>(
                std::count(calls.begin(), calls.end(), "check"));
            calls.push_back("check");
            return n < reachable.size() ? reachable[n] : true;
        };
        s.desktop_summary = [] { return std::string("The desktop is not running right now."); };
        s.ensure_settings_files = [this](std::string *error) {
            calls.push_back("files");
            *error = files_error;
            return files_ok;
        };
        s.load_configs = [this] {
            calls.push_back("load");
            if (config_throws == 1)
                throw std::runtime_error("bad xml");
            if (config_throws == 2)
                throw 7;
        };
        s.reload_css = [this] {
            calls.push_back("css");
            if (css_throws)
                throw std::runtime_error("no css");
        };
        s.window_exists = [this] { return window_exists; };
        s.build_ui = [this] {
            calls.push_back("build");
            if (build_throws == 1)
                throw std::runtime_error("no display");
            if (build_throws == 2)
                throw 3;
        };
        s.present = [this] { calls.push_back("present"); };
        if (requested)
            s.open_requested_page = [this] { calls.push_back("open"); };
        return s;
    }
};

// Each case sets the fake up, runs run_activation once and compares the quit flag, exit status,
// call order and everything written to the error stream.
TEST(WindowRules, ActivationOutcomes)
{
    using Calls = std::vector<std::string>;
    struct Case
    {
        const char *what;
        std::function<void(FakeActivation&)> setup;
        ActivationOutcome outcome;
        Calls calls;
        std::string err;
    };
    // Exit status 2 means the desktop was unreachable and 1 that the window could not be built;
    // failures of files, configs or styling are only reported and the window still opens with
    // {false, 0}. In "again" the window exists, so build and open are skipped and only the second
    // check and present follow.
    const Case cases[] = {
        {"opens", [](FakeActivation&) {}, {false, 0},
         {"check", "files", "load", "css", "build", "check", "present", "open"}, ""},
        {"no page asked for", [](FakeActivation& a) { a.requested = false; }, {false, 0},
         {"check", "files", "load", "css", "build", "check", "present"}, ""},
        {"desktop gone at start", [](FakeActivation& a) { a.reachable = {false}; },
         {true, 2}, {"check"}, "zd-settings: The desktop is not running right now.\n"},
        {"desktop gone while building", [](FakeActivation& a) { a.reachable = {true, false}; },
         {true, 2}, {"check", "files", "load", "css", "build", "check"},
         "zd-settings: desktop went away while opening — not showing window\n"},
        {"window fails", [](FakeActivation& a) { a.build_throws = 1; }, {true, 1},
         {"check", "files", "load", "css", "build"}, "zd-settings: UI build failed: no display\n"},
        {"window fails oddly", [](FakeActivation& a) { a.build_throws = 2; }, {true, 1},
         {"check", "files", "load", "css", "build"},
         "zd-settings: UI build failed: unknown error\n"},
        {"files and config and css fail", [](FakeActivation& a) {
             a.files_ok = false;
             a.config_throws = 1;
             a.css_throws = true;
         }, {false, 0}, {"check", "files", "load", "css", "build", "check", "present", "open"},
         "zd-settings: cannot create user config: unknown error\n"
         "zd-settings: config load failed (continuing empty): bad xml\n"
         "zd-settings: theme load skipped\n"},
        {"files error text, odd config exception", [](FakeActivation& a) {
             a.files_ok = false;
             a.files_error = "read-only folder";
             a.config_throws = 2;
         }, {false, 0}, {"check", "files", "load", "css", "build", "check", "present", "open"},
         "zd-settings: cannot create user config: read-only folder\n"
         "zd-settings: config load failed (continuing empty)\n"},
        {"again", [](FakeActivation& a) { a.window_exists = true; }, {false, 0},
         {"check", "files", "load", "css", "check", "present"}, ""},
        {"again, desktop gone since", [](FakeActivation& a) {
             // The existing window is not raised when the second check fails, yet the outcome is
             // {false, 0} with nothing written.
             a.window_exists = true;
             a.reachable = {true, false};
         }, {false, 0}, {"check", "files", "load", "css", "check"}, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        FakeActivation fake;
        c.setup(fake);
        std::ostringstream err;
        const ActivationOutcome outcome = run_activation(fake.steps(), err);
        EXPECT_EQ(outcome.quit, c.outcome.quit);
        EXPECT_EQ(outcome.exit_status, c.outcome.exit_status);
        EXPECT_EQ(fake.calls, c.calls);
        EXPECT_EQ(err.str(), c.err);
    }
}

// The first configuration whose user file was left unread, or that did not
// load, is named.
TEST(WindowRules, SettingsFilesThatCannotBeRead)
{
    ConfigStore store;
    store.compositor_ini_path = "/home/u/.config/zandre.ini";
    store.shell_ini_path = "/home/u/.config/zd-shell.ini";
    store.compositor_read_error = "it is not a regular file";
    store.shell_loaded = true;
    // The one-argument call names the compositor file's read error together with its path.
    EXPECT_EQ(config_read_problem(store), "Could not read /home/u/.config/zandre.ini: it is not "
        "a regular file. Its settings are not shown and the file is left as it is.");
    // Asking only about the shell skips the compositor's error, and the shell is loaded, so
    // nothing is reported.
    EXPECT_EQ(config_read_problem(store, {ConfigDomain::shell}), "");
    store.compositor_read_error.clear();
    store.compositor_loaded = true;
    EXPECT_EQ(config_read_problem(store), "");
    // A file that was read but did not load.
    store.shell_loaded = false;
    // With no read error but shell_loaded false, config_read_problem itself builds the "could not
    // be loaded" sentence from the path.
    EXPECT_EQ(config_read_problem(store), "Could not read /home/u/.config/zd-shell.ini: it "
        "could not be loaded. Its settings are not shown and the file is left as it is.");
    // An empty list of domains checks nothing and gives "".
    EXPECT_EQ(config_read_problem(store, {}), "");
    // Not the file but what else the shell's settings come from: that is named.
    store.shell_source_problem = "Could not look at the folder /home/u/.local/share/zd-shell/"
        "metadata: Permission denied. The shell's settings are not shown.";
    // The shell source problem comes back verbatim, ahead of the could-not-be-loaded sentence,
    // although shell_loaded is still false.
    EXPECT_EQ(config_read_problem(store), store.shell_source_problem);
}

// A page named on the command line that leads nowhere is explained by an
// unread file that could hold it, and only by such a file.
TEST(WindowRules, AnUnopenedPageNamesTheFileThatMayHoldIt)
{
    ConfigStore store;
    store.compositor_ini_path = "/home/u/.config/zandre.ini";
    store.shell_ini_path = "/home/u/.config/zd-shell.ini";
    // The leading space comes from unopened_page_problem joining its own sentence and the file
    // sentence with " ".
    const std::string compositor = " Could not read /home/u/.config/zandre.ini: it is not a "
        "regular file. Its settings are not shown and the file is left as it is.";
    const std::string shell = " Could not read /home/u/.config/zd-shell.ini: it is not a "
        "regular file. Its settings are not shown and the file is left as it is.";
    struct Case
    {
        bool compositor_read, shell_read;
        std::string name, status;
    };
    // A "w:" name is explained only by the compositor file and an "s:" name only by the shell
    // file; other names check the compositor first, then the shell. So "s:launcher" with only the
    // compositor unread stays silent, and "input" with both unread names the compositor.
    const Case cases[] = {
        {false, true, "input", "Could not open “input”." + compositor},
        {false, true, "w:input", "Could not open “w:input”." + compositor},
        {false, true, "s:launcher", ""},
        {true, false, "launcher", "Could not open “launcher”." + shell},
        {true, false, "s:launcher", "Could not open “s:launcher”." + shell},
        {true, false, "w:input", ""},
        {false, false, "input", "Could not open “input”." + compositor},
        {false, false, "s:launcher", "Could not open “s:launcher”." + shell},
        // Both read: a name that matches nothing stays silent.
        {true, true, "nonsense", ""},
        {true, true, "w:input", ""},
    };
    for (const Case& c : cases)
    {
        // The loaded flag follows the read flag, so an unread file is also unloaded; a read file
        // gets an empty error, so nothing from the previous case remains.
        store.compositor_read_error = c.compositor_read ? "" : "it is not a regular file";
        store.shell_read_error = c.shell_read ? "" : "it is not a regular file";
        store.compositor_loaded = c.compositor_read;
        store.shell_loaded = c.shell_read;
        EXPECT_EQ(unopened_page_problem(store, c.name), c.status)
            << c.name << " " << c.compositor_read << c.shell_read;
    }
}

TEST(WindowRules, PagesNameTheSettingsFilesTheyNeed)
{
    using Domains = std::vector<ConfigDomain>;
    const Domains compositor = {ConfigDomain::compositor};
    const Domains shell = {ConfigDomain::shell};
    const Domains both = {ConfigDomain::compositor, ConfigDomain::shell};
    // "mouse", "keyboard", "startup" and "display" reach the default compositor answer, and "lock"
    // needs no file and gets an empty list.
    const std::pair<std::string, Domains> cases[] = {
        {"w:core", compositor}, {"s:panel", shell}, {"mouse", compositor},
        {"keyboard", compositor}, {"startup", compositor}, {"display", compositor},
        {"panel", shell}, {"dock", shell}, {"network", shell}, {"sound", shell},
        {"session", shell}, {"desktop", both}, {"theme", both}, {"lock", {}},
    };
    for (const auto& [id, domains] : cases)
        EXPECT_EQ(page_config_domains(id), domains) << id;
}
} // namespace
} // namespace zd_settings
