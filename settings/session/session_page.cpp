/*
 * Builds the Power & session page as a vertical GTK box with two blocks. The login-screen block
 * loads the choice through session_choice, shows it as an Automatic/Always radio pair with a
 * session drop-down and a try-anyway box, and writes a new request whenever one of them changes.
 * The logout-menu block builds one framed row per action from a probe through a controller made by
 * the page's factory, then lays the user's stored [panel] values over it; each toggle asks saves_
 * to run save_actions. The loading and login_loading flags keep the page's own widget setup from
 * triggering saves.
 */
#include "settings/session/session_page.hpp"

#include "settings/accessible_label.hpp"
#include "settings/session/session_actions.hpp"
#include "settings/text_format.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/settings_paths.hpp"
#include "shell/storage/shell_settings.hpp"
#include "shell/storage/text.hpp"

#include <glibmm/markup.h>
#include <gtkmm/frame.h>
#include <gtkmm/stringlist.h>

namespace zd_settings {

namespace {

// The logout row is not in the power table: it is always offered, with this fixed key and command.
constexpr const char* logout_key = "logout_command";
constexpr const char* logout_command = "wayland-logout";
// Coloured dot markup put before the DRM status line: the first when the driver is missing, the
// second when it is present.
constexpr const char* amber_dot = "<span foreground=\"#f0b429\">●</span> ";
constexpr const char* green_dot = "<span foreground=\"#3ccf6e\">●</span> ";

std::string bold(const std::string& text)
{
    // The text is escaped before the tags go around it, so a translation holding "<" or "&" cannot
    // break the markup.
    return "<b>" + Glib::Markup::escape_text(text) + "</b>";
}

Gtk::Label* markup_label(const std::string& markup)
{
    auto* label = Gtk::make_managed<Gtk::Label>();
    label->set_markup(markup);
    label->set_xalign(0);
    return label;
}

Gtk::Label* dim_wrapping_label(const std::string& text)
{
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->set_wrap(true);
    label->set_xalign(0);
    label->add_css_class("dim-label");
    return label;
}

// The selected drop-down position as an index into `size` entries, or -1.
int selected_index(const Gtk::DropDown& dropdown, std::size_t size)
{
    const guint selected = dropdown.get_selected();
    // No selection, or a position past `size`, would index outside sessions; both give -1.
    return selected != GTK_INVALID_LIST_POSITION && selected < size ? static_cast<int>(selected)
                                                                   : -1;
}

}  // namespace

// The default page probes through make_power_controller; the other constructor takes any factory,
// and rebuild_rows also copes with one that returns null.
SessionPage::SessionPage() : SessionPage(make_power_controller) {}

SessionPage::SessionPage(PowerControllerFactory make_controller)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 12), make_controller_(std::move(make_controller))
{
    set_margin(16);
    auto* heading = markup_label(bold(tr("Power & session")));
    heading->set_halign(Gtk::Align::START);
    append(*heading);

    intro_label = dim_wrapping_label(tr("These are the buttons in the logout menu. We detect "
                                        "what this computer can do — you don’t need to type "
                                        "commands."));
    intro_label->set_halign(Gtk::Align::START);
    append(*intro_label);

    // The login block is appended before rows_box exists, so it sits above the buttons;
    // load_saved_actions needs rows_box, so it runs last.
    build_login_session();

    rows_box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 10);
    append(*rows_box);
    load_saved_actions();
}

SessionPage::~SessionPage()
{
    // What still waits for the edit lock is written now, or said.
    saves_.finish();
}

void SessionPage::request_save()
{
    // saves_ runs save_actions under the "session" name; the second callback turns a reported
    // error into a status line.
    saves_.run("session", [this] { save_actions(); }, [this](const std::string& error) {
        status_.say(tr_compose("We couldn't save your session and power settings: %1", error));
    });
}

// --- logout-menu buttons ---

void SessionPage::rebuild_rows()
{
    // Removed managed frames are destroyed, so rows is cleared with them to drop the widget
    // pointers it holds.
    while (auto* child = rows_box->get_first_child())
        rows_box->remove(*child);
    rows.clear();

    const std::unique_ptr<ZDPowerController> controller = make_controller_();
    // The probe refers to the local controller, which lives only during this call;
    // cached_capability calls it only for actions not yet cached, and a null controller gives a
    // default Capability.
    const CapabilityProbe probe = [&controller](ZDPowerController::Action action) {
        return controller ? controller->capability(action) : ZDPowerController::Capability{};
    };

    ActionRow logout;
    logout.key = logout_key;
    logout.title = tr("Log out");
    logout.detected = logout.command = logout_command;
    logout.available = logout.permitted = true;
    append_row(logout, tr("Leave the desktop and return to the login screen."), true, true);

    for (const PowerActionEntry& entry : power_action_table()) {
        const ZDPowerController::Capability answer = cached_capability(entry.action, probe);
        ActionRow row;
        row.key = entry.key;
        row.title = tr(entry.title);
        row.detected = row.command = answer.command;
        row.available = answer.available;
        row.permitted = answer.permitted;
        // Ticking needs a command, availability and permission; enabling needs only the first two.
        // An action available with a command but not permitted shows "Needs permission", unticked
        // but clickable.
        const bool usable = row.available && !row.detected.empty();
        append_row(row, tr(entry.description), usable && row.permitted, usable);
    }
}

