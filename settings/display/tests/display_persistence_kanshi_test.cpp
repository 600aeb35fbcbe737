// The kanshi profile of a kept layout, read by the real kanshi against a
// private headless compositor with two outputs connected.
//
// kanshi logs "applying profile 'NAME'" once every connected output is
// matched by exactly one line of a profile, else "no profile matched". The
// headless outputs advertise no modes, so kanshi names the mode it would set
// for the first output it switches on: "output 'NAME' doesn't support mode
// 'MODE'", and stops there with the outputs unchanged. Whether kanshi took
// our profile, with the kept values, is therefore read from its log.

#include "settings/display/display_persistence.hpp"

#include "settings/display/display_command_runner.hpp"
#include "settings/display/kanshi_include.hpp"
#include "settings/display/tests/display_test_support.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/headless_display.hpp"
#include "tests/support/scoped_env.hpp"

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

// The design at work in the configurations users have: after a Keep, kanshi
// applies the kept layout.
TEST_F(KanshiProfileTest, AfterTheUserEditsTheConfigurationKanshiAppliesTheLastKeptLayout)
{
    using Config = zd_shell::KanshiKeep::Config;
    const std::string config = dir.path() + "/config";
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
        Config config; // what the second Keep does with it
    };
    const std::vector<Case> cases = {
        {"a profile added below ours", [] (const std::string& text)
            { return text + "\n" + users_profile; }, Config::copy_on_top},
        {"a profile added above ours", [] (const std::string& text)
            { return users_profile + "\n" + text; }, Config::copy_on_top},
        // kanshi expands the path of an include as a shell does: quoted, a
        // path with a blank stays one word.
        {"our copy replaced by an include of the profile file", [&] (const std::string&)
            { return "include \"'" + config + ".zd-settings'\"\n" + users_profile; },
            Config::includes_profile},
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

        const zd_shell::KanshiKeep second = zd_shell::keep_kanshi_profile(config, kept(1280, 900),
            nullptr);
        EXPECT_TRUE(second.profile_kept) << second.problem;
        EXPECT_EQ(second.config, c.config);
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
}

// The layout of both headless outputs, the first one width x height.
std::vector<DisplayOutput> both_outputs(int width, int height)
{
    return {running("HEADLESS-1", width, height, 0), running("HEADLESS-2", 800, 600, width)};
}

// Whether kanshi, reading `config`, applied the profile of both_outputs(1280, 900).
bool kanshi_applied_the_kept_layout(const std::string& log)
{
    return log.find("applying profile 'auto_HEADLESS-1_HEADLESS-2'") != std::string::npos &&
        log.find("output 'HEADLESS-1' doesn't support mode '1280x900@60.000000Hz'") !=
        std::string::npos;
}

// The line a Keep gives, put at the top of kanshi/config exactly as shown,
// makes kanshi use the kept layout whatever the home folder's name holds;
// the next Keep finds it there.
TEST_F(KanshiProfileTest, TheIncludeLineAKeepGivesWorksInAnyHome)
{
    using Config = zd_shell::KanshiKeep::Config;
    for (const std::string home : {"plain", "with space", "it's", "$HOME", "say \"hi\"",
             "back\\slash", "\u00fcber", "Mes Dossiers/l'\u00e9t\u00e9 $x \"q\" \\ ${y}"})
    {
        SCOPED_TRACE(home);
        const std::string folder = dir.path() + "/" + home + "/.config/kanshi";
        fs::create_directories(folder);
        const std::string config = folder + "/config";
        std::ofstream(config) << users_profile;
        const zd_shell::KanshiKeep first = zd_shell::keep_kanshi_profile(config,
            both_outputs(1280, 900), nullptr);
        ASSERT_TRUE(first.profile_kept) << first.problem;
        EXPECT_EQ(first.config, Config::without_copy);

        const std::optional<std::string> line =
            zd_shell::kanshi_include_line(zd_shell::kanshi_profile_path(config));
        ASSERT_TRUE(line);
        std::ofstream(config, std::ios::trunc) << *line << "\n" << users_profile;
        const std::string log = kanshi_log(config, dir.path());
        EXPECT_TRUE(kanshi_applied_the_kept_layout(log)) << *line << "\n" << log;

        const zd_shell::KanshiKeep second = zd_shell::keep_kanshi_profile(config,
            both_outputs(1280, 900), nullptr);
        EXPECT_EQ(second.config, Config::includes_profile);
        EXPECT_EQ(read_file(config), *line + "\n" + users_profile);
    }
}

