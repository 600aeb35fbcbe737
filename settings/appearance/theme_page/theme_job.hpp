#pragma once

// One theme apply or Undo off the main thread: the work runs on a worker
// thread that never touches a widget, and what it says comes back to the
// main thread through one-shot idles, dropped when the page is gone by then.
// The running application is held until then, so the program does not end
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

// What the work calls, on its thread, when it starts to wait for a lock that
// another holder keeps.
using ThemeJobWaiting = std::function<void()>;

// `work` runs on a new thread (inline when no thread can be started); each
// time it calls the function it is given, `waiting` runs on the main thread,
// then `done` with its result, while `alive` has not expired. Call on the
// main thread; `done` is also destroyed there.
void run_theme_job(std::function<ThemeJobResult(const ThemeJobWaiting&)> work,
    std::function<void()> waiting, std::function<void(const ThemeJobResult&)> done,
    std::weak_ptr<bool> alive);

} // namespace zd_settings