void SessionPage::append_row(ActionRow row, const std::string& description, bool ticked,
    bool sensitive)
{
    auto* frame = Gtk::make_managed<Gtk::Frame>();
    set_accessible_label(*frame, row.title);
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    box->set_margin(10);
    auto* top = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    auto* title = markup_label(bold(row.title));
    title->set_halign(Gtk::Align::START);
    title->set_hexpand(true);
    top->append(*title);

    // Ready needs both flags, Needs permission only availability, and anything else reads as not
    // available.
    std::string state = tr("Not available on this computer");
    if (row.available && row.permitted)
        state = tr("Ready");
    else if (row.available)
        state = tr("Needs permission");
    row.state_label = Gtk::make_managed<Gtk::Label>(state);
    row.state_label->add_css_class("dim-label");
    top->append(*row.state_label);
    box->append(*top);

    row.description_label = dim_wrapping_label(description);
    row.description_label->set_halign(Gtk::Align::START);
    box->append(*row.description_label);

    row.show_check = Gtk::make_managed<Gtk::CheckButton>(tr("Show this button"));
    row.show_check->set_active(ticked);
    row.show_check->set_sensitive(sensitive);
    set_accessible_label(*row.show_check, row.title);
    // While load_saved_actions sets checks itself, loading keeps this handler from saving.
    row.show_check->signal_toggled().connect([this] {
        if (!loading)
            request_save();
    });
    box->append(*row.show_check);

    frame->set_child(*box);
    rows_box->append(*frame);
    // row is moved in only after its widget pointers are set; the widgets themselves belong to the
    // frame.
    rows.push_back(std::move(row));
}

void SessionPage::load_saved_actions()
{
    loading = true;
    // rebuild_rows ticks from the probe alone; the stored values below then adjust those ticks.
    rebuild_rows();

    const std::string ini = user_shell_ini_path();
    std::map<std::string, std::string> stored;
    std::vector<ActionCommand> detected;
    for (const ActionRow& row : rows) {
        // Without a user INI path every stored value is "", which leaves the probe's ticks;
        // detected is built in row order, so merged[i] belongs to rows[i].
        stored[row.key] = ini.empty() ? std::string() : ini_get(ini, "panel", row.key);
        detected.emplace_back(row.key, row.detected);
    }
    const std::vector<ActionCommand> merged = merge_action_commands(detected, stored);

    for (std::size_t i = 0; i < rows.size(); ++i) {
        ActionRow& row = rows[i];
        const std::string& value = stored[row.key];
        if (!value.empty()) {
            row.show_check->set_active(true);
            // A stored command stays under the user's control even when the
            // probe finds nothing for it.
            row.show_check->set_sensitive(true);
        }
        // The row now saves the stored command when there is one, else the detected one.
        row.command = merged[i].second;
        // Only a row with neither a stored nor a detected command, other than Log out, is
        // unticked; an empty stored value otherwise keeps the tick from rebuild_rows.
        if (value.empty() && row.key != logout_key && row.detected.empty())
            row.show_check->set_active(false);
    }

    // The count is sent only when the page has a status label; Log out plus three ready actions,
    // for example, reports 4.
    if (status_label()) {
        long long ticked = 0;
        for (const ActionRow& row : rows)
            ticked += row.show_check->get_active() ? 1 : 0;
        status_.say(tr_compose_count(
            "Session: %1 action(s) ready — auto-detected for this system", ticked));
    }
    // From here saves are allowed: loaded marks a finished load, and loading off lets toggles
    // save.
    loaded = true;
    loading = false;
}

bool SessionPage::save_actions(std::string* error)
{
    // Codes follow save_refusal: loading gives 0, not yet loaded 1, loaded with no rows 3,
    // otherwise 2; loaded with six rows, for example, gives 2.
    const int code = loading ? 0 : !loaded ? 1 : rows.empty() ? 3 : 2;
    const SaveRefusal refusal = save_refusal(code);
    // A save during loading returns true and writes nothing.
    if (loading)
        return true;
    if (!refusal.ok) {
        status_.say(refusal.message);
        if (error)
            *error = refusal.message;
        return false;
    }

    std::vector<ActionValue> values;
    for (const ActionRow& row : rows)
        values.push_back({row.key, row.command, row.show_check && row.show_check->get_active()});

    std::string why;
    // All rows go to the [panel] section in one call; on failure the reason reaches both the
    // status line and `error`.
    if (!save_shell_settings("panel", action_values_for_save(values), &why)) {
        status_.say(tr_compose("We couldn't save your session and power settings: %1", why));
        if (error)
            *error = why;
        return false;
    }
    status_.say(tr("✨ Power and session settings updated successfully!"));
    return true;
}

