// The Dock page on the headless display, loading from and saving into real
// settings files under a private HOME.

#include "settings/appearance/panel/dock_page.hpp"

#include "settings/appearance/panel/tests/panel_pages_test_support.hpp"
#include "shell/storage/process_lock.hpp"
#include "shell/storage/safe_write.hpp"
#include "shell/storage/user_file_edit_lock.hpp"
#include "tests/support/event_deadline.hpp"
#include "tests/support/edit_lock_holder.hpp"
#include "tests/support/forked_child.hpp"
#include "tests/support/shared_display.hpp"

#include <glibmm/main.h>

#include <chrono>
#include <optional>

using namespace zd_settings;
using namespace panel_test;

namespace
{
class DockPageTest : public PageFixture
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(zd_test::shared_display_ready);
    }

    std::unique_ptr<DockPage> open(const std::string& ini_text)
    {
        write_text(ini, ini_text);
        auto page = std::make_unique<DockPage>();
        page->set_status_label(&status);
        return page;
    }
};

// What the controls show for what the file holds, on a new page and on a
// show after an outside edit; loading writes nothing and leaves the status
// line as it was.
TEST_F(DockPageTest, LoadFillsTheControlsWithoutSaving)
{
    struct Case
    {
        const char *name;
        std::optional<std::string> ini_text;
        guint position;
        int icon_height;
        int dock_height;
        bool autohide;
    };
    const Case cases[] = {
        {"no settings file", std::nullopt, 0, 48, 100, true},
        {"units and words", "[dock]\nposition = left\nicon_height = 64 px\n"
            "minimal_height = tall\nautohide = false\n", 2, 64, 100, false},
        {"one key", "[dock]\nposition = right\n", 3, 48, 100, true},
    };
    DockPage shown;
    shown.set_status_label(&status);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.ini_text)
            write_text(ini, *c.ini_text);
        DockPage made;
        status.set_text("from another page");
        shown.load_from_config();
        for (DockPage *page : {&made, &shown})
        {
            EXPECT_EQ(page->position_dropdown->get_selected(), c.position);
            EXPECT_EQ(page->icon_height_spin->get_value_as_int(), c.icon_height);
            EXPECT_EQ(page->dock_height_spin->get_value_as_int(), c.dock_height);
            EXPECT_EQ(page->autohide_check->get_active(), c.autohide);
        }
        EXPECT_EQ(status.get_text(), "from another page");
        EXPECT_EQ(fs::exists(ini), c.ini_text.has_value());
        EXPECT_FALSE(fs::exists(json)) << "loading saved something";
    }
}

TEST_F(DockPageTest, OneChangeWritesAllFourKeysClampedToTheControls)
{
    auto page = open("[dock]\nposition = Top\nicon_height = 8\nminimal_height = 500\n"
                     "[panel]\nposition = top\n");
    EXPECT_EQ(page->position_dropdown->get_selected(), 0u);
    EXPECT_EQ(page->icon_height_spin->get_value_as_int(), 16);
    EXPECT_EQ(page->dock_height_spin->get_value_as_int(), 200);

    page->autohide_check->set_active(false);
    EXPECT_EQ(status.get_text(), "✨ Dock settings updated successfully!");
    for (auto read : {&DockPageTest::ini_value, &DockPageTest::json_value})
    {
        EXPECT_EQ((this->*read)("dock", "position"), "bottom");
        EXPECT_EQ((this->*read)("dock", "icon_height"), "16");
        EXPECT_EQ((this->*read)("dock", "minimal_height"), "200");
        EXPECT_EQ((this->*read)("dock", "autohide"), "false");
    }

    EXPECT_EQ(ini_value("panel", "position"), "top") << "another section was touched";

    page->position_dropdown->set_selected(1);
    EXPECT_EQ(ini_value("dock", "position"), "top");
    page->icon_height_spin->set_value(40);
    EXPECT_EQ(json_value("dock", "icon_height"), "40");
}

