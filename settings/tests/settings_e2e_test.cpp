// Runs the real zd-settings on the headless display with the sidebar
// metadata fixtures and private settings files, and reads what a user sees
// through the accessibility tree.
#include "settings/tests/window_test_support.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/headless_display.hpp"
#include "tests/support/socket_folder.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace
{
using zd_test::env_value;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using window_test::FixtureConfig;
using window_test::read_text;
using window_test::write_text;

const bool display_ready = zd_test::use_headless_display({.init_gtk = false});

using zd_test::event_deadline;
const std::string deadline_seconds = zd_test::event_deadline_seconds();

// The name of a dump line ("  label 'Core' [selected]" gives Core).
std::string node_name(const std::string& line)
{
    const auto first = line.find('\'');
    const auto last = line.rfind('\'');
    return first == last ? std::string() : line.substr(first + 1, last - first - 1);
}

std::size_t indent_of(const std::string& line)
{
    return line.find_first_not_of(' ');
}

// The label texts of the sidebar list's rows that are shown, in order.
std::vector<std::string> sidebar_labels(const std::string& tree)
{
    std::istringstream lines(tree);
    std::vector<std::string> labels;
    std::string line;
    std::size_t list_indent = std::string::npos;
    while (std::getline(lines, line))
    {
        if (list_indent == std::string::npos)
        {
            if (line.find("list 'Settings pages'") != std::string::npos)
                list_indent = indent_of(line);
            continue;
        }

        if (indent_of(line) <= list_indent)
            break;
        if (line.find("label '") == indent_of(line))
            labels.push_back(node_name(line));
    }

    return labels;
}

// The first label under the selected sidebar row; "" when none is selected.
std::string selected_row(const std::string& tree)
{
    std::istringstream lines(tree);
    std::string line;
    bool in_selected = false;
    while (std::getline(lines, line))
    {
        if (line.find("list item") != std::string::npos)
            in_selected = line.find("[selected") != std::string::npos;
        else if (in_selected && line.find("label '") == indent_of(line))
            return node_name(line);
    }

    return {};
}

// Controls of the tree that a screen reader would read out by their widget
// type, each as its dump line.
std::vector<std::string> controls_named_by_type(const std::string& tree)
{
    static const std::set<std::string> control_roles = {"entry", "text", "spin button",
        "combo box", "check box", "toggle button", "push button", "slider", "list", "switch",
        "radio button", "color chooser"};
    std::istringstream lines(tree);
    std::vector<std::string> found;
    for (std::string line; std::getline(lines, line);)
    {
        const std::size_t start = indent_of(line);
        const std::size_t quote = line.find(" '");
        if (start == std::string::npos || quote == std::string::npos)
            continue;
        const std::string role = line.substr(start, quote - start);
        const std::string name = node_name(line);
        if (control_roles.count(role) &&
            (name.empty() || name.rfind("Gtk", 0) == 0 || name.rfind("gtkmm__", 0) == 0))
            found.push_back(line);
    }

    return found;
}

// The nodes a screen reader reads by a type name or not at all, each as
// "page › ...: role 'name'", counted by the page (or part of the window)
// they are on.
std::map<std::string, int> unnamed_by_page(const std::string& report)
{
    std::map<std::string, int> counts;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);)
    {
        const std::string path = line.substr(0, line.find(": "));
        const std::string separator = " \u203a ";
        const auto first = path.find(separator);
        std::string page = first == std::string::npos ? "window" :
            path.substr(first + separator.size());
        page = page.substr(0, page.find(separator));
        ++counts[page];
    }

    return counts;
}

// The lines of the page that holds the label `text` (its last one): the
// subtree of the stack's scroller around it (the tree also holds the pages
// the stack hides).
std::string page_subtree(const std::string& tree, const std::string& text)
{
    std::istringstream in(tree);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // The last one: a page's title also names its sidebar row, which comes first.
    std::size_t at = lines.size();
    while (at > 0 && lines[at - 1].find("label '" + text + "'") == std::string::npos)
        --at;
    if (at-- == 0)
        return {};
    std::size_t top = at;
    while (top > 0 && top < lines.size() &&
           !(lines[top].find("scroll pane '") == indent_of(lines[top]) &&
             indent_of(lines[top]) < indent_of(lines[at])))
        --top;
    if (top == 0)
        return {};
    std::string page = lines[top] + "\n";
    for (std::size_t i = top + 1; i < lines.size() && indent_of(lines[i]) > indent_of(lines[top]);
         ++i)
        page += lines[i] + "\n";
    return page;
}

