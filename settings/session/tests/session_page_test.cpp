// The Power & session page on the headless display: real widgets, the real
// probe over a made-up system, real settings files in a private home.

#include "settings/session/freebsd_power_controller.hpp"
#include "settings/session/session_page.hpp"
#include "tests/support/shared_display.hpp"

#include "shell/storage/ini_file.hpp"
#include "shell/storage/settings_paths.hpp"
#include "shell/storage/tests/storage_test_support.hpp"
#include "tests/support/accessible_label_check.hpp"
#include "tests/support/headless_display.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/window.h>

#include <list>
#include <set>

using namespace zd_settings;
using storage_test::ScopedEnv;
using storage_test::TempDir;
using storage_test::read_text;
using storage_test::write_text;

namespace {

// A computer where the user is in "operator", zzz is installed and only
// gdm-control answers for switching users.
PowerProbeHooks operator_system()
{
    // Static, so that the capture-free lambda below can read it. Any path outside this set counts
    // as not executable.
    static const std::set<std::string> executables = {"/usr/sbin/zzz", "/bin/gdm-control"};
    // The hooks are given in PowerProbeHooks order. The first always answers false, only the group
    // "operator" matches, only the two listed paths are executable, and the last always answers
    // "/bin".
    return {[] { return false; }, [](const std::string& g) { return g == "operator"; },
        [](const std::string& p) { return executables.count(p) > 0; }, [] { return "/bin"; }};
}

// Shared by every test in the process. Tests compare differences in it, never its absolute value.
int capability_calls = 0;

// Wraps the real FreeBSD controller over the made-up system so that a test can count how often the
// page asks it.
class CountingController : public ZDPowerController {
public:
    Capability capability(Action action) const override
    {
        ++capability_calls;
        return real_.capability(action);
    }

private:
    // Built on operator_system, so its answers come from those lambdas and not from the machine
    // running the test.
    FreeBSDPowerController real_{operator_system()};
};

// SessionPage is given this function, not an instance, and gets its controller by calling it.
std::unique_ptr<ZDPowerController> counting_controller()
{
    return std::make_unique<CountingController>();
}

// The six panel keys, in the same order as the page's rows in the first test.
const char* const keys[] = {"logout_command", "shutdown_command", "reboot_command",
    "suspend_command", "hibernate_command", "switchuser_command"};

class SessionPageTest : public ::testing::Test {
protected:
    // Gives every path variable the page reads a value under the temporary directory, or none, so
    // no file of the real user is touched.
    void SetUp() override
    {
        // Every test builds real widgets, which needs the one shared headless display.
        ASSERT_TRUE(zd_test::shared_display_ready);
        env.emplace_back("HOME", dir / "home");
        env.emplace_back("XDG_CONFIG_HOME", dir / "cfg");
        env.emplace_back("ZD_SHELL_CONFIG_FILE", std::nullopt);
        env.emplace_back("ZANDRE_CONFIG_FILE", std::nullopt);
        env.emplace_back("ZD_SHELL_JSON_CONFIG", std::nullopt);
        // A fixed user name fixes the name of the per-user choice file that the login tests write
        // under choices/.
        env.emplace_back("USER", "alice");
        env.emplace_back("ZD_SESSION_CHOICE_DIR", dir / "choices");
        env.emplace_back("ZD_SDDM_SESSION_DIR", dir / "sddm");
        env.emplace_back("ZD_DRI_DIR", dir / "dri");
        env.emplace_back("ZD_SESSION_REQUEST_FILE", std::nullopt);
    }

    // Destroys the window before resetting the page it holds. Tests also call this to reopen the
    // page within one test; after the resets a second call does nothing.
    void TearDown() override
    {
        if (window)
            window->destroy();
        page.reset();
        window.reset();
    }

    // Builds the page as the application does: constructed, given the status
    // line, shown in a window and loaded on show.
    void open_page()
    {
        // Same order as the application: the status label is set before any load, the window is
        // presented, and then the saved actions are loaded.
        page = std::make_unique<SessionPage>(counting_controller);
        page->set_status_label(&status);
        window = std::make_unique<Gtk::Window>();
        window->set_child(*page);
        window->present();
        page->load_saved_actions();
    }

