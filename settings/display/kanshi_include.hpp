#pragma once

// The include line of a kanshi configuration, as kanshi reads it: after
// "include" and blanks, the rest of the line (or a string in '"' or '\'',
// which may span lines, and what follows it on its last line), expanded as
// a shell expands words; every word is a file kanshi includes, in order.

#include <optional>
#include <string>
#include <vector>

namespace zd_shell
{
// The line that makes kanshi include `path`, to write or to show for
// copying: every byte the shell would not read as itself escaped with a
// backslash. nullopt when no line shows the path as it is: one holding a
// control character (a line feed would end the line) or bytes that are not
// UTF-8.
std::optional<std::string> kanshi_include_line(const std::string& path);

// The files the first directive of a kanshi configuration includes, as
// kanshi reads them; empty when that directive is no include, or when its
// words cannot be read without what this reader does not do: run a command,
// match a pattern, or expand anything but a plain variable or "~".
std::vector<std::string> kanshi_top_includes(const std::string& config_text);
} // namespace zd_shell
