// kanshi configurations read by our reader and by the real kanshi.
//
// kanshi reads its whole configuration, includes and all, before it
// connects to a display. With none reachable (no WAYLAND_DISPLAY, an empty
// XDG_RUNTIME_DIR) it ends with "failed to connect to display" exactly when
// it read every file, and with its parse error otherwise: that is the judge
// of every answer the reader gives for certain.

#include "settings/display/kanshi_config.hpp"

#include "settings/display/display_command_runner.hpp"
#include "settings/display/display_persistence.hpp"
#include "settings/display/tests/display_test_support.hpp"
#include "tests/support/exec_args.hpp"
#include "tests/support/socket_folder.hpp"
#include "tests/support/test_locale.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>

namespace
{
using namespace zd_display_test;
using zd_shell::DisplayMode;
using zd_shell::DisplayOutput;
using zd_shell::KanshiConfigReading;
using Stop = KanshiConfigReading::Stop;
namespace fs = std::filesystem;

// The variable set for both the reader and kanshi, and one set for neither.
constexpr const char *set_variable = "ZD_KANSHI_TEST_FOLDER";
constexpr const char *unset_variable = "ZD_KANSHI_TEST_UNSET";

DisplayOutput headless(const std::string& name, int x)
{
    DisplayOutput o;
    o.name = name;
    o.make = o.model = "headless";
    o.description = "headless headless Unknown";
    o.x = x;
    DisplayMode m;
    m.width = 1280;
    m.height = 800;
    m.refresh = 60.0;
    m.current = true;
    o.modes = {m};
    return o;
}

const std::vector<DisplayOutput> layout = {headless("HEADLESS-1", 0), headless("HEADLESS-2", 1280)};

void write_config_file(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The text with every byte that is not printable ASCII, the line feed
// aside, as \xNN: a failing case shows exactly what was read.
std::string shown(const std::string& text)
{
    std::string out;
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n' || (byte >= 0x20 && byte < 0x7f && c != '\\'))
        {
            out += c;
        } else
        {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        }
    }
    return out;
}

std::string stop_name(Stop stop)
{
    return stop == Stop::end ? "read to the end" :
        stop == Stop::refused ? "refused" : "cannot tell";
}

// A configuration, the HOME it is read with, and both verdicts on it.
struct Judged
{
    std::string home;
    std::string config;
    KanshiConfigReading reading;
    bool kanshi_done = false;
    bool kanshi_parsed = false;
    std::string kanshi_log;
};

// Runs the real kanshi on every configuration, a few at a time. Started
// with posix_spawn: a fork of this process, large under the sanitizers,
// costs more than kanshi's whole run.
class KanshiJudge
{
  public:
    KanshiJudge() : kanshi_(zd_shell::find_in_path("kanshi")) {}

    bool installed() const
    {
        return !kanshi_.empty();
    }

    void judge(std::vector<Judged>& cases)
    {
        constexpr std::size_t at_once = 8;
        for (std::size_t first = 0; first < cases.size(); first += at_once)
        {
            const std::size_t last = std::min(cases.size(), first + at_once);
            std::vector<pid_t> running;
            for (std::size_t i = first; i < last; ++i)
                running.push_back(start(cases[i], log_path(i)));
            for (std::size_t i = first; i < last; ++i)
            {
                Judged& c = cases[i];
                c.kanshi_done = running[i - first] > 0 && ended(running[i - first]);
                c.kanshi_log = read_file(log_path(i));
                c.kanshi_parsed = c.kanshi_done &&
                    c.kanshi_log.find("failed to connect to display") != std::string::npos;
            }
        }
    }

  private:
    // Beside the configurations, not in a folder an include may list.
    std::string log_path(std::size_t i) const
    {
        return logs_.path() + "/" + std::to_string(i);
    }

    pid_t start(const Judged& c, const std::string& log)
    {
        std::vector<std::string> argv = {kanshi_, "-c", c.config};
        std::vector<std::string> env = {"HOME=" + c.home,
            "XDG_RUNTIME_DIR=" + runtime_.path(), std::string(set_variable) + "=" + c.home,
            "PATH=/usr/bin:/bin"};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
            O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        pid_t pid = -1;
        const int failed = ::posix_spawn(&pid, kanshi_.c_str(), &actions, nullptr,
            zd_test::exec_array(argv).data(), zd_test::exec_array(env).data());
        posix_spawn_file_actions_destroy(&actions);
        return failed ? -1 : pid;
    }

    // Whether the child ended within its time; it is reaped either way.
    static bool ended(pid_t pid)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (::waitpid(pid, nullptr, WNOHANG) == pid)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return false;
    }

    std::string kanshi_;
    TempDir runtime_; // stays empty: no display to reach
    TempDir logs_;
};

// The configuration at `config` read as a Keep reads it.
KanshiConfigReading read_as_keep(const std::string& config)
{
    return zd_shell::read_kanshi_configuration(read_file(config), config, layout,
        [] (const std::string& path) { return zd_shell::read_kanshi_include(path, nullptr); });
}

// What kanshi's verdict says of a firm answer: "" when it holds.
std::string contradiction(const Judged& c)
{
    if (c.reading.stop == Stop::unsure)
        return {};
    if (!c.kanshi_done)
        return "kanshi did not end";
    if ((c.reading.stop == Stop::end) == c.kanshi_parsed)
        return {};
    return "the reader says " + stop_name(c.reading.stop) + (c.reading.reason.empty() ? "" :
        " (" + shown(c.reading.reason) + ")") + ", kanshi says: " + shown(c.kanshi_log);
}

class KanshiConfigTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(judge.installed()) << "kanshi is not installed";
    }

    KanshiJudge judge;
    TempDir dir;
    zd_test::ScopedEnv unset{unset_variable, std::nullopt};
};

