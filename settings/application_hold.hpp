#pragma once

// The running application held while something of ours still has work to
// finish, so that closing its last window does not end the program halfway:
// the main loop goes on without a window until the hold is let go. Without a
// running application (a page on its own) it holds nothing. Main thread only.

#include <gio/gio.h>

namespace zd_settings
{

class ApplicationHold
{
  public:
    ApplicationHold();
    ~ApplicationHold();
    ApplicationHold(const ApplicationHold&) = delete;
    ApplicationHold& operator=(const ApplicationHold&) = delete;

  private:
    GApplication *app_;
};

// Whether the running application has no window left to show a sentence in;
// false where no application runs.
bool no_window_left();

} // namespace zd_settings
