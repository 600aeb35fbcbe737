// The pages' saves while another process holds the settings edit lock: the
// window's main loop keeps running, the status line says the page waits, a
// second press adds no wait of its own, and the save follows once the lock
// is let go; or, when it is not let go in time, fails with the lock's
// sentence and writes nothing, then or later. A page that goes while its
// save waits writes it first. LockedSave, which they all save through, on
// its own too.

#include "settings/appearance/panel/dock_page.hpp"
#include "settings/appearance/panel/network_page.hpp"
#include "settings/appearance/panel/panel_page.hpp"
#include "settings/appearance/panel/tests/panel_pages_test_support.hpp"
#include "settings/curated/friendly_page.hpp"
#include "settings/locked_save.hpp"
#include "settings/plugin/plugin_page.hpp"
#include "settings/session/lock_page.hpp"
#include "settings/session/session_page.hpp"
#include "settings/sound/sound_page.hpp"
#include "settings/startup/autostart_entries.hpp"
#include "settings/startup/startup_page.hpp"
#include "shell/audio/audio_backend_factory.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/process_lock.hpp"
#include "shell/storage/text.hpp"
#include "tests/support/edit_lock_holder.hpp"
#include "tests/support/event_deadline.hpp"
#include "tests/support/settings_pages.hpp"
#include "tests/support/shared_display.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/widget_tree.hpp"

#include <glibmm/main.h>
#include <gtkmm/application.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/spinbutton.h>
#include <gtkmm/window.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

using namespace zd_settings;

namespace
{
namespace save_wait
{
using Clock = std::chrono::steady_clock;

// The files of one page's case: a private HOME of its own.
struct CaseFiles : panel_test::PageFixture
{
    void TestBody() override {}
};

// One page and the control a user presses on it.
struct PageCase
{
    const char *name;
    std::function<std::unique_ptr<Gtk::Widget>(Gtk::Label& status)> open;
    // Press 1 and 2 each change the setting; the file should end as press 1
    // leaves it.
    std::function<void(Gtk::Widget& page, int press)> press;
    // Whether a save waits for the lock.
    std::function<bool(Gtk::Widget& page)> waiting;
    // Whether a save is yet to run at all, where that is more than waiting.
    std::function<bool(Gtk::Widget& page)> pending;
    // Whether the file holds what the presses asked for.
    std::function<bool(panel_test::PageFixture& files)> saved;
    // Whether destroying the page writes a save that waits.
    bool saved_on_close = false;