// One run of the program, its output kept in files of the fixture's home.
class Program : public zd_test::ChildProgram
{
  public:
    Program(const FixtureConfig& config, const std::string& name) :
        ChildProgram(config.home() / (name + ".out"), config.home() / (name + ".err"))
    {
    }

    bool start(const std::vector<std::string>& args, const std::vector<std::string>& env)
    {
        std::vector<std::string> argv {env_value("ZD_SETTINGS_PROGRAM")};
        argv.insert(argv.end(), args.begin(), args.end());
        return ChildProgram::start(argv, env);
    }

    // Closes the window the way the compositor does when the user closes it
    // and waits for the program to end: its exit status, which the sanitizer
    // build's leak check at exit makes non-zero on a leak (a program ended
    // by a signal is never checked).
    int close()
    {
        std::string out, error;
        zd_test::current_headless_display()->command(
            {"[app_id=\"org.zandre.Settings\"]", "kill"}, &out, &error);
        return wait_exit(event_deadline);
    }
};

class SettingsProgram : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        bus = new zd_test::SessionBus;
        std::string error;
        ASSERT_TRUE(bus->start(&error)) << error;
    }

    static void TearDownTestSuite()
    {
        delete bus;
        bus = nullptr;
    }

    // The toolkit draws with cairo: its GL renderer, on the software
    // rasteriser of a machine without a GPU, costs each start of the window
    // over a second of the processor, and what is drawn is not what these
    // tests look at.
    std::vector<std::string> env() const
    {
        std::vector<std::string> vars {"PATH=/usr/bin:/bin",
                                       "XDG_RUNTIME_DIR=" + env_value("XDG_RUNTIME_DIR"),
                                       "WAYLAND_DISPLAY=" + env_value("WAYLAND_DISPLAY"),
                                       "DBUS_SESSION_BUS_ADDRESS=" + bus->address(),
                                       "GDK_BACKEND=wayland", "GSK_RENDERER=cairo"};
        for (const auto& [name, value] : config.variables())
            vars.push_back(name + "=" + value);
        zd_test::add_sanitizer_env(vars);
        return vars;
    }

    // The environment with one more metadata folder: a section "kinds" with
    // a widget of every kind.
    std::vector<std::string> env_with_every_kind_section()
    {
        write_text(metadata.path() / "kinds.xml", R"(<?xml version="1.0"?>
<config><plugin name="kinds"><_short>Every Kind</_short>
  <option name="flag" type="bool"><_short>A flag</_short><default>true</default></option>
  <option name="tint" type="color"><_short>A tint</_short><default>0 0 0 1</default></option>
  <option name="mode" type="int"><_short>A mode</_short><default>0</default>
    <desc><value>0</value><_name>First</_name></desc>
    <desc><value>1</value><_name>Second</_name></desc></option>
  <option name="ratio" type="double"><_short>A ratio</_short><default>0.5</default></option>
  <option name="count" type="int"><_short>A count</_short><default>2</default></option>
  <option name="word" type="string"><_short>A word</_short><default>x</default></option>
</plugin></config>
)");
        std::vector<std::string> vars = env();
        for (auto& var : vars)
            if (var.rfind("ZANDRE_PLUGIN_XML_PATH=", 0) == 0)
                var += ":" + metadata.path().string();
        return vars;
    }

    // True once a node of that role and name is in the tree.
    static bool shows(const std::string& role, const std::string& name)
    {
        std::string out, error;
        return zd_test::a11y_tree({"--timeout", deadline_seconds, "wait", role, name},
            &out, &error);
    }

    static std::string tree()
    {
        std::string out, error;
        zd_test::a11y_tree({"dump"}, &out, &error);
        return out;
    }

    // Polls the tree until `ready` holds for it.
    static bool wait_for_tree(const std::function<bool(const std::string&)>& ready)
    {
        const auto deadline = Clock::now() + event_deadline;
        while (Clock::now() < deadline)
        {
            if (ready(tree()))
                return true;
            std::this_thread::sleep_for(100ms);
        }

        return false;
    }

    static bool click(const std::string& name)
    {
        std::string out, error;
        return zd_test::a11y_tree({"click", name}, &out, &error);
    }

    static bool type_keys(const std::vector<std::string>& args)
    {
        std::string command = "timeout " + deadline_seconds + " wtype -s 200";
        for (const auto& arg : args)
            command += " '" + arg + "'";
        return std::system(command.c_str()) == 0;
    }

    static zd_test::SessionBus *bus;
    FixtureConfig config;
    window_test::TempDir metadata;
};

