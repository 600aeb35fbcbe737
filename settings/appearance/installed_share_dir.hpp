#pragma once

// Where the shell's installed data lives (default style sheet, theme packs,
// panel themes, menu icons), and the seam that points it elsewhere.

#include <string>

namespace zd_shell {

inline constexpr const char *system_share_dir = "/usr/local/share/zd-shell";

// The installed data folder: `system_share_dir`, unless another was named
// through set_installed_share_dir_source.
std::string installed_share_dir();

// `source` names the folder to use instead, asked at every call; "" or a null
// source means `system_share_dir`. The program hands in
// data_dir_from_environment, test programs a source of their own. Call
// before any other thread starts.
using ShareDirSource = std::string (*)();
void set_installed_share_dir_source(ShareDirSource source);

// ZD_SHELL_DATA_DIR, "" when unset: a run from the source tree (the demo of
// scripts/run-settings) names the tree's own data folder with it.
std::string data_dir_from_environment();

} // namespace zd_shell