    bool still_pending(Gtk::Widget& page) const
    {
        return pending ? pending(page) : waiting(page);
    }
};

template <typename Page> Page& as(Gtk::Widget& page)
{
    return static_cast<Page&>(page);
}

// A page over the configuration store loaded from test metadata and a
// compositor INI in the case's HOME; the files outlive the page.
template <typename Page> struct StorePage : Gtk::Box
{
    StorePage(const std::string& metadata, const std::string& ini,
        const std::function<std::unique_ptr<Page>()>& make) :
        files(getenv("HOME"), metadata, getenv("HOME"))
    {
        storage_test::write_text(files.compositor_ini(), ini);
        config_store().load_configs();
        page = make();
    }

    zd_test::SettingsFiles files;
    std::unique_ptr<Page> page;
};

template <typename Page> Page& inner(Gtk::Widget& page)
{
    return *static_cast<StorePage<Page>&>(page).page;
}

std::string fixture_folder(const char *variable, const char *fallback)
{
    const char *dir = getenv(variable);
    return std::string(dir ? dir : fallback) + "/metadata";
}

std::unique_ptr<Gtk::Widget> open_plugin_page(Gtk::Label& status)
{
    return std::make_unique<StorePage<PluginPage>>(
        fixture_folder("ZD_PLUGIN_FIXTURES", "settings/plugin/tests/fixtures") + "/compositor",
        "[core]\nplugins = rows\n[rows]\nflag = true\ncount = 4\n", [&status] {
            auto page = std::make_unique<PluginPage>(ConfigDomain::compositor, "rows", "Rows", "",
                "Effects");
            page->set_status_label(&status);
            return page;
        });
}

std::unique_ptr<Gtk::Widget> open_friendly_page(Gtk::Label& status)
{
    return std::make_unique<StorePage<FriendlyPage>>(
        fixture_folder("ZD_CURATED_FIXTURES", "settings/curated/tests/fixtures"),
        "[core]\nvwidth = 3\n[vswitch]\nwraparound = none\n", [&status] {
            auto page = std::make_unique<FriendlyPage>(*find_curated_page_spec("workspaces"));
            page->set_status_label(&status);
            return page;
        });
}

std::string compositor_value(panel_test::PageFixture& files, const std::string& section,
    const std::string& key)
{
    return ini_get(files.dir / "zandre.ini", section, key);
}

// Every power action unavailable: the Log out row alone is ticked.
class NoPowerActions : public ZDPowerController
{
  public:
    Capability capability(Action) const override
    {
        return {};
    }
};

std::optional<std::string> saved_value(const std::string& value)
{
    return value;
}

std::vector<PageCase> page_cases()
{
    using panel_test::PageFixture;
    const auto network_page = [](Gtk::Label& status) {
        auto page = std::make_unique<NetworkPage>();
        page->set_status_label(&status);
        return std::unique_ptr<Gtk::Widget>(std::move(page));
    };
    return {
        {"Wi-Fi & Network",
            network_page,
            [](Gtk::Widget& page, int press) {
                as<NetworkPage>(page).icon_size_spin->set_value(40 + press);
            },
            [](Gtk::Widget& page) { return as<NetworkPage>(page).save_waiting(); },
            {},
            [](PageFixture& files) {
                return files.ini_value("panel", "network_icon_size") == saved_value("41");
            },
            true},
        // Each keystroke saves: those typed while one waits join it.
        {"Wi-Fi & Network (command)",
            network_page,
            [](Gtk::Widget& page, int press) {
                auto& entry = *as<NetworkPage>(page).onclick_command_entry;
                entry.set_text(press == 1 ? "foot" : "fo");
            },
            [](Gtk::Widget& page) { return as<NetworkPage>(page).save_waiting(); },
            {},
            [](PageFixture& files) {
                return files.ini_value("panel", "network_onclick_command") == saved_value("foot");
            },
            true},
        {"Sound",
            [](Gtk::Label& status) {
                // No sound tools: the null backend lists nothing.
                zd_audio::set_audio_platform_override("unknown");
                auto page = std::make_unique<SoundPage>();
                page->set_status_label(&status);
                return std::unique_ptr<Gtk::Widget>(std::move(page));
            },
            [](Gtk::Widget& page, int press) {
                as<SoundPage>(page).channels_spin->set_value(2 + press);
            },
            [](Gtk::Widget& page) { return as<SoundPage>(page).save_waiting(); },
            {},
            [](PageFixture& files) {
                return files.ini_value("panel", "volume_out_channels") == saved_value("3");
            },
            true},
        {"Power & Log Out",
            [](Gtk::Label& status) {
                auto page = std::make_unique<SessionPage>(
                    [] { return std::make_unique<NoPowerActions>(); });
                page->set_status_label(&status);
                return std::unique_ptr<Gtk::Widget>(std::move(page));
            },
            [](Gtk::Widget& page, int press) {
                as<SessionPage>(page).rows.front().show_check->set_active(press % 2 == 0);
            },
            [](Gtk::Widget& page) { return as<SessionPage>(page).save_waiting(); },
            {},
            [](PageFixture& files) {
                return files.ini_value("panel", "logout_command") == saved_value("") &&
                    files.ini_value("panel", "shutdown_command") == saved_value("");
            },
            true},
        {"Dock",
            [](Gtk::Label& status) {
                auto page = std::make_unique<DockPage>();
                page->set_status_label(&status);
                return std::unique_ptr<Gtk::Widget>(std::move(page));
            },
            [](Gtk::Widget& page, int press) {
                as<DockPage>(page).dock_height_spin->set_value(110 + press);
            },
            [](Gtk::Widget& page) { return as<DockPage>(page).save_waiting(); },
            {},
            [](PageFixture& files) {
                return files.ini_value("dock", "minimal_height") == std::optional<std::string>("111");
            },
            true},
        {"Panel & Menu",
            [](Gtk::Label& status) {
                auto page = std::make_unique<PanelPage>();
                page->set_status_label(&status);
                return std::unique_ptr<Gtk::Widget>(std::move(page));
            },
            [](Gtk::Widget& page, int press) {
                as<PanelPage>(page).thickness_spin->set_value(40 + press);
            },
            [](Gtk::Widget& page) { return as<PanelPage>(page).save_waiting(); },
            // The live save runs a moment after the last change.
            [](Gtk::Widget& page) {
                return as<PanelPage>(page).save_timer.connected() ||
                    as<PanelPage>(page).save_waiting();
            },
            [](PageFixture& files) {
                return files.ini_value("panel", "minimal_height") == std::optional<std::string>("41");
            }},
        {"Screen Saver & Lock",
            [](Gtk::Label& status) {
                auto page = std::make_unique<LockPage>();
                page->set_status_label(&status);
                page->spawn = [](const std::vector<std::string>&, std::string *) { return true; };
                return std::unique_ptr<Gtk::Widget>(std::move(page));
            },
            [](Gtk::Widget& page, int press) {
                as<LockPage>(page).clock_switch->set_active(press % 2 == 0);
            },
            [](Gtk::Widget& page) { return as<LockPage>(page).save_waiting(); },
            {},
            [](PageFixture& files) {
                const std::string lock_ini = files.dir / ".config/zd-shell/lock.ini";
                return ini_get(lock_ini, "lock", "show_clock") == "false";
            },
            true},
        {"Startup Apps",
            [](Gtk::Label& status) {
                config_store().load_configs();
                auto page = std::make_unique<StartupPage>();
                page->set_status_label(&status);
                return std::unique_ptr<Gtk::Widget>(std::move(page));
            },
            [](Gtk::Widget& page, int) {
                auto& startup = as<StartupPage>(page);
                startup.command_entry->set_text("foot --server");
                for (auto *button : zd_test::find_all<Gtk::Button>(startup))
                {
                    if (button->get_label() == "Add")
                        g_signal_emit_by_name(button->gobj(), "clicked");
                }
            },
            [](Gtk::Widget& page) { return as<StartupPage>(page).save_waiting(); },
            {},
            [](PageFixture& files) {
                const auto entries = read_autostart_entries(files.dir / ".config/zandre.ini");
                return entries.size() == 1 && entries.front().second == "foot --server";
            },
            true},
        {"Startup Apps (Remove)",
            [](Gtk::Label& status) {
                const std::string ini = std::string(getenv("HOME")) + "/.config/zandre.ini";
                storage_test::write_text(ini, "[autostart]\nterm = xterm\n");
                config_store().load_configs();
                auto page = std::make_unique<StartupPage>();
                page->set_status_label(&status);
                return std::unique_ptr<Gtk::Widget>(std::move(page));
            },
            [](Gtk::Widget& page, int) {
                for (auto *button : zd_test::find_all<Gtk::Button>(page))
                {
                    if (button->get_label() == "Remove")
                        g_signal_emit_by_name(button->gobj(), "clicked");
                }
            },
            [](Gtk::Widget& page) { return as<StartupPage>(page).save_waiting(); },
            {},
            [](PageFixture& files) {
                return read_autostart_entries(files.dir / ".config/zandre.ini").empty();
            },
            true},
        {"Plugin page",
            open_plugin_page,
            [](Gtk::Widget& page, int press) {
                auto& rows = *inner<PluginPage>(page).rows_box;
                auto *check = zd_test::find_all<Gtk::CheckButton>(zd_test::option_row(rows, "flag"))
                    .front();
                check->set_active(press % 2 == 0);
            },
            [](Gtk::Widget& page) { return inner<PluginPage>(page).save_waiting(); },
            {},
            [](PageFixture& files) { return compositor_value(files, "rows", "flag") == "false"; },
            true},
        {"Plugin page (Enabled)",
            open_plugin_page,
            [](Gtk::Widget& page, int press) {
                inner<PluginPage>(page).enabled_check->set_active(press % 2 == 0);
            },
            [](Gtk::Widget& page) { return inner<PluginPage>(page).save_waiting(); },
            {},
            [](PageFixture& files) { return compositor_value(files, "core", "plugins").empty(); },
            true},
        {"Plugin page (merged)",
            open_plugin_page,
            [](Gtk::Widget& page, int press) {
                auto& rows = *inner<PluginPage>(page).rows_box;
                zd_test::find_all<Gtk::SpinButton>(zd_test::option_row(rows, "count")).front()
                    ->set_value(4 + press);
            },
            [](Gtk::Widget& page) { return inner<PluginPage>(page).save_waiting(); },
            [](Gtk::Widget& page) {
                return inner<PluginPage>(page).debouncer.source_id != 0 ||
                    inner<PluginPage>(page).save_waiting();
            },
            [](PageFixture& files) { return compositor_value(files, "rows", "count") == "5"; },
            true},
        {"Workspaces",
            open_friendly_page,
            [](Gtk::Widget& page, int press) {
                zd_test::find_all<Gtk::DropDown>(inner<FriendlyPage>(page)).front()
                    ->set_selected(press);
            },
            [](Gtk::Widget& page) { return inner<FriendlyPage>(page).save_waiting(); },
            {},
            [](PageFixture& files) {
                return compositor_value(files, "vswitch", "wraparound") == "horizontal";
            },
            true},
        {"Workspaces (merged)",
            open_friendly_page,
            [](Gtk::Widget& page, int press) {
                zd_test::find_all<Gtk::SpinButton>(inner<FriendlyPage>(page)).front()
                    ->set_value(3 + press);
            },
            [](Gtk::Widget& page) { return inner<FriendlyPage>(page).save_waiting(); },
            [](Gtk::Widget& page) {
                return inner<FriendlyPage>(page).debouncer.source_id != 0 ||
                    inner<FriendlyPage>(page).save_waiting();
            },
            [](PageFixture& files) { return compositor_value(files, "core", "vwidth") == "4"; },
            true},
    };
}

// Runs the main loop until `done` or `limit` has passed.
bool iterate_until(const std::function<bool()>& done,
    Clock::duration limit = zd_test::event_deadline)
{
    const auto deadline = Clock::now() + limit;
    auto context = Glib::MainContext::get_default();
    while (!done() && Clock::now() < deadline)
        context->iteration(false) || (g_usleep(1000), true);
    return done();
}

// How long the main loop takes to run a timeout due in 10 ms.
Clock::duration timeout_delay()
{
    bool fired = false;
    const auto start = Clock::now();
    auto tick = Glib::signal_timeout().connect([&fired] {
        fired = true;
        return false;
    }, 10);
    iterate_until([&fired] { return fired; });
    tick.disconnect();
    return Clock::now() - start;
}

class PageSaveWait : public testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(zd_test::shared_display_ready); }
};

