// The Panel page's rules that need no widget: the save barrier, the value
// readers, the widget list texts and the theme folders.

#include "settings/appearance/panel/panel_settings.hpp"

#include "shell/storage/settings_paths.hpp"
#include "shell/storage/tests/storage_test_support.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace zd_settings;

namespace
{
// Checks the Panel page helpers that need no widget. run_guarded_save runs a save callback and
// returns its result, turning any thrown exception into false with an error text. The caller's
// saving flag ends as it stood before the call: false at the top level, still true inside an outer
// save. The text readers accept only exact spellings, and parse_whole_int falls back to the
// default it is given. Widget lists split on blanks and commas and join back as "none" when empty,
// and the theme folders follow HOME and ZD_SHELL_TEST_SHARE_DIR.
TEST(RunGuardedSave, ReturnsTheResultAndAlwaysClearsTheFlag)
{
    bool saving = false;
    std::string error;
    // Each callback sets the flag itself, as a save in progress would; a true result passes
    // straight through.
    EXPECT_TRUE(run_guarded_save(saving, [&](std::string *) { saving = true; return true; }, &error));
    EXPECT_FALSE(saving);

    // A failing callback's own error text reaches the caller unchanged.
    EXPECT_FALSE(run_guarded_save(saving, [&](std::string *err)
        { saving = true; *err = "disk full"; return false; }, &error));
    EXPECT_FALSE(saving);
    EXPECT_EQ(error, "disk full");

    // The what() text of a std::exception becomes the error, and the throw does not escape the
    // call.
    EXPECT_FALSE(run_guarded_save(saving, [&](std::string *) -> bool
        { saving = true; throw std::runtime_error("bad value"); }, &error));
    EXPECT_FALSE(saving);
    EXPECT_EQ(error, "bad value");

    // Anything thrown that is not a std::exception has no text of its own, so the fixed generic
    // message is used.
    EXPECT_FALSE(run_guarded_save(saving, [&](std::string *) -> bool
        { saving = true; throw 42; }, &error));
    EXPECT_FALSE(saving);
    EXPECT_EQ(error, "Could not save the panel settings.");

    // With a null error pointer nothing is written, yet the result is still false.
    EXPECT_FALSE(run_guarded_save(saving, [&](std::string *) -> bool
        { saving = true; throw std::logic_error("no error text wanted"); }, nullptr));
    EXPECT_FALSE(saving);
}

TEST(RunGuardedSave, ANestedSaveLeavesTheRunningSavesFlagSet)
{
    bool saving = false;
    bool flag_inside_after_nested = false;
    run_guarded_save(saving, [&](std::string *)
        {
            saving = true;
            // The inner calls start with the flag already true, so they return it true and do not
            // end the outer save early.
            run_guarded_save(saving, [](std::string *) { return true; }, nullptr);
            run_guarded_save(saving, [](std::string *) -> bool { throw 1; }, nullptr);
            flag_inside_after_nested = saving;
            return true;
        }, nullptr);
    EXPECT_TRUE(flag_inside_after_nested);
    EXPECT_FALSE(saving);
}

TEST(PanelSettingsText, BoolsAndWholeIntegers)
{
    // Only these lowercase spellings are true; any other case or any surrounding blank is false.
    for (const char *text : {"1", "on", "yes", "true"})
        EXPECT_TRUE(parse_bool_value(text)) << text;
    for (const char *text : {"", "TRUE", "Yes", "0", "off", " true", "true "})
        EXPECT_FALSE(parse_bool_value(text)) << text;

    // Every text that is not a whole decimal int yields the fallback 28: units, blanks, a plus
    // sign, a lone minus, or a value past the int range. INT_MAX itself is accepted.
    const std::pair<const char *, int> ints[] = {
        {"40", 40}, {"-5", -5}, {"999", 999}, {"0", 0}, {"", 28}, {"30px", 28}, {" 30", 28},
        {"30 ", 28}, {"+30", 28}, {"99999999999", 28}, {"-", 28}, {"2147483647", 2147483647},
    };
    for (const auto& [text, expected] : ints)
        EXPECT_EQ(parse_whole_int(text, 28), expected) << '"' << text << '"';

    // A known position uses its display label; an unknown one appears as given.
    EXPECT_EQ(position_error_message("left"), "We couldn't set the panel position to Left side.");
    EXPECT_EQ(position_error_message("middle"), "We couldn't set the panel position to middle.");
}

TEST(PanelSettingsText, WidgetLists)
{
    using Ids = std::vector<std::string>;
    // Any run of spaces or tabs separates ids, duplicates stay, and the unoffered "mixer" is
    // dropped.
    EXPECT_EQ(split_widget_list("menu  clock\tmixer spacing4 spacing4"),
        (Ids{"menu", "clock", "spacing4", "spacing4"}));
    EXPECT_EQ(split_widget_list("none"), Ids{});
    EXPECT_EQ(split_widget_list(""), Ids{});
    // Here a comma also splits, unlike sanitize_widgets, which keeps "clock,volume" as one unknown
    // id.
    EXPECT_EQ(split_widget_list("separator,x clock"), (Ids{"separator", "x", "clock"}));

    // An empty list is written as "none", the text that split_widget_list reads back as empty.
    EXPECT_EQ(join_widget_ids({}), "none");
    EXPECT_EQ(join_widget_ids({"menu", "clock", "clock"}), "menu clock clock");
}

TEST(PanelSettingsText, ThemeFolders)
{
    storage_test::TempDir home;
    {
        // What the user gets, whether or not this machine has themes
        // installed; without HOME, in the account's home.
        storage_test::ScopedEnv installed("ZD_SHELL_TEST_SHARE_DIR", std::nullopt);
        storage_test::ScopedEnv no_home("HOME", std::nullopt);
        // Without HOME, the user folder comes from the account's home in the password database.
        EXPECT_EQ(user_themes_dir(), password_home_dir() + "/.config/zd-shell/themes");
        EXPECT_EQ(system_themes_dir(), "/usr/local/share/zd-shell/themes");
    }

    const std::string share = home / "share";
    storage_test::ScopedEnv installed("ZD_SHELL_TEST_SHARE_DIR", share);
    storage_test::ScopedEnv with_home("HOME", home.path().string());
    EXPECT_EQ(user_themes_dir(), home / ".config/zd-shell/themes");
    // The share folder is still named while it does not exist.
    EXPECT_EQ(system_themes_dir(), share + "/themes");
    std::filesystem::create_directories(home / ".local/share/zd-shell/themes");
    // An existing folder under ~/.local/share wins over a share folder that is missing.
    EXPECT_EQ(system_themes_dir(), home / ".local/share/zd-shell/themes");
    std::filesystem::create_directories(share + "/themes");
    // Once the share folder exists, it wins over the home one.
    EXPECT_EQ(system_themes_dir(), share + "/themes");
}
} // namespace