// --- login-screen session ---

void SessionPage::build_login_session()
{
    // paths, sessions and has_drm are read once here; later updates use these copies, so sessions
    // installed while the page is open are not listed.
    paths = session_choice_paths();
    sessions = list_login_sessions(paths);
    has_drm = paths.has_drm_device();

    auto* frame = Gtk::make_managed<Gtk::Frame>();
    frame->set_name("login-session");
    set_accessible_label(*frame, tr("Login screen session"));
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    box->set_margin(12);

    auto* top = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    auto* heading = markup_label(bold(tr("Login screen session")));
    heading->set_halign(Gtk::Align::START);
    heading->set_hexpand(true);
    top->append(*heading);
    login_status_label = Gtk::make_managed<Gtk::Label>();
    login_status_label->add_css_class("dim-label");
    hide_while_empty(*login_status_label);
    top->append(*login_status_label);
    box->append(*top);

    box->append(*dim_wrapping_label(tr("Which desktop starts when you log in. This is the same "
                                       "choice as Session diagnostics (F2) on the login screen.")));

    drm_label = has_drm
        ? markup_label(green_dot +
              Glib::Markup::escape_text(tr("This computer: DRM/KMS graphics driver active")))
        : markup_label(amber_dot +
              Glib::Markup::escape_text(
                  tr("This computer: no DRM/KMS graphics driver (/dev/dri)")));
    drm_label->set_wrap(true);
    box->append(*drm_label);

    auto* automatic_text = markup_label(bold(tr(
        "Automatic — pick the best desktop for this computer at every login (recommended)")));
    automatic_text->set_wrap(true);
    automatic_check = Gtk::make_managed<Gtk::CheckButton>();
    automatic_check->set_child(*automatic_text);
    set_accessible_label(*automatic_check, automatic_text->get_text());
    box->append(*automatic_check);

    auto* always_row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
    always_check = Gtk::make_managed<Gtk::CheckButton>();
    always_check->set_child(*markup_label(bold(tr("Always use"))));
    set_accessible_label(*always_check, tr("Always use"));
    // Joining the group makes Automatic and Always use mutually exclusive.
    always_check->set_group(*automatic_check);
    always_row->append(*always_check);
    auto names = Gtk::StringList::create({});
    for (const SessionEntry& entry : sessions)
        names->append(valid_utf8(entry.name));
    session_dropdown = Gtk::make_managed<Gtk::DropDown>(names);
    set_control_label(*session_dropdown, tr("Always use"));
    session_dropdown->set_hexpand(true);
    always_row->append(*session_dropdown);
    box->append(*always_row);

    auto* always_note = dim_wrapping_label(tr("Starts it at every login, even after a reboot, "
                                              "without detecting — until you choose Automatic "
                                              "here or on the login screen."));
    always_note->set_margin_start(28);
    box->append(*always_note);

    auto* try_text = markup_label(
        Glib::Markup::escape_text(tr("Try it even if this computer’s graphics can’t run it")) +
        "  <span background=\"#f0b429\" foreground=\"#1a1300\" weight=\"bold\"> " +
        Glib::Markup::escape_text(tr("UNSUPPORTED")) + " </span>");
    try_text->set_wrap(true);
    try_anyway_check = Gtk::make_managed<Gtk::CheckButton>();
    try_anyway_check->set_margin_start(28);
    try_anyway_check->set_child(*try_text);
    set_accessible_label(*try_anyway_check,
        tr("Try it even if this computer’s graphics can’t run it") + " (" + tr("UNSUPPORTED") + ")");
    box->append(*try_anyway_check);

    login_warning_label = Gtk::make_managed<Gtk::Label>();
    login_warning_label->set_wrap(true);
    login_warning_label->set_xalign(0);
    login_warning_label->set_margin_start(28);
    box->append(*login_warning_label);

    frame->set_child(*box);
    append(*frame);

    // login_loading stays set while the stored choice is put into the widgets, and the change
    // handlers are connected only afterwards.
    login_loading = true;
    bool pending = false;
    const SessionChoice choice = load_session_choice(paths, &pending);
    int found = -1;
    // The loop does not stop at a match: if an id occurs twice, the later entry is selected.
    for (std::size_t i = 0; i < sessions.size(); ++i)
        if (sessions[i].id == choice.session)
            found = static_cast<int>(i);
    // With no match the drop-down still shows the first session, ready for Always use.
    session_dropdown->set_selected(found >= 0 ? static_cast<guint>(found) : 0);

    const bool always = choice.mode == "always";
    // An always-choice whose session is no longer listed is stale: the block shows Automatic and
    // drops its try-anyway tick.
    const bool stale = always && found < 0;
    if (always && !stale)
        always_check->set_active(true);
    else
        automatic_check->set_active(true);
    if (!stale && choice.try_anyway)
        try_anyway_check->set_active(true);

    // Only one status shows, in this order: a stale choice, then a pending request, then a failed
    // last try.
    if (stale)
        login_status_label->set_text(tr_compose(
            "Your saved session (%1) is no longer installed; the login screen uses Automatic",
            choice.session));
    else if (pending)
        login_status_label->set_text(tr("Saved — the login screen uses it after you sign out"));
    else if (choice.last_try == "failed")
        login_status_label->set_text(tr("Last try anyway did not start (back to Automatic)"));
    login_loading = false;
    update_login_widgets();

    // Each control change refreshes sensitivity and warning, then writes a new request at once.
    const auto changed = [this] {
        update_login_widgets();
        save_login_session();
    };
    automatic_check->signal_toggled().connect(changed);
    always_check->signal_toggled().connect(changed);
    session_dropdown->property_selected().signal_changed().connect(changed);
    try_anyway_check->signal_toggled().connect(changed);
}

