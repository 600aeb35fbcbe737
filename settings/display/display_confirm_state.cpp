/*
 * Implements the transitions of DisplayConfirmState. An edit or apply may start only from idle,
 * edited or kept, and never during a probe. A successful apply moves from applying to confirming
 * with a fresh countdown, which ends in finished unless keep_change moves it to kept. Closing the
 * window maps the current phase to a restore request, and decide_apply_result tells a late apply
 * callback what to do. build_new_layout derives the layout to apply from the probed outputs or the
 * dragged arrangement.
 */
#include "settings/display/display_confirm_state.hpp"

namespace zd_settings
{
namespace
{
bool may_start(DisplayConfirmPhase phase)
{
    // Kept counts as a starting point, so a new change may begin after the previous one was
    // confirmed.
    return phase == DisplayConfirmPhase::idle || phase == DisplayConfirmPhase::edited ||
           phase == DisplayConfirmPhase::kept;
}
} // namespace

void DisplayConfirmState::set_probed_outputs(const std::vector<zd_shell::DisplayOutput>& probed)
{
    outputs = probed;
}

const std::vector<zd_shell::DisplayOutput>& DisplayConfirmState::probed_outputs() const
{
    return outputs;
}

void DisplayConfirmState::set_target_mode(const std::string& output_name,
                                          const zd_shell::DisplayMode& mode)
{
    target_output = output_name;
    target_mode = mode;
}

bool DisplayConfirmState::can_start_change() const
{
    // Stricter than can_begin_apply: a new change cannot start from kept.
    return !probing && (phase == DisplayConfirmPhase::idle || phase == DisplayConfirmPhase::edited);
}

bool DisplayConfirmState::can_begin_apply() const
{
    return may_start(phase) && !probing;
}

WindowCloseAction DisplayConfirmState::close_action_for(DisplayConfirmPhase phase)
{
    switch (phase)
    {
    case DisplayConfirmPhase::applying:
        return WindowCloseAction::restore_after_apply;
    case DisplayConfirmPhase::confirming:
        return WindowCloseAction::restore_now;
    default:
        return WindowCloseAction::none;
    }
}

void DisplayConfirmState::mark_edited(DisplayChangeKind kind)
{
    // Ignored during a probe and while applying, confirming or finished.
    if (!can_begin_apply())
        return;
    phase = DisplayConfirmPhase::edited;
    change_kind = kind;
}

bool DisplayConfirmState::begin_apply(const std::vector<zd_shell::DisplayOutput>& layout)
{
    if (!can_begin_apply())
        return false;
    phase = DisplayConfirmPhase::applying;
    new_layout = layout;
    // The revert target is the last probed or kept outputs, not the layout being applied.
    previous_layout = outputs;
    has_changes = false;
    closed_while_applying = false;
    return true;
}

void DisplayConfirmState::on_apply_succeeded()
{
    if (phase != DisplayConfirmPhase::applying)
        return;
    phase = DisplayConfirmPhase::confirming;
    seconds_left = confirm_seconds;
}

bool DisplayConfirmState::confirm_tick()
{
    if (phase != DisplayConfirmPhase::confirming)
        return false;
    // With 15 seconds, ticks one to fourteen count down to 1 and return true; the fifteenth sets
    // 0, moves to finished and returns false.
    if (seconds_left >= 2)
    {
        --seconds_left;
        return true;
    }
    if (seconds_left == 1)
        seconds_left = 0;
    phase = DisplayConfirmPhase::finished;
    has_changes = false;
    return false;
}

void DisplayConfirmState::keep_change()
{
    if (phase != DisplayConfirmPhase::confirming)
        return;
    phase = DisplayConfirmPhase::kept;
    has_changes = !new_layout.empty();
}

void DisplayConfirmState::cancel_change()
{
    // Cancelling from idle, kept or finished does nothing.
    if (phase != DisplayConfirmPhase::edited && phase != DisplayConfirmPhase::applying &&
        phase != DisplayConfirmPhase::confirming)
        return;
    phase = DisplayConfirmPhase::finished;
    has_changes = false;
}

void DisplayConfirmState::fail_and_reset()
{
    // Runs from any phase; needs_reset makes the next probe result reset the state.
    phase = DisplayConfirmPhase::finished;
    needs_reset = true;
    has_changes = false;
}

WindowCloseAction DisplayConfirmState::confirm_on_window_close()
{
    const WindowCloseAction action = close_action_for(phase);
    switch (action)
    {
    case WindowCloseAction::restore_after_apply:
        // The phase stays applying; the flag makes the apply's callback restore once the command
        // ends.
        closed_while_applying = true;
        has_changes = false;
        break;
    case WindowCloseAction::restore_now:
        phase = DisplayConfirmPhase::finished;
        has_changes = false;
        break;
    case WindowCloseAction::none:
        break;
    }
    return action;
}

void DisplayConfirmState::reset_confirm_state()
{
    phase = DisplayConfirmPhase::idle;
    change_kind = DisplayChangeKind::no_change;
    seconds_left = 0;
    has_changes = false;
    closed_while_applying = false;
    needs_reset = false;
}

std::vector<zd_shell::DisplayOutput> build_new_layout(const DisplayConfirmState& state,
    DisplayChangeKind kind, const std::vector<zd_shell::DisplayOutput>& dragged_layout)
{
    if (kind == DisplayChangeKind::layout_change)
        return dragged_layout;

    // Starts from the probed outputs and returns them unchanged when there is no target, the
    // target mode is invalid, or no output has the target's name.
    std::vector<zd_shell::DisplayOutput> layout = state.outputs;
    if (state.target_output.empty() || !zd_shell::mode_is_valid(state.target_mode))
        return layout;
    for (auto& output : layout)
    {
        if (output.name == state.target_output)
        {
            output.pending = state.target_mode;
            break;
        }
    }
    return layout;
}

ApplyResultAction decide_apply_result(bool closed_while_applying, bool page_alive, bool ok)
{
    // The close flag wins over page_alive and ok, so a restore follows even a failed apply.
    if (closed_while_applying)
        return ApplyResultAction::restore_now;
    if (page_alive)
        return ok ? ApplyResultAction::success : ApplyResultAction::failure;
    return ApplyResultAction::ignore;
}
} // namespace zd_settings
