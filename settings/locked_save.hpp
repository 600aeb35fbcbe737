#pragma once

// A page's saves under the settings edit lock, run on the main thread
// without stalling it: a free lock runs the save at once; while another
// holder keeps it, the page's status line says it waits and a timeout tries
// again until process_lock_wait() has passed since the first try. A save
// asked for while one waits joins that wait (one deadline for all); one
// asked for again under the same key takes the place of the first. When the
// lock is had after a wait, the status line says so before the saves run
// (they may say more); when it is not had in time, or at all, no waiting
// save runs and each is told the lock's sentence, which also goes to
// standard error once no window is left to show it. While saves wait the
// running application is held, so a window closed meanwhile goes at once
// and they still get what is left of the wait. Destroying the object drops
// what waits; finish() settles it first, blocking. Main thread only.

#include "settings/application_hold.hpp"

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
// True while saves run that waited and outlived every window: what they put
// on the status line is seen nowhere unless it is said elsewhere too.
bool unseen_saves_running();

class LockedSave
{
  public:
    using Show = std::function<void(const std::string&)>;

    // `show` puts a sentence on the page's status line; `had` is what it
    // shows once the lock is had after a wait ("" clears the line).
    explicit LockedSave(Show show, std::string had = lock_had_sentence());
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

    // Settles what waits now, blocking for the lock up to what is left of
    // the wait (one try once it has passed): for a page that goes away.
    void finish();
    // The same for a page whose failure handlers may not run as it goes:
    // what cannot be saved is said on standard error instead.
    void finish_going();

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

    Show show_;
    std::string had_;
    std::vector<Pending> pending_;
    std::chrono::steady_clock::time_point deadline_;
    sigc::connection poll_;
    // Held while saves wait.
    std::unique_ptr<ApplicationHold> hold_;
    // The page goes: failures are said on standard error alone.
    bool going_ = false;
};

} // namespace zd_settings
