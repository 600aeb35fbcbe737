// The password dialog as real GTK widgets on a headless display, with the
// privileged run replaced by a controllable stand-in.

#include "shell/runtime/admin_dialog.hpp"
#include "tests/support/shared_display.hpp"

#include "tests/support/headless_display.hpp"
#include "tests/support/widget_tree.hpp"

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/init.h>
#include <gtkmm/label.h>
#include <gtkmm/passwordentry.h>
#include <gtkmm/window.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {
using zd_test::find_all;

using zd_shell::AdminResult;
using namespace std::chrono_literals;

// find_dialog recognises the dialog only by this exact title.
const std::string kTitle = "Administrator access needed";

// Returns null once the dialog is hidden or closed, which TearDown and several tests poll for.
Gtk::Window *find_dialog()
{
    for (auto *w : Gtk::Window::list_toplevels())
        if (w->get_title().raw() == kTitle && w->get_visible())
            return w;
    return nullptr;
}

Gtk::Button *button(Gtk::Window &dlg, const std::string &label)
{
    for (auto *b : find_all<Gtk::Button>(dlg))
        if (b->get_label().raw() == label)
            return b;
    return nullptr;
}

// Emitting "clicked" directly runs the handlers synchronously, without needing pointer input on
// the headless display.
void click(Gtk::Button &b)
{
    g_signal_emit_by_name(b.gobj(), "clicked");
}

bool has_label(Gtk::Window &dlg, const std::string &text)
{
    for (auto *l : find_all<Gtk::Label>(dlg))
        if (l->get_text().raw() == text)
            return true;
    return false;
}

// Watches a window's GObject until it is finalised.
struct Finalised
{
    // The weak reference fires when the window is finalised, not merely hidden. The Finalised
    // object must stay alive until then, so the tests keep it on the stack until they see done.
    explicit Finalised(Gtk::Window &w)
    {
        g_object_weak_ref(G_OBJECT(w.gobj()), [](gpointer d, GObject *) { *static_cast<bool *>(d) = true; },
                          &done);
    }
    bool done = false;
};

// The privileged run, answered by the test: records the password it got,
// optionally holds until released, wipes the password like the runner.
struct FakeRun
{
    // Guards hold, results and passwords, which the run hook and the test thread both touch.
    std::mutex m;
    std::condition_variable cv;
    bool hold = false;
    std::vector<AdminResult> results;  // handed out in order
    std::vector<std::string> passwords;
    // Atomic because tests read it while the run hook may be working.
    std::atomic<int> calls{0};

    zd_settings::AdminDialogHooks hooks()
    {
        zd_settings::AdminDialogHooks h;
        h.is_admin = [] { return true; };
        // The password is recorded before it is wiped, so tests see what was typed. The run then
        // blocks on cv while hold is set, which keeps the dialog in its checking state. Each call
        // takes the next prepared result, and at() throws if none is left.
        h.run = [this](const std::vector<std::string> &, std::string &pw) {
            std::unique_lock<std::mutex> lock(m);
            passwords.push_back(pw);
            zd_shell::wipe_secret(pw);
            cv.wait(lock, [this] { return !hold; });
            AdminResult r = results.at(static_cast<size_t>(calls.load()));
            ++calls;
            return r;
        };
        return h;
    }

    void release()
    {
        std::lock_guard<std::mutex> lock(m);
        hold = false;
        cv.notify_all();
    }
};

AdminResult result(bool ok, bool retry, const std::string &message)
{
    AdminResult r;
    r.ok = ok;
    r.retry = retry;
    r.message = message;
    return r;
}

class AdminDialog : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(zd_test::shared_display_ready);
        // The parent window gives ask_admin a widget inside a real toplevel;
        // NonAdministratorSeesOnlyANotice checks that this toplevel becomes the dialog's transient
        // parent.
        Gtk::init_gtkmm_internals();
        parent_ = std::make_unique<Gtk::Window>();
        parent_label_ = Gtk::make_managed<Gtk::Label>("Theme");
        parent_->set_child(*parent_label_);
        parent_->present();
    }

    void TearDown() override
    {
        // Any dialog a test left open is closed and awaited before the parent is destroyed.
        if (auto *dlg = find_dialog())
            dlg->close();
        zd_test::wait_until([] { return find_dialog() == nullptr; });
        parent_.reset();
    }

    Gtk::Window *open(const std::vector<std::string> &args, const zd_settings::AdminDialogHooks &hooks)
    {
        // Every result passed to the completion callback is appended to done_, so an empty done_
        // means the callback never ran.
        zd_settings::ask_admin(*parent_label_, "Use the theme's colours on the login screen?", args,
                               [this](const AdminResult &r) { done_.push_back(r); }, hooks);
        // The dialog is looked up right after ask_admin returns, which relies on it being
        // presented synchronously.
        return find_dialog();
    }

    std::unique_ptr<Gtk::Window> parent_;
    Gtk::Label *parent_label_ = nullptr;
    std::vector<AdminResult> done_;
};

