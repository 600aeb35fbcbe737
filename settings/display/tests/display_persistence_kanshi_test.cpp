// The kanshi profile of a kept layout, read by the real kanshi against a
// private headless compositor with two outputs connected.
//
// kanshi logs "applying profile 'NAME'" once every connected output is
// matched by exactly one line of a profile, else "no profile matched". The
// headless compositor refuses every later output change (it cannot commit a
// new mode or position, whoever asks), so whether kanshi matched is read from
// its log, not from the outputs' state. Its outputs advertise no modes, so
// kanshi names the mode it would set for the first output it switches on:
// "output 'NAME' doesn't support mode 'MODE'", and stops there.

#include "settings/display/display_persistence.hpp"

#include "settings/display/display_command_runner.hpp"
#include "settings/display/tests/display_test_support.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/headless_display.hpp"
#include "tests/support/test_locale.hpp"

#include <gtest/gtest.h>


#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace
{
using namespace zd_display_test;
using zd_shell::DisplayMode;
using zd_shell::DisplayOutput;
namespace fs = std::filesystem;

const bool display_ready = []
{
    zd_test::HeadlessDisplayOptions options;
    options.init_gtk = false;
    return zd_test::use_headless_display(options);
}();

DisplayOutput running(const std::string& name, int width, int height, int x)
{
    DisplayOutput o;
    o.name = name;
    o.description = "headless headless Unknown";
    o.make = "headless";
    o.model = "headless";
    o.x = x;
    DisplayMode m;
    m.width = width;
    m.height = height;
    m.refresh = 60.0;
    m.current = true;
    o.modes = {m};
    return o;
}

// Runs kanshi on `config` with the display's environment until it says
// whether a profile matched (or a deadline passes), then ends it; its log.
std::string kanshi_log(const std::string& config, const std::string& folder)
{
    const zd_test::HeadlessDisplay *display = zd_test::current_headless_display();
    const std::string kanshi = zd_shell::find_in_path("kanshi");
    if (kanshi.empty())
        return "kanshi is not installed";
    const std::string log_path = folder + "/kanshi.log";
    zd_test::ChildProgram child(log_path, log_path + ".err");
    if (!child.start({kanshi, "-c", config},
            {"HOME=" + folder, "XDG_RUNTIME_DIR=" + display->runtime_dir(),
                "WAYLAND_DISPLAY=" + display->wayland_display(),
                "PATH=/usr/local/bin:/usr/bin:/bin"}))
        return "cannot start kanshi";

    zd_test::wait_until([&]
    {
        const std::string log = read_file(log_path) + read_file(log_path + ".err");
        if (log.find("no profile matched") != std::string::npos ||
            log.find("doesn't support mode") != std::string::npos)
            return true;
        // The profile's outcome line follows its per-output lines.
        if (log.find("applying profile") != std::string::npos &&
            (log.find("failed to apply") != std::string::npos ||
             log.find("applied") != std::string::npos))
        {
            return true;
        }
        return child.wait_exit(std::chrono::milliseconds(0)) != -2;
    }, zd_test::event_deadline, false);

    child.stop();
    return read_file(log_path) + read_file(log_path + ".err");
}

class KanshiProfileTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        // A second output, once for the whole program.
        std::string error;
        ASSERT_TRUE(zd_test::current_headless_display()->command({"create_output"}, nullptr,
            &error)) << error;
    }

    TempDir dir;
};

