/*
 * Tests for the lock settings: finding their paths from the environment, loading lock.ini with
 * defaults and clamping, quoting for sh, telling our swayidle by its arguments, building
 * swayidle's file text, and saving lock.ini, swayidle.conf, the compositor INI and the shell INI.
 * LockSettingsTest points HOME and XDG_CONFIG_HOME at a fresh temporary folder and unsets the two
 * config-file overrides, so every path a test resolves lands inside that folder. SwayidleRunTest
 * adds a socket folder and runs the real swayidle named by ZD_TEST_SWAYIDLE against written files,
 * skipping when it is absent. Some tests fork a child to make system calls fail or to stop a save
 * halfway, then inspect what the parent sees.
 */
#include "settings/session/lock_settings.hpp"
#include "settings/session/user_processes.hpp"

#include "shell/storage/process_lock.hpp"
#include "shell/storage/safe_write.hpp"
#include "shell/storage/settings_paths.hpp"
#include "shell/storage/user_file_edit_lock.hpp"
#include "tests/support/event_deadline.hpp"
#include "tests/support/edit_lock_holder.hpp"
#include "tests/support/failing_calls.hpp"
#include "tests/support/forked_child.hpp"
#include "tests/support/run_as_user.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/socket_folder.hpp"
#include "tests/support/wf_config_read.hpp"
#include "tests/support/lacking.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace zd_settings;
using zd_test::ScopedEnv;

namespace {
using zd_test::wf_config_value;

// Reads the whole file as bytes through its stream buffer; a file that cannot be opened yields an
// empty string rather than an error.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Masks with 07777 so the setuid, setgid and sticky bits count as well; stat follows links, and a
// failed stat gives 0, which never equals an expected mode such as 0600.
mode_t mode_of(const fs::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}


// status holds pclose's wait status, or stays -1 when popen failed; output holds stdout and stderr
// together.
struct SwayidleRun {
    int status = -1;
    std::string output;
};

// swayidle reads its configuration before it looks for a display: with no
// display it stops at the connection, after the parse, and says so.
SwayidleRun run_swayidle_parse(const fs::path& config, const fs::path& runtime_dir,
    bool debug = false)
{
    // WAYLAND_DISPLAY is unset so swayidle cannot find a compositor, XDG_RUNTIME_DIR names a
    // private folder, and timeout 10 bounds a hang; -d adds the debug log whose "Command:" lines
    // tests read. The variable's value is concatenated directly, so callers run this only after
    // have_swayidle.
    const std::string command = "env -u WAYLAND_DISPLAY XDG_RUNTIME_DIR='" +
        runtime_dir.string() + "' timeout 10 '" + std::getenv("ZD_TEST_SWAYIDLE") + "'" +
        (debug ? " -d" : "") + " -C '" + config.string() + "' 2>&1";
    SwayidleRun run;
    // pclose as the deleter closes the pipe on the early-return paths; release below hands it to
    // one explicit pclose so its status is kept.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return run;
    char buffer[512];
    // fread returns 0 at end of file or on error, which ends the loop; partial reads are appended
    // as they come.
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get()))
        run.output.append(buffer, n);
    run.status = ::pclose(pipe.release());
    return run;
}

// Unset and empty both count as absent.
bool have_swayidle()
{
    const char* path = std::getenv("ZD_TEST_SWAYIDLE");
    return path && *path;
}

// Each test gets its own folder and environment, so saves never reach the real home.
class LockSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, which is why the string's writable buffer is
        // passed.
        std::string pattern = (fs::temp_directory_path() / "zd-lock-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        // Each ScopedEnv lives in an optional so it can be made once dir is known; std::nullopt
        // leaves the variable unset.
        home.emplace("HOME", dir.string());
        config_home.emplace("XDG_CONFIG_HOME", (dir / "cfg").string());
        compositor.emplace("ZANDRE_CONFIG_FILE", std::nullopt);
        shell.emplace("ZD_SHELL_CONFIG_FILE", std::nullopt);
    }
    // The variables are reset in the reverse of the order they were set, then the folder is
    // removed, ignoring errors.
    void TearDown() override
    {
        shell.reset();
        compositor.reset();
        config_home.reset();
        home.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Prepends the [lock] section header; binary mode keeps embedded NUL bytes and line ends
    // exactly, and each call truncates the previous body.
    void write_lock_ini_text(const std::string& body)
    {
        fs::create_directories(dir / "cfg" / "zd-shell");
        std::ofstream(dir / "cfg" / "zd-shell" / "lock.ini", std::ios::binary) << "[lock]\n" << body;
    }

    fs::path dir;
    // Optional so SetUp can build them after mkdtemp and TearDown can end them before the folder
    // goes.
    std::optional<ScopedEnv> home, config_home, compositor, shell;
};

