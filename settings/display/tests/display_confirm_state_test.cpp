/*
 * Tests DisplayConfirmState, the state machine of a display change: a state moves from idle or
 * kept through edited, applying and confirming, then to kept or finished, with a countdown,
 * window-close handling and a probing flag that blocks new changes. state_in fills every field
 * with a distinct value, so that expect_same can catch any field an operation touches. Each
 * operation is checked in the phases where it acts and against every other phase, where it must
 * leave the state as it was. The free functions build_new_layout and decide_apply_result are
 * checked case by case.
 */
#include "settings/display/display_confirm_state.hpp"

#include "settings/display/tests/display_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace zd_settings;
using zd_shell::DisplayMode;
using zd_shell::DisplayOutput;

namespace
{
using Phase = DisplayConfirmPhase;
using Kind = DisplayChangeKind;

using zd_display_test::mode;

// One output with a single current 1920x1080@60 mode; in these checks only the name tells outputs
// apart.
DisplayOutput named(const std::string& name)
{
    DisplayOutput out;
    out.name = name;
    out.modes.push_back(mode(1920, 1080, 60));
    out.modes.back().current = true;
    return out;
}

std::vector<std::string> names(const std::vector<DisplayOutput>& outputs)
{
    std::vector<std::string> list;
    for (const auto& out : outputs)
        list.push_back(out.name);
    return list;
}

// A state in `phase` whose other fields all hold recognisable values.
DisplayConfirmState state_in(Phase phase, bool probing = false, int seconds_left = 7)
{
    DisplayConfirmState state;
    state.phase = phase;
    state.probing = probing;
    state.seconds_left = seconds_left;
    state.change_kind = Kind::mode_change;
    state.has_changes = true;
    state.closed_while_applying = false;
    state.needs_reset = false;
    // The three lists carry different names, so names() shows which list an operation copied
    // where; for example, begin_apply turns previous_layout into {"probed"}.
    state.outputs = {named("probed")};
    state.new_layout = {named("new")};
    state.previous_layout = {named("previous")};
    state.target_output = "probed";
    state.target_mode = mode(1280, 720, 60);
    return state;
}

// Modes are compared by width alone, and state_in's 1280 target differs from named's 1920.
void expect_same(const DisplayConfirmState& a, const DisplayConfirmState& b, const std::string& name)
{
    EXPECT_EQ(a.phase, b.phase) << name;
    EXPECT_EQ(a.change_kind, b.change_kind) << name;
    EXPECT_EQ(a.seconds_left, b.seconds_left) << name;
    EXPECT_EQ(a.has_changes, b.has_changes) << name;
    EXPECT_EQ(a.closed_while_applying, b.closed_while_applying) << name;
    EXPECT_EQ(a.probing, b.probing) << name;
    EXPECT_EQ(a.needs_reset, b.needs_reset) << name;
    EXPECT_EQ(names(a.outputs), names(b.outputs)) << name;
    EXPECT_EQ(names(a.new_layout), names(b.new_layout)) << name;
    EXPECT_EQ(names(a.previous_layout), names(b.previous_layout)) << name;
    EXPECT_EQ(a.target_output, b.target_output) << name;
    EXPECT_EQ(a.target_mode.width, b.target_mode.width) << name;
}

// All six phases, for the loops that must cover every phase.
const Phase all_phases[] = {Phase::idle, Phase::edited, Phase::applying, Phase::confirming,
                            Phase::kept, Phase::finished};
} // namespace