// One page of the table in a HOME of its own, opened before another process
// takes the edit lock.
struct HeldCase
{
    explicit HeldCase(const PageCase& c) : page(c.open(status)) {}

    // Whether a save of the page waits within 2 s; when none does, the case
    // fails and the lock is let go.
    bool save_waits(const PageCase& c)
    {
        if (iterate_until([&] { return c.waiting(*page); }, std::chrono::seconds(2)))
            return true;
        ADD_FAILURE() << "no save waits";
        EXPECT_EQ(holder.let_go(), 0);
        return false;
    }

    CaseFiles files;
    Gtk::Label status;
    std::unique_ptr<Gtk::Widget> page;
    zd_test::EditLockHolder holder;
};

TEST_F(PageSaveWait, APressWaitsWithoutStallingTheWindowAndSavesOnceTheLockIsFree)
{
    for (const PageCase& c : page_cases())
    {
        SCOPED_TRACE(c.name);
        HeldCase held(c);
        ASSERT_TRUE(held.holder.holding());
        // Longer than any wait of the test: a page that blocks shows it.
        const zd_test::ShortLockWait wait(std::chrono::milliseconds(3000));

        const auto pressed = Clock::now();
        c.press(*held.page, 1);
        // The Panel page saves a moment after the last change.
        if (!held.save_waits(c))
            continue;
        // A stalled window would take the whole 3 s wait; a loaded machine
        // takes a fraction of it.
        EXPECT_LT(Clock::now() - pressed, std::chrono::milliseconds(1000));
        EXPECT_LT(timeout_delay(), std::chrono::milliseconds(1000));
        EXPECT_EQ(std::string(held.status.get_text()), lock_waiting_sentence());

        // More presses join the wait: no stall, still one save to come, and
        // the line still says it waits.
        c.press(*held.page, 2);
        c.press(*held.page, 1);
        EXPECT_LT(timeout_delay(), std::chrono::milliseconds(1000));
        EXPECT_FALSE(c.saved(held.files));
        EXPECT_EQ(std::string(held.status.get_text()), lock_waiting_sentence());

        EXPECT_EQ(held.holder.let_go(), 0);
        EXPECT_TRUE(iterate_until([&] { return !c.still_pending(*held.page); }));
        EXPECT_TRUE(c.saved(held.files)) << held.status.get_text();
        EXPECT_NE(std::string(held.status.get_text()), lock_waiting_sentence());
    }
}

