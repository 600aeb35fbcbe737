/*
 * Tests how the display settings keep an output layout: as one [output:NAME] section per output in
 * the compositor's INI file, and as a kanshi profile file plus a copy of that profile in the main
 * kanshi configuration. Helpers build outputs with one current mode and one spare listed mode,
 * write files, and run code as another user. Each test calls the zd_shell writers directly and
 * checks the text written, the error returned, and the files' owners, modes, ACLs and inodes. Many
 * tests pass DisplayFileHooks, whose read_file, write_file and file_exists take the place of real
 * file access, to force reads or writes to fail. Tests that switch users, set ACLs or mount a
 * small disk skip when not root or when the system cannot do it.
 */
#include "settings/display/display_persistence.hpp"

#include "settings/display/display_apply.hpp"
#include "settings/display/display_command_runner.hpp"
#include "settings/display/kanshi_include.hpp"
#include "settings/display/tests/display_test_support.hpp"
#include "shell/storage/file_transaction.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/safe_write.hpp"
#include "shell/storage/settings_paths.hpp"
#include "shell/storage/text.hpp"
#include "tests/support/edit_lock_holder.hpp"
#include "tests/support/failing_calls.hpp"
#include "tests/support/file_acl.hpp"
#include "tests/support/run_as_user.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/test_locale.hpp"
#include "tests/support/wf_config_read.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <utility>

namespace
{
using namespace zd_display_test;
using zd_shell::DisplayFileHooks;
using zd_shell::DisplayMode;
using zd_shell::DisplayOutput;
using zd_test::ScopedEnv;
namespace fs = std::filesystem;

// An output running width x height at 60 Hz, placed at x, y.
DisplayOutput output(const std::string& name, int width, int height, int x = 0, int y = 0)
{
    // Only the first mode is passed true, marking it current, so an output with no pending mode is
    // written in width x height at 60 Hz. The second mode, 1024x768 at 59.951 Hz, gives tests a
    // listed mode other than the current one, to use as pending or as an explicit mode.
    DisplayOutput o;
    o.name = name;
    o.description = "Maker Model " + name;
    o.make = "Maker";
    o.model = "Model";
    o.x = x;
    o.y = y;
    o.modes = {mode(width, height, 60.0, true), mode(1024, 768, 59.951)};
    return o;
}

void write_text(const std::string& path, const std::string& text)
{
    // Binary mode writes the text byte for byte, with no line-ending translation. The temporary
    // stream closes at the end of the statement, so the file is complete before the next line
    // reads it.
    std::ofstream(path, std::ios::binary) << text;
}

// A section in exactly the form the writer produces, used as existing content that a refused or
// unrelated write must leave byte for byte. The mode value shows the INI form of refresh:
// thousandths of a hertz, 60 Hz giving 60000.
const std::string crt_section = "[output:CRT]\nmode = 1024x768@60000\nposition = 0,0\n"
                                "transform = normal\nscale = 1\nvrr = false\n";

// Each row sets the three variables and expects both paths. A non-empty ZANDRE_CONFIG_FILE is used
// as it is. An empty variable counts as unset. XDG_CONFIG_HOME is tried before HOME/.config. The
// kanshi path never follows ZANDRE_CONFIG_FILE: row one still gives /x/kanshi/config.
TEST(DisplayPersistencePaths, FollowTheFilesTheCompositorAndKanshiRead)
{
    struct Case
    {
        // nullopt unsets the variable, while an empty string sets it to empty; the rows check
        // both.
        std::optional<std::string> zandre_file, config_home, home;
        std::string ini, kanshi;
    };
    const Case cases[] = {
        {"/etc/z.ini", "/x", "/h", "/etc/z.ini", "/x/kanshi/config"},
        {"", "/x", "/h", "/x/zandre.ini", "/x/kanshi/config"},
        {"", "", "/h", "/h/.config/zandre.ini", "/h/.config/kanshi/config"},
        {std::nullopt, std::nullopt, "/h", "/h/.config/zandre.ini", "/h/.config/kanshi/config"},
        // An empty HOME is none: the account's home, never "/".
        {std::nullopt, std::nullopt, "", password_home_dir() + "/.config/zandre.ini",
            password_home_dir() + "/.config/kanshi/config"},
    };
    // The three guards live for one iteration only, so each row starts from its own three values.
    for (const auto& c : cases)
    {
        ScopedEnv zandre("ZANDRE_CONFIG_FILE", c.zandre_file);
        ScopedEnv config_home("XDG_CONFIG_HOME", c.config_home);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(zd_shell::compositor_ini_path(), c.ini);
        EXPECT_EQ(zd_shell::kanshi_config_path(), c.kanshi);
    }
}

// replace_ini_section takes the whole file text, a header and the new body lines. It returns the
// text with every section of that header gone and one new section in place of the first, or
// appended when there is none. Matching follows the INI reader's view of lines: whitespace around
// a header and a trailing comment still match, a header swallowed by a backslash-continued value
// does not, and a bracket line without its closing bracket does not end a section.
TEST(DisplayPersistenceIni, ReplaceSection)
{
    // Body lines come without line feeds; the result joins them with one line feed each, the last
    // included.
    const std::vector<std::string> body = {"mode = 1920x1080@60000", "vrr = false"};
    const std::string section = "[output:A]\nmode = 1920x1080@60000\nvrr = false\n";
    struct Case
    {
        const char *what;
        std::string before, after;
    };
    // When no section matches, the new one goes at the end after exactly one blank line. A missing
    // final line feed is added first, and a text that already ends in a blank line gets no second
    // one.
    const Case cases[] = {
        {"empty text", "", section},
        {"no final line feed", "[core]\nvwidth = 3", "[core]\nvwidth = 3\n\n" + section},
        {"ends with a blank line", "[core]\nx = 1\n\n", "[core]\nx = 1\n\n" + section},
        {"old body, comment and blank line go",
            "[output:A]\nmode = 640x480@60000\n# old\n\n[core]\nx = 1\n", section + "[core]\nx = 1\n"},
        {"header between blanks matches", "  [output:A]  \nmode = 1\n", section},
        {"header followed by a tab or a comment matches", "[output:A]\t# old\nmode = 1\n",
            section},
        {"a continued value takes the header in", "[core]\nx = a\\\n[output:A]\nmode = 1\n",
            "[core]\nx = a\\\n[output:A]\nmode = 1\n\n" + section},
        {"the old section's continued value goes with it",
            "[output:A]\nmode = a\\\n[b]\nk = v\n[c]\n", section + "[c]\n"},
        {"a line that is no header does not end the section",
            "[output:A]\n[note\nmode = 1\n[c]\n", section + "[c]\n"},
        {"second section of the output dropped",
            "[output:A]\nold = 1\n[b]\nk = v\n[output:A]\nold = 2\n[c]\n",
            section + "[b]\nk = v\n[c]\n"},
        {"carriage returns dropped", "[core]\r\nx = 1\r\n", "[core]\nx = 1\n\n" + section},
    };
    // The header is passed in full with its brackets, so the caller chooses the exact section
    // name.
    for (const auto& c : cases)
        EXPECT_EQ(zd_shell::replace_ini_section(c.before, "[output:A]", body), c.after) << c.what;
}

// output_section_lines gives key = value lines in the order mode, position, transform, scale, vrr.
// Mode comes from the argument, not from the output's own modes. Worked values: 59.951 Hz becomes
// 59951, an empty transform is written as normal, scale 1.5 stays 1.5, and adaptive_sync true
// gives vrr = true.
TEST(DisplayPersistenceIni, SectionLines)
{
    auto a = output("A", 2560, 1440, -1920, 0);
    a.transform = "";
    a.scale = 1.5;
    a.adaptive_sync = true;
    const std::vector<std::string> lines = {"mode = 2560x1440@59951", "position = -1920,0",
        "transform = normal", "scale = 1.5", "vrr = true"};
    EXPECT_EQ(zd_shell::output_section_lines(a, mode(2560, 1440, 59.951)), lines);

    // 4/3 prints as 1.33333, six significant digits, so a scale with no exact decimal form is
    // rounded on its way to text. A refresh of 60 gives 60000.
    a.scale = 4.0 / 3.0;
    a.transform = "flipped-90";
    a.adaptive_sync = false;
    const auto other = zd_shell::output_section_lines(a, mode(1920, 1080, 60));
    EXPECT_EQ(other[0], "mode = 1920x1080@60000");
    EXPECT_EQ(other[2], "transform = flipped-90");
    EXPECT_EQ(other[3], "scale = 1.33333");
    EXPECT_EQ(other[4], "vrr = false");
}

// With no file at the path, the writer creates one holding sections for the enabled outputs only,
// in input order, with one blank line between them. A disabled output with no modes is skipped
// rather than refused.
TEST(DisplayPersistenceIni, MissingFileHoldsOnlyTheEnabledOutputs)
{
    TempDir dir;
    const std::string path = dir.path() + "/zandre.ini";
    auto a = output("A", 1920, 1080);
    // pending takes precedence over the current mode, so A is written at 1024x768@59951 although
    // its 1920x1080 mode is marked current.
    a.pending = mode(1024, 768, 59.951);
    auto b = output("B", 1280, 1024, 1024, 0);
    auto off = output("OFF", 800, 600);
    off.enabled = false;
    off.modes.clear();

    // The sentinel shows that the writer leaves error alone when it succeeds.
    std::string error = "untouched";
    ASSERT_TRUE(zd_shell::write_output_sections(path, {a, off, b}, nullptr, &error));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(read_file(path),
        "[output:A]\nmode = 1024x768@59951\nposition = 0,0\ntransform = normal\nscale = 1\n"
        "vrr = false\n\n"
        "[output:B]\nmode = 1280x1024@60000\nposition = 1024,0\ntransform = normal\nscale = 1\n"
        "vrr = false\n");
    // A newly created file gets mode 0644, owner read and write and everyone else read. Masking
    // with perms::all drops the file-type bits before comparing.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
        fs::perms::others_read);
}

// Other sections stay byte for byte. A disabled output's existing section, CRT here, is neither
// rewritten nor removed. A's new section is appended after one blank line.
TEST(DisplayPersistenceIni, KeepsOtherSectionsAndDisabledOutputs)
{
    TempDir dir;
    const std::string path = dir.path() + "/zandre.ini";
    write_text(path, "[core]\nvwidth = 3\n\n" + crt_section);
    auto crt = output("CRT", 640, 480);
    crt.enabled = false;
    auto a = output("A", 1920, 1080);
    ASSERT_TRUE(zd_shell::write_output_sections(path, {crt, a}, nullptr, nullptr));
    EXPECT_EQ(read_file(path), "[core]\nvwidth = 3\n\n" + crt_section +
        "\n[output:A]\nmode = 1920x1080@60000\nposition = 0,0\ntransform = normal\n"
        "scale = 1\nvrr = false\n");
}

