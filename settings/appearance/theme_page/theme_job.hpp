#pragma once

// One theme apply or Undo off the main thread: the work runs on a worker
// thread that never touches a widget, and its result comes back to the main
// thread through a one-shot idle, dropped when the page is gone by then. The
// running application is held until then, so the program does not end
// halfway through a job when its last window closes.

#include <functional>
#include <memory>
#include <string>

namespace zd_settings
{

struct ThemeJobResult
{
    bool ok = false;
    std::string error;
    // An Undo that failed left its snapshot.
    bool undo_left = false;
};

// `work` runs on a new thread (inline when no thread can be started), then
// `done` on the main thread with its result while `alive` has not expired.
// Call on the main thread; `done` is also destroyed there.
void run_theme_job(std::function<ThemeJobResult()> work,
    std::function<void(const ThemeJobResult&)> done, std::weak_ptr<bool> alive);

} // namespace zd_settings