TEST_F(AdminDialog, NonAdministratorSeesOnlyANotice)
{
    zd_settings::AdminDialogHooks hooks;
    hooks.is_admin = [] { return false; };
    std::atomic<int> runs{0};
    hooks.run = [&runs](const std::vector<std::string> &, std::string &) {
        ++runs;
        return AdminResult{};
    };
    Gtk::Window *dlg = open({"login-theme", "default"}, hooks);
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->get_modal());
    EXPECT_FALSE(dlg->get_resizable());
    EXPECT_EQ(dlg->get_transient_for(), parent_.get());
    EXPECT_TRUE(has_label(*dlg, "Use the theme's colours on the login screen?"));
    EXPECT_TRUE(has_label(*dlg, "Only an administrator can change this. Ask someone who administers "
                                "this computer (the wheel group)."));
    EXPECT_TRUE(find_all<Gtk::PasswordEntry>(*dlg).empty());
    auto buttons = find_all<Gtk::Button>(*dlg);
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0]->get_label(), "OK");

    Finalised gone(*dlg);
    click(*buttons[0]);
    EXPECT_TRUE(zd_test::wait_until([&] { return gone.done; }));
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(done_.empty());
}

TEST_F(AdminDialog, EmptyPasswordStartsNothing)
{
    FakeRun fake;
    Gtk::Window *dlg = open({"check"}, fake.hooks());
    ASSERT_NE(dlg, nullptr);
    auto *entry = find_all<Gtk::PasswordEntry>(*dlg).at(0);
    EXPECT_TRUE(has_label(*dlg, "Type your password to continue."));

    // Both the button and Enter are tried with an empty entry. The context is then drained until
    // idle, so any handler would have run, yet no password is recorded and the entry stays
    // enabled.
    click(*button(*dlg, "Continue"));
    g_signal_emit_by_name(entry->gobj(), "activate");
    while (g_main_context_iteration(nullptr, false)) {
    }
    EXPECT_EQ(fake.passwords.size(), 0u);
    EXPECT_TRUE(has_label(*dlg, "Type your password to continue."));
    EXPECT_TRUE(entry->get_sensitive());
}

TEST_F(AdminDialog, WrongPasswordAsksAgainThenSucceeds)
{
    FakeRun fake;
    // Holding the first run exposes the checking state: the entry is cleared, the entry and
    // Continue are disabled, and Cancel stays enabled.
    fake.hold = true;
    fake.results = {result(false, true, "That password didn't work. Try again."),
                    result(true, false, "Done.")};
    Gtk::Window *dlg = open({"login-theme", "default"}, fake.hooks());
    ASSERT_NE(dlg, nullptr);
    auto *entry = find_all<Gtk::PasswordEntry>(*dlg).at(0);
    Gtk::Button *cont = button(*dlg, "Continue");

    entry->set_text("wrong one");
    click(*cont);
    EXPECT_EQ(entry->get_text(), "");
    EXPECT_TRUE(has_label(*dlg, "Checking…"));
    EXPECT_FALSE(entry->get_sensitive());
    EXPECT_FALSE(cont->get_sensitive());
    EXPECT_TRUE(button(*dlg, "Cancel")->get_sensitive());
    fake.release();

    // A retry result keeps the dialog open, re-enables it and gives focus back to the entry or a
    // widget inside it, without calling the callback.
    ASSERT_TRUE(zd_test::wait_until(
        [&] { return has_label(*dlg, "That password didn't work. Try again."); }));
    EXPECT_TRUE(entry->get_sensitive());
    EXPECT_TRUE(cont->get_sensitive());
    EXPECT_EQ(entry->get_text(), "");
    Gtk::Widget *focus = dlg->get_focus();
    EXPECT_TRUE(focus && (focus == entry || focus->is_ancestor(*entry)));
    EXPECT_TRUE(done_.empty());

    Finalised gone(*dlg);
    entry->set_text("right one");
    // hold is already false, so this second run returns at once with the next result and the
    // dialog closes.
    g_signal_emit_by_name(entry->gobj(), "activate");  // Enter
    ASSERT_TRUE(zd_test::wait_until([&] { return gone.done; }));
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_TRUE(done_[0].ok);
    EXPECT_EQ(fake.passwords, (std::vector<std::string>{"wrong one", "right one"}));
}