// A state as the page creates it takes a whole change, from the first edit
// to the kept layout, and has nothing to restore before it.
TEST(DisplayConfirmState, AFreshStateRunsAWholeChange)
{
    DisplayConfirmState state;
    EXPECT_TRUE(state.can_start_change());
    EXPECT_EQ(state.confirm_on_window_close(), WindowCloseAction::none);
    EXPECT_FALSE(state.confirm_tick());
    EXPECT_EQ(state.phase, Phase::idle);

    state.set_probed_outputs({named("A")});
    state.set_target_mode("A", mode(1280, 720, 60));
    state.mark_edited(Kind::mode_change);
    EXPECT_EQ(state.phase, Phase::edited);
    // With mode_change and an empty dragged list, the layout is the probed outputs with output A
    // carrying the target mode as its pending mode.
    const auto layout = build_new_layout(state, Kind::mode_change, {});
    ASSERT_TRUE(state.begin_apply(layout));
    EXPECT_EQ(names(state.previous_layout), (std::vector<std::string>{"A"}));
    EXPECT_FALSE(state.closed_while_applying);
    state.on_apply_succeeded();
    // A successful apply starts the confirmation countdown at 15.
    EXPECT_EQ(state.seconds_left, 15);
    state.keep_change();
    // keep_change sets has_changes because new_layout is not empty.
    EXPECT_TRUE(state.has_changes);
    state.reset_confirm_state();
    EXPECT_EQ(state.phase, Phase::idle);
    EXPECT_EQ(state.change_kind, Kind::no_change);
    EXPECT_FALSE(state.has_changes || state.needs_reset || state.probing);
    EXPECT_TRUE(state.can_start_change());
}

// Which phases each operation acts in; in every other phase (or while a
// probe runs, where the table says so) it must change nothing at all.
TEST(DisplayConfirmState, OperationsOutsideTheirPhasesChangeNothing)
{
    struct Row
    {
        const char *name;
        // Calls that return nothing report -1, and bool or enum results are cast to int.
        std::function<int(DisplayConfirmState&)> run; // result, or -1 for none
        std::vector<Phase> acts_in;
        bool blocked_by_probe;
        // What a refused call must return: 0 for a false bool, or WindowCloseAction::none.
        int refused_result;
    };
    const Row rows[] = {
        {"mark_edited", [](auto& s) { s.mark_edited(Kind::layout_change); return -1; },
         {Phase::idle, Phase::edited, Phase::kept}, true, -1},
        {"begin_apply", [](auto& s) { return int(s.begin_apply({named("x")})); },
         {Phase::idle, Phase::edited, Phase::kept}, true, 0},
        {"on_apply_succeeded", [](auto& s) { s.on_apply_succeeded(); return -1; },
         {Phase::applying}, false, -1},
        {"confirm_tick", [](auto& s) { return int(s.confirm_tick()); }, {Phase::confirming}, false, 0},
        {"keep_change", [](auto& s) { s.keep_change(); return -1; }, {Phase::confirming}, false, -1},
        {"cancel_change", [](auto& s) { s.cancel_change(); return -1; },
         {Phase::edited, Phase::applying, Phase::confirming}, false, -1},
        {"confirm_on_window_close", [](auto& s) { return int(s.confirm_on_window_close()); },
         {Phase::applying, Phase::confirming}, false, int(WindowCloseAction::none)},
    };
    for (const auto& row : rows)
        for (Phase phase : all_phases)
            for (bool probing : {false, true})
            {
                // A row acts only in a listed phase, and not while probing if blocked_by_probe is
                // set. For example, begin_apply in kept while probing counts as refused, but
                // on_apply_succeeded in applying while probing acts and is skipped here.
                const bool acts = std::find(row.acts_in.begin(), row.acts_in.end(), phase) != row.acts_in.end() &&
                                  !(probing && row.blocked_by_probe);
                if (acts)
                    continue;
                const std::string name = std::string(row.name) + " in phase " +
                                         std::to_string(int(phase)) + (probing ? " probing" : "");
                auto state = state_in(phase, probing);
                // A copy from before the call, so expect_same can prove that a refused call
                // changed no field.
                const auto before = state;
                EXPECT_EQ(row.run(state), row.refused_result) << name;
                expect_same(state, before, name);
            }
}