std::string repeated(std::size_t n, char c)
{
    return std::string(n, c);
}

// Shapes of configurations, each with what the reader makes of it and
// whether kanshi 1.3 reads it; kanshi must agree with every firm answer.
TEST_F(KanshiConfigTest, EachShapeIsReadAsKanshiReadsIt)
{
    struct Case
    {
        const char *name;
        std::string text;
        Stop stop;
        std::string reason; // "%D" stands for the folder, "%C" for the configuration
        bool kanshi_reads;
    };
    const std::string profile = "profile p {\n  output HEADLESS-1\n}\n";
    const auto exec = [&] (const std::string& line)
    {
        return "profile p {\n  output HEADLESS-1\n  exec " + line + "\n}\n";
    };
    const auto output = [&] (const std::string& arguments)
    {
        return "profile p {\n  output HEADLESS-1 " + arguments + "\n}\n";
    };
    const auto unsure = [] (int line, const std::string& why)
    {
        return "kanshi may not read line " + std::to_string(line) + " of %C: " + why;
    };
    const auto too_long = [] (int line)
    {
        return "line " + std::to_string(line) + " of %C holds a string longer than the 1023 "
            "bytes kanshi reads";
    };
    const auto cannot_read = [] (const std::string& path, const std::string& by)
    {
        return "cannot read " + path + ", which line 1 of " + by + " includes";
    };
    // A pattern's expansion may leave errno set, and kanshi takes a set
    // errno at the end of a file as a read error; a number clears it.
    const auto unsettled = [] (int line, const std::string& end)
    {
        return "expanding the include on line " + std::to_string(line) + " of %C can leave an "
            "error code set, and kanshi then takes the end of " + end + " as a read error "
            "unless a mode, position or scale comes before it";
    };
    const auto from_environment = [] (const std::string& name)
    {
        return "line 1 of %C names $" + name + ", whose value kanshi takes from the "
            "environment it was started in, which zd-settings cannot see";
    };
    const std::string on_include = " (its last line, an include with no line feed after it, "
        "reaches that end before kanshi reads the files it names)";
    const std::string elsewhere = ", from the folder it runs in, and refuses the whole "
        "configuration unless there is one";
    const std::string carriage_return =
        " (\\x0d is the carriage return of a Windows line end, which kanshi keeps)";
    const auto value = [&] (const std::string& what)
    {
        return unsure(2, "its output line holds \"" + what + "\", which this reader does not "
            "know kanshi to take");
    };
    const std::string longer = repeated(1024, 'n');
    // "include ~/inc" and blanks up to 1023 bytes after "include ".
    const std::string padded = "include ~/inc" + repeated(1023 - 5, ' ');
    const std::vector<Case> cases = {
        // Includes: the first word loses its quotes, later ones keep theirs.
        {"two files", "include ~/inc ~/inc\n", Stop::end, "", true},
        {"a later word double-quoted", "include ~/inc \"~/inc\"\n", Stop::unsure,
            "line 1 of %C includes ~/inc, whose folder depends on where kanshi runs", false},
        {"a later word single-quoted", "include ~/inc '%D/inc'\n", Stop::end, "", true},
        {"a later word single-quoted, with a variable", "include ~/inc '$HOME/inc'\n",
            Stop::unsure,
            "line 1 of %C includes $HOME/inc, whose folder depends on where kanshi runs", false},
        {"the first word quoted, a blank in it", "include \"~/my kanshi/inc\"\n", Stop::refused,
            cannot_read("%D/my", "%C"), false},
        {"quotes inside the first word", "include ~/\"my kanshi\"/inc\n", Stop::end, "", true},
        {"a quote glued to the first word", "include \"~/i\"nc\n", Stop::end, "", true},
        {"an empty word", "include \"\"\n", Stop::end, "", true},
        {"an empty word, then a file", "include \"\" ~/inc\n", Stop::end, "", true},
        {"a brace after the file", "include ~/inc}\n", Stop::refused,
            "kanshi cannot expand the include on line 1 of %C", false},
        {"a quote spanning lines", "include \"~/inc\n\"\n", Stop::refused,
            "kanshi cannot expand the include on line 1 of %C", false},
        {"nothing to include", "include # ~/inc\n", Stop::unsure,
            unsure(1, "it ends where kanshi expects the file to include"), false},
        {"a link to nothing", "include ~/dangling\n", Stop::refused,
            cannot_read("%D/dangling", "%C"), false},
        {"/dev/null", "include /dev/null\n", Stop::end, "", true},
        {"a folder", "include ~/folder\n", Stop::refused, cannot_read("%D/folder", "%C"), false},
        {"a socket", "include ~/socket\n", Stop::refused, cannot_read("%D/socket", "%C"), false},
        {"a device that never ends", "include /dev/zero\n", Stop::unsure, "line 1 of %C includes "
            "/dev/zero, which is a device, which kanshi reads as whatever the device gives", true},
        {"an unset variable", std::string("include $") + unset_variable + "/inc\n", Stop::unsure,
            "line 1 of %C names a variable that is not set here; kanshi refuses it unless it is "
            "set where kanshi runs", false},
        // kanshi has the environment it was started with, not ours: only
        // HOME is the same for both.
        {"a variable that is set", std::string("include ${") + set_variable + "}/inc\n",
            Stop::unsure, from_environment(set_variable), true},
        {"HOME", "include $HOME/inc\n", Stop::end, "", true},
        {"HOME braced and quoted", "include \"${HOME}/inc\"\n", Stop::end, "", true},
        {"XDG_CONFIG_HOME, set here only", "include $XDG_CONFIG_HOME/inc\n", Stop::unsure,
            from_environment("XDG_CONFIG_HOME"), false},
        {"XDG_CONFIG_HOME braced", "include ${XDG_CONFIG_HOME}/inc\n", Stop::unsure,
            from_environment("XDG_CONFIG_HOME"), false},
        {"XDG_CONFIG_HOME quoted", "include \"$XDG_CONFIG_HOME/inc\"\n", Stop::unsure,
            from_environment("XDG_CONFIG_HOME"), false},
        {"XDG_CONFIG_HOME after HOME", "include ~/inc $XDG_CONFIG_HOME/inc\n", Stop::unsure,
            from_environment("XDG_CONFIG_HOME"), false},
        {"XDG_CONFIG_HOME, HOME by default", "include ${XDG_CONFIG_HOME:-$HOME}/inc\n",
            Stop::unsure, from_environment("XDG_CONFIG_HOME"), false},
        {"XDG_STATE_HOME", "include $XDG_STATE_HOME/inc\n", Stop::unsure,
            from_environment("XDG_STATE_HOME"), false},
        {"HOST", "include ~/$HOST\n", Stop::unsure, from_environment("HOST"), false},
        {"a variable in single quotes", "include ~/inc '$XDG_CONFIG_HOME/inc'\n", Stop::unsure,
            "line 1 of %C includes $XDG_CONFIG_HOME/inc, whose folder depends on where kanshi "
            "runs", false},
        {"an escaped dollar", "include ~/\\$HOST\n", Stop::refused,
            cannot_read("%D/$HOST", "%C"), false},
        {"a missing file in an included file", "include ~/inc-missing\n", Stop::refused,
            cannot_read("%D/missing", "%D/inc-missing"), false},
        // Patterns: one in a folder name can leave errno set.
        {"a pattern in a folder, a folder without the file", "include ~/glob/*/inc\n",
            Stop::unsure, unsettled(1, "%D/glob/a/inc"), false},
        {"the same below a profile with numbers", output("mode 800x600") +
            "include ~/glob/*/inc\n", Stop::unsure, unsettled(4, "%D/glob/a/inc"), false},
        {"the same above a profile with numbers", "include ~/glob/*/inc\n" +
            output("mode 800x600"), Stop::unsure, unsettled(1, "%D/glob/a/inc"), false},
        {"a pattern in a folder, a link to nothing among the matches",
            "include ~/globlink/*/inc\n", Stop::unsure, unsettled(1, "%D/globlink/a/inc"), false},
        {"a pattern in a folder, two patterns", "include ~/glob/a/in* ~/glob/*/inc\n",
            Stop::unsure, unsettled(1, "%D/glob/a/inc"), false},
        {"a pattern in a folder, every folder with the file", "include ~/globfull/*/inc\n",
            Stop::unsure, unsettled(1, "%D/globfull/a/inc"), true},
        {"a pattern in a folder, a number in the file", "include ~/globnum/*/inc\n", Stop::end,
            "", true},
        {"a pattern in a folder, a position in the file", "include ~/globpos/*/inc\n",
            Stop::end, "", true},
        {"a pattern in a folder, a number in the first file",
            "include ~/globnum/a/inc ~/glob/*/inc\n", Stop::end, "", true},
        {"a pattern in a folder, a number in a file the first includes",
            "include ~/globnested/*/inc\n", Stop::end, "", true},
        {"a pattern in a folder, a number after a file the first includes",
            "include ~/globlate/*/inc\n", Stop::unsure, unsettled(1, "%D/inc-plain"), false},
        {"a pattern in the file name only", "include ~/glob/a/in*\n", Stop::end, "", true},
        // kanshi expands in the C locale, whatever the user's: matches in
        // byte order, "?" for one byte.
        {"a pattern in a folder, the number in a file sorted after B's",
            "include ~/globcase/*/inc\n", Stop::unsure, unsettled(1, "%D/globcase/B/inc"),
            false},
        {"a pattern in a folder, the number in a file sorted after _x's",
            "include ~/globpunct/*/inc\n", Stop::unsure, unsettled(1, "%D/globpunct/_x/inc"),
            false},
        {"a one-byte pattern and a file named by a two-byte character", "include ~/one/?\n",
            Stop::refused, cannot_read("%D/one/?", "%C"), false},
        // The end of a file met on its last line, an include: kanshi reads
        // to the end before it reads the files the include names.
        {"a pattern in a folder, the first file ending on an include without a line feed",
            "include ~/globfeed/*/inc\n", Stop::unsure,
            unsettled(1, "%D/globfeed/a/inc") + on_include, false},
        {"the same with a line feed", "include ~/globfed/*/inc\n", Stop::end, "", true},
        {"a pattern in a folder on the last line, without a line feed",
            "include ~/globnum/*/inc", Stop::end, "", true},
        // What follows the file an include names.
        {"a comment after the include", "include ~/inc # note\n", Stop::unsure,
            "line 1 of %C has a comment after the file it includes, but kanshi takes # as one "
            "more file to include" + elsewhere, false},
        {"a comment after an empty word", "include \"\" #note\n", Stop::unsure,
            "line 1 of %C has a comment after the file it includes, but kanshi takes #note as "
            "one more file to include" + elsewhere, false},
        {"a blank and a carriage return after the quoted file", "include \"~/inc\" \r\n",
            Stop::unsure, "line 1 of %C has \\x0d after the file it includes, which kanshi takes "
            "as one more file to include" + elsewhere + carriage_return, false},
        {"a carriage return ending the include", "include ~/inc\r\n", Stop::refused,
            cannot_read("%D/inc\\x0d", "%C") + carriage_return, false},
        {"an empty word after the file", "include ~/inc ''\n", Stop::refused,
            "line 1 of %C includes a file with an empty name, which kanshi cannot open", false},
        {"a relative file with a vertical tab in it", "include \"in\vc\"\n", Stop::unsure,
            "line 1 of %C includes in\\x0bc, whose folder depends on where kanshi runs", false},
        {"an escape byte for a keyword", "\x1bprofile p {\n}\n", Stop::unsure,
            unsure(1, "it starts with \"\\x1bprofile\", which is neither profile nor include"),
            false},
        // Strings: 1023 bytes at most, anywhere.
        {"the longest profile name", "profile " + repeated(1023, 'n') + " {\n}\n", Stop::end, "",
            true},
        {"a longer profile name", "profile " + longer + " {\n}\n", Stop::refused, too_long(1),
            false},
        {"a longer quoted name", "profile \"" + longer + "\" {\n}\n", Stop::refused, too_long(1),
            false},
        {"a longer monitor", "profile {\n  output " + longer + "\n}\n", Stop::refused,
            too_long(2), false},
        {"a longer value", output("mode " + longer), Stop::refused, too_long(2), false},
        {"a comment of any length", "# " + longer + "\n" + profile, Stop::end, "", true},
        {"an include of the longest", padded + "\n", Stop::end, "", true},
        {"an include longer with its blanks", padded + " \n", Stop::refused, too_long(1), false},
        {"the longest command", exec(repeated(1023, 'e')), Stop::end, "", true},
        {"a command longer with a blank", exec(repeated(1023, 'e') + " "), Stop::refused,
            too_long(3), false},
        // Commands.
        {"no command", exec(""), Stop::unsure,
            unsure(3, "it ends where kanshi expects the command to run"), false},
        {"an empty command", exec("\"\""), Stop::unsure,
            unsure(3, "its exec line runs an empty command"), false},
        {"an empty word, then a command", exec("\"\" x"), Stop::end, "", true},
        {"a comment for a command", exec("# x"), Stop::unsure,
            unsure(3, "it ends where kanshi expects the command to run"), false},
        {"a brace for a command", exec("}"), Stop::unsure,
            unsure(3, "it has } where kanshi expects the command to run"), false},
        {"an unclosed quote", exec("\"x"), Stop::unsure, unsure(3, "a quote on it is not closed"),
            false},
        // The brace and the profile line are the command's.
        {"a quote closed on a later line", exec("\"x\n}\nprofile q {\n\""), Stop::end, "", true},
        // Line feeds inside a quote count as lines, as kanshi counts them.
        {"a command quoted over two lines, then a brace", exec("\"x\ny\"\n  exec }"),
            Stop::unsure, unsure(5, "it has } where kanshi expects the command to run"), false},
        {"a brace glued to a command", exec("x}"), Stop::end, "", true},
        // Output values.
        {"a scale beyond a float", output("scale 1e40"), Stop::unsure, value("scale 1e40"),
            false},
        {"a scale below a float", output("scale 1e-40"), Stop::unsure, value("scale 1e-40"),
            false},
        {"a width beyond a long", output("mode " + repeated(30, '9') + "x600"), Stop::unsure,
            value("mode " + repeated(30, '9') + "x600"), false},
        {"a position beyond a long", output("position " + repeated(30, '9') + ",0"),
            Stop::unsure, value("position " + repeated(30, '9') + ",0"), false},
        {"a refresh rate beyond a float", output("mode 800x600@" + repeated(40, '9')),
            Stop::unsure, value("mode 800x600@" + repeated(40, '9')), false},
        {"the values a Keep writes",
            output("enable mode 2560x1440@59.951 position -1280,0 scale 3.40282e+38"), Stop::end,
            "", true},
        {"a brace ending the line", "profile p { output HEADLESS-1 }\n", Stop::unsure,
            unsure(1, "it has } where kanshi expects the output line to end"), false},
        // Keywords and where they stand.
        {"quoted keywords", "\"profile\" p {\n  'output' HEADLESS-1\n}\n\"include\" ~/inc\n",
            Stop::end, "", true},
        {"a quoted name and a word glued", "profile \"p\"q {\n}\n", Stop::unsure,
            unsure(1, "the profile's { does not follow its name on the same line"), false},
        {"a profile's brace on the next line", "profile p\n{\n}\n", Stop::unsure,
            unsure(1, "the profile's { does not follow its name on the same line"), false},
        {"a profile never closed", "profile p {\n  output HEADLESS-1\n", Stop::unsure,
            unsure(1, "the profile it starts is never closed"), false},
        {"an include inside a profile", "profile p {\n  include ~/inc\n}\n", Stop::unsure,
            unsure(2, "\"include\" stands in a profile, where kanshi reads only output and exec "
                "lines"), false},
        {"an output line outside a profile", "output HEADLESS-1\n", Stop::unsure,
            unsure(1, "it starts with \"output\", which is neither profile nor include"), false},
        {"a NUL byte", profile + std::string(1, '\0') + "x", Stop::unsure,
            unsure(4, "it holds a NUL byte"), true},
    };
    const std::set<std::string> names_kanshis_line = {
        "a brace for a command", "a command quoted over two lines, then a brace"};
    const auto fill = [&] (std::string text, const std::string& config)
    {
        for (const auto& [mark, by] : {std::pair(std::string("%D"), dir.path()),
                 std::pair(std::string("%C"), config)})
        {
            for (std::size_t at = text.find(mark); at != std::string::npos;
                 at = text.find(mark, at + by.size()))
                text.replace(at, mark.size(), by);
        }
        return text;
    };
    // The files the cases include.
    write_config_file(dir.path() + "/inc", profile);
    write_config_file(dir.path() + "/my kanshi/inc", profile);
    write_config_file(dir.path() + "/inc-missing", "include " + dir.path() + "/missing\n");
    fs::create_symlink(dir.path() + "/nowhere", dir.path() + "/dangling");
    fs::create_directory(dir.path() + "/folder");
    // Folders matched by patterns; the files hold no number unless named so.
    const std::string plain = "profile {\n  output HEADLESS-1 enable\n}\n";
    write_config_file(dir.path() + "/glob/a/inc", plain);
    fs::create_directory(dir.path() + "/glob/b");
    write_config_file(dir.path() + "/globfull/a/inc", plain);
    write_config_file(dir.path() + "/globfull/b/inc", plain);
    write_config_file(dir.path() + "/globlink/a/inc", plain);
    fs::create_symlink(dir.path() + "/nowhere", dir.path() + "/globlink/c");
    write_config_file(dir.path() + "/globnum/a/inc", output("mode 800x600"));
    fs::create_directory(dir.path() + "/globnum/b");
    write_config_file(dir.path() + "/globpos/a/inc", output("position 0,0"));
    fs::create_directory(dir.path() + "/globpos/b");
    write_config_file(dir.path() + "/globnested/a/inc", "include ~/inc-number\n" + plain);
    fs::create_directory(dir.path() + "/globnested/b");
    write_config_file(dir.path() + "/inc-number", output("scale 1"));
    write_config_file(dir.path() + "/globlate/a/inc", "include ~/inc-plain\n" + output("position 0,0"));
    fs::create_directory(dir.path() + "/globlate/b");
    write_config_file(dir.path() + "/inc-plain", plain);
    for (const std::string first : {"globcase/B", "globpunct/_x"})
    {
        const std::string root = dir.path() + "/" + first.substr(0, first.find('/'));
        write_config_file(dir.path() + "/" + first + "/inc", plain);
        write_config_file(root + "/a/inc", output("scale 1"));
        fs::create_directory(root + "/c");
    }
    write_config_file(dir.path() + "/one/\xc3\xbc", plain);
    write_config_file(dir.path() + "/globfeed/a/inc", plain + "include ~/inc-number");
    fs::create_directory(dir.path() + "/globfeed/b");
    write_config_file(dir.path() + "/globfed/a/inc", plain + "include ~/inc-number\n");
    fs::create_directory(dir.path() + "/globfed/b");
    ASSERT_TRUE(zd_test::make_socket_file(dir.path() + "/socket"));
    zd_test::ScopedEnv home("HOME", dir.path());
    zd_test::ScopedEnv folder(set_variable, dir.path());
    // Set here, as the shell's session sets them for what it starts, and not
    // for kanshi, which the compositor starts.
    zd_test::ScopedEnv config_home("XDG_CONFIG_HOME", dir.path());
    zd_test::ScopedEnv state_home("XDG_STATE_HOME", dir.path());
    zd_test::ScopedEnv host("HOST", "inc");
    const zd_test::ScopedProcessLocale german("de_DE", "UTF-8");
    ASSERT_TRUE(german.active()) << "no German locale: scripts/install-deps installs its source";

    std::vector<Judged> judged;
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        Judged c;
        c.home = dir.path();
        c.config = dir.path() + "/config" + std::to_string(i);
        write_config_file(c.config, fill(cases[i].text, c.config));
        c.reading = read_as_keep(c.config);
        judged.push_back(std::move(c));
    }
    judge.judge(judged);
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(cases[i].name);
        const Judged& c = judged[i];
        EXPECT_EQ(stop_name(c.reading.stop), stop_name(cases[i].stop));
        EXPECT_EQ(c.reading.reason, fill(cases[i].reason, c.config));
        EXPECT_EQ(contradiction(c), "");
        EXPECT_TRUE(c.kanshi_done);
        EXPECT_EQ(c.kanshi_parsed, cases[i].kanshi_reads) << shown(c.kanshi_log);
        EXPECT_EQ(names_kanshis_line.count(cases[i].name) &&
            c.kanshi_log.find("error on line ") == std::string::npos, false)
            << shown(c.kanshi_log);
        // Where kanshi stops at the line the sentence is about, both name
        // the same line.
        const std::string at = "error on line ";
        if (const std::size_t found = c.kanshi_log.find(at);
            names_kanshis_line.count(cases[i].name) && found != std::string::npos)
        {
            const std::string line = c.kanshi_log.substr(found + at.size(),
                c.kanshi_log.find(',', found) - found - at.size());
            EXPECT_NE(c.reading.reason.find("line " + line + " of "), std::string::npos)
                << shown(c.kanshi_log);
        }
    }
}

