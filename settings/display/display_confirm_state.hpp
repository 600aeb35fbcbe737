#pragma once

// The keep-or-revert state of the Displays page: a change is applied
// tentatively, counted down and put back unless the user keeps it. Plain
// data with plain transitions; the page drives it from its buttons, its apply
// callbacks, its one-second timer (through confirm_tick) and its window close
// handler. Main thread only.

#include "settings/display/display_records.hpp"

#include <string>
#include <vector>

namespace zd_settings
{
enum class DisplayConfirmPhase : int
{
    idle = 0,
    edited = 1,     // changed on the page, not applied yet
    applying = 2,   // an apply command runs
    confirming = 3, // applied; the countdown runs
    kept = 4,       // confirmed; being persisted
    finished = 5,   // timed out, cancelled, failed, or closed while confirming
};

enum class DisplayChangeKind : int
{
    no_change = 0,
    layout_change = 1, // a dragged arrangement of several monitors
    mode_change = 2,   // a new mode for one monitor
};

// What the callback of a finished apply does.
enum class ApplyResultAction : int
{
    success = 0,
    failure = 1,
    restore_now = 2,
    ignore = 3,
};

// What closing the window asks of the page.
enum class WindowCloseAction : int
{
    none = 0,
    restore_now = 1,
    restore_after_apply = 2, // once the running apply has ended
};

struct DisplayConfirmState
{
    // Seconds a change waits for the user before it is put back.
    static constexpr int confirm_seconds = 15;

    DisplayConfirmPhase phase = DisplayConfirmPhase::idle;
    DisplayChangeKind change_kind = DisplayChangeKind::no_change;
    int seconds_left = 0;
    bool has_changes = false; // a kept change has something to persist
    bool closed_while_applying = false;
    bool probing = false;     // set by the page around a monitor probe
    bool needs_reset = false; // a failed revert: the next probe result resets
    std::vector<zd_shell::DisplayOutput> outputs; // as last probed or kept
    std::vector<zd_shell::DisplayOutput> new_layout;
    std::vector<zd_shell::DisplayOutput> previous_layout;
    std::string target_output; // monitor of a single mode change
    zd_shell::DisplayMode target_mode;

    void set_probed_outputs(const std::vector<zd_shell::DisplayOutput>& probed);
    const std::vector<zd_shell::DisplayOutput>& probed_outputs() const;
    void set_target_mode(const std::string& output_name, const zd_shell::DisplayMode& mode);

    bool can_start_change() const;
    bool can_begin_apply() const;
    static WindowCloseAction close_action_for(DisplayConfirmPhase phase);

    void mark_edited(DisplayChangeKind kind);
    // Moves to applying and remembers the layout to go back to; false when
    // refused (a probe or another change is under way).
    bool begin_apply(const std::vector<zd_shell::DisplayOutput>& layout);
    void on_apply_succeeded();
    // One second of the countdown; false once the change has run out.
    bool confirm_tick();
    void keep_change();
    void cancel_change();
    void fail_and_reset();
    WindowCloseAction confirm_on_window_close();
    // Back to idle; the probing flag, the layouts and the target stay.
    void reset_confirm_state();
};

// The layout a change would apply: the dragged layout for a layout change,
// else the probed outputs with the target mode pending on the target output.
std::vector<zd_shell::DisplayOutput> build_new_layout(const DisplayConfirmState& state,
    DisplayChangeKind kind, const std::vector<zd_shell::DisplayOutput>& dragged_layout);

// Decided by an apply callback, which may run after the page is gone.
ApplyResultAction decide_apply_result(bool closed_while_applying, bool page_alive, bool ok);
} // namespace zd_settings