TEST_F(KanshiProfileTest, ProfileOfTheKeptLayoutMatchesBothOutputs)
{
    const std::string config = dir.path() + "/config";
    const std::vector<DisplayOutput> layout = {running("HEADLESS-1", 1280, 800, 0),
        running("HEADLESS-2", 1920, 1080, 1280)};
    std::string error;
    ASSERT_TRUE(zd_shell::write_kanshi_profile(config, layout, nullptr, &error)) << error;

    // kanshi reads the configuration we created as well as the managed file.
    for (const std::string& path : {config, config + ".zd-settings"})
    {
        const std::string log = kanshi_log(path, dir.path());
        EXPECT_NE(log.find("applying profile 'auto_HEADLESS-1_HEADLESS-2'"), std::string::npos)
            << path << ":\n" << log;
        EXPECT_NE(log.find("applying profile output 'HEADLESS-1' on connected head 'HEADLESS-1'"),
            std::string::npos) << log;
        // The output is switched on in the kept mode.
        EXPECT_NE(log.find("output 'HEADLESS-1' doesn't support mode '1280x800@60.000000Hz'"),
            std::string::npos) << log;
        EXPECT_EQ(log.find("no profile matched"), std::string::npos) << log;
    }
}

TEST_F(KanshiProfileTest, DisabledOutputStillCountsAsConnected)
{
    const std::string config = dir.path() + "/config";
    // Switched off, and so probed without a current mode.
    auto second = running("HEADLESS-2", 1920, 1080, 1280);
    second.enabled = false;
    second.modes[0].current = false;
    std::string error;
    ASSERT_TRUE(zd_shell::write_kanshi_profile(config, {running("HEADLESS-1", 1280, 800, 0), second},
        nullptr, &error)) << error;
    const std::string log = kanshi_log(config, dir.path());
    EXPECT_NE(log.find("applying profile 'auto_HEADLESS-1_HEADLESS-2'"), std::string::npos) << log;

    // A profile of one output alone does not match two connected ones.
    ASSERT_TRUE(zd_shell::write_kanshi_profile(config, {running("HEADLESS-1", 1280, 800, 0)},
        nullptr, &error)) << error;
    EXPECT_NE(kanshi_log(config, dir.path()).find("no profile matched"), std::string::npos);
}
TEST_F(KanshiProfileTest, ValuesAtKanshisLimitsAreReadAndNothingBeyondIsWritten)
{
    const std::string config = dir.path() + "/config";
    // The profile is named "auto_" and the name: 1023 bytes, kanshi's longest string.
    auto widest = running(std::string(1018, 'n'), 1280, 800, 0);
    widest.scale = 3.40282e+38;
    std::string error;
    ASSERT_TRUE(zd_shell::write_kanshi_profile(config, {widest}, nullptr, &error)) << error;
    const std::string log = kanshi_log(config, dir.path());
    EXPECT_EQ(log.find("failed to parse"), std::string::npos) << log;
    EXPECT_NE(log.find("no profile matched"), std::string::npos) << log;

    // One byte more, or a scale beyond the float range, and kanshi would
    // refuse the whole file.
    fs::remove(config);
    fs::remove(config + ".zd-settings");
    auto longer = running(std::string(1019, 'n'), 1280, 800, 0);
    auto larger = running("HEADLESS-1", 1280, 800, 0);
    larger.scale = 1.88889e+71;
    for (const auto& layout : {std::vector<DisplayOutput>{longer}, std::vector<DisplayOutput>{larger}})
    {
        EXPECT_FALSE(zd_shell::write_kanshi_profile(config, layout, nullptr, &error));
        EXPECT_FALSE(fs::exists(config));
        EXPECT_FALSE(fs::exists(config + ".zd-settings"));
    }
}

// The user's profile for the same outputs, which kanshi would apply if it
// came first.
const std::string users_profile = "profile desk {\n"
                                  "  output HEADLESS-1 enable mode 640x480 position 0,0\n"
                                  "  output HEADLESS-2 enable mode 640x480 position 640,0\n"
                                  "}\n";