TEST_F(PageSaveWait, ALockNotHadInTimeSaysWhyAndNothingIsWrittenLater)
{
    for (const PageCase& c : page_cases())
    {
        SCOPED_TRACE(c.name);
        HeldCase held(c);
        ASSERT_TRUE(held.holder.holding());
        const auto before = storage_test::tree_of(held.files.dir.path());
        {
            const zd_test::ShortLockWait wait(std::chrono::milliseconds(150));
            c.press(*held.page, 1);
            c.press(*held.page, 2);
            c.press(*held.page, 1);
            iterate_until([&] { return !c.still_pending(*held.page); });
        }
        const std::string said = held.status.get_text();
        EXPECT_NE(said.find(lock_busy_sentence()), std::string::npos) << said;
        EXPECT_EQ(held.holder.let_go(), 0);
        // Time for any save left behind to run.
        const auto settle = Clock::now() + std::chrono::milliseconds(250);
        iterate_until([&] { return Clock::now() > settle; });
        EXPECT_EQ(storage_test::tree_of(held.files.dir.path()), before);
    }
}

// A page closed while its save waits writes it first when the lock is let
// go meanwhile; held past the wait, it writes nothing and says why on
// standard error.
TEST_F(PageSaveWait, APageClosedWhileItsSaveWaitsWritesItOrSaysWhyNot)
{
    for (const bool let_go : {true, false})
    {
        for (const PageCase& c : page_cases())
        {
            if (!c.saved_on_close)
                continue;
            SCOPED_TRACE(std::string(c.name) + (let_go ? ", let go" : ", held"));
            HeldCase held(c);
            ASSERT_TRUE(held.holder.holding());
            const auto before = storage_test::tree_of(held.files.dir.path());
            const zd_test::ShortLockWait wait(std::chrono::milliseconds(let_go ? 3000 : 200));
            c.press(*held.page, 1);
            if (!held.save_waits(c))
                continue;
            if (let_go)
            {
                // Let go with no turn of the main loop: only the closing page saves.
                EXPECT_EQ(held.holder.let_go(), 0);
                held.page.reset();
                EXPECT_TRUE(c.saved(held.files));
                continue;
            }
            zd_test::StderrCapture capture;
            held.page.reset();
            const std::string said = capture.text();
            EXPECT_NE(said.find(lock_busy_sentence()), std::string::npos) << said;
            EXPECT_EQ(held.holder.let_go(), 0);
            EXPECT_EQ(storage_test::tree_of(held.files.dir.path()), before);
        }
    }
}