// Every path hangs off XDG_CONFIG_HOME, and each override variable moves only its own file.
TEST_F(LockSettingsTest, PathsFollowTheEnvironment)
{
    const std::string cfg = (dir / "cfg").string();
    LockPaths paths = lock_settings_paths();
    EXPECT_EQ(paths.lock_ini, cfg + "/zd-shell/lock.ini");
    EXPECT_EQ(paths.swayidle_config, cfg + "/zd-shell/swayidle.conf");
    EXPECT_EQ(paths.user_swayidle_config, cfg + "/swayidle/config");
    EXPECT_EQ(paths.compositor_ini, cfg + "/zandre.ini");
    EXPECT_EQ(paths.shell_ini, cfg + "/zd-shell.ini");

    {
        // Moving the compositor file leaves the shell INI and lock.ini where they were.
        ScopedEnv moved("ZANDRE_CONFIG_FILE", "/elsewhere/z.ini");
        paths = lock_settings_paths();
        EXPECT_EQ(paths.compositor_ini, "/elsewhere/z.ini");
        EXPECT_EQ(paths.shell_ini, cfg + "/zd-shell.ini");
        EXPECT_EQ(paths.lock_ini, cfg + "/zd-shell/lock.ini");
    }
    {
        ScopedEnv moved("ZD_SHELL_CONFIG_FILE", "/elsewhere/s.ini");
        EXPECT_EQ(lock_settings_paths().shell_ini, "/elsewhere/s.ini");
    }
    {
        // An empty XDG_CONFIG_HOME counts as unset, so the path falls back to HOME/.config.
        ScopedEnv empty("XDG_CONFIG_HOME", "");
        EXPECT_EQ(lock_settings_paths().lock_ini, dir.string() + "/.config/zd-shell/lock.ini");
    }
    {
        // Neither variable: the password database's home, never "/.config".
        ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
        // With HOME empty too, the account's home from the password database is used; when that is
        // empty the path is empty as well.
        ScopedEnv no_home("HOME", "");
        const std::string account = password_home_dir();
        paths = lock_settings_paths();
        EXPECT_EQ(paths.swayidle_config,
            account.empty() ? "" : account + "/.config/zd-shell/swayidle.conf");
        // rfind with position 0 is a prefix test: lock.ini must not begin with "/.config".
        EXPECT_EQ(paths.lock_ini.rfind("/.config", 0), std::string::npos);
    }
}

// A missing file is not an error: every field keeps its default.
TEST_F(LockSettingsTest, MissingFileGivesDefaults)
{
    const LockSettings s = load_lock_settings((dir / "none.ini").string());
    EXPECT_EQ(s.saver_after_min, 10);
    EXPECT_EQ(s.screen_off_min, 30);
    EXPECT_EQ(s.lock_delay_min, 0);
    EXPECT_FALSE(s.use_pin);
    EXPECT_EQ(s.saver, "theme");
    EXPECT_TRUE(s.lock_on_lid);
    EXPECT_TRUE(s.show_clock);
    EXPECT_EQ(s.wallpaper, "theme");
}

// One lock.ini body per case and the full set of fields expected after loading it.
TEST_F(LockSettingsTest, LoadReadsAndClamps)
{
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string body;
        int saver_after, screen_off, lock_delay;
        bool use_pin, lock_on_lid, show_clock;
        const char* saver;
        const char* wallpaper;
    };
    // Worked example: negative minutes for the saver and screen-off clamp to 0, but lock_delay_min
    // clamps to -1, its "never" value. An unknown, empty, NUL-bearing or quoted saver falls back
    // to "theme"; lock_on_lid turns false for any text but an empty value, and a key given twice
    // keeps its last value.
    const Case cases[] = {
        {"negative minutes clamp", "saver_after_min = -5\nscreen_off_min = -2\nlock_delay_min = -7\n",
            0, 0, -1, false, true, true, "theme", "theme"},
        {"never lock stays", "lock_delay_min = -1\n", 10, 30, -1, false, true, true, "theme",
            "theme"},
        {"large values stay", "saver_after_min = 99999999\n", 99999999, 30, 0, false, true, true,
            "theme", "theme"},
        {"unknown wallpaper", "wallpaper = pictures\n", 10, 30, 0, false, true, true, "theme",
            "theme"},
        {"desktop wallpaper", "wallpaper = desktop\n", 10, 30, 0, false, true, true, "theme",
            "desktop"},
        {"empty saver", "saver =\n", 10, 30, 0, false, true, true, "theme", "theme"},
        {"known saver", "saver = phosphor\n", 10, 30, 0, false, true, true, "phosphor", "theme"},
        {"unknown saver", "saver = no-such-style\n", 10, 30, 0, false, true, true, "theme",
            "theme"},
        {"NUL in the saver", "saver = a\0b\n"s, 10, 30, 0, false, true, true, "theme", "theme"},
        {"quote in the saver", "saver = it's\n", 10, 30, 0, false, true, true, "theme", "theme"},
        {"booleans", "use_pin = on\nshow_clock = nope\n", 10, 30, 0, true, true, false, "theme",
            "theme"},
        {"lid off", "lock_on_lid = false\n", 10, 30, 0, false, false, true, "theme", "theme"},
        {"lid any other text", "lock_on_lid = nope\n", 10, 30, 0, false, false, true, "theme",
            "theme"},
        {"lid empty keeps the default", "lock_on_lid =\n", 10, 30, 0, false, true, true, "theme",
            "theme"},
        {"any order, last wins", "saver = cube\nscreen_off_min = 5\nscreen_off_min = 7\n",
            10, 7, 0, false, true, true, "cube", "theme"},
        {"not a number", "saver_after_min = soon\n", 10, 30, 0, false, true, true, "theme",
            "theme"},
    };
    // Each case rewrites the file whole, so no key from an earlier case leaks into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_lock_ini_text(c.body);
        // The path comes from lock_settings_paths, so the fixture's environment is exercised on
        // every case.
        const LockSettings s = load_lock_settings(lock_settings_paths().lock_ini);
        EXPECT_EQ(s.saver_after_min, c.saver_after);
        EXPECT_EQ(s.screen_off_min, c.screen_off);
        EXPECT_EQ(s.lock_delay_min, c.lock_delay);
        EXPECT_EQ(s.use_pin, c.use_pin);
        EXPECT_EQ(s.lock_on_lid, c.lock_on_lid);
        EXPECT_EQ(s.show_clock, c.show_clock);
        EXPECT_EQ(s.saver, c.saver);
        EXPECT_EQ(s.wallpaper, c.wallpaper);
    }
}

// What sh makes of `quoted` as one word.
std::string sh_word(const std::string& quoted)
{
    // The quoted text goes after printf '%s' unquoted, so sh parses it as one word and prints it
    // with no newline; the whole command is itself quoted for sh -c so popen's shell passes it
    // through intact.
    const std::string command = "printf '%s' " + quoted;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        ::popen(("sh -c " + shell_single_quote(command)).c_str(), "r"), ::pclose);
    std::string out;
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get()))
        out.append(buffer, n);
    return out;
}

