#include "settings/locked_save.hpp"

#include "settings/text_format.hpp"
#include "shell/storage/process_lock.hpp"
#include "shell/storage/user_file_edit_lock.hpp"

#include <glibmm/main.h>

#include <algorithm>
#include <utility>

namespace zd_settings
{

namespace
{
// Short enough for a save to follow the other holder closely, long enough
// to cost the main loop nothing.
constexpr unsigned lock_poll_ms = 50;

} // namespace

std::string lock_waiting_sentence()
{
    return tr("Waiting for another zd-settings to finish changing the settings\u2026");
}

std::string lock_had_sentence()
{
    return tr("Saved.");
}

LockedSave::LockedSave(StatusLine& line, std::string had) : line_(line), had_(std::move(had))
{}

LockedSave::~LockedSave()
{
    poll_.disconnect();
}

void LockedSave::run(const std::string& key, std::function<void()> save,
    std::function<void(const std::string&)> failed)
{
    const bool was_waiting = waiting();
    bool replaced = false;
    if (!key.empty())
    {
        for (Pending& pending : pending_)
        {
            if (pending.key == key)
            {
                pending.save = std::move(save);
                pending.failed = std::move(failed);
                replaced = true;
                break;
            }
        }
    }
    if (!replaced)
        pending_.push_back({key, std::move(save), std::move(failed)});
    if (was_waiting)
        return;

    deadline_ = std::chrono::steady_clock::now() + process_lock_wait();
    if (try_once())
        return;
    hold_ = std::make_unique<ApplicationHold>();
    line_.show(lock_waiting_sentence());
    poll_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &LockedSave::on_poll),
        lock_poll_ms);
}

bool LockedSave::on_poll()
{
    if (!try_once())
        return true;
    // poll_ is let go by returning false, not by disconnecting it here.
    poll_ = sigc::connection();
    return false;
}

bool LockedSave::try_once()
{
    UserFileEditLock lock(std::chrono::milliseconds{0});
    const bool had = lock.failure().empty();
    if (!had && lock.busy() && std::chrono::steady_clock::now() < deadline_)
        return false;

    settle(had, lock.failure());
    return true;
}

void LockedSave::finish()
{
    line_.page_goes();
    if (!waiting())
        return;
    poll_.disconnect();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    UserFileEditLock lock(std::max(left, std::chrono::milliseconds{0}));
    settle(lock.failure().empty(), lock.failure());
}

void LockedSave::settle(bool had, const std::string& failure)
{
    // A save may ask for another save: it joins nothing and runs at once,
    // as this hold makes its own holds free.
    std::vector<Pending> settled = std::move(pending_);
    pending_.clear();
    // Let go once these are settled; a save they ask for holds anew.
    const std::unique_ptr<ApplicationHold> hold = std::move(hold_);
    if (had && hold)
        line_.show(had_);
    for (Pending& pending : settled)
    {
        if (had && pending.save)
            pending.save();
        else if (!had && pending.failed)
            pending.failed(failure);
    }
}

} // namespace zd_settings
