#pragma once

// The saver's GTK application: covers every monitor, wakes on input and
// starts the locker when the lock delay has passed.

#include "saver/saver_options.hpp"

namespace zd_saver
{
// Runs until input ends the saver; returns the application's exit status.
// Ends at once with 1 where the toolkit would wait for ever while it starts
// (a FIFO at its settings file), starting the locker first when --lock-after
// was given.
int run_saver(const SaverOptions& options);
} // namespace zd_saver
