#pragma once

// The administrator password dialog: asks for the password in a small modal
// window and runs one privileged action with it on a worker thread.

#include "shell/runtime/admin_runner.hpp"

#include <gtkmm/widget.h>

#include <functional>
#include <string>
#include <vector>

namespace zd_settings {

using AdminDone = std::function<void(const zd_shell::AdminResult &)>;

// Seams of the dialog; empty members mean the real ones.
struct AdminDialogHooks
{
    std::function<bool()> is_admin;
    // Runs on the worker thread; must leave the password wiped.
    std::function<zd_shell::AdminResult(const std::vector<std::string> &, std::string &)> run;
};

// Returns once the window is shown. `done` runs at most once, on the GTK
// thread, with a result that did not ask for a retry; never after a cancel
// without a submitted password, nor for a user who is no administrator.
void ask_admin(Gtk::Widget &parent, const std::string &message,
               const std::vector<std::string> &args, AdminDone done);
void ask_admin(Gtk::Widget &parent, const std::string &message,
               const std::vector<std::string> &args, AdminDone done,
               const AdminDialogHooks &hooks);

}  // namespace zd_settings
