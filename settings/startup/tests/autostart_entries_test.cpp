// Reading the autostart section and making keys for new commands.

#include "settings/startup/autostart_entries.hpp"

#include "shell/storage/tests/storage_test_support.hpp"

#include <gtest/gtest.h>

using namespace zd_settings;

namespace
{

TEST(AutostartKey, Cases)
{
    // foo_bar, foo_bar_2, app, mutt and mutt_3 are taken, so each expected key shows the first
    // free number being picked.
    const std::vector<IniEntry> existing = {{"foo_bar", "x"}, {"foo_bar_2", "y"}, {"app", "z"},
        {"mutt", "mutt"}, {"mutt_3", "mutt"}};
    struct Case
    {
        std::string command;
        std::vector<IniEntry> entries;
        std::string key;
    };
    // Covers the file name after the last "/", lower-cased; a leading blank, a trailing "/" or no
    // letters giving "app"; the shell's own key in any case replaced by "app"; leading separators
    // dropped and a trailing one kept; non-ASCII bytes handled like separators.
    const std::vector<Case> cases = {
        {"firefox", {}, "firefox"},
        {"/usr/local/bin/Foo-Bar --fullscreen", {}, "foo_bar"},
        {"/usr/local/bin/Foo-Bar --fullscreen", {{"foo_bar", "x"}}, "foo_bar_2"},
        {"/usr/local/bin/Foo-Bar --fullscreen", existing, "foo_bar_3"},
        {"mutt", existing, "mutt_2"},
        {"--- -x", {}, "app"},
        {"--- -x", existing, "app_2"},
        {"autostart_zd_shell", {}, "app"},
        {"Autostart-ZD-Shell", {}, "app"},
        {" firefox", {}, "app"},
        {"bin/", {}, "app"},
        {"-a.b..c-", {}, "a_b_c_"},
        {"__x", {}, "x"},
        {"x\tsomething", {}, "x_something"},
        {"Ünï", {}, "n_"},
        {"", {}, "app"},
        {"7zip", {}, "7zip"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(make_autostart_key(c.command, c.entries), c.key) << c.command;
}

TEST(AutostartEntries, FileOrderWithoutTheShellsOwnEntry)
{
    storage_test::TempDir dir;
    const std::string path = dir / "zandre.ini";
    // The section appears twice: both parts are read in file order, the comment line is skipped
    // and the shell's entry is dropped.
    storage_test::write_text(path,
        "[core]\nplugins = expo\n[autostart]\nautostart_zd_shell = zd-shell\nterm = xterm\n"
        "# note\nlock_idle = swayidle -w\n[input]\nx = 1\n[autostart]\nbar = zd-bar\n");
    EXPECT_EQ(read_autostart_entries(path), (std::vector<IniEntry>{{"term", "xterm"},
        {"lock_idle", "swayidle -w"}, {"bar", "zd-bar"}}));

    storage_test::write_text(path, "[autostart]\nautostart_zd_shell = zd-shell\n");
    EXPECT_TRUE(read_autostart_entries(path).empty());
    // A file that does not exist gives no entries.
    EXPECT_TRUE(read_autostart_entries(dir / "missing.ini").empty());
}

} // namespace
