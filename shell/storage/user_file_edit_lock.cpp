/*
 * A lock on editing the user's files that works across threads and across processes. Each holder
 * locks a process-wide recursive timed mutex and keeps it until unlock. The first hold on a
 * thread, at depth 0, also opens the ProcessLock on the edit-lock file, and nested holds on that
 * thread share it. The last hold to go releases the ProcessLock and then the mutex. One deadline
 * covers both waits.
 */
#include "shell/storage/user_file_edit_lock.hpp"

#include "shell/storage/process_lock.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

namespace
{

struct EditLockState
{
    std::recursive_timed_mutex mutex;
    // Holds of the thread that has the mutex; only that thread reads them.
    int depth = 0;
    ProcessLock between_processes;
};

EditLockState& edit_lock_state()
{
    // Built on first use and shared by every lock in the process.
    static EditLockState state;
    return state;
}

} // namespace

UserFileEditLock::UserFileEditLock() : UserFileEditLock(process_lock_wait())
{}

UserFileEditLock::UserFileEditLock(std::chrono::milliseconds limit)
{
    EditLockState& state = edit_lock_state();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::recursive_timed_mutex> held(state.mutex, std::defer_lock);
    // On timeout the object is busy and owned_ stays false, so its destructor touches neither the
    // mutex nor the depth.
    if (!held.try_lock_until(deadline))
    {
        failure_ = lock_busy_sentence();
        busy_ = true;
        return;
    }
    if (state.depth == 0)
    {
        // The time left after waiting for the mutex goes to the ProcessLock; it is clamped at zero
        // when the mutex took the whole limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        state.between_processes = ProcessLock(settings_edit_lock_file(),
            std::max(left, std::chrono::milliseconds{0}));
        busy_ = state.between_processes.busy();
    }
    // A nested hold takes the failure of the ProcessLock the outer hold opened.
    failure_ = state.between_processes.failure();
    ++state.depth;
    // Detaches without unlocking: the mutex stays held by this thread until unlock().
    held.release();
    owned_ = true;
}

UserFileEditLock::~UserFileEditLock()
{
    unlock();
}

UserFileEditLock::UserFileEditLock(UserFileEditLock&& other) noexcept
    : owned_(other.owned_), busy_(other.busy_), failure_(std::move(other.failure_))
{
    // The moved-from object no longer owns a hold, so only the new one unlocks; the depth does not
    // change.
    other.owned_ = false;
}

void UserFileEditLock::unlock()
{
    if (!owned_)
        return;
    owned_ = false;
    EditLockState& state = edit_lock_state();
    // The ProcessLock is released before the mutex, so another thread that gets the mutex finds
    // depth 0 and opens its own ProcessLock.
    if (--state.depth == 0)
        state.between_processes.release();
    state.mutex.unlock();
}

UserFileEditLock lock_user_file_edits()
{
    return UserFileEditLock();
}
