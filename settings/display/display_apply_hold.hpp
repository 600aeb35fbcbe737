#pragma once

// Counters beside the application hold that keeps the program alive while an
// apply or revert command runs. The page shares one instance with every
// apply callback, so the counters outlive the page when a callback is late.

namespace zd_shell
{
struct DisplayApplyHold
{
    int active = 0; // applies and reverts in flight
    int started = 0;
    int finished = 0;
};

void apply_hold_started(DisplayApplyHold& hold);
// Never lets `active` go below zero.
void apply_hold_finished(DisplayApplyHold& hold);
} // namespace zd_shell