// Each case pairs a valid output Z with one bad output. The whole write must fail with that
// output's message and leave the file as it was, so one bad output refuses the entire layout.
// update_output_sections, the in-memory form, must return the text unchanged for the same output.
TEST(DisplayPersistenceIni, RefusalsWriteNothing)
{
    TempDir dir;
    const std::string path = dir.path() + "/zandre.ini";
    write_text(path, crt_section);
    auto no_mode = output("DP-2", 1920, 1080);
    // With no mode marked current and no pending mode there is nothing to write for DP-2, which
    // the first case expects to be refused.
    no_mode.modes[0].current = false;
    struct Case
    {
        DisplayOutput output;
        std::string error;
    };
    auto named = [] (const std::string& name)
    {
        return output(name, 1920, 1080);
    };
    // Names in messages show control characters as \xNN escapes, as the newline, tab and DEL cases
    // expect, so a refused name cannot break its message across lines.
    const std::string unsafe = ": its name holds a control character, \", \\, ] or #";
    auto turned = [] (const std::string& transform)
    {
        auto o = output("A", 1920, 1080);
        o.transform = transform;
        return o;
    };
    auto scaled = [] (double scale)
    {
        auto o = output("A", 1920, 1080);
        o.scale = scale;
        return o;
    };
    const std::string unusable_scale = " is not a positive number";
    auto too_fast = output("A", 1920, 1080);
    // Both refresh values give the same out-of-range message. The message names the output but not
    // the numbers.
    too_fast.modes[0].refresh = 3000000;
    auto too_slow = output("A", 1920, 1080);
    too_slow.modes[0].refresh = 0.0004;
    const std::string out_of_range = "refusing to persist output A: the numbers of its mode are "
                                     "out of range";
    // A transform must be one of a fixed set of names. Any other text is refused, even 90 with a
    // trailing space, and the value carrying line feeds cannot add an [autostart] section.
    const Case cases[] = {
        {no_mode, "no mode reported for DP-2 — refusing to write an incomplete section"},
        {named(""), "refusing to persist an output without a name"},
        {named("DP]\n[core"), "refusing to persist output DP]\\x0a[core" + unsafe},
        {named("A\"B"), "refusing to persist output A\"B" + unsafe},
        {named("A\\B"), "refusing to persist output A\\B" + unsafe},
        {named("A\tB"), "refusing to persist output A\\x09B" + unsafe},
        {named(std::string("A\x7f")), "refusing to persist output A\\x7f" + unsafe},
        {named("HDMI#1"), "refusing to persist output HDMI#1" + unsafe},
        {turned("normal\n[autostart]\nevil = sh -c id"), "refusing to persist output A: unknown "
            "transform normal\\x0a[autostart]\\x0aevil = sh -c id"},
        {turned("sideways"), "refusing to persist output A: unknown transform sideways"},
        {turned("90 "), "refusing to persist output A: unknown transform 90 "},
        {too_fast, out_of_range},
        {too_slow, out_of_range},
        {scaled(0), "refusing to persist output A: its scale 0" + unusable_scale},
        {scaled(-2), "refusing to persist output A: its scale -2" + unusable_scale},
        {scaled(std::nan("")), "refusing to persist output A: its scale nan" + unusable_scale},
        {scaled(-HUGE_VAL), "refusing to persist output A: its scale -inf" + unusable_scale},
    };
    // Scale must be a finite positive number: 0, negatives, NaN and minus infinity each give the
    // same wording, with the value printed as %g would print it.
    for (const auto& c : cases)
    {
        std::string error;
        // Z comes first and is valid, so the refusal of the second output must also keep Z's
        // section from being written.
        EXPECT_FALSE(zd_shell::write_output_sections(path, {output("Z", 800, 600), c.output},
            nullptr, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(read_file(path), crt_section) << c.error;
        // update_output_sections gets no error argument; a refusal shows only as the text coming
        // back unchanged.
        EXPECT_EQ(zd_shell::update_output_sections(crt_section, {c.output}), crt_section);
    }

    // Two outputs of one name would be one section but two kanshi lines.
    std::string error;
    // The positions differ, yet the repeated name A is refused for the whole layout and the file
    // stays as it was.
    EXPECT_FALSE(zd_shell::write_output_sections(path, {output("A", 800, 600),
        output("B", 800, 600, 800), output("A", 1024, 768, 1600)}, nullptr, &error));
    EXPECT_EQ(error, "refusing to persist the layout: it names output A more than once");
    EXPECT_EQ(read_file(path), crt_section);

    // Names the compositor gives stay as they are, other characters included.
    EXPECT_EQ(zd_shell::output_name_problem("HDMI-A-1"), "");
    // ']' and '#' refuse a name wherever they stand, while non-ASCII letters and spaces pass. '['
    // alone does not refuse a name: the next test writes one holding it.
    EXPECT_EQ(zd_shell::output_name_problem("Écran [gauche]"), "refusing to persist output "
        "Écran [gauche]" + unsafe);
    EXPECT_EQ(zd_shell::output_name_problem("eDP 1 ünï"), "");
    EXPECT_EQ(zd_shell::output_name_problem("eDP 1 #ünï"), "refusing to persist output "
        "eDP 1 #ünï" + unsafe);
}

// What the compositor's own INI reader makes of the written sections.
TEST(DisplayPersistenceIni, TheCompositorsReaderReadsBackEveryValue)
{
    TempDir dir;
    const std::string path = dir.path() + "/zandre.ini";
    std::vector<DisplayOutput> outputs;
    int x = 0;
    for (const char *transform : {"normal", "90", "180", "270", "flipped", "flipped-90",
             "flipped-180", "flipped-270"})
    {
        // Each output is 1920 wide, so x runs 0, 1920, 3840 and on, and negative numbers are
        // checked on both axes.
        auto o = output(std::string("DP-") + transform, 1920, 1080, x, -20);
        o.transform = transform;
        o.scale = 1.25;
        x += 1920;
        outputs.push_back(o);
    }
    outputs.push_back(output("eDP 1 ünï [left", 2560, 1600, -2560));
    ASSERT_TRUE(zd_shell::write_output_sections(path, outputs, nullptr, nullptr));
    for (const auto& o : outputs)
    {
        const std::string section = "output:" + o.name;
        EXPECT_EQ(zd_test::wf_config_value(path, section, "transform"), o.transform) << o.name;
        EXPECT_EQ(zd_test::wf_config_value(path, section, "mode"),
            zd_shell::ini_mode_text(zd_shell::effective_mode(o))) << o.name;
        EXPECT_EQ(zd_test::wf_config_value(path, section, "position"),
            std::to_string(o.x) + "," + std::to_string(o.y)) << o.name;
        EXPECT_EQ(zd_test::wf_config_value(path, section, "scale"), zd_shell::scale_text(o.scale))
            << o.name;
        EXPECT_EQ(zd_test::wf_config_value(path, section, "vrr"), "false") << o.name;
    }

    // The reader would end "[output:HDMI#1]" at the '#' and give its keys to
    // the section above it, the last one: the write is refused instead.
    std::string error;
    // The refused write leaves the file as the first write made it: the last section still reads
    // 2560x1600@60000 rather than picking up HDMI#1's keys.
    EXPECT_FALSE(zd_shell::write_output_sections(path, {output("HDMI#1", 800, 600)}, nullptr,
        &error));
    EXPECT_EQ(zd_test::wf_config_value(path, "output:" + outputs.back().name, "mode"),
        "2560x1600@60000");
}

// Whatever lines stand around the old section, the compositor reads the new
// one, and the other sections as they were.
TEST(DisplayPersistenceIni, TheCompositorReadsTheNewSectionWhateverTheOldLines)
{
    // Each case holds old lines that hide or blur the earlier section from a line-by-line view.
    // After the write, the compositor must read 800x600@60000 for output:A and read core.x as it
    // did before.
    struct Case
    {
        const char *what;
        std::string before;
    };
    const Case cases[] = {
        {"header taken in by a continued value",
            "[core]\nx = a\\\n[output:A]\nmode = 640x480@60000\n"},
        {"old value after a line that is no header",
            "[output:A]\nmode = 640x480@60000\n[note\nmode = 640x480@60000\n[core]\nx = 1\n"},
        {"header with a comment", "[output:A] # mine\nmode = 640x480@60000\n[core]\nx = 1\n"},
    };
    TempDir dir;
    const std::string path = dir.path() + "/zandre.ini";
    for (const auto& c : cases)
    {
        write_text(path, c.before);
        // core.x is read before the write because how the compositor reads it depends on the case;
        // the test only asks that the write leaves that reading unchanged.
        const auto x = zd_test::wf_config_value(path, "core", "x");
        ASSERT_TRUE(zd_shell::write_output_sections(path, {output("A", 800, 600)}, nullptr,
            nullptr)) << c.what;
        EXPECT_EQ(zd_test::wf_config_value(path, "output:A", "mode"), "800x600@60000") << c.what;
        EXPECT_EQ(zd_test::wf_config_value(path, "core", "x"), x) << c.what;
    }
}

// Keep and another thread editing zandre.ini (a compositor section save)
// lose none of each other's edits.
TEST(DisplayPersistenceIni, KeepsTheEditsOfAnotherThread)
{
    // A worker thread sets core.k0 through core.k119 while the main thread writes sections OUT-0
    // through OUT-119 one at a time. Both are read-modify-write changes of one file, so a
    // replacement built from a stale read would drop the other's key or section.
    constexpr int rounds = 120;
    TempDir dir;
    const std::string path = dir.path() + "/zandre.ini";
    write_text(path, "[core]\nvwidth = 3\n");
    std::thread worker([&] {
        for (int i = 0; i < rounds; ++i)
            ini_set_value(path, "core", "k" + std::to_string(i), "v");
    });
    // Return values are ignored here; lost edits are counted once the worker has joined.
    for (int i = 0; i < rounds; ++i)
        zd_shell::write_output_sections(path, {output("OUT-" + std::to_string(i), 800, 600)},
            nullptr, nullptr);
    worker.join();

    int keys_lost = 0;
    int sections_lost = 0;
    for (int i = 0; i < rounds; ++i)
    {
        // An empty reading counts as lost, because the writers never store an empty value for
        // these keys.
        keys_lost += ini_get(path, "core", "k" + std::to_string(i)).empty() ? 1 : 0;
        sections_lost +=
            ini_get(path, "output:OUT-" + std::to_string(i), "mode").empty() ? 1 : 0;
    }
    EXPECT_EQ(keys_lost, 0);
    EXPECT_EQ(sections_lost, 0);
    // vwidth was in the file before either writer ran and must survive all 240 replacements.
    EXPECT_EQ(ini_get(path, "core", "vwidth"), "3");
}

TEST(DisplayPersistenceIni, SingleOutputNeedsAnAdvertisedMode)
{
    TempDir dir;
    const std::string path = dir.path() + "/zandre.ini";
    const auto a = output("A", 1920, 1080);
    std::string error;
    // write_output_section takes an explicit mode that must be listed in the output's modes:
    // 1920x1080 at 75 Hz is not.
    EXPECT_FALSE(zd_shell::write_output_section(path, a, mode(1920, 1080, 75), nullptr, &error));
    EXPECT_EQ(error, "refusing to persist unadvertised mode for A");
    // A listed mode whose numbers are out of range is refused as such.
    auto too_fast = a;
    // A listed mode with out-of-range numbers gets the range message from both single-output
    // writers, the INI one and the kanshi one.
    too_fast.modes.push_back(mode(1280, 720, 3000000));
    EXPECT_FALSE(zd_shell::write_output_section(path, too_fast, mode(1280, 720, 3000000), nullptr,
        &error));
    EXPECT_EQ(error, "refusing to persist output A: the numbers of its mode are out of range");
    EXPECT_FALSE(zd_shell::write_kanshi_profile(dir.path() + "/config", too_fast,
        mode(1280, 720, 3000000), nullptr, &error));
    EXPECT_EQ(error, "refusing to persist output A: the numbers of its mode are out of range");
    // None of the refusals leaves any file, temporary or final, in the folder.
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // Accepted although the listed mode's refresh is 59.951; the refresh written is the one
    // passed, 59970. The new file holds only the section, with no blank line before it.
    ASSERT_TRUE(zd_shell::write_output_section(path, a, mode(1024, 768, 59.97), nullptr, &error));
    EXPECT_EQ(read_file(path), "[output:A]\nmode = 1024x768@59970\nposition = 0,0\n"
        "transform = normal\nscale = 1\nvrr = false\n");
}

TEST(DisplayPersistenceIni, FailedWritesNameThePath)
{
    TempDir dir;
    const auto a = output("A", 1920, 1080);
    const std::string in_missing_folder = dir.path() + "/missing/zandre.ini";
    std::string error;
    // A missing folder is not created: the error names the file, the unreachable folder and the
    // system's cause, ending with a full stop.
    EXPECT_FALSE(zd_shell::write_output_sections(in_missing_folder, {a}, nullptr, &error));
    EXPECT_EQ(error, "Could not write \"" + in_missing_folder + "\": Its folder \"" + dir.path() +
        "/missing\" cannot be reached: No such file or directory.");
    EXPECT_FALSE(fs::exists(dir.path() + "/missing"));

    // default_display_file_hooks gives the real file access. With write_file cleared, the write
    // step has nothing to call and fails with the bare message, which has no cause.
    DisplayFileHooks no_write = zd_shell::default_display_file_hooks();
    no_write.write_file = nullptr;
    const std::string path = dir.path() + "/zandre.ini";
    EXPECT_FALSE(zd_shell::write_output_sections(path, {a}, &no_write, &error));
    EXPECT_EQ(error, "Could not write \"" + path + "\".");

    // A folder at the path exists but cannot be read as a file.
    fs::create_directory(path);
    error.clear();
    EXPECT_FALSE(zd_shell::write_output_sections(path, {a}, nullptr, &error));
    EXPECT_EQ(error, "Cannot read \"" + path + "\" to update it: it is not a regular file.");
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "a temporary file was left behind";
}

TEST(DisplayPersistenceIni, UnreadableFileThroughHooksIsNotReplaced)
{
    std::map<std::string, std::string> written;
    DisplayFileHooks hooks;
    // A read hook that returns no text means the file cannot be read. Both writers then refuse
    // rather than write a file built from nothing, and write_file never runs.
    hooks.read_file = [] (const std::string&, std::string *) { return std::optional<std::string>(); };
    hooks.write_file = [&] (const std::string& path, const std::string& text, std::string *)
    {
        written[path] = text;
        return true;
    };
    std::string error;
    EXPECT_FALSE(zd_shell::write_output_sections("/z.ini", {output("A", 800, 600)}, &hooks,
        &error));
    EXPECT_EQ(error, "Cannot read \"/z.ini\" to update it.");
    EXPECT_FALSE(zd_shell::write_output_section("/z.ini", output("A", 800, 600),
        mode(800, 600, 60), &hooks, &error));
    EXPECT_TRUE(written.empty());

    // A reader that knows nothing of unreadable files still fits.
    hooks.read_file = [] (const std::string&, std::string *) { return std::string("[core]\n"); };
    ASSERT_TRUE(zd_shell::write_output_sections("/z.ini", {output("A", 800, 600)}, &hooks,
        &error));
    // 19 characters: "[core]\n" (7), the blank line (1) and "[output:A]\n" (11).
    EXPECT_EQ(written["/z.ini"].substr(0, 19), "[core]\n\n[output:A]\n");
}

TEST(DisplayPersistenceIni, LinkStaysALinkAndTheTargetKeepsItsMode)
{
    TempDir dir;
    const std::string target = dir.path() + "/real.ini";
    const std::string link = dir.path() + "/zandre.ini";
    write_text(target, "[core]\nx = 1\n");
    // The target is 0600, so a replacement that reset it to the 0644 of a new file would show.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    // A relative link in the same folder; HOME below is that folder, so link and target both lie
    // inside it.
    fs::create_symlink("real.ini", link);

    ScopedEnv home("HOME", dir.path());
    ASSERT_TRUE(zd_shell::write_output_sections(link, {output("A", 800, 600)}, nullptr,
        nullptr));
    // The link itself stays a link, the new text lands in real.ini, and real.ini keeps its 0600
    // mode.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(target).substr(0, 20), "[core]\nx = 1\n\n[outpu");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write);
}

// Runs `body` as an unprivileged account when we are root (root reads any
// file), with `folder` as its home; its result is the child's exit status.
int run_unprivileged(const std::string& folder, const std::function<int()>& body)
{
    // Not root: the body runs in this process as the current user, and its return value is the
    // result.
    if (::geteuid() != 0)
        return body();
    // The uid the code names nobody is used for both user and group. The whole tree, links
    // included through lchown, is handed to it so the child owns its home as a real user would;
    // failures of the ownership calls are ignored.
    const uid_t nobody = 65534;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        (void)::lchown(entry.path().c_str(), nobody, nobody);
    (void)::chown(folder.c_str(), nobody, nobody);
    // In the child HOME is the folder and XDG_CONFIG_HOME is unset, so every path the code derives
    // from the environment lands in the folder.
    return zd_test::run_as_user(nobody, nobody, [&]
    {
        ::setenv("HOME", folder.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        return body();
    });
}

TEST(DisplayPersistenceUnreadable, ExistingFilesThatCannotBeReadAreNotReplaced)
{
    // Root reads files that have no permissions at all, so the unprivileged child is what meets
    // the refusal, and root checks the files afterwards.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to read back the files an unprivileged writer cannot read";
    TempDir dir;
    const std::string ini = dir.path() + "/zandre.ini";
    const std::string kanshi = dir.path() + "/config";
    write_text(ini, crt_section);
    write_text(kanshi, "profile mine {\n  output * enable\n}\n");
    fs::permissions(ini, fs::perms::none);
    fs::permissions(kanshi, fs::perms::none);

    const auto a = output("A", 800, 600);
    const int status = run_unprivileged(dir.path(), [&]
    {
        std::string error;
        // Distinct return codes tell the parent which check failed in the child.
        if (zd_shell::write_output_sections(ini, {a}, nullptr, &error))
            return 1;
        // The read error carries the system's cause and ends with a full stop, unlike the kanshi
        // message below.
        if (error != "Cannot read \"" + ini + "\" to update it: Permission denied.")
            return 2;
        // The profile file is written, but kanshi's own file is left alone.
        if (zd_shell::write_kanshi_profile(kanshi, std::vector<DisplayOutput>{a}, nullptr,
                &error))
            return 3;
        if (error != kanshi + " was left as it was because it cannot be read: Permission denied")
            return 4;
        return 0;
    });
    EXPECT_EQ(status, 0);
    // Both files keep their exact bytes, and the profile file beside the kanshi file holds the new
    // output.
    EXPECT_EQ(read_file(ini), crt_section);
    EXPECT_EQ(read_file(kanshi), "profile mine {\n  output * enable\n}\n");
    EXPECT_NE(read_file(kanshi + ".zd-settings").find("output \"A\""), std::string::npos);
}

// A zandre.ini its user may not write is refused as a page save and the
// theme apply refuse it, with the same words, and left as it is; so is the
// file a link ends on. Kept, the file keeps its access list.
TEST(DisplayPersistenceUnreadable, AFileTheUserMayNotWriteIsRefusedAsEveryWriterRefusesIt)
{
    // For the file and for a link to it, the settings page's writer, ini_set_value and both
    // section writers must refuse. The section writers must use exactly the words ini_set_value
    // gave.
    TempDir dir;
    const std::string ini = dir.path() + "/zandre.ini";
    const std::string link = dir.path() + "/linked.ini";
    write_text(ini, crt_section);
    // 0444: everyone may read, nobody may write, so the refusal concerns writing and not reading.
    fs::permissions(ini, static_cast<fs::perms>(0444));
    fs::create_symlink("zandre.ini", link);
    const auto a = output("A", 800, 600);
    const int status = run_unprivileged(dir.path(), [&]
    {
        ScopedEnv home("HOME", dir.path());
        for (const std::string& path : {ini, link})
        {
            std::string error;
            // user_file_refusal gives the page save's refusal for the path, without writing.
            const std::string page_save = user_file_refusal(path);
            if (page_save != "Cannot write config file \"" + path + "\": Permission denied.")
                return 1;
            // The words a page save of the file has.
            std::string refused;
            if (ini_set_value(path, "core", "x", "1", &refused) ||
                refused.find("Permission denied") == std::string::npos)
                return 4;
            if (zd_shell::write_output_sections(path, {a}, nullptr, &error) || error != refused)
                return 2;
            if (zd_shell::write_output_section(path, a, a.modes[0], nullptr, &error) ||
                error != refused)
                return 3;
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(ini), crt_section);
    EXPECT_TRUE(fs::is_symlink(link));

    // Back to 0644, then an ACL entry gives nobody read and write. A write by root must keep that
    // ACL unchanged.
    fs::permissions(ini, static_cast<fs::perms>(0644));
    // Root writes only through folders of its own.
    ASSERT_EQ(::chown(dir.path().c_str(), ::geteuid(), ::getegid()), 0);
    // set_facl fails where the filesystem or its tools lack ACLs, and the test then skips with the
    // reason.
    if (!zd_test::set_facl({"-m", "u:nobody:rw"}, ini))
        GTEST_SKIP() << zd_test::why_no_acl();
    const std::string acl = zd_test::get_facl(ini);
    ASSERT_TRUE(zd_shell::write_output_sections(ini, {a}, nullptr, nullptr));
    EXPECT_NE(read_file(ini).find("[output:A]"), std::string::npos);
    EXPECT_EQ(zd_test::get_facl(ini), acl);
    // With an extended ACL the group bits show the ACL mask, which the rw entry raised, so the
    // mode reads 0664 rather than 0644.
    EXPECT_EQ(fs::status(ini).permissions() & fs::perms::all, static_cast<fs::perms>(0664));
}

// Keep replaces its files as every writer does: each keeps its owner and
// group, as root in a user's home and for a user sharing the file's group.
TEST(DisplayPersistenceOwner, KeptFilesKeepTheirOwnerAndGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as root and as another user";
    // A user and group id used only by this test, with the group one past the user.
    const uid_t user = 4000321;
    const gid_t shared = user + 1;
    const auto a = output("A", 800, 600);
    // The Keep runs once as root and once as the user in the supplementary group shared. All three
    // files belong to user:shared with mode 0660, and after each Keep every one must still have
    // that owner, group and mode.
    for (const bool as_root : {true, false})
    {
        SCOPED_TRACE(as_root ? "root keeps the layout" : "the user keeps the layout");
        TempDir dir;
        const std::string ini = dir.path() + "/zandre.ini";
        const std::string kanshi = dir.path() + "/config";
        write_text(ini, crt_section);
        // The main configuration holds only the include line for the profile file, so the Keep
        // finds it including the profile. The "?" fallback is used only when the path cannot be
        // shown on an include line.
        write_text(kanshi,
        zd_shell::kanshi_include_line(kanshi + ".zd-settings").value_or("?") + "\n");
        write_text(kanshi + ".zd-settings", "");
        // Root writes only through folders of its own: the files alone are
        // the user's.
        if (!as_root)
        {
            ASSERT_EQ(::chown(dir.path().c_str(), user, user), 0);
        }
        for (const std::string& file : {ini, kanshi, kanshi + ".zd-settings"})
            ASSERT_TRUE(::chown(file.c_str(), user, shared) == 0 && ::chmod(file.c_str(), 0660) == 0);
        const auto keep = [&]
        {
            // Set inside the lambda so the child run as the user gets the same environment as the
            // run as root.
            ScopedEnv home("HOME", dir.path());
            // The edit lock's file in that home, the user's.
            ScopedEnv config_home("XDG_CONFIG_HOME", std::nullopt);
            std::string error;
            const bool kept = zd_shell::write_output_sections(ini, {a}, nullptr, &error) &&
                zd_shell::write_kanshi_profile(kanshi, std::vector<DisplayOutput>{a}, nullptr,
                    &error);
            if (!kept)
                std::fprintf(stderr, "%s\n", error.c_str());
            return kept ? 0 : 1;
        };
        ASSERT_EQ(as_root ? keep() : zd_test::run_as_user_in_groups(user, user, {shared}, keep), 0);
        EXPECT_NE(read_file(ini).find("[output:A]"), std::string::npos);
        EXPECT_NE(read_file(kanshi + ".zd-settings").find("output \"A\""), std::string::npos);
        for (const std::string& file : {ini, kanshi, kanshi + ".zd-settings"})
        {
            // lstat checks the path itself, so a link left in place of the file would show in the
            // checks.
            struct stat st {};
            ASSERT_EQ(::lstat(file.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, user) << file;
            EXPECT_EQ(st.st_gid, shared) << file;
            EXPECT_EQ(st.st_mode & 07777, 0660u) << file;
        }
    }
}

// Keep's kanshi files are written under the edit lock like every other
// settings file: while another process holds it past the wait, nothing.
TEST(DisplayPersistenceKanshi, KeepWritesNothingWhileAnotherProcessHoldsTheLock)
{
    TempDir dir;
    ScopedEnv home("HOME", dir.path());
    ScopedEnv config_home("XDG_CONFIG_HOME", std::nullopt);
    const std::string kanshi = dir.path() + "/config";
    write_text(kanshi,
        zd_shell::kanshi_include_line(kanshi + ".zd-settings").value_or("?") + "\n");
    const auto a = output("A", 800, 600);

    // EditLockHolder takes the edit lock in another process, and ShortLockWait limits how long a
    // writer waits for it to 200 ms, for as long as it is in scope.
    zd_test::EditLockHolder other;
    ASSERT_TRUE(other.holding());
    {
        const zd_test::ShortLockWait wait(std::chrono::milliseconds(200));
        // keep_kanshi_profile reports through a KanshiKeep: whether the profile file was kept,
        // what became of the main configuration, and a problem sentence. Under the held lock
        // nothing is written and config is not_reached.
        const zd_shell::KanshiKeep kept =
            zd_shell::keep_kanshi_profile(kanshi, std::vector<DisplayOutput>{a}, nullptr);
        EXPECT_FALSE(kept.profile_kept);
        EXPECT_EQ(kept.config, zd_shell::KanshiKeep::Config::not_reached);
        EXPECT_EQ(kept.problem,
            "another zd-settings is changing the settings; try again once it is done");
    }
    // The profile file, which did not exist, is not created while the lock is held.
    EXPECT_FALSE(fs::exists(kanshi + ".zd-settings"));
    // let_go releases the lock and must report 0.
    EXPECT_EQ(other.let_go(), 0);

    // With the lock free, the same call keeps the profile, and config is includes_profile because
    // the main file already holds the include line.
    const zd_shell::KanshiKeep kept =
        zd_shell::keep_kanshi_profile(kanshi, std::vector<DisplayOutput>{a}, nullptr);
    EXPECT_TRUE(kept.profile_kept) << kept.problem;
    EXPECT_EQ(kept.config, zd_shell::KanshiKeep::Config::includes_profile);
    EXPECT_NE(read_file(kanshi + ".zd-settings").find("output \"A\""), std::string::npos);
}

// The two comment lines every profile text begins with.
const std::string kanshi_header =
    "# Auto-generated by zd-settings — safe to include from kanshi/config.\n"
    "# Only modes reported by the compositor/EDID are used.\n";

// The profile is named auto_ followed by the output names joined by underscores, in layout order.
// Enabled outputs get mode with refresh in hertz printed without trailing zeros (60, 59.951),
// position and scale, and the pending mode wins as in the INI. A disabled output gets only
// disable, so it needs no current mode.
TEST(DisplayPersistenceKanshi, ProfileNamesEveryOutputOnce)
{
    auto a = output("eDP-1", 2560, 1600);
    a.scale = 1.5;
    a.pending = mode(1024, 768, 59.951);
    auto b = output("HDMI-A-1", 1920, 1080, 1707, -200);
    // A switched-off output is probed without a current mode.
    auto off = output("DP-3", 1920, 1080);
    off.enabled = false;
    off.modes[0].current = false;
    EXPECT_EQ(zd_shell::kanshi_profile_text({a, b, off}), kanshi_header +
        "profile \"auto_eDP-1_HDMI-A-1_DP-3\" {\n"
        "  output \"eDP-1\" enable mode 1024x768@59.951 position 0,0 scale 1.5\n"
        "  output \"HDMI-A-1\" enable mode 1920x1080@60 position 1707,-200 scale 1\n"
        "  output \"DP-3\" disable\n"
        "}\n");

    // One output gives a profile named after it alone.
    EXPECT_EQ(zd_shell::kanshi_profile_text({b}), kanshi_header +
        "profile \"auto_HDMI-A-1\" {\n"
        "  output \"HDMI-A-1\" enable mode 1920x1080@60 position 1707,-200 scale 1\n"
        "}\n");
}

// Each bad layout must fail write_kanshi_profile with the stated message and make
// kanshi_profile_text return "", so the text function refuses by returning nothing. Name,
// duplicate, scale and range rules give the INI writer's words. kanshi adds its own: an empty
// layout, scales kanshi cannot read, unlisted modes and names too long.
TEST(DisplayPersistenceKanshi, Refusals)
{
    TempDir dir;
    const std::string config = dir.path() + "/config";
    auto unadvertised = output("A", 1920, 1080);
    unadvertised.pending = mode(1920, 1080, 75);
    auto quoted = output("A\"B", 1920, 1080);
    quoted.enabled = false;
    auto huge_scale = output("A", 1920, 1080);
    // 1.88889e+71 and 1e-40 are positive and finite, so the general scale rule passes them and
    // only kanshi's own limit refuses them.
    huge_scale.scale = 1.88889e+71;
    auto tiny_scale = output("A", 1920, 1080);
    tiny_scale.scale = 1e-40;
    const auto scaled = [] (double scale)
    {
        auto o = output("A", 1920, 1080);
        o.scale = scale;
        return o;
    };
    auto too_fast = output("A", 1920, 1080);
    too_fast.modes[0].refresh = 3000000;
    // kanshi reads strings of up to 1023 bytes; the profile is named
    // "auto_" and the names.
    const std::string long_name(1019, 'n');
    struct Case
    {
        std::vector<DisplayOutput> layout;
        std::string error;
    };
    const Case cases[] = {
        {{}, "refusing kanshi profile without outputs"},
        {{output("B", 800, 600), unadvertised}, "refusing kanshi profile for unadvertised mode"},
        {{output("B", 800, 600), quoted}, zd_shell::output_name_problem("A\"B")},
        {{output("", 800, 600)}, "refusing to persist an output without a name"},
        {{output("DP-2", 800, 600), output("DP-2", 800, 600, 800)},
            "refusing to persist the layout: it names output DP-2 more than once"},
        {{huge_scale}, "refusing kanshi profile: kanshi cannot read the scale 1.88889e+71 of A"},
        {{tiny_scale}, "refusing kanshi profile: kanshi cannot read the scale 1e-40 of A"},
        {{output("B", 800, 600), scaled(0)},
            "refusing to persist output A: its scale 0 is not a positive number"},
        {{scaled(-2)}, "refusing to persist output A: its scale -2 is not a positive number"},
        {{scaled(std::nan(""))},
            "refusing to persist output A: its scale nan is not a positive number"},
        {{scaled(HUGE_VAL)},
            "refusing to persist output A: its scale inf is not a positive number"},
        {{too_fast}, "refusing to persist output A: the numbers of its mode are out of range"},
        {{output(long_name, 800, 600)},
            "refusing kanshi profile: the output names are longer than kanshi reads"},
        {{output(std::string(600, 'a'), 800, 600), output(std::string(600, 'b'), 800, 600, 800)},
            "refusing kanshi profile: the output names are longer than kanshi reads"},
    };
    for (const auto& c : cases)
    {
        std::string error;
        EXPECT_FALSE(zd_shell::write_kanshi_profile(config, c.layout, nullptr, &error));
        EXPECT_EQ(error, c.error);
        // The text function gives "" for every refused layout, so it cannot produce a profile the
        // writer would refuse.
        EXPECT_EQ(zd_shell::kanshi_profile_text(c.layout), "");
    }
    std::string error;
    // The single-output form refuses a mode the output does not list, with kanshi's own wording.
    EXPECT_FALSE(zd_shell::write_kanshi_profile(config, output("A", 1920, 1080),
        mode(1280, 720, 60), nullptr, &error));
    EXPECT_EQ(error, "refusing kanshi profile for unadvertised mode");
    // The longest name kanshi still reads, and the widest scale.
    auto widest = output(std::string(1018, 'n'), 800, 600);
    // The widest scale this test accepts; a scale it prints in the same form is accepted.
    widest.scale = 3.40282e+38;
    EXPECT_NE(zd_shell::kanshi_profile_text({widest}), "");
    // An empty configuration path is refused before anything is derived from it.
    EXPECT_FALSE(zd_shell::write_kanshi_profile("", {output("A", 800, 600)}, nullptr, &error));
    EXPECT_EQ(error, "refusing kanshi profile without a kanshi configuration path");
    // No refusal above left any file in the folder.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Each case begins with the profile file holding the first layout and a main configuration as
// given, keeps the second layout, and checks the config state and the main file. Our copies are
// removed and one new copy goes on top, then a blank line and the rest. A copy edited by hand is
// left and reported changed_by_hand. With no copy of ours the file is left as without_copy, and an
// include of the profile file gives includes_profile.
TEST(DisplayPersistenceKanshi, MainConfigurationHoldsTheLastKeptProfileFirst)
{
    TempDir dir;
    ScopedEnv home("HOME", dir.path());
    fs::create_directories(dir.path() + "/.config/kanshi");
    const std::string config = dir.path() + "/.config/kanshi/config";
    const std::string profile_path = config + ".zd-settings";
    // The plain marker names the profile file exactly; respelled names the same file with a
    // doubled slash.
    const std::string marker = "# Managed profile also in " + profile_path + "\n";
    const std::string respelled = "# Managed profile also in " + dir.path() +
        "//.config/kanshi/config.zd-settings\n";
    const auto first = std::vector<DisplayOutput>{output("A", 1920, 1080)};
    const auto second = std::vector<DisplayOutput>{output("A", 1920, 1080, 0, 0),
        output("B", 800, 600, 1920, 0)};
    // An earlier copy in the plain-marker form, with no checksum, above the very profile the
    // profile file holds.
    const std::string old_copy = marker + zd_shell::kanshi_profile_text(first);
    // kanshi_managed_copy builds the marker-and-checksum form each Keep now writes; every result
    // that takes over the file starts with it.
    const std::string new_copy =
        zd_shell::kanshi_managed_copy(profile_path, zd_shell::kanshi_profile_text(second));
    // A copy an earlier Keep wrote, of a layout the profile file no longer
    // holds, and the same copy edited by hand.
    const auto third = std::vector<DisplayOutput>{output("A", 1024, 768)};
    // A checksum copy of a third layout: it is still ours although the profile file never held
    // that layout at this point.
    const std::string older_copy =
        zd_shell::kanshi_managed_copy(profile_path, zd_shell::kanshi_profile_text(third));
    std::string older_edited = older_copy;
    older_edited.replace(older_edited.find("1024x768"), 8, "800x600");
    const std::string laptop = "profile laptop {\n  output eDP-1 enable\n}\n";
    // CRLF line ends and no final line feed check that the user's bytes stay exactly as they were.
    const std::string desk = "profile desk {\r\n  output DP-1 enable\r\n}";
    // Markers naming another file of the profile file's name, one that
    // leads nowhere now (a home since gone), and one of another name.
    const std::string other_file = dir.path() + "/other/config.zd-settings";
    // other_file exists and holds a profile, so naming an existing file of the same name is not
    // enough: the marker must name this profile file.
    const std::string elsewhere = "# Managed profile also in " + other_file + "\n" +
        zd_shell::kanshi_profile_text(first);
    const std::string gone = dir.path() + "/gone/kanshi/config.zd-settings";
    const std::string nowhere = "# Managed profile also in " + gone + "\n" +
        zd_shell::kanshi_profile_text(first);
    const std::string renamed = "# Managed profile also in " + dir.path() +
        "/gone/kanshi/profile\n" + zd_shell::kanshi_profile_text(first);
    // Blocks a Keep wrote elsewhere, copied in unchanged: on another machine
    // and in a backup of this home; the first also edited there.
    const std::string machine = zd_shell::kanshi_managed_copy(
        "/home/someone/.config/kanshi/config.zd-settings", zd_shell::kanshi_profile_text(third));
    std::string machine_edited = machine;
    machine_edited.replace(machine_edited.find("1024x768"), 8, "800x600");
    const std::string backup = zd_shell::kanshi_managed_copy(gone,
        zd_shell::kanshi_profile_text(third));
    // A note of the user's that reads like a marker.
    const std::string note = "# Managed profile also in ~/.config/kanshi/config.zd-settings\n";
    fs::create_directories(dir.path() + "/other");
    write_text(other_file, zd_shell::kanshi_profile_text(first));
    // Hand edits of our copy.
    const auto edit = [&] (const std::string& from, const std::string& to)
    {
        auto text = old_copy;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::string edited = edit("1920x1080@60", "640x480");
    const std::string added = edit("}\n", "  output B enable\n}\n");
    const std::string turned = edit("scale 1\n", "scale 1 transform 90\n");
    const std::string uncommented = edit(kanshi_header, "");
    auto noted = old_copy;
    noted.insert(noted.find("  output"), "  # mine\n");
    auto headed = old_copy;
    headed.insert(headed.find("profile \"auto_"), "# mine\n");
    using Config = zd_shell::KanshiKeep::Config;
    // The user's profile for the kept outputs.
    const std::string both = "profile both {\n  output A enable\n  output B\n}\n";

    struct Case
    {
        const char *name;
        std::optional<std::string> before; // nullopt: no file
        std::string after;
        Config config;
    };
    // Among the cases: every copy of ours is removed wherever it stands, and blocks below it are
    // kept. A checksum copy naming another or a vanished path, a note, or a plain marker above a
    // profile Keep would not write, is left as without_copy. Any change within our copy, its
    // marker or the lines between them makes it changed_by_hand.
    const std::vector<Case> cases = {
        {"created when missing", std::nullopt, new_copy, Config::created},
        {"our earlier copy", old_copy, new_copy, Config::copy_on_top},
        {"a profile added below ours", old_copy + "\n" + laptop, new_copy + "\n" + laptop,
            Config::copy_on_top},
        {"ours moves above a profile added before it", laptop + "\n" + old_copy,
            new_copy + "\n" + laptop + "\n", Config::copy_on_top},
        {"every copy replaced, the user's bytes kept", "# mine\r\n" + old_copy + desk,
            new_copy + "\n# mine\r\n" + desk, Config::copy_on_top},
        {"two copies", old_copy + laptop + old_copy, new_copy + "\n" + laptop,
            Config::copy_on_top},
        {"a copy of the layout kept now", new_copy + laptop, new_copy + "\n" + laptop,
            Config::copy_on_top},
        {"a copy of a layout the profile file no longer holds", laptop + older_copy,
            new_copy + "\n" + laptop, Config::copy_on_top},
        {"that copy changed by hand", older_edited, older_edited, Config::changed_by_hand},
        {"a marker naming another file", "# mine\r\n" + elsewhere + desk,
            "# mine\r\n" + elsewhere + desk, Config::without_copy},
        {"a marker naming a path that leads nowhere", "# mine\r\n" + nowhere + desk,
            "# mine\r\n" + nowhere + desk, Config::without_copy},
        {"another machine's block", machine + laptop, machine + laptop, Config::without_copy},
        {"a backup's block", backup + laptop, backup + laptop, Config::without_copy},
        {"another machine's block below ours", old_copy + machine, new_copy + "\n" + machine,
            Config::copy_on_top},
        {"another machine's edited block below ours", old_copy + machine_edited,
            new_copy + "\n" + machine_edited, Config::copy_on_top},
        {"a note like a marker below ours", old_copy + note + laptop,
            new_copy + "\n" + note + laptop, Config::copy_on_top},
        {"a note like a marker alone", note + laptop, note + laptop, Config::without_copy},
        {"an old marker naming nowhere above a profile in our format",
            "# Managed profile also in " + gone + "\n" + zd_shell::kanshi_profile_text(third),
            "# Managed profile also in " + gone + "\n" + zd_shell::kanshi_profile_text(third),
            Config::without_copy},
        {"a marker naming a file of another name that is gone", renamed + desk, renamed + desk,
            Config::without_copy},
        {"a mode changed in our copy", edited, edited, Config::changed_by_hand},
        {"an output line added to our copy", added, added, Config::changed_by_hand},
        {"a transform added to our output line", turned, turned, Config::changed_by_hand},
        {"our comment lines deleted", uncommented, uncommented, Config::changed_by_hand},
        {"our marker line indented", " " + old_copy, " " + old_copy, Config::changed_by_hand},
        {"a line added inside our copy", noted, noted, Config::changed_by_hand},
        {"a comment added above our profile line", headed, headed, Config::changed_by_hand},
        {"our marker with a checksum above a profile of the user's",
            zd_shell::kanshi_managed_copy(profile_path, laptop),
            zd_shell::kanshi_managed_copy(profile_path, laptop), Config::changed_by_hand},
        // Without a checksum, above a profile no Keep names, it is a note.
        {"a note naming our file above a profile of the user's", marker + laptop,
            marker + laptop, Config::without_copy},
        {"a note naming our file between our copy and a profile of the user's",
            new_copy + "\n" + marker + laptop, new_copy + "\n" + marker + laptop,
            Config::copy_on_top},
        {"a note naming our file another way below our earlier copy",
            old_copy + "\n  " + respelled + laptop, new_copy + "\n  " + respelled + laptop,
            Config::copy_on_top},
        {"a note naming our file alone at the end", laptop + marker, laptop + marker,
            Config::without_copy},
        {"our copy without its end", old_copy.substr(0, old_copy.size() - 2),
            old_copy.substr(0, old_copy.size() - 2), Config::changed_by_hand},
        {"includes the profile file", "include ~/.config/kanshi/config.zd-settings\n" + laptop,
            "include ~/.config/kanshi/config.zd-settings\n" + laptop, Config::includes_profile},
        {"the user's own configuration", both, both, Config::without_copy},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // An earlier Keep wrote the profile file.
        write_text(profile_path, zd_shell::kanshi_profile_text(first));
        if (c.before)
            write_text(config, *c.before);
        else
            fs::remove(config);
        const zd_shell::KanshiKeep kept = zd_shell::keep_kanshi_profile(config, second, nullptr);
        EXPECT_TRUE(kept.profile_kept);
        EXPECT_EQ(kept.config, c.config);
        EXPECT_EQ(kept.problem, "");
        EXPECT_EQ(read_file(config), c.after);
        // The profile file is rewritten in every case, whatever became of the main configuration.
        EXPECT_EQ(read_file(profile_path), zd_shell::kanshi_profile_text(second));
    }

    // A configuration that cannot be read is left alone.
    fs::remove(config);
    // A directory at the configuration path: the profile is still kept, the directory stays, and
    // the problem gives the reason without a full stop.
    fs::create_directory(config);
    const zd_shell::KanshiKeep unread = zd_shell::keep_kanshi_profile(config, second, nullptr);
    EXPECT_TRUE(unread.profile_kept);
    EXPECT_EQ(unread.config, Config::unreadable);
    EXPECT_EQ(unread.problem, "it cannot be read: it is not a regular file");
    EXPECT_TRUE(fs::is_directory(config));
    EXPECT_EQ(read_file(profile_path), zd_shell::kanshi_profile_text(second));

    // One output in its own mode, through the single-output form.
    fs::remove(config);
    std::string error;
    ASSERT_TRUE(zd_shell::write_kanshi_profile(config, output("A", 1920, 1080),
        mode(1024, 768, 59.951), nullptr, &error));
    EXPECT_EQ(read_file(profile_path), kanshi_header + "profile \"auto_A\" {\n"
        "  output \"A\" enable mode 1024x768@59.951 position 0,0 scale 1\n}\n");
}

// The include line a Keep shows: a backslash before every byte the shell
// would read otherwise, so that it reads back as the path (real kanshi
// reads it in display_persistence_kanshi_test.cpp); none where a line
// cannot show the path as it is.
TEST(DisplayPersistenceKanshi, TheIncludeLineShowsThePathAsItIsOrNotAtAll)
{
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/home/ann/.config/kanshi/config.zd-settings",
            "include /home/ann/.config/kanshi/config.zd-settings"},
        {"/home/Mes Dossiers/l'\u00e9t\u00e9", "include /home/Mes\\ Dossiers/l\\'\u00e9t\u00e9"},
        {"/h/$x \"q\" \\ ${y}~*?[a]#;&|<>(){}`!^",
            "include /h/\\$x\\ \\\"q\\\"\\ \\\\\\ \\$\\{y\\}\\~\\*\\?\\[a\\]\\#\\;\\&\\|"
            "\\<\\>\\(\\)\\{\\}\\`\\!\\^"},
        {"/h/two\nlines", std::nullopt},
        {"/h/tab\there", std::nullopt},
        {"/h/del\x7f", std::nullopt},
        {"/h/not utf-8 \xff", std::nullopt},
        {"/h/turned \u202e", std::nullopt},
        {"", std::nullopt},
    };
    // Failures in text a report can hold.
    const auto shown = [] (const std::string& text)
    {
        return valid_utf8(escape_control_characters(text));
    };
    for (const auto& [path, line] : cases)
    {
        const std::optional<std::string> given = zd_shell::kanshi_include_line(path);
        // Comparing the optionals holds both the line and its absence: nullopt equals only
        // nullopt.
        EXPECT_TRUE(given == line) << shown(path) << " gives " << (given ? shown(*given) : "none");
    }
}

// What watches these files reloads on a new one: a Keep of the layout they
// already hold replaces none of them.
TEST(DisplayPersistenceKanshi, KeepingTheSameLayoutAgainReplacesNoFile)
{
    TempDir dir;
    const std::string ini = dir.path() + "/zandre.ini";
    const std::string config = dir.path() + "/config";
    const std::string profile_path = config + ".zd-settings";
    const auto layout = std::vector<DisplayOutput>{output("A", 1920, 1080),
        output("B", 800, 600, 1920)};
    // The sections as a replacement leaves them, without a line between.
    std::string sections;
    for (const auto& o : layout)
    {
        sections += "[output:" + o.name + "]\n" +
            join_lines(zd_shell::output_section_lines(o, zd_shell::effective_mode(o)));
    }
    write_text(ini, sections);
    // The inode and the modification time together: a replacement by a new file changes the inode,
    // and a rewrite in place changes the time.
    const auto identity = [] (const std::string& path)
    {
        struct stat st = {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return std::pair(st.st_ino, fs::last_write_time(path));
    };
    // Created by the first Keep, or including the profile file.
    for (const std::optional<std::string>& before :
        {std::optional<std::string>(), std::optional("include " + profile_path + "\n")})
    {
        if (before)
            write_text(config, *before);
        const auto keep = [&]
        {
            std::string error;
            ASSERT_TRUE(zd_shell::write_output_sections(ini, layout, nullptr, &error)) << error;
            ASSERT_TRUE(zd_shell::write_kanshi_profile(config, layout, nullptr, &error)) << error;
        };
        keep();
        const auto first = std::vector{identity(ini), identity(config), identity(profile_path)};
        // The pause lets a second write show as a later modification time.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        keep();
        // All three files keep their identities, so the second Keep replaced and rewrote none.
        EXPECT_EQ(std::vector({identity(ini), identity(config), identity(profile_path)}), first);
        EXPECT_EQ(read_file(ini), sections);
        // Removed so the next start writes its own main configuration.
        fs::remove(config);
    }
}

TEST(DisplayPersistenceKanshi, WithoutAnExistenceTestTheMainConfigurationIsLeftAlone)
{
    std::map<std::string, std::string> written;
    DisplayFileHooks hooks;
    // Only write_file is set: with no file_exists and no read_file the main configuration can be
    // neither tested nor read.
    hooks.write_file = [&] (const std::string& path, const std::string& text, std::string *)
    {
        written[path] = text;
        return true;
    };
    // Nor can it be read.
    std::string error;
    EXPECT_FALSE(zd_shell::write_kanshi_profile("/k/config", {output("A", 800, 600)}, &hooks,
        &error));
    EXPECT_EQ(error, "/k/config was left as it was because it cannot be read");
    // The one write recorded is the profile file's; the main configuration is left and its reason
    // given.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written.begin()->first, "/k/config.zd-settings");
}

TEST(DisplayPersistenceKanshi, AFailedWriteOfTheMainConfigurationIsReported)
{
    // The main configuration holds a plain-marker copy of the 800x600 layout, which read_file
    // gives for /k/config; every other path reads as that layout's profile text.
    const std::string copy = "# Managed profile also in /k/config.zd-settings\n" +
        zd_shell::kanshi_profile_text({output("A", 800, 600)});
    std::map<std::string, std::string> written;
    DisplayFileHooks hooks;
    hooks.read_file = [&] (const std::string& path, std::string *)
    {
        return path == "/k/config" ? copy : zd_shell::kanshi_profile_text({output("A", 800, 600)});
    };
    // file_exists reports every path as present, so the Keep goes on to read and replace.
    hooks.file_exists = [] (const std::string&) { return true; };
    hooks.write_file = [&] (const std::string& path, const std::string& text, std::string *)
    {
        written[path] = text;
        // Every write succeeds except the main configuration's, which is still attempted.
        return path != "/k/config";
    };
    std::string error;
    EXPECT_FALSE(zd_shell::write_kanshi_profile("/k/config", {output("A", 1024, 768)}, &hooks,
        &error));
    EXPECT_EQ(error, "/k/config was left as it was because the write failed");
    // The profile file holds the new 1024x768 layout, and the failed attempt at the main file
    // carried the new managed copy.
    EXPECT_EQ(written.at("/k/config.zd-settings"),
        zd_shell::kanshi_profile_text({output("A", 1024, 768)}));
    EXPECT_EQ(written.at("/k/config"), zd_shell::kanshi_managed_copy("/k/config.zd-settings",
        zd_shell::kanshi_profile_text({output("A", 1024, 768)})));
}

TEST(DisplayPersistenceKanshi, ProfileFailureIsReportedApartFromTheCompositorFile)
{
    TempDir dir;
    // Unset, so the INI path is derived from XDG_CONFIG_HOME like the kanshi path.
    ScopedEnv zandre("ZANDRE_CONFIG_FILE", std::nullopt);
    ScopedEnv config_home("XDG_CONFIG_HOME", dir.path());
    const auto layout = std::vector<DisplayOutput>{output("A", 1920, 1080)};

    // No kanshi folder: the compositor file is written, the profile is not.
    std::string error;
    // XDG_CONFIG_HOME is the temporary folder, which has no kanshi folder: the INI write succeeds
    // there.
    ASSERT_TRUE(zd_shell::write_output_sections(zd_shell::compositor_ini_path(), layout, nullptr,
        &error));
    std::string kanshi_error;
    EXPECT_FALSE(zd_shell::write_kanshi_profile(zd_shell::kanshi_config_path(), layout, nullptr,
        &kanshi_error));
    // The kanshi message names the profile file and its unreachable folder, with no full stop, and
    // no kanshi folder is created.
    EXPECT_EQ(kanshi_error, "the kanshi profile " + dir.path() + "/kanshi/config.zd-settings "
        "was left as it was because the write failed: its folder \"" + dir.path() + "/kanshi\" "
        "cannot be reached: No such file or directory");
    EXPECT_NE(read_file(dir.path() + "/zandre.ini").find("[output:A]"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path() + "/kanshi"));
    // Which is how a Keep knows that the user does not run kanshi.
    EXPECT_FALSE(zd_shell::kanshi_in_use(zd_shell::kanshi_config_path()));
    // An empty path is not in use.
    EXPECT_FALSE(zd_shell::kanshi_in_use(""));

    fs::create_directory(dir.path() + "/kanshi");
    // kanshi_in_use turns true once the kanshi folder exists, before any configuration file does,
    // and the next write creates the main configuration.
    EXPECT_TRUE(zd_shell::kanshi_in_use(zd_shell::kanshi_config_path()));
    EXPECT_TRUE(zd_shell::write_kanshi_profile(zd_shell::kanshi_config_path(), layout, nullptr,
        &kanshi_error));
    EXPECT_TRUE(fs::exists(dir.path() + "/kanshi/config"));
}

// The marker above our copy names the profile file as the Keep that wrote
// it spelled the path; a Keep that spells it another way still finds its
// copy and replaces it. Once the link it was written through is gone the
// marker leads nowhere, and the copy is no longer taken for ours.
TEST(DisplayPersistenceKanshi, OneProfileFileHoweverItsPathIsSpelled)
{
    // Each odd spelling runs two Keeps in both orders, one under the plain HOME and one under the
    // odd spelling; all of them reach the same ~/.config/kanshi/config. The second Keep must
    // replace the first one's copy, except where the first was written through the dotfiles link
    // and that link is gone.
    struct Spelling
    {
        const char *name;
        std::function<std::string(const std::string& home)> home; // HOME
        std::function<std::optional<std::string>(const std::string& home)> config_home;
        bool link_removed = false; // ~/dotfiles goes after this spelling's Keep
    };
    // The spellings give the HOME and XDG_CONFIG_HOME values to set, both derived from the
    // temporary home.
    const auto plain_home = [] (const std::string& home) { return home; };
    const auto dotfiles = [] (const std::string& home) { return home + "/dotfiles"; };
    const std::vector<Spelling> spellings = {
        {"XDG_CONFIG_HOME with a trailing slash", plain_home,
            [] (const std::string& home) { return home + "/.config/"; }},
        {"XDG_CONFIG_HOME through a link to ~/.config", plain_home, dotfiles},
        {"XDG_CONFIG_HOME through a link to ~/.config, removed after the Keep", plain_home,
            dotfiles, true},
        {"HOME with a trailing slash", [] (const std::string& home) { return home + "/"; },
            [] (const std::string&) { return std::nullopt; }},
    };
    const Spelling plain = {"plain", plain_home,
        [] (const std::string&) { return std::nullopt; }};
    const auto layout = [] (int width)
    {
        return std::vector<DisplayOutput>{output("A", width, 768)};
    };
    const std::string users = "profile mine {\n  output B enable\n}\n";
    for (const auto& odd : spellings)
    {
        for (const bool odd_first : {true, false})
        {
            SCOPED_TRACE(std::string(odd.name) + (odd_first ? ", first" : ", second"));
            TempDir dir;
            fs::create_directories(dir.path() + "/.config/kanshi");
            // dotfiles links to .config, so XDG_CONFIG_HOME set to home/dotfiles names the same
            // folder by another path.
            fs::create_directory_symlink(dir.path() + "/.config", dir.path() + "/dotfiles");
            // The one real file, however config is spelled in a given round.
            const std::string written = dir.path() + "/.config/kanshi/config";
            std::string last_profile_path;
            int last_width = 0;
            bool gone = false; // the link the copy was written through
            for (const Spelling *spelling : {odd_first ? &odd : &plain, odd_first ? &plain : &odd})
            {
                ScopedEnv home("HOME", spelling->home(dir.path()));
                ScopedEnv config_home("XDG_CONFIG_HOME", spelling->config_home(dir.path()));
                const std::string config = zd_shell::kanshi_config_path();
                // Widths tell the rounds apart: 1280 for the odd spelling, 1024 for the plain one.
                const int width = spelling == &odd ? 1280 : 1024;
                const zd_shell::KanshiKeep kept =
                    zd_shell::keep_kanshi_profile(config, layout(width), nullptr);
                using Config = zd_shell::KanshiKeep::Config;
                // The first Keep creates the file. A later one finds its copy, unless the link its
                // marker names was removed, when the file is left without_copy.
                EXPECT_EQ(kept.config, last_profile_path.empty() ? Config::created :
                    gone ? Config::without_copy : Config::copy_on_top) << kept.problem;
                // The user adds a profile of their own below ours.
                if (last_profile_path.empty())
                    write_text(written, read_file(written) + "\n" + users);
                // A Keep that found no copy wrote none, so the expected copy stays the earlier
                // one, with its path and width.
                if (!gone)
                {
                    last_profile_path = config + ".zd-settings";
                    last_width = width;
                }
                // Removed after this spelling's Keep, so the marker the copy carries no longer
                // leads to a file.
                if (spelling->link_removed)
                {
                    fs::remove(dir.path() + "/dotfiles");
                    gone = true;
                }
            }
            // One copy, of the last layout whose copy was found, above the
            // user's profile.
            EXPECT_EQ(read_file(written), zd_shell::kanshi_managed_copy(last_profile_path,
                    zd_shell::kanshi_profile_text(layout(last_width))) + "\n" + users);
        }
    }
}

// A Keep reads the kanshi configuration as text: no variable a shell would
// assign in it is assigned, so the files zd-settings writes stay where
// they were.
TEST(DisplayPersistenceKanshi, AKeepExpandsNothingInTheConfiguration)
{
    // The main file holds our copy and then include lines in the shell's ${VAR:=value} form, which
    // would assign VAR when it is unset or empty. Two rounds of INI write and Keep must assign
    // neither variable, keep both derived paths and the include lines as they were, and never
    // create the file the second include names.
    TempDir dir;
    ScopedEnv home("HOME", dir.path());
    ScopedEnv config_home("XDG_CONFIG_HOME", std::nullopt);
    // Empty counts as unset for the INI path, which is therefore ~/.config/zandre.ini; ":=" would
    // replace the empty value.
    ScopedEnv zandre("ZANDRE_CONFIG_FILE", "");
    fs::create_directories(dir.path() + "/.config/kanshi");
    const std::string config = zd_shell::kanshi_config_path();
    const std::string ini = zd_shell::compositor_ini_path();
    const std::string named = dir.path() + "/named-by-kanshi.ini";
    const std::string includes = "include ${XDG_CONFIG_HOME:=" + dir.path() +
        "/elsewhere}/kanshi/more\ninclude ${ZANDRE_CONFIG_FILE:=" + named + "}\n";
    write_text(config, zd_shell::kanshi_managed_copy(config + ".zd-settings",
        zd_shell::kanshi_profile_text({output("A", 1024, 768)})) + includes);
    const std::vector<DisplayOutput> layout = {output("A", 1920, 1080)};
    // Two rounds, so a second Keep reads back the file the first Keep wrote, includes and all.
    for (int keep = 0; keep < 2; ++keep)
    {
        std::string error;
        ASSERT_TRUE(zd_shell::write_output_sections(zd_shell::compositor_ini_path(), layout,
            nullptr, &error)) << error;
        EXPECT_EQ(zd_shell::keep_kanshi_profile(zd_shell::kanshi_config_path(), layout,
            nullptr).config, zd_shell::KanshiKeep::Config::copy_on_top);
        EXPECT_EQ(std::getenv("XDG_CONFIG_HOME"), nullptr);
        EXPECT_STREQ(std::getenv("ZANDRE_CONFIG_FILE"), "");
        EXPECT_EQ(zd_shell::compositor_ini_path(), ini);
        EXPECT_EQ(zd_shell::kanshi_config_path(), config);
    }
    EXPECT_FALSE(fs::exists(named));
    EXPECT_NE(read_file(ini).find("[output:A]"), std::string::npos);
    EXPECT_NE(read_file(config).find(includes), std::string::npos);

    // Nor where the configuration starts with them, without our copy.
    write_text(config, includes);
    // The includes alone, with no copy of ours: without_copy, the file unchanged and the
    // environment untouched.
    EXPECT_EQ(zd_shell::keep_kanshi_profile(config, layout, nullptr).config,
        zd_shell::KanshiKeep::Config::without_copy);
    EXPECT_EQ(std::getenv("XDG_CONFIG_HOME"), nullptr);
    EXPECT_STREQ(std::getenv("ZANDRE_CONFIG_FILE"), "");
    EXPECT_EQ(read_file(config), includes);
}

// The three files a Keep writes, each one the link of a row in turn.
enum class KeptFile
{
    compositor,
    kanshi,
    profile,
};

// A home with a kanshi folder, the paths of a Keep's three files in it, and
// a folder outside it.
struct KeepHome
{
    // home holds the three files; outside is a second temporary folder, outside HOME, for link
    // targets.
    TempDir home;
    TempDir outside;
    // Members initialize in declaration order, so config_dir is built from home after home exists,
    // and ini, kanshi and profile from config_dir; reordering these members would build the paths
    // from empty strings.
    std::string config_dir = home.path() + "/.config";
    std::string ini = config_dir + "/zandre.ini";
    std::string kanshi = config_dir + "/kanshi/config";
    std::string profile = kanshi + ".zd-settings";

    KeepHome()
    {
        // Only the folders are made; each test chooses which files to write.
        fs::create_directories(config_dir + "/kanshi");
    }

    std::string path_of(KeptFile file) const
    {
        // Maps each KeptFile to its path in this home.
        return file == KeptFile::compositor ? ini : file == KeptFile::kanshi ? kanshi : profile;
    }

    // What an earlier Keep (of another layout) left in the file: what a
    // new Keep replaces.
    std::string earlier_content(KeptFile file) const
    {
        // The main configuration gets a managed copy naming this home's profile file, so a new
        // Keep takes it for ours and replaces it. The profile file gets that profile's text, and
        // the INI gets crt_section.
        const std::string earlier = zd_shell::kanshi_profile_text({output("A", 1024, 768)});
        return file == KeptFile::compositor ? crt_section :
            file == KeptFile::kanshi ? zd_shell::kanshi_managed_copy(profile, earlier) : earlier;
    }

    // Writes the earlier content to the files that are no links.
    void fill_except(KeptFile linked) const
    {
        for (const KeptFile file : {KeptFile::compositor, KeptFile::kanshi, KeptFile::profile})
        {
            // The linked file is skipped so the test can put a symlink in its place.
            if (file != linked)
                write_text(path_of(file), earlier_content(file));
        }
    }
};

// Keeps a layout; "" when both files were kept, else what was said.
std::string keep_layout_in(const KeepHome& at)
{
    // The INI write comes first, so its failure stops before kanshi is touched; error then holds
    // the words of whichever writer failed.
    const std::vector<DisplayOutput> layout = {output("A", 800, 600)};
    std::string error;
    if (!zd_shell::write_output_sections(at.ini, layout, nullptr, &error))
        return error;
    if (!zd_shell::write_kanshi_profile(at.kanshi, layout, nullptr, &error))
        return error;
    // An empty string means both writers kept their files.
    return {};
}

struct FileState
{
    // The content, permission bits and owner of a file, compared whole through the defaulted
    // operator== to show that a file was not touched.
    std::string content;
    mode_t mode = 0;
    uid_t uid = 0;
    bool operator==(const FileState&) const = default;
};

FileState state_of(const std::string& path)
{
    struct stat st {};
    (void)::stat(path.c_str(), &st);
    return {read_file(path), st.st_mode & 07777, st.st_uid};
}

// A link at each of a Keep's files to where the one writer does not write
// through it: Keep refuses it with the writer's words, and the file the
// link ends on stays as it was.
TEST(DisplayPersistenceWriter, LinksTheWriterRefusesAreRefusedWithItsWords)
{
    // An id used only as the owner of the other user's file.
    const uid_t other_user = 4000777;
    struct Case
    {
        const char *name;
        bool needs_root;
        uid_t owner; // of the file the link ends on, when not 0
        bool relative; // the link names it from its own folder
        // Makes the folder of the file the link ends on; returns its path.
        std::function<std::string(const KeepHome&)> target;
    };
    // Three links the writer refuses: one to a file outside HOME, one to another user's file in a
    // folder open to all, and a relative link that leaves its own folder. Each link takes the
    // place of each of the three files in turn.
    const std::vector<Case> cases = {
        {"a file outside HOME", false, 0, false, [] (const KeepHome& at)
            { return at.outside.path() + "/file"; }},
        {"another user's file in a shared folder", true, other_user, false, [&] (const KeepHome& at)
        {
            // The shared folder gets mode 0777, and the file in it belongs to another user with
            // mode 0666, so any user could write it through the link.
            const std::string shared = at.home.path() + "/shared";
            fs::create_directory(shared);
            fs::permissions(shared, fs::perms::all);
            return shared + "/file";
        }},
        {"a file reached by a relative link that climbs out of its folder", false, 0, true,
            [] (const KeepHome& at) { return at.home.path() + "/file"; }},
    };
    for (const auto& c : cases)
    {
        // Cases that need root are skipped otherwise, with no note.
        if (c.needs_root && ::geteuid() != 0)
            continue;
        for (const KeptFile file : {KeptFile::compositor, KeptFile::kanshi, KeptFile::profile})
        {
            const KeepHome at;
            const std::string link = at.path_of(file);
            SCOPED_TRACE(std::string(c.name) + ": " + link);
            ScopedEnv home("HOME", at.home.path());
            ScopedEnv config_home("XDG_CONFIG_HOME", std::nullopt);
            at.fill_except(file);
            const std::string target = c.target(at);
            write_text(target, at.earlier_content(file));
            if (c.owner != 0)
            {
                ASSERT_EQ(::chown(target.c_str(), c.owner, c.owner), 0);
                ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
            }
            // fs::relative gives the target as seen from the link's folder.
            fs::create_symlink(c.relative ? fs::relative(target, fs::path(link).parent_path()) :
                fs::path(target), link);
            const FileState before = state_of(target);

            // The INI is written first, so for the kanshi links the failure comes from the kanshi
            // writer.
            const std::string said = keep_layout_in(at);
            std::string refused;
            // The writer must refuse the link itself, writing "x", so each case is one it truly
            // refuses.
            EXPECT_FALSE(write_user_file_atomically(link, "x", &refused));
            ASSERT_FALSE(refused.empty());
            // The writer's cause, and the file named once.
            const std::string cause = without_period(refused.substr(refused.rfind('"') + 1));
            EXPECT_NE(said.find(cause), std::string::npos) << said;
            if (file != KeptFile::compositor)
            {
                // For the kanshi files the link's path shows once at most: find and rfind agree,
                // also when it does not show at all.
                EXPECT_EQ(said.find(link), said.rfind(link)) << said;
            }
                EXPECT_EQ(state_of(target), before);
            EXPECT_TRUE(fs::is_symlink(link));
        }
    }
}

// Every failure of a Keep says its cause.
TEST(DisplayPersistenceWriter, FailuresSayTheirCause)
{
    // What a Keep said, also from a child process of another user.
    TempDir notes;
    // Mode 0777, so a child run as another user can create the said file.
    fs::permissions(notes.path(), fs::perms::all);
    const std::string said_file = notes.path() + "/said";
    const auto keep_and_note = [&] (const KeepHome& at)
    {
        // trunc replaces what an earlier case said; the 0 returned is the child's status.
        std::ofstream(said_file, std::ios::trunc) << keep_layout_in(at);
        return 0;
    };
    struct Case
    {
        const char *name;
        std::optional<KeptFile> failing; // the file the sentence names
        std::string cause;
        // Keeps the layout as the case needs; the status of the child it
        // ran in, or no_private_mounts where that cannot be done here.
        std::function<int(const KeepHome&)> keep;
    };
    // Four failures: the edit lock held elsewhere, a full disk, an unreadable zandre.ini, and a
    // read-only kanshi configuration. Each must say its cause and, where one file is to blame,
    // name it.
    const std::vector<Case> cases = {
        {"another process holds the edit lock", std::nullopt, lock_busy_sentence(),
            [&] (const KeepHome& at)
        {
            zd_test::EditLockHolder other;
            if (!other.holding())
                return 1;
            // The Keep waits 100 ms for the lock. The status is the holder's, which the loop
            // expects to be 0.
            const zd_test::ShortLockWait wait(std::chrono::milliseconds(100));
            keep_and_note(at);
            return other.let_go();
        }},
        {"a full disk", KeptFile::compositor, "No space left on device", [&] (const KeepHome& at)
        {
            // The home is on a small disk here. The folders and earlier files are made again on it
            // before the disk is filled to its last page, so the INI write meets the full disk.
            return zd_test::run_on_small_disk(at.home.path(), [&]
            {
                fs::create_directories(at.config_dir + "/kanshi");
                at.fill_except(KeptFile::compositor);
                write_text(at.ini, at.earlier_content(KeptFile::compositor));
                if (!zd_test::fill_leaving_pages(at.home.path() + "/filler", 0))
                    return 1;
                return keep_and_note(at);
            });
        }},
        {"a zandre.ini its user cannot read", KeptFile::compositor, "Permission denied",
            [&] (const KeepHome& at)
        {
            // The profile file is left absent, and the INI is made unreadable, so the child's Keep
            // fails on reading it.
            at.fill_except(KeptFile::profile);
            fs::permissions(at.ini, fs::perms::none);
            return run_unprivileged(at.home.path(), [&] { return keep_and_note(at); });
        }},
        {"a kanshi configuration made read-only", KeptFile::kanshi, "Permission denied",
            [&] (const KeepHome& at)
        {
            at.fill_except(KeptFile::profile);
            // The main configuration is read-only, so the kanshi writer fails with Permission
            // denied and names that file.
            fs::permissions(at.kanshi, static_cast<fs::perms>(0444));
            return run_unprivileged(at.home.path(), [&] { return keep_and_note(at); });
        }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const KeepHome at;
        ScopedEnv home("HOME", at.home.path());
        ScopedEnv config_home("XDG_CONFIG_HOME", std::nullopt);
        fs::remove(said_file);
        const int status = c.keep(at);
        // Cases that cannot run here give no_private_mounts and are passed over.
        if (status == zd_test::no_private_mounts)
            continue;
        EXPECT_EQ(status, 0);
        const std::string said = read_file(said_file);
        EXPECT_NE(said.find(c.cause), std::string::npos) << said;
        if (c.failing)
        {
            EXPECT_NE(said.find(at.path_of(*c.failing)), std::string::npos) << said;
        }
    }
}

// Where the one writer fails at its temporary file, and may not remove it
// either, a Keep's reason is one clause: the writer's causes, no full stop
// of its own inside, the file not named again.
TEST(DisplayPersistenceWriter, AFailureAtTheTemporaryFileIsOneClause)
{
    struct Case
    {
        const char *name;
        std::vector<long> calls; // fail with EIO; none: every write fails as on a full disk
        std::string cause;
    };
    // Three steps at the temporary file: its permissions through fchmod, its content, and its
    // rename, each tried for the main configuration and for the profile file, with the temporary
    // file removable or not.
    const std::vector<Case> cases = {
        {"its permissions", {SYS_fchmod}, "Input/output error"},
        {"its content", {}, "No space left on device"},
        {"its rename", {SYS_rename, SYS_renameat, SYS_renameat2}, "Input/output error"},
    };
    TempDir notes;
    const std::string said_file = notes.path() + "/said";
    for (const auto& c : cases)
    {
        for (const KeptFile file : {KeptFile::kanshi, KeptFile::profile})
        {
            for (const bool removable : {true, false})
            {
                const KeepHome at;
                const std::string path = at.path_of(file);
                SCOPED_TRACE(std::string(c.name) + (removable ? "" : ", not removable") + ": " +
                    path);
                ScopedEnv home("HOME", at.home.path());
                ScopedEnv config_home("XDG_CONFIG_HOME", std::nullopt);
                at.fill_except(KeptFile::compositor);
                fs::remove(said_file);
                // The failing system calls are set up in a child process, and the child's status
                // comes back here.
                const int status = zd_test::run_in_child([] { return true; }, 0, [&]
                {
                    // Opened before any failure is set up, and listed among the writes the full
                    // disk spares, so the child can still record the problem.
                    const int said = ::open(said_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC,
                        0600);
                    DisplayFileHooks hooks = zd_shell::default_display_file_hooks();
                    bool failing = false;
                    hooks.write_file = [&] (const std::string& to, const std::string& text,
                        std::string *error)
                    {
                        // Failures are set up only when the hook is about to write the chosen
                        // file, so earlier writes succeed.
                        if (to == path)
                        {
                            // When not removable, unlink and unlinkat also fail with EPERM.
                            // failing records whether every requested failure could be set up.
                            failing = removable ||
                                zd_test::fail_system_calls({SYS_unlink, SYS_unlinkat}, EPERM);
                            failing = failing && (c.calls.empty() ?
                                zd_test::fail_writes_as_on_a_full_disk({said}) :
                                zd_test::fail_system_calls(c.calls, EIO));
                        }
                        return zd_shell::default_display_file_hooks().write_file(to, text, error);
                    };
                    const zd_shell::KanshiKeep kept = zd_shell::keep_kanshi_profile(at.kanshi,
                        {output("A", 800, 600)}, &hooks);
                    const bool written = ::write(said, kept.problem.data(), kept.problem.size()) ==
                        static_cast<ssize_t>(kept.problem.size());
                    ::close(said);
                    // 77 tells the parent the failures could not be set up, so it skips. Otherwise
                    // the child gives 0 only when the whole problem was recorded.
                    return !failing ? 77 : written ? 0 : 1;
                });
                if (status == 77)
                    GTEST_SKIP() << "system calls cannot be made to fail here";
                ASSERT_EQ(status, 0);
                const std::string said = read_file(said_file);
                // The problem must begin with the writer's cause. It must not quote the path, must
                // hold no sentence break or doubled full stop, and must not end in a full stop;
                // the removal failure is named only when removal failed.
                EXPECT_EQ(said.find("the write failed: " + c.cause), 0u) << said;
                EXPECT_EQ(said.find(quote_text(path)), std::string::npos) << said;
                EXPECT_EQ(said.find(". "), std::string::npos) << said;
                EXPECT_EQ(said.find(".."), std::string::npos) << said;
                EXPECT_NE(said.back(), '.') << said;
                EXPECT_EQ(said.find("could not be removed: Operation not permitted") !=
                    std::string::npos, !removable) << said;
            }
        }
    }
}
} // namespace

// A copy that is exactly what some Keep wrote stays ours, whatever became of
// the profile file in between; so does one under the marker of earlier
// versions, which recorded no checksum, when a Keep of either version
// writes it for some layout.
TEST(DisplayPersistenceKanshi, OurCopyStaysOursWhateverHappenedBetweenKeeps)
{
    TempDir dir;
    const std::string config = dir.path() + "/config";
    const std::string profile_path = config + ".zd-settings";
    // Two outputs, A of the given width and B placed just right of it.
    const auto kept = [] (int width)
    {
        return std::vector<DisplayOutput>{output("A", width, 768), output("B", 800, 600, width)};
    };
    // How the first Keep wrote its copy.
    struct Writer
    {
        const char *name;
        std::function<std::string(const std::string& profile)> copy;
    };
    const std::string old_marker = "# Managed profile also in " + profile_path + "\n";
    // Three forms a first Keep's copy might take: the managed copy with its checksum, the plain
    // old marker above the profile, and that form with every " enable" taken out.
    const std::vector<Writer> writers = {
        {"with a checksum", [&] (const std::string& profile)
            { return zd_shell::kanshi_managed_copy(profile_path, profile); }},
        {"under the old marker", [&] (const std::string& profile)
            { return old_marker + profile; }},
        {"under the old marker, without enable", [&] (const std::string& profile)
        {
            std::string copy = old_marker + profile;
            // Each search starts again from the beginning, and each erase takes out the seven
            // characters of " enable".
            for (std::size_t at = copy.find(" enable"); at != std::string::npos;
                 at = copy.find(" enable"))
                copy.erase(at, 7);
            return copy;
        }},
    };
    const auto copy_of = [&] (int width)
    {
        return zd_shell::kanshi_managed_copy(profile_path, zd_shell::kanshi_profile_text(kept(width)));
    };
    const std::string laptop = "profile laptop {\n  output eDP-1 enable\n}\n";
    // Writes that fail for the main configuration only.
    DisplayFileHooks failing = zd_shell::default_display_file_hooks();
    // The main configuration's write fails without writing anything; every other write goes to the
    // real writer.
    failing.write_file = [&] (const std::string& path, const std::string& text, std::string *error)
    {
        return path != config &&
            zd_shell::default_display_file_hooks().write_file(path, text, error);
    };
    struct Case
    {
        const char *name;
        // Between the first Keep (1024 wide) and the last (1280 wide).
        std::function<void()> meanwhile;
    };
    // Each step runs between the first Keep (1024 wide) and the last (1280 wide), using a
    // 1152-wide layout or a hand edit, and afterwards the last Keep must still take the copy for
    // ours.
    const std::vector<Case> cases = {
        {"the copy edited, refused, and put back", [&]
        {
            const std::string first = read_file(config);
            std::string edited = first;
            // Inserts " transform 90" before the line feed after the first "scale", so the copy no
            // longer matches. The Keep refuses, the edit stays, and then the first text is put
            // back.
            edited.insert(edited.find("\n", edited.find("scale")), " transform 90");
            write_text(config, edited);
            std::string why;
            EXPECT_FALSE(zd_shell::write_kanshi_profile(config, kept(1152), nullptr, &why));
            EXPECT_EQ(why, "the profile zd-settings keeps in " + config +
                " was changed by hand and is left as it is");
            EXPECT_EQ(read_file(config), edited);
            write_text(config, first);
        }},
        {"a failed write of the main configuration", [&]
        {
            std::string why;
            // The profile file now holds the 1152 layout while the main file still holds the 1024
            // copy; the next Keep must still find that copy.
            EXPECT_FALSE(zd_shell::write_kanshi_profile(config, kept(1152), &failing, &why));
            EXPECT_EQ(why, config + " was left as it was because the write failed");
            EXPECT_EQ(read_file(profile_path), zd_shell::kanshi_profile_text(kept(1152)));
        }},
        {"the profile file alone edited", [&]
        {
            // The profile file alone is replaced with a user's profile; the copy in the main file
            // stays ours.
            write_text(profile_path, "profile mine {\n  output A enable\n}\n");
        }},
    };
    for (const auto& writer : writers)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(writer.name) + ": " + c.name);
            // Start: a copy of the 1024 layout in the writer's form, a blank line, then the user's
            // laptop profile, with the profile file holding the same layout.
            write_text(config, writer.copy(zd_shell::kanshi_profile_text(kept(1024))) + "\n" +
                laptop);
            write_text(profile_path, zd_shell::kanshi_profile_text(kept(1024)));
            c.meanwhile();
            std::string why;
            EXPECT_TRUE(zd_shell::write_kanshi_profile(config, kept(1280), nullptr, &why)) << why;
            // Old-marker copies come out in the checksum form, above the user's profile, which is
            // kept.
            EXPECT_EQ(read_file(config), copy_of(1280) + "\n" + laptop);
            EXPECT_EQ(read_file(profile_path), zd_shell::kanshi_profile_text(kept(1280)));
        }
    }
}