// LockedSave on its own, over a file of the case's HOME: what waits, what
// runs, and what its status line says.
class LockedSaveTest : public PageSaveWait
{
  protected:
    // A save that writes `key` = `value`, and one told why it did not, which
    // says it as a page does.
    void save(const std::string& key, const std::string& value)
    {
        saves.run(key, [this, key, value] { ini_set_value(file, "saves", key, value); },
            [this](const std::string& why) {
                failures.push_back(why);
                line.say(why);
            });
    }
    std::string value(const std::string& key) const
    {
        return ini_get(file, "saves", key);
    }

    CaseFiles files;
    const std::string file = files.dir / "saves.ini";
    std::vector<std::string> shown;
    std::vector<std::string> failures;
    StatusLine line{[this](const std::string& text) { shown.push_back(text); }};
    LockedSave saves{line};
};

// While one save waits, a save of another key waits with it and a later
// press of the same key takes its place: once the lock is free both keys are
// written, the first as the later press left it, and the line says so.
TEST_F(LockedSaveTest, SavesOfTwoKeysThatWaitAreBothWrittenAsTheLastPressLeftThem)
{
    zd_test::EditLockHolder holder;
    ASSERT_TRUE(holder.holding());
    const zd_test::ShortLockWait wait(std::chrono::milliseconds(3000));
    save("a", "1");
    ASSERT_TRUE(saves.waiting());
    save("b", "1");
    save("a", "2");
    EXPECT_EQ(shown, std::vector<std::string>{lock_waiting_sentence()});
    EXPECT_EQ(value("a"), "");

    EXPECT_EQ(holder.let_go(), 0);
    EXPECT_TRUE(iterate_until([&] { return !saves.waiting(); }));
    EXPECT_EQ(value("a"), "2");
    EXPECT_EQ(value("b"), "1");
    EXPECT_EQ(shown, (std::vector<std::string>{lock_waiting_sentence(), lock_had_sentence()}));
    EXPECT_TRUE(failures.empty());
}

