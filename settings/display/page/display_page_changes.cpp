// The Displays page's change flow: apply a mode or a dragged layout, ask for
// 15 seconds whether to keep it, persist it on Keep, and put the previous
// layout back on Revert, on expiry, on a failed apply and when the window
// closes or the page goes away first.

#include "settings/display/page/display_page.hpp"

#include "settings/display/display_apply.hpp"
#include "settings/display/display_persistence.hpp"
#include "settings/display/kanshi_include.hpp"
#include "settings/display/layout_validation.hpp"
#include "settings/text_format.hpp"
#include "shell/storage/text.hpp"

#include <glibmm/main.h>
#include <gtkmm/window.h>

#include <iostream>
#include <optional>
#include <utility>

namespace zd_settings
{
namespace
{
using zd_shell::DisplayMode;
using zd_shell::DisplayOutput;

// Keeps the program running while one apply or revert command is in flight:
// counts it and holds the application, both undone exactly once.
class CommandHold
{
  public:
    CommandHold(std::shared_ptr<zd_shell::DisplayApplyHold> counters, GApplication *application) :
        counters_(std::move(counters)), application_(application)
    {
        zd_shell::apply_hold_started(*counters_);
        if (application_)
        {
            g_object_ref(application_);
            g_application_hold(application_);
        }
    }
    ~CommandHold() { release(); }
    CommandHold(const CommandHold&) = delete;
    CommandHold& operator=(const CommandHold&) = delete;

    void release()
    {
        if (released_)
            return;
        released_ = true;
        zd_shell::apply_hold_finished(*counters_);
        if (application_)
        {
            g_application_release(application_);
            g_object_unref(application_);
            application_ = nullptr;
        }
    }

