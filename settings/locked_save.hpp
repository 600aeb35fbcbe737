#pragma once

// A page's saves under the settings edit lock, run on the main thread
// without stalling it: a free lock runs the save at once; while another
// holder keeps it, the page's status line says it waits and a timeout tries
// again until process_lock_wait() has passed since the first try. A save
// asked for while one waits joins that wait (one deadline for all); one
// asked for again under the same key takes the place of the first. When the
// lock is had after a wait, the status line says so before the saves run
// (they may say more); when it is not had in time, or at all, no waiting
// save runs and each is told the lock's sentence. The sentences of the
// wait are for the line alone; what the saves and their failure handlers
// say through the page's StatusLine goes where it is seen. While saves wait
// the running application is held, so a window closed meanwhile goes at
// once and they still get what is left of the wait. Destroying the object
// drops what waits; finish() settles it first, blocking. Main thread only.

#include "settings/application_hold.hpp"
#include "settings/status_line.hpp"

#include <sigc++/connection.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zd_settings
{

// The status line's sentence while a save waits for the lock.
std::string lock_waiting_sentence();
// The status line's sentence once the saves that waited could run.
std::string lock_had_sentence();

class LockedSave
{
  public:
    // `line` is the page's status line (it outlives this); `had` is what it
    // shows once the lock is had after a wait ("" clears the line).
    explicit LockedSave(StatusLine& line, std::string had = lock_had_sentence());
    ~LockedSave();
    LockedSave(const LockedSave&) = delete;
    LockedSave& operator =(const LockedSave&) = delete;

    // Runs `save` holding the edit lock (holds within it are free), now or
    // once the lock is had; `failed` gets the lock's sentence instead. A
    // non-empty `key` replaces a waiting save of the same key.
    void run(const std::string& key, std::function<void()> save,
        std::function<void(const std::string&)> failed);

    bool waiting() const
    {
        return !pending_.empty();
    }

    // For a page that goes away: settles what waits now, blocking for the
    // lock up to what is left of the wait (one try once it has passed).
    // The line is left alone from then on: what the saves and their failure
    // handlers say reaches standard error.
    void finish();

  private:
    struct Pending
    {
        std::string key;
        std::function<void()> save;
        std::function<void(const std::string&)> failed;
    };

    // Tries the lock once; runs or fails what waits when that settles it.
    // False while it is still worth waiting.
    bool try_once();
    bool on_poll();
    // Runs what waits, or fails it with `failure` when the lock was not had.
    void settle(bool had, const std::string& failure);

    StatusLine& line_;
    std::string had_;
    std::vector<Pending> pending_;
    std::chrono::steady_clock::time_point deadline_;
    sigc::connection poll_;
    // Held while saves wait.
    std::unique_ptr<ApplicationHold> hold_;
};

} // namespace zd_settings