TEST_F(DockPageTest, AutohideReadsOnlyExactTrueWords)
{
    const std::pair<const char *, bool> cases[] = {
        {"autohide = 1\n", true}, {"autohide = on\n", true}, {"autohide = yes\n", true},
        {"autohide = true\n", true}, {"autohide = TRUE\n", false}, {"autohide = 0\n", false},
        {"autohide = off\n", false}, {"autohide =\n", true}, {"", true},
    };
    for (const auto& [line, expected] : cases)
    {
        auto page = open(std::string("[dock]\n") + line);
        EXPECT_EQ(page->autohide_check->get_active(), expected) << line;
    }
}

TEST_F(DockPageTest, AFailedSaveShowsWhyAndKeepsTheControls)
{
    // A folder where the INI should be: the writer refuses to replace it.
    auto page = open("");
    fs::remove(ini);
    fs::create_directories(ini);
    page->dock_height_spin->set_value(120);
    EXPECT_EQ(page->dock_height_spin->get_value_as_int(), 120);
    const std::string text = status.get_text();
    EXPECT_EQ(text.rfind("We couldn't update the dock settings: ", 0), 0u) << text;
    EXPECT_GT(text.size(), std::string("We couldn't update the dock settings: ").size());
    EXPECT_FALSE(page->save_dock_settings());
}
// A save whose zd-shell.ini step fails after config.json was replaced, and
// another program changed config.json meanwhile: the rollback leaves that
// as it is, and the line says so and where its earlier content is kept.
TEST_F(DockPageTest, ARollbackThatCannotPutAFileBackSaysWhereItsContentIs)
{
    auto page = open("[dock]\nminimal_height = 100\n");
    ASSERT_TRUE(page->save_dock_settings()) << status.get_text();
    const std::string before = read_text(json);
    const std::string theirs = "{\"dock\": {\"position\": \"left\"}}\n";
    set_safe_write_after_rename([&] (const std::string& target)
    {
        if (target != json)
            return;
        write_text(json, theirs);
        fs::remove(ini);
        fs::create_directories(ini);
    });
    page->dock_height_spin->set_value(120);
    set_safe_write_after_rename({});

    const std::string text = status.get_text();
    EXPECT_EQ(text.rfind("We couldn't update the dock settings: ", 0), 0u) << text;
    const std::string kept_in = json + " changed meanwhile and is left as it is; its earlier "
        "content is kept in ";
    const std::size_t at = text.find(kept_in);
    ASSERT_NE(at, std::string::npos) << text;
    ASSERT_EQ(text.back(), '.') << text;
    EXPECT_EQ(text.find(".."), std::string::npos) << text;
    // The copy named holds what the first save wrote.
    const std::string kept = text.substr(at + kept_in.size(),
        text.size() - 1 - at - kept_in.size());
    EXPECT_EQ(kept.rfind(json + ".zd-keep", 0), 0u) << kept;
    EXPECT_EQ(read_text(kept), before);
    EXPECT_EQ(read_text(json), theirs);
}

// While another zd-settings holds the settings lock past the wait, a change
// writes nothing and the status line says why.
TEST_F(DockPageTest, ASaveWhileAnotherProcessHoldsTheLockSaysSo)
{
    auto page = open("[dock]\nminimal_height = 100\n");
    zd_test::EditLockHolder holder;
    ASSERT_TRUE(holder.holding());
    const auto before = storage_test::tree_of(dir.path());

    {
        const zd_test::ShortLockWait short_wait(std::chrono::milliseconds(50));
        page->dock_height_spin->set_value(120);
        // The wait runs from the main loop.
        const auto deadline = std::chrono::steady_clock::now() + zd_test::event_deadline;
        while (page->save_waiting() && std::chrono::steady_clock::now() < deadline)
            Glib::MainContext::get_default()->iteration(true);
    }
    EXPECT_EQ(holder.let_go(), 0);

    EXPECT_EQ(std::string(status.get_text()),
        "We couldn't update the dock settings: " + lock_busy_sentence());
    EXPECT_EQ(storage_test::tree_of(dir.path()), before);
}
} // namespace
