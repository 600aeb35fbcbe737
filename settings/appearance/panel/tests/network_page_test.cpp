// The Network page on the headless display, loading from and saving into real
// settings files under a private HOME.

#include "settings/appearance/panel/network_page.hpp"

#include "settings/appearance/panel/tests/panel_pages_test_support.hpp"
#include "tests/support/shared_display.hpp"

using namespace zd_settings;
using namespace panel_test;

namespace
{
// The tests below write the INI through the fixture, then read the INI and config.json back with
// its ini_value and json_value helpers.
class NetworkPageTest : public PageFixture
{
  protected:
    // Stops each test at once when the shared headless display was not set up, before any page is
    // built.
    void SetUp() override
    {
        ASSERT_TRUE(zd_test::shared_display_ready);
    }

    // The INI is written before the page is made, so the new page shows what that text holds; the
    // status label is attached only afterwards, so the first load has no label to write to.
    std::unique_ptr<NetworkPage> open(const std::string& ini_text)
    {
        write_text(ini, ini_text);
        auto page = new_network_page();
        page->set_status_label(&status);
        return page;
    }

    // Appends `text` at the end of the entry in one insert, which the page sees as an edit just
    // like typing.
    void type(NetworkPage& page, const std::string& text)
    {
        // Starts at the length of the current text, which puts the insert just past its last
        // character for the plain-ASCII text these tests type.
        int position = page.onclick_command_entry->get_text().bytes();
        page.onclick_command_entry->insert_text(text, -1, position);
    }
};

TEST_F(NetworkPageTest, LoadFillsTheControlsClearsTheStatusAndSavesNothing)
{
    // 200 is over the spin button's range and shows as 96; "yes" turns the invert box on; the
    // missing network_no_label leaves its box off.
    auto page = open("[panel]\nnetwork_icon_size = 200\nnetwork_icon_invert_color = yes\n"
                     "network_onclick_command = foot -e nmtui\n");
    EXPECT_EQ(page->icon_size_spin->get_value_as_int(), 96);
    EXPECT_TRUE(page->invert_colors_check->get_active());
    EXPECT_FALSE(page->no_label_check->get_active());
    EXPECT_EQ(page->onclick_command_entry->get_text(), "foot -e nmtui");
    EXPECT_FALSE(fs::exists(json)) << "loading saved something";

    // Reloading after an outside edit: "24x" still reads as 24 from its leading digits, keys now
    // missing go back to their defaults, and the status line is emptied rather than kept.
    status.set_text("left by another page");
    write_text(ini, "[panel]\nnetwork_icon_size = 24x\n");
    page->load_from_config();
    EXPECT_EQ(status.get_text(), "");
    EXPECT_EQ(page->icon_size_spin->get_value_as_int(), 24);
    EXPECT_FALSE(page->invert_colors_check->get_active());
    EXPECT_EQ(page->onclick_command_entry->get_text(), "");
    EXPECT_FALSE(fs::exists(json));

    // A value with no leading number falls back to the default of 32.
    write_text(ini, "[panel]\nnetwork_icon_size = big\n");
    page->load_from_config();
    EXPECT_EQ(page->icon_size_spin->get_value_as_int(), 32);
}

TEST_F(NetworkPageTest, EveryKeystrokeSavesAllFourKeys)
{
    // position is a key this page does not own; it is kept to check that the saves leave it alone.
    auto page = open("[panel]\nnetwork_icon_size = 200\nposition = bottom\n");
    // Each pass types one more letter, and both files hold the whole text right after the insert,
    // so every keystroke is saved at once: the second pass adds "t" and expects "xt".
    for (const std::string expected : {"x", "xt", "xte"})
    {
        type(*page, expected.substr(expected.size() - 1));
        EXPECT_EQ(ini_value("panel", "network_onclick_command"), expected);
        EXPECT_EQ(json_value("panel", "network_onclick_command"), expected);
    }

    EXPECT_EQ(status.get_text(), "✨ Network settings updated successfully!");
    // Saving the typed command wrote the other three keys too, from the controls: the clamped 96
    // and the two false boxes.
    EXPECT_EQ(ini_value("panel", "network_icon_size"), "96");
    EXPECT_EQ(ini_value("panel", "network_icon_invert_color"), "false");
    EXPECT_EQ(json_value("panel", "network_no_label"), "false");
    EXPECT_EQ(ini_value("panel", "position"), "bottom") << "another key was touched";

    // Clearing the entry saves an empty command rather than removing the key.
    page->onclick_command_entry->delete_text(0, -1);
    EXPECT_EQ(ini_value("panel", "network_onclick_command"), "");
    EXPECT_EQ(json_value("panel", "network_onclick_command"), "");

    page->no_label_check->set_active(true);
    EXPECT_EQ(ini_value("panel", "network_no_label"), "true");
    // A fraction is saved as the spin button shows it.
    page->icon_size_spin->set_value(12.9);
    // 12.9 shown with no decimals reads "13", and that text is what goes into config.json.
    EXPECT_EQ(page->icon_size_spin->get_text().raw(), "13");
    EXPECT_EQ(json_value("panel", "network_icon_size"), "13");
}

// A command holding bytes that are no UTF-8 is shown with U+FFFD; the page
// still saves (config.json holds UTF-8 only).
TEST_F(NetworkPageTest, ACommandWithInvalidBytesIsShownReadably)
{
    // \xe9 here is a lone byte that does not form UTF-8.
    auto page = open("[panel]\nnetwork_onclick_command = foot -T caf\xe9\n");
    EXPECT_EQ(page->onclick_command_entry->get_text(), "foot -T caf\uFFFD");
    page->no_label_check->set_active(true);
    EXPECT_EQ(status.get_text(), "✨ Network settings updated successfully!");
    // A change to another control saves the whole page, command included, without failing on that
    // byte.
    EXPECT_EQ(ini_value("panel", "network_no_label"), "true");
    EXPECT_EQ(json_value("panel", "network_onclick_command"), "foot -T caf\uFFFD");
}

TEST_F(NetworkPageTest, HideTextReadsOnlyExactTrueWords)
{
    // Only the exact lower-case words 1, on, yes and true turn the box on; "True", other numbers
    // and an empty value leave it off.
    const std::pair<const char *, bool> cases[] = {
        {"1", true}, {"on", true}, {"yes", true}, {"true", true},
        {"True", false}, {"no", false}, {"2", false}, {"", false},
    };
    for (const auto& [value, expected] : cases)
    {
        // A new page per case reads that single line.
        auto page = open(std::string("[panel]\nnetwork_no_label = ") + value + "\n");
        EXPECT_EQ(page->no_label_check->get_active(), expected) << value;
    }
}

TEST_F(NetworkPageTest, ACommandThatCannotBeStoredReportsTheStoreError)
{
    auto page = open("");
    // A command of one blank is refused by the store; the page shows the fixed prefix followed by
    // the store's own reason.
    type(*page, " ");
    const std::string text = status.get_text();
    EXPECT_EQ(text.rfind("We couldn't update the network settings: ", 0), 0u) << text;
    EXPECT_GT(text.size(), std::string("We couldn't update the network settings: ").size());
    // The entry keeps what was typed even though the save failed.
    EXPECT_EQ(page->onclick_command_entry->get_text(), " ");
    // std::nullopt means the key is absent: the failed save wrote nothing to the INI.
    EXPECT_EQ(ini_value("panel", "network_onclick_command"), std::nullopt);
}
} // namespace
