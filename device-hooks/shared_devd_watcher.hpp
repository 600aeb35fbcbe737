#pragma once

// One devd watcher for a whole program. Under presence fixtures it never
// reaches devd, so its subscribers see only the initial delivery and rescans.

#include "device-hooks/devd_watcher.hpp"

namespace zd_shell {

// Created on first use (installing fixtures from ZD_SHELL_TEST_PRESENCE_DIR
// first), destroyed at exit. Main thread only.
DevdWatcher& shared_devd_watcher();

}  // namespace zd_shell
