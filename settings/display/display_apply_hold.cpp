/*
 * Counts applies and reverts: started and finished only grow, while active rises and falls but
 * never drops below zero.
 */
#include "settings/display/display_apply_hold.hpp"

namespace zd_shell
{
void apply_hold_started(DisplayApplyHold& hold)
{
    ++hold.active;
    ++hold.started;
}

void apply_hold_finished(DisplayApplyHold& hold)
{
    ++hold.finished;
    if (hold.active > 0)
        --hold.active;
}
} // namespace zd_shell
