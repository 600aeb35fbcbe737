#pragma once

// Files only their owner may read: the lock settings and the idle
// configuration derived from them.

#include <string>

namespace zd_settings {

// Replaces `path` with `text` through a unique temporary file beside it
// (mode 0600, removed again on failure). A missing parent folder is created;
// the folder itself (not its created ancestors) gets mode 0700. Why it
// failed goes to `error` (may be null).
bool write_private_file(const std::string& path, const std::string& text,
    std::string* error = nullptr);

// An existing file of any type gets mode 0600; a missing one is created
// empty. Why it failed goes to `error` (may be null).
bool ensure_private_file(const std::string& path, std::string* error = nullptr);

// chmod 0600 when something exists at `path`; best effort.
void make_file_private(const std::string& path);

}  // namespace zd_settings