// With no other holder the save runs at once and nothing is said; a lock
// that cannot be had at all fails it at once with the reason, never saying
// it waits.
TEST_F(LockedSaveTest, NoWaitWithoutAnotherHolderAndNoneForALockThatCannotBeHad)
{
    const zd_test::ShortLockWait wait(std::chrono::milliseconds(3000));
    save("a", "1");
    EXPECT_FALSE(saves.waiting());
    EXPECT_EQ(value("a"), "1");
    EXPECT_TRUE(shown.empty());

    struct Case
    {
        const char *name;
        std::function<void()> break_lock;
        std::function<void()> restore_lock;
        const char *reason;
    };
    const std::string lock_file = settings_edit_lock_file();
    const std::vector<Case> cases = {
        {"a folder in place of the lock file",
            [&] {
                std::filesystem::remove(lock_file);
                std::filesystem::create_directory(lock_file);
            },
            [&] { std::filesystem::remove(lock_file); }, "cannot be opened"},
        {"a file system that keeps no locks",
            [] {
                set_whole_file_lock_call([](int, int) {
                    errno = ENOLCK;
                    return -1;
                });
            },
            [] { set_whole_file_lock_call(nullptr); }, "keeps no locks"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        shown.clear();
        failures.clear();
        c.break_lock();
        save("a", "2");
        const bool waited = saves.waiting();
        c.restore_lock();
        EXPECT_FALSE(waited);
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_NE(failures.front().find(c.reason), std::string::npos) << failures.front();
        EXPECT_EQ(shown, failures);
        EXPECT_EQ(value("a"), "1");
    }
}

// A page that goes while its save waits waits only what is left of the
// wait, and what it says of the failure goes to standard error.
TEST_F(LockedSaveTest, APageThatGoesWaitsOnlyWhatIsLeft)
{
    zd_test::EditLockHolder holder;
    ASSERT_TRUE(holder.holding());
    const std::chrono::milliseconds limit(2000);
    const zd_test::ShortLockWait wait(limit);
    const auto started = Clock::now();
    save("a", "1");
    ASSERT_TRUE(saves.waiting());
    iterate_until([&] { return !saves.waiting(); }, std::chrono::milliseconds(800));
    ASSERT_TRUE(saves.waiting()) << "the wait ran out before the page went";

    zd_test::StderrCapture capture;
    saves.finish();
    const std::string said = capture.text();
    const auto took = Clock::now() - started;
    // A fresh wait as it goes would end 800 ms later than the first one.
    EXPECT_LT(took, limit + std::chrono::milliseconds(450));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(said.find("zd-settings: " + failures.front()), std::string::npos) << said;
    EXPECT_NE(said.find(lock_busy_sentence()), std::string::npos) << said;
    EXPECT_EQ(value("a"), "");
    EXPECT_EQ(holder.let_go(), 0);
}

// A page that goes while another process holds the lock 300 ms more waits
// for it within what is left of the wait: its change is written.
TEST_F(LockedSaveTest, APageThatGoesGetsTheLockLetGoWithinTheWait)
{
    zd_test::EditLockHolder holder;
    ASSERT_TRUE(holder.holding());
    const zd_test::ShortLockWait wait(std::chrono::milliseconds(3000));
    save("a", "1");
    ASSERT_TRUE(saves.waiting());
    int let_go = -1;
    std::thread holder_lets_go([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        let_go = holder.let_go();
    });
    saves.finish();
    holder_lets_go.join();
    EXPECT_EQ(let_go, 0);
    EXPECT_EQ(value("a"), "1");
    EXPECT_TRUE(failures.empty()) << failures.front();
}

// While the window shows the line, what the saves say is on the line alone:
// a wait that ends with the lock and one that runs out put nothing on
// standard error.
TEST_F(LockedSaveTest, NothingGoesToStandardErrorWhileTheWindowShowsTheLine)
{
    const auto app = Gtk::Application::create("org.zd.test.status-line",
        Gio::Application::Flags::NON_UNIQUE);
    ASSERT_TRUE(app->register_application());
    Gtk::Window window;
    app->add_window(window);
    g_application_set_default(G_APPLICATION(app->gobj()));
    // However the case ends.
    const std::unique_ptr<Gtk::Window, void (*)(Gtk::Window *)> undone(&window,
        [](Gtk::Window *shown) {
            g_application_set_default(nullptr);
            if (auto *owner = shown->get_application().get())
                owner->remove_window(*shown);
        });
    for (const bool let_go : {true, false})
    {
        SCOPED_TRACE(let_go ? "the lock let go" : "the wait runs out");
        shown.clear();
        failures.clear();
        zd_test::EditLockHolder holder;
        ASSERT_TRUE(holder.holding());
        const zd_test::ShortLockWait wait(std::chrono::milliseconds(let_go ? 3000 : 200));
        saves.run("a", [this] { line.say("Wrote a."); }, [this](const std::string& why) {
            failures.push_back(why);
            line.say(why);
        });
        ASSERT_TRUE(saves.waiting());
        zd_test::StderrCapture capture;
        if (let_go)
        {
            EXPECT_EQ(holder.let_go(), 0);
        }
        EXPECT_TRUE(iterate_until([&] { return !saves.waiting(); }));
        EXPECT_EQ(capture.text(), "");
        EXPECT_EQ(shown.back(), let_go ? "Wrote a." : failures.front());
        if (!let_go)
        {
            EXPECT_EQ(holder.let_go(), 0);
        }
    }
}

// A wait that runs out once the running application has no window left:
// what the failure says goes to standard error, the one place it is seen.
TEST_F(LockedSaveTest, AWaitThatRunsOutAfterTheWindowWentIsSaidOnStandardError)
{
    const auto app = Gtk::Application::create();
    g_application_set_default(G_APPLICATION(app->gobj()));
    zd_test::EditLockHolder holder;
    ASSERT_TRUE(holder.holding());
    const zd_test::ShortLockWait wait(std::chrono::milliseconds(200));
    save("a", "1");
    const bool waited = saves.waiting();
    zd_test::StderrCapture capture;
    iterate_until([&] { return !saves.waiting(); });
    const std::string said = capture.text();
    g_application_set_default(nullptr);

    EXPECT_TRUE(waited);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures.front().find(lock_busy_sentence()), std::string::npos) << failures.front();
    EXPECT_EQ(said, "zd-settings: " + failures.front() + "\n");
    EXPECT_EQ(value("a"), "");
    EXPECT_EQ(holder.let_go(), 0);
}

