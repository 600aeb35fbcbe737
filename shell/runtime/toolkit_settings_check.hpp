#pragma once

// GTK reads its own settings file while it starts, before any code of a
// program runs: opening a FIFO there waits for a writer for ever. Anything
// else at that path (a folder, a socket, a device) GTK opens or refuses at
// once and starts all the same.

#include <string>

namespace zd_shell
{
// The path of the user's GTK 4 settings file when it is a FIFO, or links to
// one; "" otherwise.
std::string toolkit_settings_fifo();
} // namespace zd_shell
