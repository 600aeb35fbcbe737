#include "shell/storage/user_file_edit_lock.hpp"

#include "shell/storage/process_lock.hpp"

#include <mutex>
#include <utility>

namespace
{

struct EditLockState
{
    std::recursive_mutex mutex;
    // Holds of the thread that has the mutex; only that thread reads them.
    int depth = 0;
    ProcessLock between_processes;
};

EditLockState& edit_lock_state()
{
    static EditLockState state;
    return state;
}

} // namespace

UserFileEditLock::UserFileEditLock()
{
    EditLockState& state = edit_lock_state();
    std::unique_lock<std::recursive_mutex> held(state.mutex);
    if (state.depth == 0)
        state.between_processes = ProcessLock(settings_edit_lock_folder());
    failure_ = state.between_processes.failure();
    ++state.depth;
    held.release();
    owned_ = true;
}

UserFileEditLock::~UserFileEditLock()
{
    unlock();
}

UserFileEditLock::UserFileEditLock(UserFileEditLock&& other) noexcept
    : owned_(other.owned_), failure_(std::move(other.failure_))
{
    other.owned_ = false;
}

void UserFileEditLock::unlock()
{
    if (!owned_)
        return;
    owned_ = false;
    EditLockState& state = edit_lock_state();
    if (--state.depth == 0)
        state.between_processes.release();
    state.mutex.unlock();
}

UserFileEditLock lock_user_file_edits()
{
    return UserFileEditLock();
}