// The status line every page says through: valid UTF-8 on the label while
// the page is there, then on standard error alone, once, with the label left
// as it was.
TEST(StatusLineTest, SaysOnTheLabelThenOnStandardErrorOnceThePageGoes)
{
    ASSERT_TRUE(zd_test::shared_display_ready);
    Gtk::Label label;
    StatusLine line;
    line.set_label(&label);
    const std::string odd = "Couldn't save: \"/h/caf\xe9\": No space left on device.";
    const std::string shown = valid_utf8(odd);
    {
        zd_test::StderrCapture capture;
        line.say(odd);
        EXPECT_EQ(capture.text(), "");
    }
    EXPECT_EQ(std::string(label.get_text()), shown);
    EXPECT_TRUE(g_utf8_validate(shown.c_str(), -1, nullptr));

    line.page_goes();
    zd_test::StderrCapture capture;
    line.say("Saved.");
    line.say(odd);
    EXPECT_EQ(capture.text(), "zd-settings: Saved.\nzd-settings: " + shown + "\n");
    EXPECT_EQ(std::string(label.get_text()), shown);
}

// Startup Apps' Add keeps what was typed when the wait runs out, and what
// was typed while an Add waited once that Add is written.
TEST_F(PageSaveWait, StartupAddKeepsTheTypedCommand)
{
    for (const bool let_go : {false, true})
    {
        SCOPED_TRACE(let_go ? "typed while it waited" : "the wait ran out");
        CaseFiles files;
        config_store().load_configs();
        Gtk::Label status;
        StartupPage page;
        page.set_status_label(&status);
        zd_test::EditLockHolder holder;
        ASSERT_TRUE(holder.holding());
        const zd_test::ShortLockWait wait(std::chrono::milliseconds(let_go ? 3000 : 300));
        page.command_entry->set_text("foot --server");
        for (auto *button : zd_test::find_all<Gtk::Button>(page))
        {
            if (button->get_label() == "Add")
                zd_test::click(*button);
        }
        ASSERT_TRUE(page.save_waiting());
        if (let_go)
        {
            page.command_entry->set_text("htop");
            EXPECT_EQ(holder.let_go(), 0);
        }
        EXPECT_TRUE(iterate_until([&] { return !page.save_waiting(); }));

        const auto entries = read_autostart_entries(files.dir / ".config/zandre.ini");
        if (let_go)
        {
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries.front().second, "foot --server");
            EXPECT_EQ(std::string(page.command_entry->get_text()), "htop");
            EXPECT_EQ(std::string(status.get_text()), "Added. It will start next time you log in.");
            continue;
        }
        EXPECT_TRUE(entries.empty());
        EXPECT_EQ(std::string(page.command_entry->get_text()), "foot --server");
        EXPECT_NE(std::string(status.get_text()).find(lock_busy_sentence()), std::string::npos)
            << status.get_text();
        EXPECT_EQ(holder.let_go(), 0);
    }
}