TEST(DisplayConfirmState, MarkEdited)
{
    for (Phase phase : {Phase::idle, Phase::edited, Phase::kept})
    {
        auto state = state_in(phase);
        state.mark_edited(Kind::layout_change);
        EXPECT_EQ(state.phase, Phase::edited);
        EXPECT_EQ(state.change_kind, Kind::layout_change);
        // has_changes keeps the true that state_in gave it; mark_edited does not set it.
        EXPECT_TRUE(state.has_changes) << "only phase and kind change";
    }
}

TEST(DisplayConfirmState, BeginApplyRemembersBothLayouts)
{
    for (Phase phase : {Phase::idle, Phase::edited, Phase::kept})
    {
        auto state = state_in(phase);
        // Preset to true to show that begin_apply clears it. previous_layout then takes the probed
        // outputs, not the old previous_layout.
        state.closed_while_applying = true;
        EXPECT_TRUE(state.begin_apply({named("A"), named("B")}));
        EXPECT_EQ(state.phase, Phase::applying);
        EXPECT_EQ(names(state.new_layout), (std::vector<std::string>{"A", "B"}));
        EXPECT_EQ(names(state.previous_layout), (std::vector<std::string>{"probed"}));
        EXPECT_FALSE(state.has_changes);
        EXPECT_FALSE(state.closed_while_applying);
    }
}

TEST(DisplayConfirmState, StartAndApplyGuards)
{
    // kept allows a new apply but not a new change, and probing blocks both in every phase listed.
    const struct { Phase phase; bool probing; bool can_start; bool can_apply; } cases[] = {
        {Phase::idle, false, true, true},       {Phase::idle, true, false, false},
        {Phase::edited, false, true, true},     {Phase::edited, true, false, false},
        {Phase::applying, false, false, false}, {Phase::confirming, false, false, false},
        {Phase::kept, false, false, true},      {Phase::kept, true, false, false},
        {Phase::finished, false, false, false},
    };
    for (const auto& c : cases)
    {
        const auto state = state_in(c.phase, c.probing);
        EXPECT_EQ(state.can_start_change(), c.can_start) << int(c.phase) << " " << c.probing;
        EXPECT_EQ(state.can_begin_apply(), c.can_apply) << int(c.phase) << " " << c.probing;
    }
}

TEST(DisplayConfirmState, CountdownRunsFifteenTicks)
{
    auto state = state_in(Phase::idle);
    ASSERT_TRUE(state.begin_apply({named("A")}));
    // Set so that clearing it on the last tick can be seen.
    state.has_changes = true;
    state.on_apply_succeeded();
    EXPECT_EQ(state.phase, Phase::confirming);
    EXPECT_EQ(state.seconds_left, 15);
    // Counting from 15, 14 ticks return true and leave the state confirming. The tick at 1 brings
    // the count to 0, returns false and finishes the change.
    for (int left = 14; left >= 1; --left)
    {
        EXPECT_TRUE(state.confirm_tick());
        EXPECT_EQ(state.seconds_left, left);
        EXPECT_EQ(state.phase, Phase::confirming);
    }
    EXPECT_FALSE(state.confirm_tick());
    EXPECT_EQ(state.phase, Phase::finished);
    EXPECT_EQ(state.seconds_left, 0);
    EXPECT_FALSE(state.has_changes);
    // Once finished, further ticks keep returning false.
    EXPECT_FALSE(state.confirm_tick());
}

TEST(DisplayConfirmState, TickWithNothingLeftFinishes)
{
    for (int left : {0, -3})
    {
        // A tick with the count already at 0 or below finishes at once and leaves seconds_left
        // unchanged, so -3 stays -3.
        auto state = state_in(Phase::confirming, false, left);
        EXPECT_FALSE(state.confirm_tick());
        EXPECT_EQ(state.phase, Phase::finished);
        EXPECT_EQ(state.seconds_left, left);
        EXPECT_FALSE(state.has_changes);
    }
}

