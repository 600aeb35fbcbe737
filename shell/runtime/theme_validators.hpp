#pragma once

// Apply-gate checks for a theme's CSS. Both write their own gate log lines;
// callers act on `ok` and show gate_summary() of a refusal.

#include "shell/storage/apply_gate.hpp"

#include <string>

namespace zd_shell {

// An empty path is the default theme and passes; otherwise the file check
// must pass and the file must load into a CSS provider.
GateResult validate_theme_css(const std::string& css_path);

// "default" (exactly) with any path, or any id with a CSS path, is decided by
// validate_theme_css; an empty id or another id without a path is refused.
GateResult validate_theme_apply(const std::string& theme_id, const std::string& css_path);

}  // namespace zd_shell