// Configurations put together from pieces of kanshi's grammar: profiles,
// outputs and their values, exec and include lines in their many shapes,
// the files they include, our copy and our include. Each piece is mostly
// one kanshi reads, now and then one that it may not.
class ConfigGenerator
{
  public:
    ConfigGenerator(std::uint32_t seed, std::string home) : random_(seed), home_(std::move(home)) {}

    // Writes the configuration and what it includes; what was written, for
    // a failure to show.
    std::string write(const std::string& config)
    {
        std::string text;
        if (chance(15))
        {
            const std::string profile_path = config + ".zd-settings";
            const std::string ours = zd_shell::kanshi_profile_text(layout);
            text += chance(50) ? zd_shell::kanshi_managed_copy(profile_path, ours) :
                "# Managed profile also in " + profile_path + "\n" + ours;
        }
        // Often only the include of a pattern, as many configurations are.
        text += chance(30) ? pattern_include(0) : items(0);
        if (chance(15))
        {
            text += either({"include ~/config.zd-settings", "include \"$HOME/config.zd-settings\"",
                "include " + config + ".zd-*"}, {"include config.zd-settings"}) + line_end();
        }
        text = without_final_feed(text);
        if (chance(2))
            text.insert(std::uniform_int_distribution<std::size_t>(0, text.size())(random_), 1,
                '\0');
        write_file(config, text);
        return written_;
    }

