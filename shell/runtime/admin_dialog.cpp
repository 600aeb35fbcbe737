#include "shell/runtime/admin_dialog.hpp"

#include "shell/runtime/i18n.hpp"

#include <glib.h>
#include <glibmm/dispatcher.h>
#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/passwordentry.h>
#include <gtkmm/window.h>

#include <cstring>
#include <map>
#include <memory>
#include <system_error>
#include <thread>

namespace zd_settings {

namespace {

const char *tr(const char *text)
{
    return g_dgettext("zd-shell", text);
}

// A password that is wiped however it goes away, even when the worker that
// should have taken it could not be started.
struct Secret
{
    std::string text;
    ~Secret() { zd_shell::wipe_secret(text); }
};

// Everything the handlers of one dialog share. GTK thread only: `alive`
// turns false when the window closes, after which no widget is touched.
struct DialogState
{
    bool alive = true;
    bool checking = false;
    Gtk::Window *window = nullptr;
    Gtk::PasswordEntry *entry = nullptr;
    Gtk::Button *continue_button = nullptr;
    Gtk::Label *status = nullptr;
    std::vector<std::string> args;
    AdminDone done;
    AdminDialogHooks hooks;
};

// One submitted password: the worker fills `result` and emits; the handler
// reads it on the GTK thread. Owned by the registry below, so that both are
// created and released on the GTK thread, never by the worker.
struct Submission
{
    zd_shell::AdminResult result;
    Glib::Dispatcher dispatcher;
};

// Never destroyed: a worker may still be running when the process exits.
std::map<Submission *, std::unique_ptr<Submission>> &submissions()
{
    static auto *registry = new std::map<Submission *, std::unique_ptr<Submission>>;
    return *registry;
}

void release_later(Submission *sub)
{
    // Not from inside the dispatcher's own emission.
    Glib::signal_idle().connect_once([sub] { submissions().erase(sub); });
}

std::unique_ptr<Secret> take_password(Gtk::PasswordEntry &entry)
{
    auto secret = std::make_unique<Secret>();
    // Read the entry's own buffer directly: a Glib::ustring copy could not
    // be wiped afterwards.
    const char *text = gtk_editable_get_text(GTK_EDITABLE(entry.gobj()));
    size_t len = text ? std::strlen(text) : 0;
    secret->text.reserve(len + 1);
    secret->text.append(text ? text : "", len);
    entry.set_text("");  // the password buffer wipes itself
    return secret;
}

void on_result(const std::shared_ptr<DialogState> &state, Submission *sub)
{
    zd_shell::AdminResult result = sub->result;
    release_later(sub);
    state->checking = false;
    if (result.retry) {
        // After a close, a wrong password has nobody left to ask.
        if (state->alive) {
            state->status->set_text(result.message);
            state->entry->set_sensitive(true);
            state->continue_button->set_sensitive(true);
            state->entry->grab_focus();
        }
        return;
    }
    // The helper may have made the change: the caller hears of it even when
    // the window was closed meanwhile.
    AdminDone done = std::move(state->done);
    state->done = nullptr;
    if (done)
        done(result);
    if (state->alive)
        state->window->close();
}

void submit(const std::shared_ptr<DialogState> &state)
{
    if (!state->alive || state->checking)
        return;
    std::unique_ptr<Secret> password = take_password(*state->entry);
    if (password->text.empty())
        return;

    state->checking = true;
    // GTK loses track of the focus of a text made insensitive while focused.
    state->window->unset_focus();
    state->entry->set_sensitive(false);
    state->continue_button->set_sensitive(false);
    state->status->set_text(tr("Checking…"));

    auto owned = std::make_unique<Submission>();
    Submission *sub = owned.get();
    submissions().emplace(sub, std::move(owned));
    sub->dispatcher.connect([state, sub] { on_result(state, sub); });

    auto run = state->hooks.run;
    if (!run)
        run = [](const std::vector<std::string> &args, std::string &pw) {
            return zd_shell::run_admin_action(args, pw);
        };
    try {
        std::thread([run, args = state->args, password = std::move(password), sub]() mutable {
            zd_shell::AdminResult r = run(args, password->text);
            password.reset();
            sub->result = std::move(r);
            sub->dispatcher.emit();
        }).detach();
    } catch (const std::system_error &) {
        submissions().erase(sub);
        state->checking = false;
        state->status->set_text("Couldn't ask for administrator access.");
        state->entry->set_sensitive(true);
        state->continue_button->set_sensitive(true);
    }
}

// gtkmm 4.8 does not wrap the entry's "activate" (Enter) signal.
void connect_activate(Gtk::PasswordEntry &entry, const std::shared_ptr<DialogState> &state)
{
    using Holder = std::shared_ptr<DialogState>;
    g_signal_connect_data(
        entry.gobj(), "activate",
        G_CALLBACK(+[](GtkPasswordEntry *, gpointer data) { submit(*static_cast<Holder *>(data)); }),
        new Holder(state), [](gpointer data, GClosure *) { delete static_cast<Holder *>(data); },
        GConnectFlags(0));
}

Gtk::Label *make_wrapping_label(const Glib::ustring &text)
{
    auto *label = Gtk::make_managed<Gtk::Label>(text);
    label->set_wrap(true);
    label->set_max_width_chars(44);
    return label;
}

}  // namespace

void ask_admin(Gtk::Widget &parent, const std::string &message,
               const std::vector<std::string> &args, AdminDone done)
{
    ask_admin(parent, message, args, std::move(done), AdminDialogHooks{});
}

void ask_admin(Gtk::Widget &parent, const std::string &message,
               const std::vector<std::string> &args, AdminDone done,
               const AdminDialogHooks &hooks)
{
    init_i18n();

    auto state = std::make_shared<DialogState>();
    state->args = args;
    state->done = std::move(done);
    state->hooks = hooks;

    auto *window = new Gtk::Window;
    state->window = window;
    window->set_title(tr("Administrator access needed"));
    window->set_modal(true);
    window->set_resizable(false);
    // Closing hides; the C++ object is deleted at the next idle.
    window->set_hide_on_close(true);
    if (auto *root = dynamic_cast<Gtk::Window *>(parent.get_root()))
        window->set_transient_for(*root);

    auto *box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 10);
    box->set_margin(18);
    box->set_size_request(380, -1);
    window->set_child(*box);