TEST(DisplayConfirmState, KeepPersistsOnlyALayout)
{
    auto state = state_in(Phase::confirming);
    state.has_changes = false;
    state.keep_change();
    EXPECT_EQ(state.phase, Phase::kept);
    EXPECT_TRUE(state.has_changes);

    // With new_layout emptied there is nothing to save, so the phase becomes kept while
    // has_changes stays false.
    auto empty = state_in(Phase::confirming);
    empty.new_layout.clear();
    empty.keep_change();
    EXPECT_EQ(empty.phase, Phase::kept);
    EXPECT_FALSE(empty.has_changes);
}

TEST(DisplayConfirmState, CancelAndFailEnd)
{
    // cancel_change ends a change with nothing to save and no reset. fail_and_reset ends it from
    // any phase and asks for a reset.
    for (Phase phase : {Phase::edited, Phase::applying, Phase::confirming})
    {
        auto state = state_in(phase);
        state.cancel_change();
        EXPECT_EQ(state.phase, Phase::finished);
        EXPECT_FALSE(state.has_changes);
        EXPECT_FALSE(state.needs_reset);
    }
    for (Phase phase : all_phases)
    {
        auto state = state_in(phase);
        state.fail_and_reset();
        EXPECT_EQ(state.phase, Phase::finished);
        EXPECT_TRUE(state.needs_reset);
        EXPECT_FALSE(state.has_changes);
    }
}

TEST(DisplayConfirmState, WindowClose)
{
    auto applying = state_in(Phase::applying);
    // Closing while applying asks for a restore once the apply ends. The state stays applying and
    // remembers the close, and the same answer comes back on a second close.
    EXPECT_EQ(applying.confirm_on_window_close(), WindowCloseAction::restore_after_apply);
    EXPECT_EQ(applying.confirm_on_window_close(), WindowCloseAction::restore_after_apply);
    EXPECT_EQ(applying.phase, Phase::applying);
    EXPECT_TRUE(applying.closed_while_applying);
    EXPECT_FALSE(applying.has_changes);

    auto confirming = state_in(Phase::confirming);
    EXPECT_EQ(confirming.confirm_on_window_close(), WindowCloseAction::restore_now);
    EXPECT_EQ(confirming.phase, Phase::finished);
    EXPECT_FALSE(confirming.has_changes);
    EXPECT_FALSE(confirming.closed_while_applying);
    // The first close moved the state to finished, where closing again does nothing.
    EXPECT_EQ(confirming.confirm_on_window_close(), WindowCloseAction::none);

    for (Phase phase : all_phases)
        EXPECT_EQ(DisplayConfirmState::close_action_for(phase), state_in(phase).confirm_on_window_close())
            << int(phase);
}

TEST(DisplayConfirmState, ResetKeepsProbeFlagLayoutsAndTarget)
{
    for (Phase phase : all_phases)
    {
        // Reset clears the phase, kind, countdown and flags, but keeps probing, all three layouts
        // and the target.
        auto state = state_in(phase, true);
        state.closed_while_applying = true;
        state.needs_reset = true;
        state.reset_confirm_state();
        EXPECT_EQ(state.phase, Phase::idle);
        EXPECT_EQ(state.change_kind, Kind::no_change);
        EXPECT_EQ(state.seconds_left, 0);
        EXPECT_FALSE(state.has_changes || state.closed_while_applying || state.needs_reset);
        EXPECT_TRUE(state.probing);
        EXPECT_EQ(names(state.outputs), (std::vector<std::string>{"probed"}));
        EXPECT_EQ(names(state.new_layout), (std::vector<std::string>{"new"}));
        EXPECT_EQ(names(state.previous_layout), (std::vector<std::string>{"previous"}));
        EXPECT_EQ(state.target_output, "probed");
        EXPECT_EQ(state.target_mode.width, 1280);
    }
}