zd_test::SessionBus *SettingsProgram::bus = nullptr;

TEST_F(SettingsProgram, HelpAndAFailedPreflightEndWithoutAWindow)
{
    Program help(config, "help");
    ASSERT_TRUE(help.start({"--help"}, env()));
    EXPECT_EQ(help.wait_exit(event_deadline), 0);
    const std::string text = help.out();
    EXPECT_EQ(text.rfind("zd-settings — Settings for your Zandre desktop\n", 0), 0u) << text;
    EXPECT_EQ(zd_test::count_of(text, "\n"), 12) << text;
    EXPECT_EQ(help.err(), "");

    std::vector<std::string> gone = env();
    for (auto& var : gone)
        if (var.rfind("WAYLAND_DISPLAY=", 0) == 0)
            var = "WAYLAND_DISPLAY=wayland-gone";
    Program preflight(config, "preflight");
    ASSERT_TRUE(preflight.start({}, gone));
    EXPECT_EQ(preflight.wait_exit(event_deadline), 2);
    EXPECT_EQ(preflight.err(), "zd-settings: The desktop is not running right now. Start your "
                               "session, then try again.\n");
    EXPECT_EQ(preflight.out(), "");
}

// GTK opens its own settings file while it starts, before any code of ours
// runs. It refuses a folder, a socket or a device there and starts; on a
// FIFO it would wait for a writer and no window would ever show.
TEST_F(SettingsProgram, OnlyAFifoAtTheToolkitsSettingsFileStopsTheStart)
{
    ZD_SKIP_WITHOUT_A11Y_TREE();
    const fs::path gtk_settings = config.home().path() / ".config" / "gtk-4.0" / "settings.ini";
    fs::create_directories(gtk_settings.parent_path());
    window_test::TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto make_socket = [&] { return zd_test::make_socket_file(gtk_settings); };
    struct Case
    {
        std::string name;
        std::function<bool()> make;
        bool waits;
    };
    const Case cases[] = {
        {"folder", [&] { return fs::create_directory(gtk_settings); }, false},
        {"socket", make_socket, false},
        {"link-to-dev-null", [&] { return ::symlink("/dev/null", gtk_settings.c_str()) == 0; },
         false},
        {"fifo", [&] { return ::mkfifo(gtk_settings.c_str(), 0600) == 0; }, true},
        {"link-to-fifo", [&] { return ::symlink(fifo.c_str(), gtk_settings.c_str()) == 0; },
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.make());
        const auto shape = fs::symlink_status(gtk_settings).type();
        Program settings(config, "gtk-settings-" + c.name);
        ASSERT_TRUE(settings.start({}, env()));
        if (c.waits)
        {
            EXPECT_EQ(settings.wait_exit(event_deadline), 1);
            EXPECT_EQ(settings.err(), "zd-settings: " + gtk_settings.string() + " is a named "
                "pipe (FIFO), and the toolkit would wait on it for ever while Settings starts. "
                "Move it away, then try again.\n");
        } else
        {
            EXPECT_TRUE(shows("frame", "Settings")) << settings.err();
            EXPECT_EQ(settings.close(), 0) << settings.err();
        }

        EXPECT_EQ(fs::symlink_status(gtk_settings).type(), shape);
        fs::remove(gtk_settings);
    }

    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(SettingsProgram, OpensOnThePanelPageAndSearchFiltersTheSidebar)
{
    ZD_SKIP_WITHOUT_A11Y_TREE();
    Program settings(config, "settings");
    ASSERT_TRUE(settings.start({}, env()));
    ASSERT_TRUE(shows("frame", "Settings")) << settings.err() << tree();
    EXPECT_TRUE(shows("label", "Choose how the bar looks and what sits on it. Pick items from "
                               "the lists \u2014 you never type names."));
    std::string seen = tree();
    EXPECT_EQ(selected_row(seen), "Panel & Menu") << seen;
    // Group headers and pages, category headers, section titles and names.
    EXPECT_EQ(sidebar_labels(seen).size(), 6u + 16u + 8u + 10u * 2) << seen;

    // The search field has the focus when the window opens.
    ASSERT_TRUE(type_keys({"wifi"}));
    ASSERT_TRUE(wait_for_tree([](const std::string& t) { return sidebar_labels(t).size() == 5; }))
        << tree();
    EXPECT_EQ(sidebar_labels(tree()), (std::vector<std::string> {"Connect", "Wi-Fi & Network",
        "Advanced · System Utilities", "Network Monitor", "netmon"}));

    const char *build_dir = std::getenv("ZD_BUILD_DIR");
    const std::string shot = std::string(build_dir ? build_dir : ".") +
        "/artefacts/zd-settings.png";
    fs::create_directories(fs::path(shot).parent_path());
    const std::string grim = "timeout " + deadline_seconds + " grim -o HEADLESS-1 '" + shot + "'";
    EXPECT_EQ(std::system(grim.c_str()), 0);
    std::cout << "screenshot: " << shot << "\n";

    // A search that finds nothing says so in the list.
    ASSERT_TRUE(type_keys({"-k", "BackSpace", "-k", "BackSpace", "-k", "BackSpace", "-k",
                           "BackSpace", "qqzx"}));
    EXPECT_TRUE(wait_for_tree([](const std::string& t) {
        return sidebar_labels(t) == std::vector<std::string>{"Nothing matches your search."};
    })) << tree();

    // Clearing the field lists everything again.
    ASSERT_TRUE(type_keys({"-k", "BackSpace", "-k", "BackSpace", "-k", "BackSpace", "-k",
                           "BackSpace"}));
    EXPECT_TRUE(wait_for_tree([](const std::string& t) { return sidebar_labels(t).size() == 50; }))
        << tree();
    EXPECT_EQ(settings.close(), 0) << settings.err();
    EXPECT_EQ(settings.err().find("CRITICAL"), std::string::npos) << settings.err();
    // Log lines of the configuration library go to standard error, not here.
    EXPECT_EQ(settings.out(), "");
}

TEST_F(SettingsProgram, PageOptionOpensAPluginSection)
{
    ZD_SKIP_WITHOUT_A11Y_TREE();
    Program settings(config, "page-core");
    ASSERT_TRUE(settings.start({"--page", "core"}, env()));
    ASSERT_TRUE(shows("frame", "Settings")) << settings.err();
    // The plugin page of the section, built from its metadata.
    EXPECT_TRUE(shows("label", "Workspace columns")) << tree();
    EXPECT_EQ(selected_row(tree()), "Core");
    EXPECT_EQ(settings.close(), 0) << settings.err();
}

TEST_F(SettingsProgram, TypingAShortcutOnTheKeyboardPage)
{
    ZD_SKIP_WITHOUT_A11Y_TREE();
    Program settings(config, "page-keyboard");
    ASSERT_TRUE(settings.start({"-p", "keyboard"}, env()));
    ASSERT_TRUE(shows("frame", "Settings")) << settings.err();
    ASSERT_TRUE(shows("push button", "Super + Q")) << tree();
    EXPECT_EQ(selected_row(tree()), "Keyboard & Shortcuts");

    ASSERT_TRUE(click("Super + Q"));
    ASSERT_TRUE(shows("push button", "Press the new shortcut…")) << tree();
    ASSERT_TRUE(type_keys({"-M", "ctrl", "-M", "alt", "t", "-m", "alt", "-m", "ctrl"}));
    // The button names the new keys (in whatever order the page lists them)...
    EXPECT_TRUE(wait_for_tree([](const std::string& t) {
        std::istringstream lines(t);
        for (std::string line; std::getline(lines, line);)
            if (line.find("push button '") != std::string::npos &&
                line.find("Ctrl") != std::string::npos && line.find("Alt") != std::string::npos &&
                line.find(" + T'") != std::string::npos)
                return true;
        return false;
    })) << tree();
    // ...and the user's compositor file holds the binding.
    const std::string ini = read_text(config.compositor_ini());
    const auto at = ini.find("close_top_view = ");
    ASSERT_NE(at, std::string::npos) << ini;
    std::istringstream value(ini.substr(at + 17, ini.find('\n', at) - at - 17));
    std::set<std::string> tokens;
    for (std::string token; value >> token;)
        tokens.insert(token);
    EXPECT_EQ(tokens, (std::set<std::string> {"<alt>", "<ctrl>", "KEY_T"})) << ini;
    // The status line says so.
    EXPECT_TRUE(shows("label", "Saved. Changes apply right away.")) << tree();
    EXPECT_EQ(settings.close(), 0) << settings.err();
}

// A folder or a FIFO at a user settings file: the window opens without
// waiting for a writer, names the file on the status line and on the pages
// that need it, and leaves it as it is.
TEST_F(SettingsProgram, ASettingsFileThatIsNoRegularFileIsNamed)
{
    ZD_SKIP_WITHOUT_A11Y_TREE();
    window_test::TempDir dir;
    const std::string folder = dir / "folder.ini";
    fs::create_directory(folder);
    const std::string fifo = dir / "fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case
    {
        std::string name;
        std::vector<std::string> args;
        std::string variable; // set to `path` when not empty
        std::string path;
        std::string page;     // a page that shows the sentence too, or ""
    };
    const Case cases[] = {
        {"config-folder", {"-c", folder}, "", folder, ""},
        {"compositor-fifo", {"-p", "mouse"}, "ZANDRE_CONFIG_FILE", fifo, "Mouse & Touchpad"},
        {"shell-fifo", {}, "ZD_SHELL_CONFIG_FILE", fifo, ""},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> vars = env();
        for (auto& var : vars)
        {
            if (!c.variable.empty() && var.rfind(c.variable + "=", 0) == 0)
                var = c.variable + "=" + c.path;
        }

        Program settings(config, c.name);
        ASSERT_TRUE(settings.start(c.args, vars));
        ASSERT_TRUE(shows("frame", "Settings")) << c.name << settings.err();
        const std::string problem = "Could not read " + c.path + ": it is not a regular file. "
            "Its settings are not shown and the file is left as it is.";
        EXPECT_TRUE(shows("label", problem)) << c.name << tree();
        if (!c.page.empty())
        {
            EXPECT_NE(page_subtree(tree(), c.page).find("label '" + problem + "'"),
                std::string::npos) << c.name << tree();
        }

        ASSERT_EQ(settings.wait_exit(0ms), -2) << c.name << settings.err();
        EXPECT_EQ(settings.close(), 0) << c.name << settings.err();
    }

    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(SettingsProgram, NamesThatAreNotUtf8ShowReadablyAndAreWrittenBackAsTheyWere)
{
    ZD_SKIP_WITHOUT_A11Y_TREE();
    // A section, a key and a value written in Latin-1.
    const std::string section = "caf\xe9-plugin";
    write_text(config.compositor_ini(), std::string(window_test::user_compositor_ini) + "\n[" +
        section + "]\nb\xe9ta = \xff\xfe\nlevel = 1\n\n[autostart]\nold = caf\xe9-app\n");
    Program settings(config, "latin1");
    ASSERT_TRUE(settings.start({"--page", section}, env()));
    ASSERT_TRUE(shows("frame", "Settings")) << settings.err();
    // Reading every name of the window, as a screen reader does, keeps it alive.
    EXPECT_TRUE(shows("label", "caf\uFFFD-plugin")) << tree();
    EXPECT_TRUE(shows("label", "B\uFFFDta")) << settings.err();
    ASSERT_EQ(settings.wait_exit(0ms), -2) << settings.err();

    // Resetting an option of the section rewrites the file around the names.
    ASSERT_TRUE(click("Reset")) << tree();
    EXPECT_TRUE(shows("label", "Updated.")) << tree();
    ASSERT_EQ(settings.wait_exit(0ms), -2) << settings.err();
    const std::string ini = read_text(config.compositor_ini());
    EXPECT_NE(ini.find("\n[" + section + "]\nb\xe9ta = "), std::string::npos) << ini;
    EXPECT_EQ(ini.find("\uFFFD"), std::string::npos) << ini;
    EXPECT_EQ(settings.close(), 0) << settings.err();

    // A start-up command in Latin-1, removed through its button.
    Program startup(config, "latin1-startup");
    ASSERT_TRUE(startup.start({"--page", "startup"}, env()));
    ASSERT_TRUE(shows("frame", "Settings")) << startup.err();
    EXPECT_TRUE(shows("label", "caf\uFFFD-app")) << tree();
    ASSERT_TRUE(click("Remove caf\uFFFD-app")) << tree();
    EXPECT_TRUE(shows("label", "Removed.")) << tree();
    const std::string after = read_text(config.compositor_ini());
    EXPECT_EQ(after.find("caf\xe9-app"), std::string::npos) << after;
    EXPECT_NE(after.find("\n[" + section + "]\nb\xe9ta = "), std::string::npos) << after;
    EXPECT_EQ(startup.close(), 0) << startup.err();
}

TEST_F(SettingsProgram, AFileOfRandomBytesKeepsTheWindowReadable)
{
    ZD_SKIP_WITHOUT_A11Y_TREE();
    // The same bytes every run, with section openings among them.
    std::string noise;
    std::uint32_t state = 2463534242u;
    for (int i = 0; i < 4096; ++i)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        noise += static_cast<char>(state & 0xff);
        if (i % 97 == 0)
            noise += "\n[";
        if (i % 97 == 40)
            noise += "]\n";
    }
    write_text(config.compositor_ini(), noise);
    Program settings(config, "noise");
    ASSERT_TRUE(settings.start({}, env()));
    ASSERT_TRUE(shows("frame", "Settings")) << settings.err();
    EXPECT_FALSE(tree().empty());
    EXPECT_TRUE(shows("label", "Panel & Menu"));
    ASSERT_EQ(settings.wait_exit(0ms), -2) << settings.err();
    EXPECT_EQ(settings.close(), 0) << settings.err();
    EXPECT_EQ(read_text(config.compositor_ini()), noise);
}
TEST_F(SettingsProgram, TheKeyboardOpensARowFoundBySearch)
{
    ZD_SKIP_WITHOUT_A11Y_TREE();
    // Return in the field opens the first match; Tab or Down move into the
    // rows, Down and Up one shown row at a time, past headers and across both
    // halves of the list.
    struct Case
    {
        std::string typed;
        std::vector<std::string> keys;
        std::string opened;
    };
    const Case cases[] = {
        // Found through the page id alone.
        {"session", {"-k", "Return"}, "Power & Log Out"},
        {"session", {"-k", "Tab", "-k", "Return"}, "Power & Log Out"},
        {"session", {"-k", "Down", "-k", "Return"}, "Power & Log Out"},
        {"work", {"-k", "Down", "-k", "Down", "-k", "Return"}, "Workspaces"},
        {"work", {"-k", "Down", "-k", "Down", "-k", "Down", "-k", "Return"}, "Core"},
        {"work", {"-k", "Down", "-k", "Down", "-k", "Down", "-k", "Up", "-k", "Return"},
         "Workspaces"},
    };
    for (const auto& c : cases)
    {
        std::string trace = c.typed;
        for (std::size_t i = 1; i < c.keys.size(); i += 2)
            trace += " " + c.keys[i];
        SCOPED_TRACE(trace);
        Program settings(config, "keys");
        ASSERT_TRUE(settings.start({}, env()));
        ASSERT_TRUE(shows("frame", "Settings")) << settings.err();
        ASSERT_EQ(selected_row(tree()), "Panel & Menu");
        std::vector<std::string> typed {c.typed};
        typed.insert(typed.end(), c.keys.begin(), c.keys.end());
        ASSERT_TRUE(type_keys(typed));
        EXPECT_TRUE(wait_for_tree([&](const std::string& t) {
            return selected_row(t) == c.opened;
        })) << tree();
        EXPECT_EQ(settings.close(), 0) << settings.err();
    }
}
TEST_F(SettingsProgram, ControlsAreNamedForWhatTheyDo)
{
    ZD_SKIP_WITHOUT_A11Y_TREE();
    // A section with a widget of every kind, and two programs that start at
    // log-in.
    write_text(config.compositor_ini(), std::string(window_test::user_compositor_ini) +
        "\n[kinds]\nflag = true\n\n[autostart]\nbar = zd-panel\nmail = thunderbird\n");
    const std::vector<std::string> vars = env_with_every_kind_section();

    // Each page with a label of its own to find it by.
    const std::pair<std::string, std::string> pages[] = {
        {"kinds", "A word"},
        {"launcher", "Results shown"},
        {"startup", "These programs start every time you log in."},
        {"keyboard", "Keyboard & Shortcuts"},
        {"mouse", "Mouse & Touchpad"},
        {"windows", "Window Behavior"},
        {"workspaces", "Workspaces"},
        {"effects", "Effects & Gestures"},
        {"accessibility", "Accessibility"},
    };
    for (const auto& [page, label] : pages)
    {
        SCOPED_TRACE(page);
        Program settings(config, "names-" + page);
        ASSERT_TRUE(settings.start({"--page", page}, vars));
        ASSERT_TRUE(shows("frame", "Settings")) << settings.err();
        std::string seen;
        ASSERT_TRUE(wait_for_tree([&](const std::string& t) {
            seen = page_subtree(t, label);
            return !seen.empty();
        })) << tree();
        EXPECT_EQ(controls_named_by_type(seen), std::vector<std::string> {}) << seen;
        if (page == "startup")
        {
            // The visible text stays "Remove"; the name says what goes.
            EXPECT_TRUE(shows("push button", "Remove zd-panel")) << seen;
            EXPECT_TRUE(shows("push button", "Remove thunderbird")) << seen;
        }
        if (page == pages[0].first)
        {
            // The search field and the list of pages, while a window is open.
            const std::string whole = tree();
            std::vector<std::string> sidebar;
            for (const auto& line : controls_named_by_type(whole))
                if (line.find("Search") != std::string::npos ||
                    line.find("ListBox") != std::string::npos)
                    sidebar.push_back(line);
            EXPECT_EQ(sidebar, std::vector<std::string> {}) << whole;
            EXPECT_NE(whole.find("list 'Settings pages'"), std::string::npos) << whole;
        }
        EXPECT_EQ(settings.close(), 0) << settings.err();
    }
}

TEST_F(SettingsProgram, EveryPageNamesWhatAScreenReaderReads)
{
    ZD_SKIP_WITHOUT_A11Y_TREE();
    // Besides the fixtures' sections: one with a widget of every kind, items
    // on the panel, a theme pack for the Theme page's cards and a program that
    // starts at log-in.
    write_text(config.compositor_ini(), std::string(window_test::user_compositor_ini) +
        "\n[kinds]\nflag = true\n\n[autostart]\nbar = zd-panel\n");
    write_text(config.shell_ini(),
        "[launcher]\nmax_results = 12\n\n[panel]\nwidgets_left = clock volume\n");
    write_text(config.home() / ".local/share/zd-shell/theme-bundles/aurora.theme",
        "[theme]\nid=aurora\nname=Aurora\nera=modern\n");
    const std::vector<std::string> vars = env_with_every_kind_section();

    Program settings(config, "every-page");
    ASSERT_TRUE(settings.start({}, vars));
    ASSERT_TRUE(shows("frame", "Settings")) << settings.err();
    // Every row of the sidebar in turn, which builds its page: the 16
    // everyday pages and 12 sections (the fixtures', "kinds" and "autostart").
    std::string out, error;
    ASSERT_TRUE(zd_test::a11y_tree({"--timeout", deadline_seconds, "select", "Settings pages"},
        &out, &error)) << error << tree();
    EXPECT_EQ(out, "28\n") << error;
    ASSERT_TRUE(shows("push button", "Aurora")) << tree();
    ASSERT_TRUE(shows("label", "A word")) << tree();
    EXPECT_EQ(tree().find("Loading\u2026"), std::string::npos) << tree();

    ASSERT_TRUE(zd_test::a11y_tree({"unnamed"}, &out, &error)) << error;
    std::ostringstream counts;
    for (const auto& [page, count] : unnamed_by_page(out))
        counts << page << ": " << count << "\n";
    EXPECT_EQ(out, "") << counts.str() << "\n" << out;
    ASSERT_EQ(settings.wait_exit(0ms), -2) << settings.err();
    EXPECT_EQ(settings.close(), 0) << settings.err();
}
} // namespace
