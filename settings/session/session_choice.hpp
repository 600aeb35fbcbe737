#pragma once

// The login-screen session choice: the committed per-user choice file, the
// per-user request that the committer takes at logout, the sessions the login
// manager offers and whether the computer has a DRM/KMS driver. No GTK; main
// thread only.

#include <string>
#include <vector>

namespace zd_settings {

struct SessionChoice {
    std::string mode = "automatic";  // "automatic" or "always"
    std::string session;             // the session file name for "always"
    bool try_anyway = false;         // a Wayland session without DRM/KMS
    std::string last_try;            // "failed" or "ok", from the committed file
    std::string last_try_session;
};

struct SessionEntry {
    std::string id;    // the .desktop file name
    std::string name;  // its Name, else the file name
    bool wayland = false;
};

struct SessionChoicePaths {
    std::string choice_dir;
    std::string request_file;  // ZD_SESSION_REQUEST_FILE, else under HOME; empty without both
    std::string sddm_session_dir;
    std::string dri_dir;
    std::string user;  // empty when no acceptable user name is known

    // Replaces the request file with `choice` (automatic unless it names an
    // acceptable session); `error` may be null.
    bool write_session_request(SessionChoice choice, std::string* error = nullptr) const;
    // Whether dri_dir holds an entry whose name begins with "card".
    bool has_drm_device() const;
};

SessionChoicePaths session_choice_paths();

// A user name that can name a file in the choice folder: not empty, no "/",
// not beginning with ".".
bool is_choice_user_name(const std::string& user);

bool is_session_file_name(const std::string& name);

// Applies the lines of a committed file (request false) or of a request file.
void parse_session_choice(const std::string& text, SessionChoice& choice, bool request);
SessionChoice session_choice_from_text(const std::string& text);

// At most the first 4096 bytes; "" when the file cannot be opened.
std::string read_file_head(const std::string& path);

// The committed choice with a pending request applied over it; `pending`
// (may be null) tells whether there was a request.
SessionChoice load_session_choice(const SessionChoicePaths& paths, bool* pending = nullptr);

std::string session_request_text(const SessionChoice& choice);

// Wayland sessions, then X sessions, ordered by session_order_less.
std::vector<SessionEntry> list_login_sessions(const SessionChoicePaths& paths);

// The verbatim value of `key` in the "[Desktop Entry]" group; "" when missing.
std::string desktop_entry_value(const std::string& path, const std::string& key);

bool session_order_less(const SessionEntry& a, const SessionEntry& b);

}  // namespace zd_settings