TEST(DisplayConfirmState, ProbedOutputsAndTarget)
{
    DisplayConfirmState state;
    state.set_probed_outputs({named("A"), named("B")});
    EXPECT_EQ(names(state.probed_outputs()), (std::vector<std::string>{"A", "B"}));
    auto chosen = mode(2560, 1440, 59.951);
    chosen.preferred = true;
    // The whole mode is copied, including the fractional refresh and the preferred flag; the phase
    // stays idle.
    state.set_target_mode("B", chosen);
    EXPECT_EQ(state.target_output, "B");
    EXPECT_EQ(state.target_mode.refresh, 59.951);
    EXPECT_TRUE(state.target_mode.preferred);
    EXPECT_EQ(state.phase, Phase::idle);
}

TEST(BuildNewLayout, Cases)
{
    DisplayConfirmState state;
    // "B" appears twice, so the cases can show that only the first output of a name gets the
    // pending mode.
    state.set_probed_outputs({named("A"), named("B"), named("B")});
    const std::vector<DisplayOutput> dragged{named("dragged")};
    auto chosen = mode(2560, 1440, 143.856);
    chosen.current = true;

    const struct {
        Kind kind;
        std::string target;
        DisplayMode target_mode;
        std::vector<std::string> expected_names;
        int pending_index; // -1: no output gets a pending mode
        const char *name;
    } cases[] = {
        {Kind::layout_change, "B", chosen, {"dragged"}, -1, "layout change takes the dragged layout"},
        {Kind::mode_change, "B", chosen, {"A", "B", "B"}, 1, "first output of that name"},
        {Kind::mode_change, "C", chosen, {"A", "B", "B"}, -1, "no such output"},
        {Kind::mode_change, "", chosen, {"A", "B", "B"}, -1, "no target"},
        {Kind::mode_change, "B", mode(2560, 1440, 0), {"A", "B", "B"}, -1, "target mode without rate"},
        {Kind::no_change, "A", chosen, {"A", "B", "B"}, 0, "any other kind is a mode change"},
    };
    for (const auto& c : cases)
    {
        // Each case sets its target on the same state. A layout change returns the dragged list as
        // given. Any other kind copies the probed outputs and gives the target mode to the first
        // output with that name, but only when the mode has a refresh rate.
        state.set_target_mode(c.target, c.target_mode);
        const auto layout = build_new_layout(state, c.kind, dragged);
        EXPECT_EQ(names(layout), c.expected_names) << c.name;
        for (int i = 0; i < static_cast<int>(layout.size()); ++i)
        {
            const auto& pending = layout[i].pending;
            // Only the chosen output may carry a valid pending mode, and it must equal the target
            // mode, current flag included.
            EXPECT_EQ(zd_shell::mode_is_valid(pending), i == c.pending_index) << c.name << " " << i;
            if (i == c.pending_index)
            {
                EXPECT_EQ(pending.width, 2560) << c.name;
                EXPECT_EQ(pending.refresh, 143.856) << c.name;
                EXPECT_TRUE(pending.current) << c.name;
            }
        }
        // The layout is built from a copy, so the state's own outputs keep no pending mode.
        for (const auto& out : state.outputs)
            EXPECT_FALSE(zd_shell::mode_is_valid(out.pending)) << c.name << ": state untouched";
    }
}

TEST(DecideApplyResult, AllCombinations)
{
    // A close during the apply always means restore_now. Otherwise a live process that succeeded
    // means success, a live one that failed means failure, and a result that arrives after the
    // process is gone is ignored.
    const struct { bool closed, alive, ok; ApplyResultAction expected; } cases[] = {
        {true, true, true, ApplyResultAction::restore_now},
        {true, true, false, ApplyResultAction::restore_now},
        {true, false, true, ApplyResultAction::restore_now},
        {true, false, false, ApplyResultAction::restore_now},
        {false, true, true, ApplyResultAction::success},
        {false, true, false, ApplyResultAction::failure},
        {false, false, true, ApplyResultAction::ignore},
        {false, false, false, ApplyResultAction::ignore},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide_apply_result(c.closed, c.alive, c.ok), c.expected)
            << c.closed << c.alive << c.ok;
}