void SessionPage::update_login_widgets()
{
    if (!always_check)
        return;
    const bool always = always_check->get_active();
    const int index = selected_index(*session_dropdown, sessions.size());
    // wayland is true only for a valid selection, so the index used for the warning below is in
    // range.
    const bool wayland = index >= 0 && sessions[static_cast<std::size_t>(index)].wayland;

    // Without a session to name, "Always use" could only be saved as
    // Automatic: it is not offered.
    always_check->set_sensitive(!sessions.empty());
    session_dropdown->set_sensitive(!sessions.empty() && always);
    // Try anyway applies only to an Always choice of a Wayland session.
    try_anyway_check->set_sensitive(always && wayland);

    std::string markup;
    // The warning appears only for Always with a Wayland session on a computer without DRM/KMS;
    // its text depends on whether Try anyway is ticked.
    if (always && wayland && !has_drm) {
        if (!try_anyway_check->get_active())
            markup = "<span foreground=\"#f0b429\">" +
                tr_compose("%1 needs a DRM/KMS graphics driver, which this computer does not "
                           "have, so the login screen uses Automatic until it does. Tick “Try "
                           "it” to attempt it anyway.",
                    Glib::Markup::escape_text(
                        valid_utf8(sessions[static_cast<std::size_t>(index)].name))) +
                "</span>";
        else
            markup = "<span foreground=\"#f0b429\">" +
                Glib::Markup::escape_text(tr("Unsupported: it runs in a window on the classic "
                                             "display. If it does not come up, you land in "
                                             "Ombrix Desktop (Classic) and the login screen goes "
                                             "back to Automatic.")) +
                "</span>";
    }
    login_warning_label->set_markup(markup);
    // An empty warning is hidden rather than left as a blank line.
    login_warning_label->set_visible(!markup.empty());
}

void SessionPage::save_login_session()
{
    if (login_loading || !always_check)
        return;
    // Starts as Automatic, which is what gets written unless Always use is active with a selected
    // session.
    SessionChoice choice;
    const int index = selected_index(*session_dropdown, sessions.size());
    if (always_check->get_active() && index < 0) {
        // Nothing to always use: the request can only say Automatic, so the
        // block shows Automatic, whose toggle saves it.
        automatic_check->set_active(true);
        return;
    }
    if (always_check->get_active()) {
        const SessionEntry& entry = sessions[static_cast<std::size_t>(index)];
        choice.mode = "always";
        choice.session = entry.id;
        // try_anyway is saved only for Wayland entries, even if the box is still ticked after
        // switching to an X session.
        choice.try_anyway = entry.wayland && try_anyway_check->get_active();
    }

    std::string error;
    // write_session_request normalises once more, so an id it rejects is saved as Automatic.
    if (paths.write_session_request(choice, &error)) {
        login_status_label->set_text(tr("Saved — the login screen uses it after you sign out"));
        status_.say(tr("✨ Login screen session saved"));
    } else {
        // valid_utf8 guards the error text before it becomes label text.
        login_status_label->set_text(valid_utf8(tr_compose("Not saved: %1", error)));
    }
}

std::unique_ptr<SessionPage> new_session_page()
{
    return std::make_unique<SessionPage>();
}

}  // namespace zd_settings