  private:
    using Choices = std::vector<std::string>;

    bool chance(int percent)
    {
        return std::uniform_int_distribution<int>(0, 99)(random_) < percent;
    }

    int count(int low, int high)
    {
        return std::uniform_int_distribution<int>(low, high)(random_);
    }

    std::string pick(const Choices& from)
    {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random_)];
    }

    // One of `usual`, or now and then one of `odd`: once in a configuration
    // at most, so that kanshi's verdict is on that one.
    std::string either(const Choices& usual, const Choices& odd)
    {
        if (odd_taken_ || !chance(8))
            return pick(usual);
        odd_taken_ = true;
        return pick(odd);
    }

    void write_file(const std::string& path, const std::string& text)
    {
        write_config_file(path, text);
        written_ += "--- " + path + "\n" + shown(text) + "\n";
    }

    void make_folder(const std::string& path)
    {
        std::error_code ec;
        fs::create_directories(path, ec);
        written_ += "--- " + path + "/ (a folder)\n";
    }

    void link_to_nothing(const std::string& path)
    {
        std::error_code ec;
        fs::create_symlink(home_ + "/nowhere", path, ec);
        written_ += "--- " + path + " (a link to nothing)\n";
    }

    std::string blank()
    {
        return chance(85) ? " " : pick({"\t", "  ", "\v", "\f", "\r", " \t "});
    }

    std::string line_end()
    {
        return chance(85) ? "\n" : pick({"\r\n", " # note\n", "\t\n", " \n"});
    }

    static std::string word(std::size_t size)
    {
        return std::string(size, 'w');
    }

    std::string items(int depth)
    {
        std::string text;
        for (int n = count(0, depth == 0 ? 5 : 3); n > 0; --n)
        {
            const int kind = count(0, 99);
            if (kind < 50)
                text += profile();
            else if (kind < 80)
                text += include(depth);
            else
            {
                text += either({"", "# a comment", "  # indented", "\t", "#" + word(1100)},
                    {"}", "output HEADLESS-1", "exec true", "bogus", "{", "profile",
                        "profile desk", "include", "\xef\xbb\xbfprofile {}"}) + line_end();
            }
        }
        return text;
    }

    std::string profile()
    {
        std::string text = pick({"profile", "profile", "profile", "\"profile\"", "'profile'"});
        const std::string name = either({"desk", "\"two words\"", "'single'", "a#b", "x\"y\"",
            "\"\"", "name\r", word(1023), "\"multi\nline\""}, {word(1024), "\"p\"q",
            "\"" + word(1024) + "\""});
        text += either({blank() + name + blank() + "{", blank() + "{", blank() + "desk{", "{"},
            {"\n{", blank() + "a b {", blank() + "desk {{"});
        if (chance(10))
            text = "{";
        text += chance(85) ? line_end() : blank();
        for (int n = count(0, 3); n > 0; --n)
        {
            const int kind = count(0, 99);
            if (kind < 65)
                text += output_line();
            else if (kind < 85)
                text += exec_line();
            else
            {
                text += either({"", "  # note", "\t"},
                    {"  profile inner {", "  include ~/inc0", "  mode 800x600"}) + line_end();
            }
        }
        text += either({"}", "}", "}", "  }", "}\t# end", "} profile next {\n}", "}#"},
            {"}}", "} x", ""});
        return text + (chance(95) ? line_end() : "");
    }

    std::string output_line()
    {
        std::string text = blank() + pick({"output", "output", "output", "\"output\""}) +
            blank() + either({"HEADLESS-1", "HEADLESS-2", "DP-1", "*", "\"*\"",
                "\"headless headless Unknown\"", "'HEADLESS-1'", "A#x", "\"\"", "HEADLESS-*"},
                {"\"A\"x", "\"multi\nline\"", word(1024)});
        for (int n = count(0, 3); n > 0; --n)
        {
            text += blank() + either({"enable", "disable", "mode 1920x1080", "mode 1920x1080@60",
                "mode 800x600@59.951Hz", "position 0,0", "position -10,20", "scale 1",
                "scale 1.5", "scale 0", "scale 3.4e38", "transform 90", "transform flipped-270",
                "\"mode\" 800x600", "mode \"800x600\""},
                {"mode 800x600@60hz", "mode " + std::string(25, '9') + "x600",
                    "mode 800x600@" + std::string(45, '9'), "mode --custom 800x600@60", "mode",
                    "position 1", "position 1.5,2", "position " + std::string(25, '9') + ",0",
                    "scale 1e40", "scale 1e-40", "scale 1E3", "scale -1", "scale 0x1p1",
                    "transform 45", "adaptive_sync on", "alias $x", "{", "}",
                    "mode " + word(1024)});
        }
        return text + line_end();
    }

    std::string exec_line()
    {
        return blank() + pick({"exec", "exec", "'exec'"}) +
            either({" echo hi", " \"\" x", " \"a\" b", " x}", "\tx\t", " \"a\nb\"",
                " " + word(1023), " " + word(1022) + "\r"},
                {"", " ", " \"\"", " ''", " # c", " }", " {", " \"x", " " + word(1023) + " ",
                    " \"" + word(1020) + "\"abcd"}) + line_end();
    }

    // What an included file holds: items below `depth`, now and then
    // nothing, a profile with or without a number in it, or an include as
    // the last line.
    std::string included_text(int depth)
    {
        if (chance(10))
            return "";
        if (chance(25))
        {
            return pick({"profile {\n  output HEADLESS-1 enable\n}\n",
                "profile laptop {\n  output HEADLESS-1 enable transform 90\n"
                "  output * disable\n}\n",
                "# only a comment\n", "profile {\n  output HEADLESS-1 scale 2\n}\n",
                "profile {\n  output HEADLESS-2 position 0,0\n}\n"});
        }
        std::string text = depth < 2 ? items(depth + 1) : profile();
        if (depth < 2 && chance(25))
            text += include(depth + 1);
        return without_final_feed(text);
    }

    // What a file a pattern in a folder matches holds: often a profile with
    // a number or one without, or one without that ends on the include of
    // one with; whether kanshi reads on hangs on which it reads first.
    std::string matched_text(int depth)
    {
        const int kind = count(0, 99);
        const std::string plain = "profile {\n  output HEADLESS-1 enable\n}\n";
        if (kind < 30)
            return plain;
        if (kind < 55)
            return "profile {\n  output HEADLESS-2 mode 800x600\n}\n";
        if (kind < 90)
        {
            const std::string name = "num" + std::to_string(next_file_++);
            write_file(home_ + "/" + name, "profile {\n  output HEADLESS-1 scale 2\n}\n");
            return plain + "include ~/" + name + (chance(25) ? "\n" : "");
        }
        return included_text(depth);
    }

    // Now and then the text without its final line feed, so that kanshi
    // meets the end of the file on the last line.
    std::string without_final_feed(std::string text)
    {
        if (!text.empty() && text.back() == '\n' && chance(40))
            text.pop_back();
        return text;
    }

    // A path, below the home folder, for an include: a file written with
    // content below `depth`, or now and then what kanshi cannot read.
    std::string included_name(int depth)
    {
        if (odd_taken_ || chance(85))
        {
            const std::string name = (chance(20) ? "my kanshi/inc" : "inc") +
                std::to_string(next_file_++);
            write_file(home_ + "/" + name, included_text(depth));
            return name;
        }
        odd_taken_ = true;
        const std::string odd = pick({"missing", "dangling", "folder"});
        std::error_code ec;
        if (odd == "dangling")
            fs::create_symlink(home_ + "/nowhere", home_ + "/dangling", ec);
        if (odd == "folder")
            fs::create_directories(home_ + "/folder");
        return odd;
    }

    // A pattern for an include, with a pattern in any part of the path, and
    // the files it matches: folders g<n>.d/<first> and two more, named so
    // that byte order and the order of a UTF-8 locale differ and "?" matches
    // a character of two bytes only in the latter, and beside them folders
    // that lack the file and links to nothing.
    std::string pattern(int depth)
    {
        const std::string tree = "g" + std::to_string(next_pattern_++);
        const std::string root = home_ + "/" + tree;
        const std::string first = pick({"a", "\xc3\xa4"});
        write_file(root + ".d/" + first + "/inc", matched_text(depth));
        Choices others = {"b", "B", "_c", "Z", "\xc3\xbc", "d\xc3\xa9"};
        for (std::size_t i = 0; i < 2; ++i)
        {
            std::swap(others[i], others[static_cast<std::size_t>(
                count(static_cast<int>(i), static_cast<int>(others.size()) - 1))]);
            const int kind = count(0, 9);
            if (kind < 5)
                write_file(root + ".d/" + others[i] + "/inc", matched_text(depth));
            else if (kind < 8)
                make_folder(root + ".d/" + others[i]);
        }
        if (chance(30))
            link_to_nothing(root + ".d/d");
        if (chance(30))
            make_folder(root + ".e");
        if (chance(30))
            link_to_nothing(root + ".l");
        if (odd_taken_ || !chance(8))
        {
            return pick({"~/" + tree + ".d/*/inc", "~/" + tree + ".d/*/inc",
                "~/" + tree + ".d/*/inc", root + ".d/?/inc", root + ".d/?/inc",
                "\"$HOME\"/" + tree + ".d/[a-d]/inc", "~/" + tree + ".d/*/in*",
                "~/" + tree + ".*/" + first + "/inc", "~/" + tree + ".*/*/inc",
                "~/" + tree + ".d/" + first + "/in*", "\"~/" + tree + ".d/*/inc\"",
                "~/" + tree + ".d/?" "?/inc"});
        }
        // A link to nothing among the matches: kanshi cannot open it.
        odd_taken_ = true;
        make_folder(root + ".d/e");
        link_to_nothing(root + ".d/e/inc");
        return pick({"~/" + tree + ".d/*/inc", "~/" + tree + ".*/*/in*"});
    }

    std::string pattern_include(int depth)
    {
        // One draw after another, in an order every compiler keeps.
        std::string line = pick({"include ", "\"include\" "});
        line += pattern(depth);
        if (chance(25))
            line += " " + home_ + "/" + included_name(depth);
        return line + line_end();
    }

    std::string include(int depth)
    {
        if (chance(20))
            return pattern_include(depth);
        const std::string name = included_name(depth);
        const std::string path = home_ + "/" + name;
        // The folder with a blank in it, quoted as a shell would need it.
        const std::string quoted = name.find(' ') == std::string::npos ? name :
            "\"" + name.substr(0, name.find('/')) + "\"" + name.substr(name.find('/'));
        std::string argument = either({path, "\"" + path + "\"", "'" + path + "'", "~/" + quoted,
            "'$HOME/" + name + "'", "\"$HOME/" + name + "\"", "$HOME/" + quoted,
            std::string("${") + set_variable + "}/" + quoted, "\"\" " + path, "\"\"", "/dev/null",
            "\"~/" + name + "\""},
            {std::string("$") + unset_variable + "/" + quoted, path + "}", path + "|x", name, "{",
                "# " + path, "\"" + path, "$(echo " + path + ")", "/" + word(1030), "~"});
        if (chance(25))
        {
            // Later words reach the expansion with their quotes: a quoted
            // tilde stays as it is, and so does a variable in single quotes.
            const std::string second = included_name(depth);
            argument += blank() + either({home_ + "/" + second, "'" + home_ + "/" + second + "'",
                "\"$HOME/" + second + "\""}, {"\"~/" + second + "\"", "'$HOME/" + second + "'",
                "'~/" + second + "'", "# mine"});
        }
        // Files including themselves through a pattern crash kanshi, slowly.
        if (depth == 0 && chance(5))
            argument = pick({"~/inc*", "~/*.none"});
        return pick({"include", "include", "\"include\"", "include\t"}) + " " + argument +
            line_end();
    }

    std::mt19937 random_;
    std::string home_;
    std::string written_;
    int next_file_ = 0;
    int next_pattern_ = 0;
    bool odd_taken_ = false;
};

