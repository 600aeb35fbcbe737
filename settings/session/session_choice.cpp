/*
 * Reads and writes the login-screen session choice. The committed per-user file is parsed first,
 * then a pending request file, which this page writes and which is taken at logout, is laid over
 * it through the same parser; both accept only strict key=value lines with checked session file
 * names. Login sessions are gathered from the Wayland and X folders of the session directory,
 * filtered by name and by a desktop-entry key, then ranked. Every path comes from
 * session_choice_paths, and the other calls take that struct as input.
 */
#include "settings/session/session_choice.hpp"

#include "shell/storage/config_store.hpp"
#include "shell/storage/safe_write.hpp"
#include "shell/storage/settings_paths.hpp"
#include "shell/storage/text.hpp"
#include "shell/storage/unique_fd.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace zd_settings {

namespace {

// Bytes read from each choice or request file; anything after them is ignored.
constexpr std::size_t head_limit = 4096;

// The login name of the real user id from the password database, or "" when there is no entry.
std::string password_login_name()
{
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_name ? entry->pw_name : "";
}

// Raw values of the recognised keys; the has_ flags let the parser tell an absent key from an
// empty value, and last_try_session has no such flag.
struct ChoiceLines {
    std::string mode, session, try_anyway, last_try, last_try_session;
    bool has_mode = false, has_session = false, has_try_anyway = false, has_last_try = false;
};

bool is_ascii_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// [A-Za-z0-9._-]
bool is_name_char(char c)
{
    return is_ascii_alnum(c) || c == '.' || c == '_' || c == '-';
}

// A whole line of the form [a-z_]+=[A-Za-z0-9._-]*.
bool split_choice_line(const std::string& line, std::string& key, std::string& value)
{
    // The first "=" splits the line; the key must be non-empty lowercase letters or "_", and the
    // value may be empty. "mode=always" gives mode and always, while "Mode=always", "=x",
    // "session=a b" and any line still holding a "\r" are rejected.
    const std::size_t equals = line.find('=');
    if (equals == 0 || equals == std::string::npos)
        return false;
    for (std::size_t i = 0; i < equals; ++i)
        if (!((line[i] >= 'a' && line[i] <= 'z') || line[i] == '_'))
            return false;
    for (std::size_t i = equals + 1; i < line.size(); ++i)
        if (!is_name_char(line[i]))
            return false;
    key = line.substr(0, equals);
    value = line.substr(equals + 1);
    return true;
}

ChoiceLines read_choice_lines(const std::string& text)
{
    ChoiceLines lines;
    // Lines that fail the form are skipped; a repeated key keeps its last value.
    for (const std::string& line : split_lines(text)) {
        std::string key, value;
        if (!split_choice_line(line, key, value))
            continue;
        if (key == "mode") {
            lines.mode = value;
            lines.has_mode = true;
        } else if (key == "session") {
            lines.session = value;
            lines.has_session = true;
        } else if (key == "try_anyway") {
            lines.try_anyway = value;
            lines.has_try_anyway = true;
        } else if (key == "last_try") {
            lines.last_try = value;
            lines.has_last_try = true;
        } else if (key == "last_try_session") {
            lines.last_try_session = value;
        }
    }
    return lines;
}

// The three named ids sort first in this order; every other id ranks 10 and is then ordered by id
// in session_order_less.
int session_rank(const std::string& id)
{
    if (id == "ombrix-zandre.desktop")
        return 0;
    if (id == "ombrix-plasma-wayland.desktop")
        return 1;
    if (id == "ombrix-plasma.desktop")
        return 2;
    return 10;
}

}  // namespace

bool is_choice_user_name(const std::string& user)
{
    return !user.empty() && user.front() != '.' && user.find('/') == std::string::npos;
}