    auto *icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("dialog-password-symbolic");
    icon->set_pixel_size(48);
    box->append(*icon);
    box->append(*make_wrapping_label(message));
    state->status = make_wrapping_label("");
    state->status->add_css_class("dim-label");
    box->append(*state->status);

    bool admin = hooks.is_admin ? hooks.is_admin() : zd_shell::is_admin_user();
    if (admin) {
        state->entry = Gtk::make_managed<Gtk::PasswordEntry>();
        state->entry->set_show_peek_icon(true);
        box->append(*state->entry);
    }

    auto *buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    buttons->set_halign(Gtk::Align::END);
    auto *cancel = Gtk::make_managed<Gtk::Button>(tr("Cancel"));
    buttons->append(*cancel);
    if (admin) {
        state->continue_button = Gtk::make_managed<Gtk::Button>(tr("Continue"));
        state->continue_button->add_css_class("suggested-action");
        buttons->append(*state->continue_button);
    }
    box->append(*buttons);

    cancel->signal_clicked().connect([window] { window->close(); });
    window->signal_close_request().connect(
        [state, window] {
            if (!state->alive)
                return false;
            state->alive = false;
            Glib::signal_idle().connect_once([window] { delete window; });
            return false;
        },
        false);

    if (admin) {
        state->status->set_text(tr("Type your password to continue."));
        state->continue_button->signal_clicked().connect([state] { submit(state); });
        connect_activate(*state->entry, state);
        window->present();
        state->entry->grab_focus();
    } else {
        state->status->set_text(tr("Only an administrator can change this. Ask someone who "
                                   "administers this computer (the wheel group)."));
        cancel->set_label(tr("OK"));
        window->present();
    }
}

}  // namespace zd_settings