// Generated configurations, each read by a Keep and by kanshi: kanshi
// contradicts no answer the Keep gives for certain. ZD_KANSHI_SEED and
// ZD_KANSHI_CASES try other seeds and counts.
TEST_F(KanshiConfigTest, KanshiContradictsNoFirmAnswer)
{
    const char *seed_text = std::getenv("ZD_KANSHI_SEED");
    const char *cases_text = std::getenv("ZD_KANSHI_CASES");
    const std::uint32_t seed =
        seed_text ? static_cast<std::uint32_t>(std::stoul(seed_text)) : 20261215u;
    const int case_count = cases_text ? std::stoi(cases_text) : 200;
    const zd_test::ScopedProcessLocale german("de_DE", "UTF-8");
    ASSERT_TRUE(german.active()) << "no German locale: scripts/install-deps installs its source";

    std::vector<Judged> judged;
    std::vector<std::string> written;
    std::vector<zd_shell::KanshiFollows> claims;
    std::vector<std::string> whys;
    for (int i = 0; i < case_count; ++i)
    {
        Judged c;
        c.home = dir.path() + "/" + std::to_string(i);
        c.config = c.home + "/config";
        fs::create_directories(c.home);
        zd_test::ScopedEnv home("HOME", c.home);
        zd_test::ScopedEnv folder(set_variable, c.home);
        ConfigGenerator generator(seed + static_cast<std::uint32_t>(i), c.home);
        written.push_back(generator.write(c.config));
        std::string why;
        claims.push_back(zd_shell::keep_kanshi_profile(c.config, layout, nullptr, &why));
        whys.push_back(why);
        c.reading = read_as_keep(c.config);
        judged.push_back(std::move(c));
    }
    judge.judge(judged);

    std::map<std::string, int> answers;
    for (std::size_t i = 0; i < judged.size(); ++i)
    {
        const Judged& c = judged[i];
        std::string found = contradiction(c);
        if (claims[i] == zd_shell::KanshiFollows::yes && !c.kanshi_parsed)
            found += " The Keep says kanshi uses the layout.";
        EXPECT_EQ(found, "") << "ZD_KANSHI_SEED=" << seed + i << " ZD_KANSHI_CASES=1 repeats "
                             << "this case. The Keep said: " << shown(whys[i])
                             << "\n" << written[i] << "--- " << c.config << " after the Keep\n"
                             << shown(read_file(c.config));
        ++answers[stop_name(c.reading.stop) + (c.kanshi_parsed ? ", kanshi read it" :
            ", kanshi refused it")];
    }
    // Every kind of answer is put to the judge.
    EXPECT_GT(answers["read to the end, kanshi read it"], case_count / 10);
    EXPECT_GT(answers["refused, kanshi refused it"], case_count / 10);
    EXPECT_GT(answers["cannot tell, kanshi read it"] + answers["cannot tell, kanshi refused it"],
        0);
    for (const auto& [answer, times] : answers)
        std::cout << answer << ": " << times << "\n";
}
// A read switches its thread to the C locale only while it reads: the
// thread's own locale, or the process's, is its own again afterwards.
TEST_F(KanshiConfigTest, AReadGivesTheThreadItsLocaleBack)
{
    const zd_test::ScopedProcessLocale german("de_DE", "UTF-8");
    ASSERT_TRUE(german.active()) << "no German locale: scripts/install-deps installs its source";
    // A thread's own copy of the process's German locale.
    const locale_t thread_german = ::duplocale(LC_GLOBAL_LOCALE);
    ASSERT_NE(thread_german, locale_t(0));
    // An include with a pattern and a pattern among the criteria: both are
    // read in the C locale.
    write_config_file(dir.path() + "/inc-a", "profile {\n  output HEADLESS-*\n}\n");
    const std::string text = "include " + dir.path() + "/inc-*\n";
    for (const locale_t before : {thread_german, LC_GLOBAL_LOCALE})
    {
        SCOPED_TRACE(before == LC_GLOBAL_LOCALE ? "the process's locale" : "a thread's locale");
        const locale_t outer = ::uselocale(before);
        const KanshiConfigReading reading = zd_shell::read_kanshi_configuration(text,
            dir.path() + "/config", layout,
            [] (const std::string& path) { return zd_shell::read_kanshi_include(path, nullptr); });
        EXPECT_EQ(reading.profiles.size(), 1u) << reading.reason;
        const locale_t after = ::uselocale(locale_t(0));
        ::uselocale(outer);
        EXPECT_EQ(after, before);
    }
    ::freelocale(thread_german);
}
} // namespace