  private:
    std::shared_ptr<zd_shell::DisplayApplyHold> counters_;
    GApplication *application_ = nullptr;
    bool released_ = false;
};

// Starts the restore without waiting; a start that fails is only logged.
void restore_or_log(const std::vector<std::string>& words)
{
    std::string error;
    if (zd_shell::restore_layout_now(words, &error))
        return;
    std::cerr << tr_compose("zd-settings: could not restore the display layout: %1",
                     error.empty() ? tr("unknown error") : error)
              << '\n';
}

// True when the page itself should take an apply's result; false when the
// window closed meanwhile (the previous layout is started again here) or the
// page is gone.
bool page_takes_result(bool window_closed, bool page_alive, bool ok,
    const std::vector<std::string>& restore)
{
    switch (decide_apply_result(window_closed, page_alive, ok))
    {
    case ApplyResultAction::restore_now:
        restore_or_log(restore);
        return false;
    case ApplyResultAction::ignore:
        return false;
    default:
        return true;
    }
}

// The layout rules a change must pass before anything runs.
bool layout_passes(const std::vector<DisplayOutput>& outputs, std::string& error)
{
    return zd_shell::validate_layout_modes(outputs, &error) &&
           validate_layout_geometry(outputs, &error);
}

// What a Keep wrote and where, and what it left as it was and why;
// `kanshi` is empty when the user has no kanshi folder.
std::string kept_layout_sentence(const std::string& ini_path, const std::string& kanshi_path,
    const std::optional<zd_shell::KanshiKeep>& kanshi)
{
    using Config = zd_shell::KanshiKeep::Config;
    const auto shown = [] (const std::string& text)
    {
        return Glib::ustring(valid_utf8(escape_control_characters(text)));
    };
    const Glib::ustring ini = shown(ini_path);
    const Glib::ustring config = shown(kanshi_path);
    const std::string profile_path = zd_shell::kanshi_profile_path(kanshi_path);
    const Glib::ustring profile = shown(profile_path);
    const Glib::ustring problem = shown(kanshi ? kanshi->problem : std::string());
    std::string text = tr("Display layout saved.") + " ";
    if (!kanshi || !kanshi->profile_kept)
    {
        text += Glib::ustring::compose(tr("It is in the output sections of %1."), ini).raw();
        if (kanshi)
        {
            text += " " + Glib::ustring::compose(
                tr("The kanshi profile %1 was left as it was because %2."), profile, problem).raw();
        }
        return text;
    }
    switch (kanshi->config)
    {
    case Config::created:
        return text + Glib::ustring::compose(tr("It is in the output sections of %1, the kanshi "
            "profile %2 and the new kanshi configuration %3."), ini, profile, config).raw();
    case Config::copy_on_top:
        return text + Glib::ustring::compose(tr("It is in the output sections of %1, the kanshi "
            "profile %2 and our copy of that profile at the top of %3."), ini, profile,
            config).raw();
    case Config::includes_profile:
        return text + Glib::ustring::compose(tr("It is in the output sections of %1 and the "
            "kanshi profile %2, which %3 includes at its top."), ini, profile, config).raw();
    default:
        break;
    }
    text += Glib::ustring::compose(tr("It is in the output sections of %1 and the kanshi "
        "profile %2."), ini, profile).raw();
    // The configuration kanshi reads was left without our copy: why, and
    // what the user can do about it.
    Glib::ustring why = problem;
    if (kanshi->config == Config::changed_by_hand)
        why = tr("our copy of the profile there was changed by hand");
    else if (kanshi->config == Config::without_copy)
        why = tr("it holds no copy of the profile");
    // A line shown is a line to copy: where none shows the path as it is,
    // the profile itself is.
    const std::optional<std::string> line = zd_shell::kanshi_include_line(profile_path);
    if (!line)
    {
        return text + " " + Glib::ustring::compose(tr("%1 was left as it was because %2; copy "
            "the profile to the top of it for kanshi to use this layout."), config, why).raw();
    }
    return text + " " + Glib::ustring::compose(tr("%1 was left as it was because %2; add the "
        "line %3 at the top of it for kanshi to use this layout."), config, why, *line).raw();
}
} // namespace

DisplayPage::~DisplayPage()
{
    *alive = false;
    // A kept layout still waiting for the edit lock is written now, or said.
    saves_.finish();
    stop_countdown();
    handle_window_close();
    close_connection.disconnect();
    monitor_changed_connection.disconnect();
    size_changed_connection.disconnect();
    rate_changed_connection.disconnect();
}

void DisplayPage::apply_selected_mode()
{
    if (!confirm.can_begin_apply())
        return;
    const DisplayOutput *output = selected_output();
    const DisplayMode mode = selected_mode();
    if (!output || !zd_shell::mode_is_valid(mode))
    {
        status_.say(tr("Please choose a monitor to configure first."));
        return;
    }
    if (!zd_shell::mode_is_advertised(*output, mode))
    {
        // A listed mode whose numbers cannot be written is not "unsupported".
        if (!zd_shell::mode_fits_texts(mode))
            status_.say(tr_compose("We couldn't update your screen settings: %1",
                zd_shell::mode_refusal(*output, mode)));
        else
            status_.say(tr("This screen size or refresh rate is not supported by your monitor."));
        return;
    }

    confirm.set_target_mode(output->name, mode);
    confirm.mark_edited(DisplayChangeKind::mode_change);
    const auto new_layout = build_new_layout(confirm, DisplayChangeKind::mode_change, layout);
    std::string error;
    if (!layout_passes(new_layout, error))
    {
        confirm.cancel_change();
        confirm.reset_confirm_state();
        refresh_buttons();
        status_.say(error);
        return;
    }
    const DisplayOutput *target = find_probed_output(*output);
    if (!target || !confirm.begin_apply(new_layout))
        return;
    const DisplayOutput applied = *target;

    apply_mode_button->set_sensitive(false);
    hook_window_close();
    *window_closed = false;
    auto restore = zd_shell::layout_apply_args(confirm.previous_layout);
    auto hold = std::make_shared<CommandHold>(apply_hold, window_application());
    // A refusal calls back before the apply returns; a later call means
    // wlr-randr ran, and a failure may have left the screen half changed.
    auto returned = std::make_shared<bool>(false);
    zd_shell::apply_display_mode_async(applied, mode,
        [this, alive = alive, closed = window_closed, restore = std::move(restore), mode, hold,
            returned](bool ok, std::string message) {
            if (page_takes_result(*closed, *alive, ok, restore))
                on_mode_applied(ok, message, mode, *returned);
            hold->release();
        });
    *returned = true;
}

void DisplayPage::on_mode_applied(bool ok, const std::string& message, const DisplayMode& mode,
    bool command_ran)
{
    if (ok)
    {
        confirm.on_apply_succeeded();
        start_confirm_countdown();
        refresh_buttons();
        status_.say(tr_compose("Screen changed to %1 — keep it, or it goes back.",
            zd_shell::mode_label(mode)));
        return;
    }
    status_.say(tr_compose("We couldn't update your screen settings: %1", message));
    if (command_ran)
    {
        revert_layout(tr("We put your old layout back."));
        return;
    }
    confirm.cancel_change();
    confirm.reset_confirm_state();
    refresh_buttons();
}

void DisplayPage::apply_pending_layout()
{
    if (!confirm.can_begin_apply())
        return;
    std::string error;
    if (!layout_passes(layout, error))
    {
        details_label->set_text(valid_utf8(error));
        status_.say(error);
        return;
    }
    confirm.mark_edited(DisplayChangeKind::layout_change);
    const auto new_layout = build_new_layout(confirm, DisplayChangeKind::layout_change, layout);
    if (!confirm.begin_apply(new_layout))
        return;

    details_label->set_text(tr("Applying the new layout…"));
    hook_window_close();
    *window_closed = false;
    auto restore = zd_shell::layout_apply_args(confirm.previous_layout);
    auto hold = std::make_shared<CommandHold>(apply_hold, window_application());
    // As for a mode: a call back before the apply returns means nothing ran.
    auto returned = std::make_shared<bool>(false);
    zd_shell::apply_display_layout_async(new_layout,
        [this, alive = alive, closed = window_closed, restore = std::move(restore), hold,
            returned](bool ok, std::string message) {
            if (page_takes_result(*closed, *alive, ok, restore))
                on_layout_applied(ok, message, *returned);
            hold->release();
        });
    *returned = true;
}

void DisplayPage::on_layout_applied(bool ok, const std::string& message, bool command_ran)
{
    if (ok)
    {
        confirm.on_apply_succeeded();
        start_confirm_countdown();
        refresh_buttons();
        return;
    }
    status_.say(tr_compose("We couldn't arrange your displays: %1", message));
    if (command_ran)
    {
        revert_layout(tr("We put your old layout back."));
        return;
    }
    // Nothing changed on the screen: the dragged layout stays to try again.
    confirm.cancel_change();
    confirm.reset_confirm_state();
    update_details();
    refresh_buttons();
}

void DisplayPage::start_confirm_countdown()
{
    confirm_bar->set_visible(true);
    update_countdown_label();
    stop_countdown();
    countdown_connection =
        Glib::signal_timeout().connect([this] { return on_countdown_tick(); }, 1000);
}

void DisplayPage::update_countdown_label()
{
    confirm_label->set_text(
        tr_compose_count("Keep these display settings? (%1 s)", confirm.seconds_left));
}

bool DisplayPage::on_countdown_tick()
{
    if (confirm.confirm_tick())
    {
        update_countdown_label();
        return true;
    }
    stop_countdown();
    revert_layout("");
    return false;
}

void DisplayPage::stop_countdown()
{
    if (countdown_connection.connected())
        countdown_connection.disconnect();
}

void DisplayPage::keep_display_settings()
{
    stop_countdown();
    confirm.keep_change();
    confirm_bar->set_visible(false);

    // The layout stays on the screen whatever the save does; the save waits
    // for the edit lock, a later Keep taking its place.
    const bool has_changes = confirm.has_changes;
    std::vector<DisplayOutput> to_save = confirm.new_layout;
    auto kept = confirm.new_layout;
    for (auto& output : kept)
    {
        if (!zd_shell::mode_is_valid(output.pending))
            continue;
        zd_shell::mark_current_mode(output, output.pending);
        output.pending = DisplayMode();
    }
    confirm.set_probed_outputs(kept);
    probe.outputs = std::move(kept);
    for (auto& output : layout)
    {
        if (const DisplayOutput *probed = find_probed_output(output); probed && probed != &output)
            output.modes = probed->modes;
    }
    confirm.reset_confirm_state();
    refresh_buttons();

    saves_.run("displays", [this, has_changes, to_save] { save_kept_layout(has_changes, to_save); },
        [this](const std::string& error) {
            status_.say(tr_compose("Display layout applied, but we couldn't write it to disk: %1",
                error));
        });
}

void DisplayPage::save_kept_layout(bool has_changes, const std::vector<DisplayOutput>& kept)
{
    std::string error;
    const std::string ini_path = zd_shell::compositor_ini_path();
    if (!has_changes)
        error = "there was nothing to write";
    else if (ini_path.empty())
        error = "we don't know where zandre.ini lives";
    if (!error.empty() || !zd_shell::write_output_sections(ini_path, kept, nullptr, &error))
    {
        status_.say(tr_compose("Display layout applied, but we couldn't write it to disk: %1",
            error));
        return;
    }
    // Without a kanshi folder the user does not run kanshi: nothing to write.
    const std::string kanshi_path = zd_shell::kanshi_config_path();
    if (!zd_shell::kanshi_in_use(kanshi_path))
    {
        status_.say(kept_layout_sentence(ini_path, kanshi_path, std::nullopt));
        return;
    }
    status_.say(kept_layout_sentence(ini_path, kanshi_path,
        zd_shell::keep_kanshi_profile(kanshi_path, kept, nullptr)));
}

void DisplayPage::revert_layout(const std::string& note)
{
    stop_countdown();
    confirm.cancel_change();
    confirm_bar->set_visible(false);
    refresh_buttons();

    auto previous = confirm.previous_layout;
    if (previous.empty())
    {
        confirm.reset_confirm_state();
        layout = probe.outputs;
        update_apply_layout_sensitivity();
        status_.say(tr("We don't know which layout to go back to."));
        return;
    }
    auto hold = std::make_shared<CommandHold>(apply_hold, window_application());
    zd_shell::apply_display_layout_async(previous,
        [this, alive = alive, previous, note, hold](bool ok, std::string message) {
            hold->release();
            if (!*alive)
                return;
            if (ok)
            {
                layout = previous;
                reposition_monitor_boxes();
                status_.say(note.empty() ? tr("Display layout reverted.")
                                        : tr_compose("Display layout reverted. %1", note));
                confirm.reset_confirm_state();
                refresh_buttons();
                return;
            }
            status_.say(tr_compose("We couldn't put your displays back: %1", message));
            confirm.fail_and_reset();
            start_probe(true);
        });
}

void DisplayPage::restore_previous_layout_now()
{
    restore_or_log(zd_shell::layout_apply_args(confirm.previous_layout));
}

void DisplayPage::hook_window_close()
{
    if (close_connection.connected())
        return;
    auto *window = dynamic_cast<Gtk::Window *>(get_root());
    if (!window)
        return;
    close_connection = window->signal_close_request().connect(
        [this] {
            handle_window_close();
            return false;
        },
        false);
}

void DisplayPage::handle_window_close()
{
    switch (confirm.confirm_on_window_close())
    {
    case WindowCloseAction::restore_now:
        stop_countdown();
        restore_previous_layout_now();
        break;
    case WindowCloseAction::restore_after_apply:
        *window_closed = confirm.closed_while_applying;
        break;
    case WindowCloseAction::none:
        break;
    }
}

GApplication *DisplayPage::window_application()
{
    auto *window = dynamic_cast<Gtk::Window *>(get_root());
    if (!window)
        return nullptr;
    GtkApplication *application = gtk_window_get_application(window->gobj());
    return application ? G_APPLICATION(application) : nullptr;
}
} // namespace zd_settings