SessionChoicePaths session_choice_paths()
{
    SessionChoicePaths paths;
    // Each value is env_or_default of the named variable with the fallback written here;
    // request_file stays empty when neither the variable nor a home folder supplies one.
    paths.choice_dir = env_or_default("ZD_SESSION_CHOICE_DIR", "/var/db/ombrix/session-choice");
    const std::string home = settings_home_dir().value_or("");
    // A demo run names a request file of its own, away from the user's.
    paths.request_file = env_or_default("ZD_SESSION_REQUEST_FILE",
        home.empty() ? "" : home + "/.config/ombrix/session-choice.request");
    paths.sddm_session_dir =
        env_or_default("ZD_SDDM_SESSION_DIR", "/usr/local/etc/ombrix/sddm-sessions");
    paths.dri_dir = env_or_default("ZD_DRI_DIR", "/dev/dri");
    // The name becomes a file name inside the choice folder: refuse one that
    // could reach outside it or name a hidden file.
    const std::string user = env_or_default("USER", password_login_name());
    // A rejected name leaves user empty, and load_session_choice then skips the committed file.
    if (is_choice_user_name(user))
        paths.user = user;
    return paths;
}

bool is_session_file_name(const std::string& name)
{
    static const std::string suffix = ".desktop";
    // Needs at least one character before ".desktop", an ASCII letter or digit first and only
    // [A-Za-z0-9._-]: "a.desktop" passes, ".desktop" and "-x.desktop" fail, and names with the
    // reserved try prefix fail too.
    if (name.size() <= suffix.size() || !is_ascii_alnum(name.front()) ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    for (char c : name)
        if (!is_name_char(c))
            return false;
    return name.rfind("ombrix-try-", 0) != 0;
}

void parse_session_choice(const std::string& text, SessionChoice& choice, bool request)
{
    const ChoiceLines lines = read_choice_lines(text);
    // A request without a mode line only updates try_anyway, and only when the choice is already
    // "always".
    if (!lines.has_mode && request) {
        if (lines.has_try_anyway && choice.mode == "always")
            choice.try_anyway = lines.try_anyway == "1";
    } else if (lines.mode == "always" && is_session_file_name(lines.session)) {
        choice.mode = "always";
        choice.session = lines.session;
        choice.try_anyway = lines.try_anyway == "1";
    } else if (!(request && lines.mode == "always" && !lines.has_session &&
                   choice.mode == "always")) {
        choice.mode = "automatic";
        choice.session.clear();
        choice.try_anyway = false;
    }

    // The last-try outcome is taken from either text, but only as "failed" or "ok" together with a
    // valid session name.
    if (lines.has_last_try && (lines.last_try == "failed" || lines.last_try == "ok") &&
        is_session_file_name(lines.last_try_session)) {
        choice.last_try = lines.last_try;
        choice.last_try_session = lines.last_try_session;
    }
}

SessionChoice session_choice_from_text(const std::string& text)
{
    SessionChoice choice;
    parse_session_choice(text, choice, false);
    return choice;
}

std::string read_file_head(const std::string& path)
{
    return read_user_file_head(path, head_limit).value_or(std::string());
}

SessionChoice load_session_choice(const SessionChoicePaths& paths, bool* pending)
{
    SessionChoice choice;
    // The committed file is <choice_dir>/<user>.conf; with no user the defaults stand before the
    // request is applied.
    if (!paths.user.empty())
        parse_session_choice(read_file_head(paths.choice_dir + "/" + paths.user + ".conf"),
            choice, false);

    bool has_request = false;
    std::error_code ec;
    // symlink_status keeps a link at the request path from counting as a request, so pending stays
    // false for it.
    if (!paths.request_file.empty() && fs::is_regular_file(fs::symlink_status(paths.request_file, ec))) {
        parse_session_choice(read_file_head(paths.request_file), choice, true);
        has_request = true;
    }
    if (pending)
        *pending = has_request;
    return choice;
}

std::string session_request_text(const SessionChoice& choice)
{
    std::string text =
        "# Ombrix Settings -> Session (Track #855): request for\n"
        "# ombrix-session-choice, committed at logout.\n";
    // An always-choice with a valid name gives, after the header lines, mode=always,
    // session=a.desktop and try_anyway=0 for example; anything else gives mode=automatic.
    if (choice.mode == "always" && is_session_file_name(choice.session))
        return text + "mode=always\nsession=" + choice.session + "\ntry_anyway=" +
            (choice.try_anyway ? "1" : "0") + "\n";
    return text + "mode=automatic\n";
}

bool SessionChoicePaths::write_session_request(SessionChoice choice, std::string* error) const
{
    if (request_file.empty()) {
        if (error)
            *error = "no home directory";
        return false;
    }
    // choice is a copy, so this normalisation never reaches the caller, and the written text is
    // always one that parse_session_choice accepts.
    if (choice.mode != "always" || !is_session_file_name(choice.session)) {
        choice.mode = "automatic";
        choice.session.clear();
        choice.try_anyway = false;
    }

    // Through the one writer: a private folder, a fresh temporary renamed
    // over the file, and root only through folders and links of its own.
    const fs::path folder = fs::path(request_file).parent_path();
    return (folder.empty() || make_private_folder(folder.string(), error)) &&
        replace_file_atomically(request_file, session_request_text(choice), mode_t{0600}, error);
}

std::vector<SessionEntry> list_login_sessions(const SessionChoicePaths& paths)
{
    std::vector<SessionEntry> sessions;
    for (const char* folder : {"wayland-sessions", "xsessions"}) {
        std::error_code ec;
        // A folder that cannot be opened, or an error while iterating, ends that folder's scan
        // without reporting anything.
        fs::directory_iterator it(paths.sddm_session_dir + "/" + folder, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string id = it->path().filename().string();
            std::error_code type_ec;
            // is_regular_file follows links, so a link to a regular session file is listed.
            if (!is_session_file_name(id) || !fs::is_regular_file(it->path(), type_ec))
                continue;
            const std::string path = it->path().string();
            // Entries with a non-empty value for the try-anyway desktop key are left out of the
            // list.
            if (!desktop_entry_value(path, "X-Ombrix-TryAnyway").empty())
                continue;
            std::string name = desktop_entry_value(path, "Name");
            if (name.empty())
                name = id;
            sessions.push_back({id, name, std::string(folder) == "wayland-sessions"});
        }
    }
    // stable_sort keeps scan order for equal ids, so an id present in both folders lists its
    // Wayland entry first.
    std::stable_sort(sessions.begin(), sessions.end(), session_order_less);
    return sessions;
}

std::string desktop_entry_value(const std::string& path, const std::string& key)
{
    // Lines end at "\n" alone: a "\r" before it stays in the value.
    std::istringstream in(read_user_file(path).value_or(std::string()));
    std::string line;
    bool in_group = false;
    const std::string prefix = key + "=";
    // Any line starting with "[" switches groups, and only the first matching line inside [Desktop
    // Entry] counts. The prefix match is exact, so "Name[de]=" or "Name = x" does not match the
    // key "Name".
    while (std::getline(in, line)) {
        if (!line.empty() && line.front() == '[') {
            in_group = line == "[Desktop Entry]";
            continue;
        }
        if (in_group && line.compare(0, prefix.size(), prefix) == 0)
            return line.substr(prefix.size());
    }
    return {};
}

bool SessionChoicePaths::has_drm_device() const
{
    std::error_code ec;
    fs::directory_iterator it(dri_dir, ec);
    // Names such as "card0" match; a missing or unreadable folder gives false.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->path().filename().string().rfind("card", 0) == 0)
            return true;
    return false;
}

bool session_order_less(const SessionEntry& a, const SessionEntry& b)
{
    const int rank_a = session_rank(a.id);
    const int rank_b = session_rank(b.id);
    if (rank_a != rank_b)
        return rank_a < rank_b;
    return a.id < b.id;
}

}  // namespace zd_settings