// Round trips through sh: a lone quote, two quotes, substitutions, backquotes, backslash, a double
// quote, separators and a newline must all come back unchanged.
TEST(ShellSingleQuote, ShReadsTheTextBack)
{
    for (const std::string text : {"it's", "''", "$(id -u) `x` \\ \" ;|&", "a\nb", "'"})
        EXPECT_EQ(sh_word(shell_single_quote(text)), text);
}

// Each single quote becomes close quote, escaped quote, reopen: it's gives 'it'\''s'; the empty
// string still yields a pair of quotes.
TEST(ShellSingleQuote, QuotesForSh)
{
    EXPECT_EQ(shell_single_quote(""), "''");
    EXPECT_EQ(shell_single_quote("a b"), "'a b'");
    EXPECT_EQ(shell_single_quote("it's"), "'it'\\''s'");
    EXPECT_EQ(shell_single_quote("$(id -u)"), "'$(id -u)'");
}

// A swayidle is ours by its arguments compared byte for byte: no pattern,
// no locale, no joining by spaces.
TEST_F(LockSettingsTest, OurSwayidleIsToldByItsExactArguments)
{
    // The home holds a multibyte letter, brackets, $HOME, spaces and quotes, so any glob, shell
    // expansion, locale comparison or splitting would change the match.
    LockPaths paths;
    const std::string home = (dir / "M\xc3\xbcller [x] $HOME 'q'").string();
    paths.swayidle_config = home + "/zd-shell/swayidle.conf";
    paths.user_swayidle_config = home + "/swayidle/config";
    // The same path with the two-byte letter replaced by its single Latin-1 byte, which must not
    // match.
    std::string latin1 = paths.swayidle_config;
    latin1.replace(latin1.find("\xc3\xbc"), 2, "\xfc");
    using Arguments = std::vector<std::string>;
    // Splits at whitespace as a command line joined by spaces would be; the path's spaces make it
    // several arguments.
    const auto at_spaces = [](const std::string& line) {
        std::istringstream words(line);
        return Arguments(std::istream_iterator<std::string>(words), {});
    };
    struct Case {
        const char* name;
        Arguments arguments;
        bool ours;
    };
    // Ours means swayidle by name or by a path ending in swayidle, followed by exactly -w, -C and
    // one of our two files; any extra, missing, reordered or altered argument, or another program,
    // is not ours.
    const Case cases[] = {
        {"by name", {"swayidle", "-w", "-C", paths.swayidle_config}, true},
        {"by path", {"/usr/bin/swayidle", "-w", "-C", paths.swayidle_config}, true},
        {"the removed generated file", {"swayidle", "-w", "-C", paths.user_swayidle_config}, true},
        {"the user's default", {"swayidle", "-w"}, false},
        {"another file", {"swayidle", "-w", "-C", paths.swayidle_config + ".bak"}, false},
        {"the same letters in Latin-1", {"swayidle", "-w", "-C", latin1}, false},
        {"the path split at its spaces", at_spaces("swayidle -w -C " + paths.swayidle_config),
            false},
        {"one more option", {"swayidle", "-w", "-C", paths.swayidle_config, "-d"}, false},
        {"options in another order", {"swayidle", "-C", paths.swayidle_config, "-w"}, false},
        {"another program", {"/usr/bin/notswayidle", "-w", "-C", paths.swayidle_config}, false},
        {"a shell running it", {"sh", "-c", "swayidle -w -C " + paths.swayidle_config}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_our_swayidle(paths, c.arguments), c.ours) << c.name;

    // While the user has a file of their own there, one running it is theirs.
    fs::create_directories(fs::path(paths.user_swayidle_config).parent_path());
    // Once a file exists at the user's place, a swayidle running it belongs to the user.
    std::ofstream(paths.user_swayidle_config) << "timeout 5 'true'\n";
    EXPECT_FALSE(is_our_swayidle(paths, {"swayidle", "-w", "-C", paths.user_swayidle_config}));
    // Without a home there is no file of ours to run.
    EXPECT_FALSE(is_our_swayidle(LockPaths{}, {"swayidle", "-w", "-C", ""}));

    // Eight bytes with no trailing NUL: NUL separates arguments, two NULs in a row give an empty
    // one, and the space in "b c" is kept.
    EXPECT_EQ(split_arguments(std::string("a\0b c\0\0d", 8)),
        (Arguments{"a", "b c", "", "d"}));
}

// Each case gives the whole expected line after the fixed two-line header.
TEST(SwayidleConfigText, TimeoutLines)
{
    const std::string head =
        "# Written by zd-settings (Screen Saver & Lock Screen). Edits are replaced.\n"
        "# No suspend: nothing here sleeps or powers off the machine.\n";
    const std::string locker = " 'pgrep -U \"$(id -u)\" -x zd-locker || zd-locker'\n";
    struct Case {
        const char* name;
        int saver_after, lock_delay;
        const char* saver;
        const char* theme_style;
        std::string line;  // "" for an empty file
    };
    // Minutes become seconds: 10 gives timeout 600 and a lock delay of 3 gives --lock-after 180.
    // "theme" takes the theme's style, falling back to starfield when that is empty; a delay of -1
    // drops --lock-after. For cube the compositor runs the saver, so only the locker line is
    // written, at saver plus delay: 5 + 1 minutes gives 360. INT_MAX minutes cap at 2147483
    // seconds, which is INT_MAX / 1000 rounded down.
    const Case cases[] = {
        {"defaults", 10, 0, "theme", "starfield",
            "timeout 600 'zd-saver --style '\\''starfield'\\'' --lock-after 0'\n"},
        {"empty theme style", 10, 0, "theme", "",
            "timeout 600 'zd-saver --style '\\''starfield'\\'' --lock-after 0'\n"},
        {"chosen style beats theme", 2, 3, "matrix", "starfield",
            "timeout 120 'zd-saver --style '\\''matrix'\\'' --lock-after 180'\n"},
        {"never lock", 10, -1, "theme", "starfield",
            "timeout 600 'zd-saver --style '\\''starfield'\\'''\n"},
        {"saver and lock never", 0, -1, "theme", "starfield", ""},
        {"saver never, lock after 5", 0, 5, "theme", "starfield", "timeout 900" + locker},
        {"cube", 5, 1, "cube", "starfield", "timeout 360" + locker},
        {"cube from the theme", 5, 1, "theme", "cube", "timeout 360" + locker},
        {"cube, never lock", 5, -1, "cube", "", ""},
        {"quote in style", 1, -1, "it's", "",
            "timeout 60 'zd-saver --style '\\''it'\\''\\'\\'''\\''s'\\'''\n"},
        {"seconds capped", INT_MAX, INT_MAX, "aurora", "",
            "timeout 2147483 'zd-saver --style '\\''aurora'\\'' --lock-after 2147483'\n"},
        {"locker sum capped", 0, INT_MAX, "theme", "", "timeout 2147483" + locker},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LockSettings s;
        s.saver_after_min = c.saver_after;
        s.lock_delay_min = c.lock_delay;
        s.saver = c.saver;
        // An empty expected line means the whole text is empty, header included.
        EXPECT_EQ(swayidle_config_text(s, c.theme_style), c.line.empty() ? "" : head + c.line);
    }
}

// Default settings written to an empty home: the exact text of both generated files, their modes,
// and the keys set in the two INIs.
TEST_F(LockSettingsTest, DefaultsSaveEveryFile)
{
    const LockPaths paths = lock_settings_paths();
    std::string error = "untouched";
    // The error string keeps its prior value on success, so it is only written on failure.
    ASSERT_TRUE(save_lock_settings(paths, LockSettings{}, "starfield", &error));
    EXPECT_EQ(error, "untouched");

    EXPECT_EQ(read_file(paths.swayidle_config),
        "# Written by zd-settings (Screen Saver & Lock Screen). Edits are replaced.\n"
        "# No suspend: nothing here sleeps or powers off the machine.\n"
        "timeout 600 'zd-saver --style '\\''starfield'\\'' --lock-after 0'\n");
    EXPECT_EQ(read_file(paths.lock_ini),
        "# Screen Saver & Lock Screen (zd-settings). Private to you (0600).\n"
        "[lock]\nsaver_after_min = 10\nscreen_off_min = 30\nlock_delay_min = 0\n"
        "use_pin = false\nsaver = theme\nlock_on_lid = true\nshow_clock = true\n"
        "wallpaper = theme\n");
    // All four files end up private to the user, and the zd-shell folder at 0700.
    for (const std::string& file :
        {paths.lock_ini, paths.swayidle_config, paths.compositor_ini, paths.shell_ini})
        EXPECT_EQ(mode_of(file), 0600u) << file;
    EXPECT_EQ(mode_of(dir / "cfg" / "zd-shell"), 0700u);
    // Nothing is created at the user's own swayidle place.
    EXPECT_FALSE(fs::exists(dir / "cfg" / "swayidle"));

    // With a swayidle saver the compositor's own saver stays off (-1); screen-off 30 minutes gives
    // dpms_timeout 1800, and autostart runs swayidle on our quoted file.
    EXPECT_EQ(wf_config_value(paths.compositor_ini, "idle", "screensaver_timeout"), "-1");
    EXPECT_EQ(wf_config_value(paths.compositor_ini, "idle", "dpms_timeout"), "1800");
    EXPECT_EQ(wf_config_value(paths.compositor_ini, "autostart", "lock_idle"),
        "swayidle -w -C '" + paths.swayidle_config + "'");
    EXPECT_EQ(wf_config_value(paths.shell_ini, "locker", "password_enable"), "true");
    EXPECT_EQ(wf_config_value(paths.shell_ini, "locker", "pin_enable"), "false");
    EXPECT_EQ(wf_config_value(paths.shell_ini, "locker", "clock_enable"), "true");
    EXPECT_EQ(wf_config_value(paths.shell_ini, "locker", "background_image"), "false");

    const LockSettings back = load_lock_settings(paths.lock_ini);
    EXPECT_EQ(back.saver_after_min, 10);
    EXPECT_EQ(back.saver, "theme");
    EXPECT_EQ(back.wallpaper, "theme");
}

// Existing INIs keep their other sections and keys; a save whose swayidle file would be empty
// removes the lock_idle autostart.
TEST_F(LockSettingsTest, SaveKeepsOtherKeysAndDropsTheAutostart)
{
    const LockPaths paths = lock_settings_paths();
    fs::create_directories(dir / "cfg");
    std::ofstream(paths.compositor_ini)
        << "[core]\nvwidth = 3\n\n[autostart]\npanel = zd-panel\nlock_idle = old\n";
    // Set to 0644 first, to show the save tightens an existing file to 0600.
    fs::permissions(paths.compositor_ini, fs::perms(0644));
    std::ofstream(paths.shell_ini) << "[locker]\npin_enable = true\nfont = Sans\n";

    // Saver 0 with lock -1 leaves swayidle nothing to do; screen-off 0 turns DPMS off (-1);
    // use_pin and the desktop wallpaper flip the shell's keys.
    LockSettings s;
    s.saver_after_min = 0;
    s.lock_delay_min = -1;
    s.screen_off_min = 0;
    s.use_pin = true;
    s.show_clock = false;
    s.wallpaper = "desktop";
    ASSERT_TRUE(save_lock_settings(paths, s, "starfield"));

    EXPECT_EQ(read_file(paths.swayidle_config), "");
    EXPECT_EQ(wf_config_value(paths.compositor_ini, "autostart", "lock_idle"), std::nullopt);
    EXPECT_EQ(wf_config_value(paths.compositor_ini, "autostart", "panel"), "zd-panel");
    EXPECT_EQ(wf_config_value(paths.compositor_ini, "core", "vwidth"), "3");
    EXPECT_EQ(wf_config_value(paths.compositor_ini, "idle", "screensaver_timeout"), "-1");
    EXPECT_EQ(wf_config_value(paths.compositor_ini, "idle", "dpms_timeout"), "-1");
    EXPECT_EQ(mode_of(paths.compositor_ini), 0600u);
    EXPECT_EQ(wf_config_value(paths.shell_ini, "locker", "pin_enable"), "true");
    EXPECT_EQ(wf_config_value(paths.shell_ini, "locker", "clock_enable"), "false");
    EXPECT_EQ(wf_config_value(paths.shell_ini, "locker", "background_image"), "true");
    EXPECT_EQ(wf_config_value(paths.shell_ini, "locker", "font"), "Sans");
}

// For cube the compositor's screensaver_timeout carries the saver time: 5 minutes gives 300, and
// INT_MAX minutes caps at 2147483 for both timeouts.
TEST_F(LockSettingsTest, CubeIsTheCompositorsSaver)
{
    const LockPaths paths = lock_settings_paths();
    LockSettings s;
    s.saver = "cube";
    s.saver_after_min = 5;
    s.lock_delay_min = 1;
    ASSERT_TRUE(save_lock_settings(paths, s, "starfield"));
    EXPECT_EQ(wf_config_value(paths.compositor_ini, "idle", "screensaver_timeout"), "300");

    s.saver_after_min = INT_MAX;
    s.screen_off_min = INT_MAX;
    ASSERT_TRUE(save_lock_settings(paths, s, "starfield"));
    EXPECT_EQ(wf_config_value(paths.compositor_ini, "idle", "screensaver_timeout"), "2147483");
    EXPECT_EQ(wf_config_value(paths.compositor_ini, "idle", "dpms_timeout"), "2147483");
}

// A save stops at the first file that cannot be written and names it with
// the writer's reason: a folder where a file belongs, a parent that is a
// file, a full disk, a disk that fails its flushes.
TEST_F(LockSettingsTest, FirstFailureNamesItsFileAndWhy)
{
    // Each case breaks one file, or the whole disk, before a save, then checks the sentence the
    // save returns.
    const LockPaths paths = lock_settings_paths();
    struct Case {
        std::string name;
        std::function<void()> break_it;
        // Run in a child whose calls fail from then on: the calls, and the
        // error; none for a full disk.
        std::optional<std::vector<long>> failing;
        // The errno the failing calls report; 0 when no calls are made to fail.
        int failing_error;
        std::string file;
        std::string reason;
    };
    // Returns a step that puts a folder at a path where the save expects a file.
    const auto folder_at = [](const std::string& path) { return [path] { fs::create_directories(path); }; };
    // lock.ini is written first, so the two whole-disk faults are named against lock.ini.
    const std::vector<Case> cases = {
        {"lock.ini's folder is a file", [&] { std::ofstream(dir / "cfg" / "zd-shell") << "x"; },
            std::nullopt, 0, paths.lock_ini, "Cannot create config folder"},
        {"a folder where the swayidle file belongs", folder_at(paths.swayidle_config),
            std::nullopt, 0, paths.swayidle_config, "Is a directory"},
        {"a folder where the compositor INI belongs", folder_at(paths.compositor_ini),
            std::nullopt, 0, paths.compositor_ini, "not a regular file"},
        {"a folder where the shell INI belongs", folder_at(paths.shell_ini), std::nullopt, 0,
            paths.shell_ini, "not a regular file"},
        {"a full disk", [] {}, std::vector<long>{}, ENOSPC, paths.lock_ini,
            std::strerror(ENOSPC)},
        {"a disk that fails its flushes", [] {}, std::vector<long>{SYS_fsync, SYS_fdatasync}, EIO,
            paths.lock_ini, std::strerror(EIO)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh cfg folder per case, so one case's breakage never carries into the next.
        fs::remove_all(dir / "cfg");
        fs::create_directories(dir / "cfg");
        c.break_it();
        std::string error;
        if (!c.failing) {
            EXPECT_FALSE(save_lock_settings(paths, LockSettings{}, "starfield", &error));
        } else {
            const std::string said = (dir / "said").string();
            // In the child the report file is opened before any failure is set up, and passed to
            // the full-disk setup, so the message can still be written back to the parent. Exit 3
            // means no failure could be set up, 4 that the save succeeded, 5 a short write of the
            // message.
            const int status = zd_test::run_in_child([] { return true; }, 1, [&] {
                const int report = ::open(said.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                const bool failing = c.failing->empty() ?
                    zd_test::fail_writes_as_on_a_full_disk({report}) :
                    zd_test::fail_system_calls(*c.failing, c.failing_error);
                if (!failing)
                    return 3;
                std::string why;
                if (save_lock_settings(paths, LockSettings{}, "starfield", &why))
                    return 4;
                return ::write(report, why.data(), why.size()) ==
                    static_cast<ssize_t>(why.size()) ? 0 : 5;
            });
            // Without seccomp filters the fault cannot be made, so the case is skipped rather than
            // failed.
            if (status == 3)
                continue;  // no seccomp filters here
            ASSERT_EQ(status, 0);
            std::ifstream in(said);
            error.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            fs::remove(said);
        }
        const std::string lead = "Couldn't save " + c.file + ": ";
        EXPECT_EQ(error.rfind(lead, 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(error.back(), '.') << error;
        EXPECT_EQ(error.find(".."), std::string::npos) << error;
    }

    // Stopped at the first: the files after it are not written.
    fs::remove_all(dir / "cfg");
    // A folder at the swayidle file makes the second write fail: lock.ini, written before it,
    // exists, while the compositor INI after it was never written.
    fs::create_directories(paths.swayidle_config);
    EXPECT_FALSE(save_lock_settings(paths, LockSettings{}, "starfield"));
    EXPECT_TRUE(fs::is_regular_file(paths.lock_ini));
    EXPECT_FALSE(fs::exists(paths.compositor_ini));

    // Empty paths mean no home, and the save fails with a fixed sentence before touching anything.
    LockPaths no_home;
    std::string error;
    EXPECT_FALSE(save_lock_settings(no_home, LockSettings{}, "starfield", &error));
    EXPECT_EQ(error, "Couldn't save (no home folder).");
}

// While another zd-settings holds the settings lock past the wait, a save
// writes none of its files and says why.
TEST_F(LockSettingsTest, SaveWhileAnotherProcessHoldsTheLockWritesNothing)
{
    const LockPaths paths = lock_settings_paths();
    // The holder keeps the settings edit lock for the whole of the save below.
    zd_test::EditLockHolder holder;
    ASSERT_TRUE(holder.holding());

    std::string error;
    {
        // The shorter wait is scoped, so later saves in this process wait the usual time.
        const zd_test::ShortLockWait short_wait(std::chrono::milliseconds(50));
        EXPECT_FALSE(save_lock_settings(paths, LockSettings{}, "starfield", &error));
    }
    EXPECT_EQ(holder.let_go(), 0);
    EXPECT_EQ(error, lock_busy_sentence());
    // None of the four files exists, so the save stops before its first write.
    for (const std::string& file :
        {paths.lock_ini, paths.swayidle_config, paths.compositor_ini, paths.shell_ini})
        EXPECT_FALSE(fs::exists(file)) << file;
}

// What people keep in the file swayidle reads by default.
TEST_F(LockSettingsTest, UsersOwnSwayidleConfigIsNeverTouched)
{
    // Common contents of the user's own swayidle file, and one that begins with our header but has
    // an extra line.
    const std::string configs[] = {
        "before-sleep 'swaylock -f -c 000000'\n",
        "timeout 300 'swaylock -f'\ntimeout 600 'swaymsg \"output * dpms off\"' "
        "resume 'swaymsg \"output * dpms on\"'\nbefore-sleep 'swaylock -f'\n",
        "lock 'swaylock -f'\nunlock 'pkill -USR1 swaylock'\n",
        "# mine\ntimeout 120 'brightnessctl -s set 10' resume 'brightnessctl -r'\n"
        "before-sleep 'loginctl lock-session'\n",
        // Our own first lines, edited afterwards by the user.
        "# Written by zd-settings (Screen Saver & Lock Screen). Edits are replaced.\n"
        "# No suspend: nothing here sleeps or powers off the machine.\n"
        "timeout 600 'zd-saver --style '\\''starfield'\\'' --lock-after 0'\n"
        "before-sleep 'zd-locker'\n",
    };
    LockPaths paths = lock_settings_paths();
    for (const std::string& config : configs) {
        SCOPED_TRACE(config);
        fs::create_directories(fs::path(paths.user_swayidle_config).parent_path());
        std::ofstream(paths.user_swayidle_config) << config;
        // Made 0644 so the check below shows the save leaves the mode as well as the bytes alone.
        fs::permissions(paths.user_swayidle_config, fs::perms(0644));
        // The user's file stays byte for byte and mode for mode, while the autostart and our own
        // file are written as usual.
        ASSERT_TRUE(save_lock_settings(paths, LockSettings{}, "starfield"));
        EXPECT_EQ(read_file(paths.user_swayidle_config), config);
        EXPECT_EQ(mode_of(paths.user_swayidle_config), 0644u);
        EXPECT_EQ(wf_config_value(paths.compositor_ini, "autostart", "lock_idle"),
            "swayidle -w -C '" + paths.swayidle_config + "'");
        EXPECT_NE(read_file(paths.swayidle_config).find("timeout 600 'zd-saver"), std::string::npos);
    }
}

// A file an older save generated at the user's place gives way to ours.
TEST_F(LockSettingsTest, GeneratedFileAtTheUsersPlaceIsRetired)
{
    // The user's file is removed only when it is our header followed by exactly one line of a form
    // our generator writes.
    const LockPaths paths = lock_settings_paths();
    const std::string header =
        "# Written by zd-settings (Screen Saver & Lock Screen). Edits are replaced.\n"
        "# No suspend: nothing here sleeps or powers off the machine.\n";
    struct Case {
        const char* name;
        std::string text;
        bool retired;
    };
    // Worked example: the header with one saver or locker line is retired; an added line, an added
    // resume or option, a changed command, the header alone or an empty file all stay.
    const Case cases[] = {
        {"saver line", header + "timeout 600 'zd-saver --style '\\''aurora'\\'' --lock-after 0'\n",
            true},
        {"locker line", header + "timeout 900 'pgrep -U \"$(id -u)\" -x zd-locker || zd-locker'\n",
            true},
        {"line added", header + "timeout 60 'zd-saver --style '\\''aurora'\\'''\n"
                                "before-sleep 'zd-locker'\n", false},
        {"saver line, never lock", header + "timeout 60 'zd-saver --style '\\''it'\\''\\'\\'''\\''s'\\'''\n",
            true},
        {"resume added", header + "timeout 60 'zd-saver --style '\\''aurora'\\''' resume 'x'\n",
            false},
        {"option added", header + "timeout 60 'zd-saver --style '\\''aurora'\\'' --preview'\n",
            false},
        {"line changed", header + "timeout 600 'swaylock'\n", false},
        {"header only", header, false},
        {"empty", "", false},
    };
    fs::create_directories(fs::path(paths.user_swayidle_config).parent_path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is rewritten each case, which also recreates it after a case that retired it.
        std::ofstream(paths.user_swayidle_config) << c.text;
        ASSERT_TRUE(save_lock_settings(paths, LockSettings{}, "starfield"));
        EXPECT_EQ(fs::exists(paths.user_swayidle_config), !c.retired);
        if (!c.retired) {
            EXPECT_EQ(read_file(paths.user_swayidle_config), c.text);
        }
    }

    // Through a link nothing is removed, neither the link nor its target.
    const fs::path elsewhere = dir / "generated";
    std::ofstream(elsewhere) << cases[0].text;
    fs::remove(paths.user_swayidle_config);
    fs::create_symlink(elsewhere, paths.user_swayidle_config);
    ASSERT_TRUE(save_lock_settings(paths, LockSettings{}, "starfield"));
    EXPECT_TRUE(fs::is_symlink(paths.user_swayidle_config));
    EXPECT_EQ(read_file(elsewhere), cases[0].text);
}

// Whatever the settings hold, lock.ini reads back as what was saved.
TEST_F(LockSettingsTest, SavedLockIniReadsBackUnchanged)
{
    // Text that could not be written to lock.ini and read back as it was (comment signs,
    // backslashes, newlines, NUL) is saved as "theme", while known values survive.
    struct Case {
        const char* name;
        std::string saver, wallpaper;
        const char* saver_back;
        const char* wallpaper_back;
    };
    // The newline case tries to slip in a lock_on_lid line; the check below that lock_on_lid stays
    // false shows it was not stored.
    const Case cases[] = {
        {"known style", "phosphor", "desktop", "phosphor", "desktop"},
        {"escaped comment sign", "a\\#b", "theme", "theme", "theme"},
        {"trailing backslash", "x\\", "de\\", "theme", "theme"},
        {"comment sign", "a#b", "desktop#", "theme", "theme"},
        {"newline", "aurora\nlock_on_lid = true", "x\ny", "theme", "theme"},
        {"NUL", std::string("a\0b", 3), "theme", "theme", "theme"},
    };
    const LockPaths paths = lock_settings_paths();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LockSettings s;
        s.saver_after_min = 5;
        s.screen_off_min = 15;
        s.lock_delay_min = -1;
        s.use_pin = true;
        s.saver = c.saver;
        s.lock_on_lid = false;
        s.show_clock = false;
        s.wallpaper = c.wallpaper;
        ASSERT_TRUE(save_lock_settings(paths, s, "starfield"));
        const LockSettings back = load_lock_settings(paths.lock_ini);
        EXPECT_EQ(back.saver_after_min, 5);
        EXPECT_EQ(back.screen_off_min, 15);
        EXPECT_EQ(back.lock_delay_min, -1);
        EXPECT_TRUE(back.use_pin);
        EXPECT_EQ(back.saver, c.saver_back);
        EXPECT_FALSE(back.lock_on_lid);
        EXPECT_FALSE(back.show_clock);
        EXPECT_EQ(back.wallpaper, c.wallpaper_back);
        EXPECT_EQ(wf_config_value(paths.lock_ini, "lock", "lock_on_lid"), "false");
        // Reading the raw key shows the file itself holds the fallback, not the original text.
        EXPECT_EQ(wf_config_value(paths.lock_ini, "lock", "saver"), c.saver_back);
    }
}

// The real swayidle reads what a save wrote, with no compositor to find.
class SwayidleRunTest : public LockSettingsTest {
protected:
    // The base SetUp runs first so the environment is set before the skip; the runtime folder must
    // exist for swayidle to look in.
    void SetUp() override
    {
        LockSettingsTest::SetUp();
        if (!have_swayidle())
            GTEST_SKIP() << zd_test::lacking("swayidle");
        ASSERT_TRUE(runtime_folder.made()) << runtime_folder.error();
    }

    // Where swayidle looks for the compositor's socket.
    const zd_test::SocketFolder runtime_folder{"zd-lock-run"};
    // Members initialise in declaration order, so runtime_folder is made before its path is read
    // here.
    const fs::path runtime = runtime_folder.path();
};

// A stored style swayidle could not take is not carried into its file.
TEST_F(SwayidleRunTest, StoredStyleWithNulStillStartsTheSaver)
{
    // Twelve bytes, NUL included: loading drops the style to "theme", so the save uses the theme
    // style passed in.
    write_lock_ini_text(std::string("saver = a\0b\n", 12));
    const LockPaths paths = lock_settings_paths();
    ASSERT_TRUE(save_lock_settings(paths, load_lock_settings(paths.lock_ini), "aurora"));
    const SwayidleRun run = run_swayidle_parse(paths.swayidle_config, runtime, true);
    // The debug line shows the command swayidle parsed; no "Too few" means it found all its
    // arguments.
    EXPECT_NE(run.output.find("Command: zd-saver --style 'aurora' --lock-after 0\n"),
        std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Unable to connect to the compositor"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("Too few"), std::string::npos) << run.output;
}

// A save killed once any of its files' temporaries is written, or right
// after any of their renames, leaves no temporary beside any of the four
// files once the next save completes.
TEST_F(LockSettingsTest, KilledSavesLeaveNoTemporaries)
{
    // Clears both global rename hooks on every exit from the test, including an early return from
    // a failed assertion.
    struct HooksGuard {
        ~HooksGuard()
        {
            set_safe_write_before_rename(nullptr);
            set_safe_write_after_rename(nullptr);
        }
    } guard;
    const LockPaths paths = lock_settings_paths();
    // A save from `before` to `after` writes each of the four files.
    const LockSettings before;
    LockSettings after;
    after.saver_after_min = 5;
    after.screen_off_min = 20;
    after.use_pin = true;
    ASSERT_TRUE(save_lock_settings(paths, before, "starfield"));
    int writes = 0;
    // The before-rename hook runs once per file written, which counts the writes of one save.
    set_safe_write_before_rename([&](const std::string&) { ++writes; });
    ASSERT_TRUE(save_lock_settings(paths, after, "starfield"));
    set_safe_write_before_rename(nullptr);
    ASSERT_GE(writes, 4);

    // Every write is tried twice: once stopped before its rename, once right after it.
    for (int write = 0; write < writes; ++write) {
        for (const bool after_rename : {false, true}) {
            SCOPED_TRACE("killed " + std::string(after_rename ? "after" : "before") +
                " the rename of write " + std::to_string(write + 1) + " of " +
                std::to_string(writes));
            // Each round starts from the before state, so the stopped save always has every file
            // to change.
            ASSERT_TRUE(save_lock_settings(paths, before, "starfield"));
            const zd_test::ProcessGate reached;
            zd_test::ForkedChild saver([&] {
                // The seam runs a copy of the hook: the count lives outside it.
                int seen = 0;
                const auto stop = [&](const std::string&) {
                    if (seen++ == write)
                        zd_test::ForkedChild::stop_here(reached);
                };
                if (after_rename)
                    set_safe_write_after_rename(stop);
                else
                    set_safe_write_before_rename(stop);
                save_lock_settings(paths, after, "starfield");
                return 0;
            });
            // The child must reach the chosen point and end there, not finish or fail.
            ASSERT_TRUE(reached.wait(zd_test::event_deadline)) << "the save never came to the point";
            EXPECT_EQ(saver.end(zd_test::event_deadline), zd_test::child_ended_at_stop);

            // The next complete save must sweep away any temporary the stopped one left in either
            // folder.
            ASSERT_TRUE(save_lock_settings(paths, after, "starfield"));
            for (const fs::path& folder : {dir / "cfg", dir / "cfg" / "zd-shell"})
                for (const auto& entry : fs::directory_iterator(folder))
                    EXPECT_EQ(entry.path().filename().string().find(".tmp-zd-write."),
                        std::string::npos) << entry.path();
        }
    }
}

// A file swayidle rejects proves "Invalid timeout" shows up, so its absence below means something.
TEST_F(SwayidleRunTest, SwayidleParsesWhatIsWritten)
{
    // A broken file must be told apart from a good one.
    std::ofstream(dir / "broken") << "timeout soon 'zd-saver'\n";
    const SwayidleRun broken = run_swayidle_parse(dir / "broken", runtime);
    EXPECT_NE(broken.output.find("Invalid timeout"), std::string::npos) << broken.output;

    struct Case {
        const char* name;
        int saver_after, lock_delay;
        const char* saver;
    };
    const Case cases[] = {
        {"saver and lock", 10, 0, "theme"},
        {"saver only", 10, -1, "theme"},
        {"locker only", 0, 5, "theme"},
        {"cube", 5, 1, "cube"},
        {"quote in style", 1, 2, "it's"},
        {"capped", INT_MAX, INT_MAX, "aurora"},
    };
    const LockPaths paths = lock_settings_paths();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LockSettings s;
        s.saver_after_min = c.saver_after;
        s.lock_delay_min = c.lock_delay;
        s.saver = c.saver;
        ASSERT_TRUE(save_lock_settings(paths, s, "starfield"));
        // Reaching the compositor connection shows the parse finished; no "error" or "Invalid"
        // shows it accepted every line.
        const SwayidleRun run = run_swayidle_parse(paths.swayidle_config, runtime);
        EXPECT_NE(run.output.find("Unable to connect to the compositor"), std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("error"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Invalid"), std::string::npos) << run.output;
    }
}

// The command swayidle took from the file (its debug log shows it), run by sh
// as swayidle runs it, reaches zd-saver as exactly these words.
TEST_F(SwayidleRunTest, SwayidleStartsTheSaverWithItsOptions)
{
    fs::create_directory(dir / "bin");
    std::ofstream(dir / "bin" / "zd-saver") << "#!/bin/sh\nfor a; do printf '[%s]' \"$a\"; done\n";
    fs::permissions(dir / "bin" / "zd-saver", fs::perms(0755));

    struct Case {
        const char* name;
        int saver_after, lock_delay;
        std::string saver, theme_style;
        std::string words;
    };
    // Holds a quote, a command substitution that would create "ran" if run, backquotes and double
    // quotes.
    const std::string hostile = "it's $(touch " + (dir / "ran").string() + ") `x` \"q\"";
    // 5 minutes of delay gives --lock-after 300; with -1 the option is absent; the hostile style
    // must arrive as a single word.
    const Case cases[] = {
        {"saver and lock", 10, 5, "aurora", "starfield", "[--style][aurora][--lock-after][300]"},
        {"never lock", 2, -1, "theme", "starfield", "[--style][starfield]"},
        {"quotes and substitutions stay text", 1, 0, "theme", hostile,
            "[--style][" + hostile + "][--lock-after][0]"},
    };
    const LockPaths paths = lock_settings_paths();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LockSettings s;
        s.saver_after_min = c.saver_after;
        s.lock_delay_min = c.lock_delay;
        s.saver = c.saver;
        ASSERT_TRUE(save_lock_settings(paths, s, c.theme_style));
        const SwayidleRun run = run_swayidle_parse(paths.swayidle_config, runtime, true);
        // Takes the rest of the first "Command: " line from the debug log.
        const std::string marker = "Command: ";
        const std::size_t at = run.output.find(marker);
        ASSERT_NE(at, std::string::npos) << run.output;
        const std::size_t end = run.output.find('\n', at);
        const std::string command = run.output.substr(at + marker.size(), end - at - marker.size());

        const std::string shell = "PATH=" + shell_single_quote((dir / "bin").string()) +
            ":\"$PATH\" sh -c " + shell_single_quote(command);
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(shell.c_str(), "r"), ::pclose);
        ASSERT_TRUE(pipe);
        std::string words;
        char buffer[256];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get()))
            words.append(buffer, n);
        EXPECT_EQ(words, c.words);
    }
    // No substitution ran in any case, so the marker file was never created.
    EXPECT_FALSE(fs::exists(dir / "ran"));
}

}  // namespace