TEST_F(AdminDialog, RefusedActionClosesAndReachesTheCallback)
{
    zd_settings::AdminDialogHooks hooks;
    hooks.is_admin = [] { return true; };
    // The action itself runs here with only the administrator check replaced; a non-retry failure
    // closes the dialog and still reaches the callback with its message.
    hooks.run = [](const std::vector<std::string> &args, std::string &pw) {
        zd_shell::AdminRunConfig config;
        config.is_admin = [] { return true; };
        return zd_shell::run_admin_action(config, args, pw);
    };
    Gtk::Window *dlg = open({"login-theme", "Not_A_Theme"}, hooks);
    ASSERT_NE(dlg, nullptr);
    Finalised gone(*dlg);
    find_all<Gtk::PasswordEntry>(*dlg).at(0)->set_text("pw");
    click(*button(*dlg, "Continue"));
    ASSERT_TRUE(zd_test::wait_until([&] { return gone.done; }));
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_FALSE(done_[0].ok);
    EXPECT_FALSE(done_[0].retry);
    EXPECT_EQ(done_[0].message, "That change isn't allowed.");
}

TEST_F(AdminDialog, CancelClosesWithoutCallback)
{
    FakeRun fake;
    Gtk::Window *dlg = open({"check"}, fake.hooks());
    ASSERT_NE(dlg, nullptr);
    Finalised gone(*dlg);
    // Cancel hides the dialog at once, never starts a run and never calls the callback.
    click(*button(*dlg, "Cancel"));
    EXPECT_FALSE(dlg->get_visible());
    ASSERT_TRUE(zd_test::wait_until([&] { return gone.done; }));
    EXPECT_TRUE(done_.empty());
    EXPECT_EQ(fake.calls, 0);
}

TEST_F(AdminDialog, ClosedWhileCheckingStillReportsTheLateResult)
{
    FakeRun fake;
    fake.hold = true;
    fake.results = {result(true, false, "Done.")};
    Gtk::Window *dlg = open({"login-theme", "default"}, fake.hooks());
    ASSERT_NE(dlg, nullptr);
    Finalised gone(*dlg);
    find_all<Gtk::PasswordEntry>(*dlg).at(0)->set_text("pw");
    click(*button(*dlg, "Continue"));
    ASSERT_TRUE(has_label(*dlg, "Checking…"));

    // Closing during a check does not stop the run: its successful result still arrives after the
    // window is finalised, and the 200 ms wait confirms that no second result follows.
    dlg->close();
    ASSERT_TRUE(zd_test::wait_until([&] { return gone.done; }));
    fake.release();
    ASSERT_TRUE(zd_test::wait_until([&] { return !done_.empty(); }));
    EXPECT_TRUE(done_[0].ok);
    // Nothing else arrives later.
    zd_test::wait_until([] { return false; }, 200ms);
    EXPECT_EQ(done_.size(), 1u);
}

TEST_F(AdminDialog, LateWrongPasswordAfterCloseIsDropped)
{
    FakeRun fake;
    fake.hold = true;
    fake.results = {result(false, true, "That password didn't work. Try again.")};
    Gtk::Window *dlg = open({"login-theme", "default"}, fake.hooks());
    ASSERT_NE(dlg, nullptr);
    Finalised gone(*dlg);
    find_all<Gtk::PasswordEntry>(*dlg).at(0)->set_text("pw");
    click(*button(*dlg, "Continue"));
    dlg->close();
    ASSERT_TRUE(zd_test::wait_until([&] { return gone.done; }));

    // The handler must touch none of the deleted widgets.
    fake.release();
    // calls reaching 1 shows the run has finished; the wait afterwards shows that its retry result
    // is discarded without calling back.
    ASSERT_TRUE(zd_test::wait_until([&] { return fake.calls == 1; }));
    zd_test::wait_until([] { return false; }, 300ms);
    EXPECT_TRUE(done_.empty());
}

}  // namespace