TEST_F(KanshiProfileTest, AfterTheUserEditsTheConfigurationKanshiAppliesTheLastKeptLayout)
{
    const std::string config = dir.path() + "/config";
    const std::string copy_marker = "# Managed profile also in " + config + ".zd-settings\n";
    const auto kept = [] (int width, int height)
    {
        return std::vector<DisplayOutput>{running("HEADLESS-1", width, height, 0),
            running("HEADLESS-2", 800, 600, width)};
    };
    struct Case
    {
        const char *name;
        // The configuration after the first Keep, as the user edits it.
        std::function<std::string(const std::string&)> edit;
    };
    const std::vector<Case> cases = {
        {"a profile added below ours", [] (const std::string& text)
            { return text + "\n" + users_profile; }},
        {"a profile added above ours", [] (const std::string& text)
            { return users_profile + "\n" + text; }},
        {"our copy replaced by an include of the profile file", [&] (const std::string&)
            { return "include " + config + ".zd-settings\n" + users_profile; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove(config);
        std::string error;
        ASSERT_TRUE(zd_shell::write_kanshi_profile(config, kept(1024, 768), nullptr, &error))
            << error;
        {
            const std::string first = kanshi_log(config, dir.path());
            EXPECT_NE(first.find("doesn't support mode '1024x768@60.000000Hz'"), std::string::npos)
                << first;
        }
        const std::string edited = c.edit(read_file(config));
        std::ofstream(config, std::ios::trunc) << edited;

        ASSERT_TRUE(zd_shell::write_kanshi_profile(config, kept(1280, 900), nullptr, &error))
            << error;
        const std::string log = kanshi_log(config, dir.path());
        EXPECT_NE(log.find("applying profile 'auto_HEADLESS-1_HEADLESS-2'"), std::string::npos)
            << log;
        EXPECT_NE(log.find("output 'HEADLESS-1' doesn't support mode '1280x900@60.000000Hz'"),
            std::string::npos) << log;
        // Every line the user wrote is still there.
        const std::string now = read_file(config);
        EXPECT_NE(now.find(users_profile), std::string::npos) << now;
        EXPECT_EQ(now.find("1024x768"), std::string::npos) << now;
    }

    // A configuration of the user's own that does not read our profile stays
    // as it is; the Keep says that kanshi will not follow.
    std::ofstream(config, std::ios::trunc) << users_profile;
    std::string error;
    EXPECT_FALSE(zd_shell::write_kanshi_profile(config, kept(1280, 900), nullptr, &error));
    EXPECT_EQ(error, config + " neither holds the profile zd-settings keeps there nor includes " +
        config + ".zd-settings, so kanshi will not use this layout");
    EXPECT_EQ(read_file(config), users_profile);
    const std::string log = kanshi_log(config, dir.path());
    EXPECT_NE(log.find("applying profile 'desk'"), std::string::npos) << log;
}

// The profile kanshi applies after reading `log`, or "" for none.
std::string applied_profile(const std::string& log)
{
    const std::string opening = "applying profile '";
    const std::size_t at = log.find(opening);
    if (at == std::string::npos)
        return {};
    const std::size_t start = at + opening.size();
    return log.substr(start, log.find('\'', start) - start);
}

// What the Keep says of kanshi, put against the profile kanshi applies on
// the same files: "saved" only when kanshi applies ours, "will not" only when
// it does not, and "cannot tell" where the reader is not sure.
TEST_F(KanshiProfileTest, AnIncludeOfTheProfileCountsOnlyWhenKanshiReachesItFirst)
{
    using zd_shell::KanshiFollows;
    zd_test::ScopedEnv home("HOME", dir.path());
    const std::string config = dir.path() + "/config";
    const std::string profile_path = config + ".zd-settings";
    const std::string include = "include " + config + ".zd-settings\n";
    const std::string ours = "auto_HEADLESS-1_HEADLESS-2";
    const std::vector<DisplayOutput> layout = {running("HEADLESS-1", 1280, 800, 0),
        running("HEADLESS-2", 1920, 1080, 1280)};
    const auto profile_of = [] (const std::string& name, const std::string& first,
                                const std::string& second)
    {
        return "profile " + name + " {\n  output " + first + "\n  output " + second + "\n}\n";
    };
    const std::string missing = "include " + dir.path() + "/missing\n";
    struct Case
    {
        const char *name;
        std::string text;
        KanshiFollows claim;
        std::string applied; // the profile kanshi applies, "" for none
        std::string why; // what the page says when the claim is not yes
        bool first_keep = false; // no profile file before the Keep
        bool reversed = false; // the layout lists HEADLESS-2 first
    };
    const std::string unused = ", so kanshi will not use this layout";
    const auto first_applies = [&] (const std::string& profile, int line = 1)
    {
        return "kanshi first applies the profile " + profile + " on line " +
            std::to_string(line) + " of " + config +
            ", which matches the same outputs" + unused;
    };
    const std::string copy =
        zd_shell::kanshi_managed_copy(profile_path, zd_shell::kanshi_profile_text(layout));
    const int below_copy = static_cast<int>(std::count(copy.begin(), copy.end(), '\n')) + 2;
    // kanshi takes errno, which a pattern in a folder may leave set, for a
    // read error at the end of a file that holds no number.
    const auto unsettled = [&] (int line, const std::string& end)
    {
        return "expanding the include on line " + std::to_string(line) + " of " + config +
            " can leave an error code set, and kanshi then takes the end of " + dir.path() + end +
            " as a read error unless a mode, position or scale comes before it";
    };
    const std::string elsewhere = " as one more file to include, from the folder it runs in, "
        "and refuses the whole configuration unless there is one";
    const auto unsure_line = [&] (int line, const std::string& why)
    {
        return "kanshi may not read line " + std::to_string(line) + " of " + config + ": " + why;
    };
    const std::vector<Case> cases = {
        {"the user's profile above the include", users_profile + include, KanshiFollows::no,
            "desk", first_applies("desk")},
        {"the include, after a tab, above the user's profile",
            "include\t" + config + ".zd-settings\n" + users_profile, KanshiFollows::yes, ours, ""},
        {"through a quoted variable, below a profile for other outputs",
            "profile other {\n  output HEADLESS-1\n  output DP-9\n}\n"
            "include \"$HOME/config.zd-settings\"\n", KanshiFollows::yes, ours, ""},
        {"wildcards above the include", "profile any {\n  output *\n  output *\n}\n" + include,
            KanshiFollows::no, "any", first_applies("any")},
        {"a monitor named by make, model and serial above the include",
            "profile named {\n  output \"headless headless Unknown\"\n  output HEADLESS-2\n}\n" +
                include, KanshiFollows::no, "named", first_applies("named")},
        {"a tab in the name of the user's profile",
            profile_of("\"desk\tone\"", "HEADLESS-1", "HEADLESS-2") + include, KanshiFollows::no,
            "desk\tone", first_applies("desk\\x09one")},
        {"single-quoted outputs above the include",
            profile_of("desk", "'HEADLESS-1'", "'HEADLESS-2'") + include, KanshiFollows::no,
            "desk", first_applies("desk")},
        {"a profile that starts after a closing brace",
            "profile other {\n  output DP-9\n} " + profile_of("desk", "HEADLESS-1", "HEADLESS-2") +
                include, KanshiFollows::no, "desk", first_applies("desk", 3)},
        {"a missing file included below ours", include + missing, KanshiFollows::no, "",
            "cannot read " + dir.path() + "/missing, which line 2 of " + config + " includes" +
                unused},
        {"a pattern that matches nothing", include + "include " + dir.path() + "/*.none\n",
            KanshiFollows::no, "", "cannot read " + dir.path() + "/*.none, which line 2 of " +
                config + " includes" + unused},
        {"a comment after the include", "include " + profile_path + " # mine\n",
            KanshiFollows::unknown, "", "line 1 of " + config + " has a comment after the file it "
                "includes, but kanshi takes #" + elsewhere},
        {"a carriage return after a blank", "include \"" + profile_path + "\" \r\n",
            KanshiFollows::unknown, "", "line 1 of " + config + " has \\x0d after the file it "
                "includes, which kanshi takes" + elsewhere + " (\\x0d is the carriage return of "
                "a Windows line end, which kanshi keeps)"},
        {"carriage returns", "include " + profile_path + "\r\n", KanshiFollows::no, "",
            "cannot read " + profile_path + "\\x0d, which line 1 of " + config + " includes (\\x0d "
                "is the carriage return of a Windows line end, which kanshi keeps)" + unused},
        {"our copy with a missing include appended", copy + "\n" + missing, KanshiFollows::no, "",
            "cannot read " + dir.path() + "/missing, which line " + std::to_string(below_copy) +
                " of " + config + " includes" + unused},
        {"our copy above a pattern in a folder, a folder without the file",
            copy + "\ninclude ~/k/*/inc\n", KanshiFollows::unknown, "",
            unsettled(below_copy, "/k/a/inc")},
        {"a pattern in a folder above the include of ours", "include ~/k/*/inc\n" + include,
            KanshiFollows::unknown, "", unsettled(1, "/k/a/inc")},
        {"a pattern in a folder, a link to nothing among the matches",
            include + "include ~/kl/*/inc\n", KanshiFollows::unknown, "",
            unsettled(2, "/kl/a/inc")},
        {"a pattern in a folder, a number in the file", include + "include ~/kn/*/inc\n",
            KanshiFollows::yes, ours, ""},
        {"a profile on one line", include + "profile other { output DP-9 }\n",
            KanshiFollows::unknown, "",
            unsure_line(2, "it has } where kanshi expects the output line to end")},
        {"an include without a path", include + "include\n", KanshiFollows::unknown, "",
            unsure_line(2, "it ends where kanshi expects the file to include")},
        {"a double-quoted tilde", "include \"~/config.zd-settings\"\n", KanshiFollows::yes, ours,
            ""},
        {"a single-quoted variable", "include '$HOME/config.zd-settings'\n", KanshiFollows::yes,
            ours, ""},
        // kanshi expands in the C locale: Desk before auto, whatever the
        // user's locale sorts first.
        {"a pattern matching the user's profile, then a link to ours", "include ~/conf.d/*\n",
            KanshiFollows::no, "desk", "kanshi first applies the profile desk on line 1 of " +
                dir.path() + "/conf.d/Desk, which matches the same outputs" + unused},
        {"bidirectional and C1 controls in the name of the user's profile",
            profile_of("\"desk\xe2\x80\xaeone\xc2\x85\"", "HEADLESS-1", "HEADLESS-2") + include,
            KanshiFollows::no, "desk\xe2\x80\xaeone\xc2\x85",
            first_applies("desk\\xe2\\x80\\xaeone\\xc2\\x85")},
        {"a pattern in a folder, the first file ending on an include without a line feed",
            include + "include ~/kf/*/inc\n", KanshiFollows::unknown, "",
            unsettled(2, "/kf/a/inc") + " (its last line, an include with no line feed after it, "
                "reaches that end before kanshi reads the files it names)"},
        {"a '#' inside a word", profile_of("desk", "HEADLESS-1#x", "HEADLESS-2") + include,
            KanshiFollows::yes, ours, ""},
        {"monitors named by their descriptions",
            profile_of("desk", "\"Headless output 1\"", "\"Headless output 2\"") + include,
            KanshiFollows::yes, ours, ""},
        {"a pattern kanshi versions read differently",
            profile_of("desk", "HEADLESS-*", "HEADLESS-*") + include, KanshiFollows::unknown, ours,
            "kanshi may first apply the profile desk on line 1 of " + config +
                ": kanshi versions read the pattern HEADLESS-* differently"},
        {"a pairing that depends on the order of the monitors",
            profile_of("desk", "HEADLESS-1", "\"headless headless Unknown\"") + include,
            KanshiFollows::unknown, ours, "kanshi may first apply the profile desk on line 1 of " +
                config + ": whether kanshi pairs its lines with the monitors depends on their "
                "order"},
        {"the same, the compositor listing the monitors the other way",
            profile_of("desk", "HEADLESS-1", "\"headless headless Unknown\"") + include,
            KanshiFollows::unknown, "auto_HEADLESS-2_HEADLESS-1",
            "kanshi may first apply the profile desk on line 1 of " + config + ": whether kanshi "
            "pairs its lines with the monitors depends on their order", false, true},
        {"a lone wildcard after a name", profile_of("any", "HEADLESS-1", "*") + include,
            KanshiFollows::no, "any", first_applies("any")},
        {"on the first Keep, through a pattern", "include " + config + ".zd-*\n",
            KanshiFollows::yes, ours, "", true},
        {"on the first Keep, through a link", "include " + dir.path() + "/link\n",
            KanshiFollows::yes, ours, "", true},
    };
    fs::create_symlink(profile_path, dir.path() + "/link");
    // Folders a pattern matches: a profile without a number, one folder
    // without the file, a link to nothing, and a profile with a number.
    const std::string laptop = "profile laptop {\n  output eDP-1 enable\n}\n";
    fs::create_directories(dir.path() + "/k/a");
    fs::create_directories(dir.path() + "/k/b");
    std::ofstream(dir.path() + "/k/a/inc") << laptop;
    fs::create_directories(dir.path() + "/kl/a");
    std::ofstream(dir.path() + "/kl/a/inc") << laptop;
    fs::create_symlink(dir.path() + "/nowhere", dir.path() + "/kl/c");
    fs::create_directories(dir.path() + "/kn/a");
    fs::create_directories(dir.path() + "/kn/b");
    std::ofstream(dir.path() + "/kn/a/inc") << "profile laptop {\n  output eDP-1 scale 2\n}\n";
    fs::create_directories(dir.path() + "/kf/a");
    fs::create_directories(dir.path() + "/kf/b");
    std::ofstream(dir.path() + "/kf/a/inc") << laptop << "include " << dir.path() << "/kn/a/inc";
    fs::create_directories(dir.path() + "/conf.d");
    std::ofstream(dir.path() + "/conf.d/Desk") << profile_of("desk", "HEADLESS-1", "HEADLESS-2");
    fs::create_symlink(profile_path, dir.path() + "/conf.d/auto");
    // The Keep in the user's locale, which sorts auto before Desk.
    const zd_test::ScopedProcessLocale american("en_US", "UTF-8");
    ASSERT_TRUE(american.active()) << "no US English locale: scripts/install-deps installs its "
        "source";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<DisplayOutput> kept =
            c.reversed ? std::vector<DisplayOutput>{layout[1], layout[0]} : layout;
        const std::string kept_name = c.reversed ? "auto_HEADLESS-2_HEADLESS-1" : ours;
        if (c.first_keep)
            fs::remove(profile_path);
        else
            std::ofstream(profile_path, std::ios::trunc) << zd_shell::kanshi_profile_text(kept);
        std::ofstream(config, std::ios::trunc) << c.text;
        std::string why;
        EXPECT_EQ(zd_shell::keep_kanshi_profile(config, kept, nullptr, &why), c.claim) << why;
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(read_file(config), c.text);
        const std::string applied = applied_profile(kanshi_log(config, dir.path()));
        EXPECT_EQ(applied, c.applied);
        // What the Keep claims holds for what kanshi does.
        if (c.claim == KanshiFollows::yes)
        {
            EXPECT_EQ(applied, kept_name);
        } else if (c.claim == KanshiFollows::no)
        {
            EXPECT_NE(applied, kept_name);
        }
    }
}
} // namespace