// kanshi/config includes our profile first, in any quoting kanshi reads as
// the profile file: a Keep says so; elsewhere, or where reading it would
// take running a command, it asks for the line. Each shape as kanshi reads it.
TEST_F(KanshiProfileTest, AnIncludeOfTheProfileFirstIsFoundInAnyQuotingKanshiReads)
{
    using Config = zd_shell::KanshiKeep::Config;
    const zd_test::ScopedEnv home("HOME", dir.path());
    fs::create_directories(dir.path() + "/.config/kanshi");
    const std::string config = dir.path() + "/.config/kanshi/config";
    const std::string profile = zd_shell::kanshi_profile_path(config);
    // From "~", which the shell does not split, so that every shape holds
    // whatever the test folder's path.
    const std::string tilde = "~/.config/kanshi/config.zd-settings";
    struct Case
    {
        const char *name;
        std::string text; // of kanshi/config
        Config config; // as a Keep finds it
        bool kanshi_applies_it; // the kept layout
    };
    const std::vector<Case> cases = {
        {"as a Keep shows it", zd_shell::kanshi_include_line(profile).value_or("?") + "\n" +
            users_profile, Config::includes_profile, true},
        {"from ~", "include " + tilde + "\n" + users_profile, Config::includes_profile, true},
        // kanshi takes the quotes of its string off before the shell reads it.
        {"in double quotes", "include \"" + tilde + "\"\n" + users_profile,
            Config::includes_profile, true},
        {"in single quotes", "include '" + tilde + "'\n" + users_profile,
            Config::includes_profile, true},
        {"quoted for the shell", "include ~/'.config'/\"kanshi\"/config\\.zd-settings\n" +
            users_profile, Config::includes_profile, true},
        {"from \"$HOME\" for the shell",
            "include '\"$HOME\"/.config/kanshi/config.zd-settings'\n" + users_profile,
            Config::includes_profile, true},
        {"from \"${HOME}\" for the shell, in double quotes",
            "include '\"${HOME}\"/.config/\"kanshi/config.zd-settings\"'\n" + users_profile,
            Config::includes_profile, true},
        {"spelled another way", "include ~//.config/kanshi/./config.zd-settings\n" +
            users_profile, Config::includes_profile, true},
        {"below comments and blank lines, between blanks",
            "# mine\n\n   \t\n  include\t" + tilde + "  \n" + users_profile,
            Config::includes_profile, true},
        {"with a second file", "include " + tilde + " ~/more\n" + users_profile,
            Config::includes_profile, true},
        {"below the user's profile", users_profile + "include " + tilde + "\n",
            Config::without_copy, false},
        {"after a carriage return", "include " + tilde + "\r\n" + users_profile,
            Config::without_copy, false},
        // kanshi runs the command; a Keep does not, and asks for the line.
        {"by a command", "include '\"$(printf %s ~)\"/.config/kanshi/config.zd-settings'\n" +
            users_profile, Config::without_copy, true},
    };
    std::ofstream(dir.path() + "/more") << "";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::ofstream(config, std::ios::trunc) << c.text;
        const zd_shell::KanshiKeep kept = zd_shell::keep_kanshi_profile(config,
            both_outputs(1280, 900), nullptr);
        EXPECT_EQ(kept.config, c.config);
        EXPECT_EQ(read_file(config), c.text);
        const std::string log = kanshi_log(config, dir.path());
        EXPECT_EQ(kanshi_applied_the_kept_layout(log), c.kanshi_applies_it) << log;
    }
}

} // namespace