    std::string shell_ini() const { return user_shell_ini_path(); }
    std::string stored(const std::string& key) const { return ini_get(shell_ini(), "panel", key); }
    // Where the page writes the login screen's request, under the temporary home.
    std::string request() const { return dir / "home/.config/ombrix/session-choice.request"; }

    // Throws rather than return a dummy, so a missing key fails the test loudly.
    SessionPage::ActionRow& row(const std::string& key)
    {
        for (auto& r : page->rows)
            if (r.key == key)
                return r;
        throw std::runtime_error("no row " + key);
    }

    // Members are destroyed in reverse order. The window and page go before the status label they
    // write to, and the environment is restored before the temporary directory goes.
    TempDir dir;
    // A list so that each ScopedEnv is built in place and never moved when more are added.
    std::list<ScopedEnv> env;
    Gtk::Label status;
    std::unique_ptr<SessionPage> page;
    std::unique_ptr<Gtk::Window> window;
};

TEST_F(SessionPageTest, RowsFollowTheProbeAndCountOnShow)
{
    const int calls_before = capability_calls;
    // Constructed only: no window, and no load on show yet.
    page = std::make_unique<SessionPage>(counting_controller);
    page->set_status_label(&status);
    EXPECT_EQ(status.get_text(), "");  // the constructor's load shows nothing

    struct Expect {
        const char* key;
        const char* state;
        bool ticked, sensitive;
        const char* command;
    };
    // Row order and the state of each row on the operator system. Hibernate has no executable and
    // so is unavailable. Switching user is found but not permitted. Neither of these is ticked or
    // sensitive.
    const Expect expected[] = {
        {"logout_command", "Ready", true, true, "wayland-logout"},
        {"shutdown_command", "Ready", true, true, "/sbin/shutdown -p now"},
        {"reboot_command", "Ready", true, true, "/sbin/shutdown -r now"},
        {"suspend_command", "Ready", true, true, "zzz"},
        {"hibernate_command", "Not available on this computer", false, false, ""},
        {"switchuser_command", "Needs permission", false, false, ""},
    };
    // One row per key in keys.
    ASSERT_EQ(page->rows.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        const auto& r = page->rows[i];
        SCOPED_TRACE(r.key);
        EXPECT_EQ(r.key, expected[i].key);
        EXPECT_EQ(r.state_label->get_text(), expected[i].state);
        EXPECT_EQ(r.show_check->get_active(), expected[i].ticked);
        EXPECT_EQ(r.show_check->get_sensitive(), expected[i].sensitive);
        EXPECT_EQ(r.command, expected[i].command);
    }
    // Each action is probed once per process, however often the page loads.
    EXPECT_LE(capability_calls - calls_before, 5);
    const int after_first = capability_calls;
    // A second load must not reach the controller at all.
    page->load_saved_actions();
    EXPECT_EQ(capability_calls, after_first);
    // The four Ready rows above give the count of 4.
    EXPECT_EQ(status.get_text(), "Session: 4 action(s) ready — auto-detected for this system");
    // Only a user's change writes the ini file.
    EXPECT_FALSE(std::filesystem::exists(shell_ini()));  // loading saves nothing
}

TEST_F(SessionPageTest, UntickingSavesAllSixKeys)
{
    open_page();
    // Unticking saves at once, with no separate save step.
    row("reboot_command").show_check->set_active(false);
    EXPECT_EQ(status.get_text(), "✨ Power and session settings updated successfully!");
    // All six keys are written. Reboot is empty because it was unticked, hibernate and switch user
    // are empty because they were never ticked, and the rest keep their detected commands.
    const std::map<std::string, std::string> expected = {{"logout_command", "wayland-logout"},
        {"shutdown_command", "/sbin/shutdown -p now"}, {"reboot_command", ""},
        {"suspend_command", "zzz"}, {"hibernate_command", ""}, {"switchuser_command", ""}};
    const auto entries = ini_section_entries(shell_ini(), "panel");
    const std::map<std::string, std::string> saved(entries.begin(), entries.end());
    EXPECT_EQ(saved, expected);
    // The save also reaches the JSON config.
    EXPECT_NE(read_text(dir / "cfg/zd-shell/config.json").find("\"reboot_command\""),
        std::string::npos);

    // The empty stored value counts as no value: the next show ticks the
    // detected command again, and the next save writes it.
    page->load_saved_actions();
    // The empty stored reboot value is treated as absent, so the detected command ticks the row
    // again.
    EXPECT_TRUE(row("reboot_command").show_check->get_active());
    row("suspend_command").show_check->set_active(false);
    // Unticking another row saves all keys again, and this time reboot carries the detected
    // command.
    EXPECT_EQ(stored("reboot_command"), "/sbin/shutdown -r now");
    EXPECT_EQ(stored("suspend_command"), "");
}

TEST_F(SessionPageTest, StoredCommandsWinAndStayUnderTheUsersControl)
{
    // Logout is stored empty, hibernate names a command the probe does not offer, and shutdown
    // overrides the detected one.
    write_text(dir / "cfg/zd-shell.ini",
        "[panel]\nlogout_command =\nhibernate_command = my-hibernate\n"
        "shutdown_command = my-off\n");
    open_page();
    auto& hibernate = row("hibernate_command");
    // The probe's verdict is still shown, but the stored command ticks the row and keeps it
    // sensitive.
    EXPECT_EQ(hibernate.state_label->get_text(), "Not available on this computer");
    EXPECT_TRUE(hibernate.show_check->get_active());
    EXPECT_TRUE(hibernate.show_check->get_sensitive());
    EXPECT_EQ(hibernate.command, "my-hibernate");
    // An empty stored value counts as none, so logout follows detection and stays ticked.
    EXPECT_TRUE(row("logout_command").show_check->get_active());
    EXPECT_EQ(row("shutdown_command").command, "my-off");

    row("switchuser_command").show_check->set_active(false);  // already off: no signal
    // Off and then on again: the row comes back with the stored command, not the detected one.
    row("shutdown_command").show_check->set_active(false);
    row("shutdown_command").show_check->set_active(true);
    EXPECT_EQ(stored("shutdown_command"), "my-off");
    EXPECT_EQ(stored("hibernate_command"), "my-hibernate");
    // The empty logout value is replaced by the detected command on the next save.
    EXPECT_EQ(stored("logout_command"), "wayland-logout");

    hibernate.show_check->set_active(false);
    // Unticking a user's own command stores an empty value.
    EXPECT_EQ(stored("hibernate_command"), "");
}

TEST_F(SessionPageTest, FailedSaveSaysWhy)
{
    open_page();
    // A regular file where a folder would have to be, so the config file below it cannot be
    // created.
    write_text(dir / "blocker", "a file");
    ScopedEnv shell("ZD_SHELL_CONFIG_FILE", dir / "blocker/zd-shell.ini");
    std::string error;
    // save_actions reports failure and fills in the reason.
    EXPECT_FALSE(page->save_actions(&error));
    EXPECT_FALSE(error.empty());
    // The status line is the fixed sentence followed by that same reason.
    EXPECT_EQ(std::string(status.get_text()),
        "We couldn't save your session and power settings: " + error);
}

// --- the login-screen session block ---

TEST_F(SessionPageTest, LoginBlockWithoutHome)
{
    // No HOME, and an account without a home folder.
    zd_test::UnlistedRealUser unlisted;
    // Skipped when the process cannot change its real user id.
    if (!unlisted.ok())
        GTEST_SKIP() << "needs root to drop the real user id";
    // HOME set to the empty string.
    ScopedEnv home("HOME", "");
    write_text(dir / "sddm/xsessions/ombrix-plasma.desktop", "[Desktop Entry]\nName=Plasma\n");
    open_page();
    // With no choice file the block starts on Automatic.
    EXPECT_TRUE(page->automatic_check->get_active());
    // Ticking "Always use" tries to save and fails for want of a home.
    page->always_check->set_active(true);
    EXPECT_EQ(page->login_status_label->get_text(), "Not saved: no home directory");
    // The failure shows only in the login block, and the page's status line keeps the actions
    // summary.
    EXPECT_EQ(status.get_text(), "Session: 4 action(s) ready — auto-detected for this system");
}

TEST_F(SessionPageTest, ControlsAreNamedAfterTheirRows)
{
    open_page();
    for (auto& r : page->rows)
        EXPECT_EQ(zd_test::accessible_label_mismatch(*r.show_check, r.title), "") << r.key;
    EXPECT_EQ(zd_test::accessible_label_mismatch(*page->automatic_check,
                  "Automatic — pick the best desktop for this computer at every login "
                  "(recommended)"), "");
    EXPECT_EQ(zd_test::accessible_label_mismatch(*page->always_check, "Always use"), "");
    // The dropdown shares the label of the "Always use" box.
    EXPECT_EQ(zd_test::accessible_label_mismatch(*page->session_dropdown, "Always use"), "");
    EXPECT_EQ(zd_test::accessible_label_mismatch(*page->try_anyway_check,
                  "Try it even if this computer’s graphics can’t run it (UNSUPPORTED)"), "");
}

// A session name with bytes that are no UTF-8 is shown with U+FFFD for them.
TEST_F(SessionPageTest, SessionNameOfInvalidBytesIsShownWhole)
{
    // The two bytes that are not UTF-8 should each become one U+FFFD below.
    write_text(dir / "sddm/wayland-sessions/ombrix-zandre.desktop",
        "[Desktop Entry]\nName=Zandre \xff\xfe new\n");
    // Chooses that session for "Always use", so the warning below names it.
    write_text(dir / "choices/alice.conf", "mode=always\nsession=ombrix-zandre.desktop\n");
    open_page();
    // The dropdown's model is expected to be a Gtk::StringList of display names.
    auto names = std::dynamic_pointer_cast<Gtk::StringList>(page->session_dropdown->get_model());
    ASSERT_TRUE(names);
    EXPECT_EQ(std::string(names->get_string(0)), "Zandre \uFFFD\uFFFD new");
    // rfind(…, 0) == 0 checks that the warning starts with the text. No dri folder exists here, so
    // the session needs a driver this computer lacks.
    EXPECT_EQ(std::string(page->login_warning_label->get_text()).rfind(
                  "Zandre \uFFFD\uFFFD new needs a DRM/KMS graphics driver", 0), 0u);
}

TEST_F(SessionPageTest, LoginBlockShowsTheCommittedChoice)
{
    // A name with < and >: the warning below shows it literally.
    write_text(dir / "sddm/wayland-sessions/ombrix-zandre.desktop",
        "[Desktop Entry]\nName=Zandre <new>\n");
    // An X session alongside the Wayland one. The Wayland one is listed first, at index 0.
    write_text(dir / "sddm/xsessions/ombrix-plasma.desktop", "[Desktop Entry]\nName=Plasma\n");
    // "Always use" the Wayland session, with "Try it" ticked.
    write_text(dir / "choices/alice.conf",
        "mode=always\nsession=ombrix-zandre.desktop\ntry_anyway=1\n");
    open_page();
    EXPECT_TRUE(page->always_check->get_active());
    EXPECT_EQ(page->session_dropdown->get_selected(), 0u);
    EXPECT_TRUE(page->session_dropdown->get_sensitive());
    EXPECT_TRUE(page->try_anyway_check->get_active());
    EXPECT_TRUE(page->try_anyway_check->get_sensitive());
    EXPECT_EQ(page->login_status_label->get_text(), "");
    // No dri folder is created in this test, so the driver line reports none.
    EXPECT_NE(page->drm_label->get_text().find("no DRM/KMS graphics driver (/dev/dri)"),
        std::string::npos);
    EXPECT_TRUE(page->login_warning_label->get_visible());
    EXPECT_EQ(page->login_warning_label->get_text().substr(0, 12), "Unsupported:");
    EXPECT_FALSE(std::filesystem::exists(request()));  // showing writes nothing

    // Each change in the block writes the request file at once.
    page->try_anyway_check->set_active(false);
    EXPECT_EQ(page->login_warning_label->get_text(),
        "Zandre <new> needs a DRM/KMS graphics driver, which this computer does not have, so "
        "the login screen uses Automatic until it does. Tick “Try it” to attempt it anyway.");
    // try_anyway follows directly on the session line.
    EXPECT_NE(read_text(request()).find("session=ombrix-zandre.desktop\ntry_anyway=0\n"),
        std::string::npos);
    EXPECT_EQ(page->login_status_label->get_text(),
        "Saved — the login screen uses it after you sign out");
    // The page's status line reports the login save too.
    EXPECT_EQ(status.get_text(), "✨ Login screen session saved");

    page->try_anyway_check->set_active(true);
    EXPECT_NE(read_text(request()).find("try_anyway=1\n"), std::string::npos);

    // An X session cannot be tried anyway, whatever the box said before.
    page->session_dropdown->set_selected(1);
    EXPECT_FALSE(page->try_anyway_check->get_sensitive());
    EXPECT_FALSE(page->login_warning_label->get_visible());
    EXPECT_NE(read_text(request()).find("session=ombrix-plasma.desktop\ntry_anyway=0\n"),
        std::string::npos);

    // Automatic greys out the dropdown.
    page->automatic_check->set_active(true);
    EXPECT_FALSE(page->session_dropdown->get_sensitive());
    // The leading newline shows that mode is not the file's first line.
    EXPECT_NE(read_text(request()).find("\nmode=automatic\n"), std::string::npos);
}

TEST_F(SessionPageTest, LoginBlockStatusLines)
{
    // A desktop entry with no Name.
    write_text(dir / "sddm/wayland-sessions/ombrix-zandre.desktop", "[Desktop Entry]\n");
    // A device file under dri, so the driver counts as active.
    write_text(dir / "dri/card0", "");
    // The saved session is not installed, so the block shows Automatic and leaves "Try it"
    // unticked.
    write_text(dir / "choices/alice.conf", "mode=always\nsession=gone.desktop\ntry_anyway=1\n");
    open_page();
    EXPECT_TRUE(page->automatic_check->get_active());
    EXPECT_FALSE(page->try_anyway_check->get_active());
    EXPECT_EQ(page->login_status_label->get_text(),
        "Your saved session (gone.desktop) is no longer installed; the login screen uses "
        "Automatic");
    EXPECT_NE(page->drm_label->get_text().find("DRM/KMS graphics driver active"),
        std::string::npos);
    // Closes the page so that the next open reads the rewritten files.
    TearDown();

    // A failed try recorded in the choice file.
    write_text(dir / "choices/alice.conf", "last_try=failed\nlast_try_session=x.desktop\n");
    open_page();
    EXPECT_EQ(page->login_status_label->get_text(),
        "Last try anyway did not start (back to Automatic)");
    TearDown();

    // A pending request file shows the "Saved" line.
    write_text(request(), "mode=automatic\n");
    open_page();
    EXPECT_EQ(page->login_status_label->get_text(),
        "Saved — the login screen uses it after you sign out");
    // With DRM/KMS a Wayland session needs no warning.
    page->always_check->set_active(true);
    // The warning stays hidden because a driver is present.
    EXPECT_FALSE(page->login_warning_label->get_visible());
}

// No session installed: "Always use" cannot name one, so it is not offered;
// what the block shows is what the request file says.
TEST_F(SessionPageTest, NoSessionsInstalled)
{
    const std::string saved = "Saved — the login screen uses it after you sign out";
    // Once with no request file and once with an automatic request.
    for (const bool requested : {false, true}) {
        SCOPED_TRACE(requested ? "automatic requested" : "nothing requested");
        // Drops the file left by the previous round.
        std::filesystem::remove(request());
        if (requested)
            write_text(request(), "mode=automatic\n");
        open_page();
        EXPECT_FALSE(page->always_check->get_sensitive());
        EXPECT_FALSE(page->session_dropdown->get_sensitive());
        EXPECT_EQ(std::string(page->login_status_label->get_text()), requested ? saved : "");

        // Clicked all the same: the block still shows what is saved.
        page->always_check->activate();
        EXPECT_TRUE(page->automatic_check->get_active());
        EXPECT_FALSE(page->always_check->get_active());
        bool pending = false;
        // The saved choice is read back through the page's own paths. pending reports whether a
        // request is waiting.
        EXPECT_EQ(load_session_choice(page->paths, &pending).mode, "automatic");
        EXPECT_EQ(std::string(page->login_status_label->get_text()), pending ? saved : "");
        // Closes the page so that the next round opens afresh.
        TearDown();
    }
}

}  // namespace