// The Power & Log Out page ticks the rows of stored commands as it loads:
// under another process's lock that asks for no save, then or later.
TEST_F(PageSaveWait, ThePowerPageLoadingWhileTheLockIsHeldSavesNothing)
{
    CaseFiles files;
    storage_test::write_text(files.ini, "[panel]\nshutdown_command = doas shutdown -p now\n");
    zd_test::EditLockHolder holder;
    ASSERT_TRUE(holder.holding());
    const zd_test::ShortLockWait wait(std::chrono::milliseconds(3000));
    const auto before = storage_test::tree_of(files.dir.path());
    Gtk::Label status;
    SessionPage page([] { return std::make_unique<NoPowerActions>(); });
    page.set_status_label(&status);
    // A show loads it again.
    page.load_saved_actions();
    ASSERT_TRUE(page.rows.size() > 1);
    EXPECT_FALSE(page.save_waiting());
    EXPECT_NE(std::string(status.get_text()), lock_waiting_sentence());

    EXPECT_EQ(holder.let_go(), 0);
    const auto settle = Clock::now() + std::chrono::milliseconds(250);
    iterate_until([&] { return Clock::now() > settle; });
    EXPECT_EQ(storage_test::tree_of(files.dir.path()), before);
}

// The login-screen session choice writes a request file of its own, which
// no edit lock guards: while another process holds the lock, a choice is
// written at once.
TEST_F(PageSaveWait, TheLoginScreenChoiceIsWrittenAtOnceWhileTheLockIsHeld)
{
    CaseFiles files;
    const zd_test::ScopedEnv request("ZD_SESSION_REQUEST_FILE", std::nullopt);
    Gtk::Label status;
    SessionPage page([] { return std::make_unique<NoPowerActions>(); });
    page.set_status_label(&status);
    zd_test::EditLockHolder holder;
    ASSERT_TRUE(holder.holding());
    const zd_test::ShortLockWait wait(std::chrono::milliseconds(3000));
    const auto pressed = Clock::now();
    page.always_check->set_active(true);
    EXPECT_LT(Clock::now() - pressed, std::chrono::milliseconds(1000));
    EXPECT_EQ(std::string(status.get_text()), "\u2728 Login screen session saved");
    EXPECT_TRUE(std::filesystem::exists(files.dir / ".config/ombrix/session-choice.request"));
    EXPECT_EQ(holder.let_go(), 0);
}

} // namespace save_wait
} // namespace
