/*
 * Checks a typed wallpaper path and turns it into the committed one. expand_home replaces the home
 * shorthands, resolve_wallpaper_path makes the result absolute and tests it on disk, and
 * wallpaper_path_character_problem refuses bytes the wallpaper reader cannot handle, both before
 * and after resolving. check_wallpaper_path chains these; plan_wallpaper_path with
 * adopt_wallpaper_plan, or commit_wallpaper_choice, then apply the result to a WallpaperPathState.
 * Refusals are lower-case sentence tails that wallpaper_error_message completes.
 */
#include "settings/desktop/wallpaper_path_state.hpp"

#include "shell/storage/settings_paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace zd_shell
{
namespace
{
// Each text finishes the sentence "We couldn't use that picture: " built by
// wallpaper_error_message.
const char *const refusal_empty = "no picture was chosen.";
const char *const refusal_unresolved = "that path cannot be resolved.";
const char *const refusal_missing = "that file does not exist.";
const char *const refusal_unreadable_file = "that file cannot be read.";
const char *const refusal_unreadable_folder = "that folder cannot be read.";
const char *const refusal_not_regular = "that is not a regular file.";
const char *const refusal_user_home =
    "that path uses '~' followed by a user name. Use '~/' or an absolute path.";
const char *const refusal_not_saved = "the wallpaper could not be written down.";

// Every output pointer may be null when the caller does not want that text.
void set_text(std::string *out, const std::string& text)
{
    if (out)
        *out = text;
}

// Bytes that can continue a variable name: "$HOMEDIR" is another variable, so expand_home leaves
// it as typed.
bool name_byte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// How the refusal names a byte the wallpaper reader cannot handle; empty for
// an accepted byte.
std::string refused_byte_name(char c)
{
    switch (c)
    {
      case '\t': return "'\\t' (a tab)";
      case '\n': return "'\\n' (a newline)";
      case '\v': return "'\\v' (a vertical tab)";
      case '\f': return "'\\f' (a form feed)";
      case '\r': return "'\\r' (a carriage return)";
      case ' ': return "' ' (a space)";
      case '"': return "'\"' (a double quote)";
      case '\'': return "'\\'' (a single quote)";
      case '\\': return "'\\\\' (a backslash)";
      // Shell characters are named by the byte alone in quotes, e.g. "'*'".
      case '$': case '&': case '(': case ')': case '*': case ';': case '<': case '>':
      case '?': case '[': case ']': case '`': case '{': case '|': case '}':
        return std::string("'") + c + "'";
      default:
        return {};
    }
}
} // namespace

std::string without_trailing_slashes(std::string path)
{
    // A lone "/" is kept so the root stays the root; "/home/u//" becomes "/home/u".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string home_dir()
{
    return settings_home_dir().value_or("");
}

std::string expand_home(const std::string& path)
{
    const std::string home_found = home_dir();
    // With no home folder the path is returned unchanged, shorthands and all.
    if (path.empty() || home_found.empty())
        return path;
    // Trimmed so a home of "/home/u/" turns "$HOME/x" into "/home/u/x", not "/home/u//x".
    const std::string home = without_trailing_slashes(home_found);

    std::string out;
    for (std::size_t i = 0; i < path.size();)
    {
        // Both forms are replaced wherever they occur, not only at the start: "/a/${HOME}/b"
        // expands too.
        if (path.compare(i, 7, "${HOME}") == 0)
        {
            out += home;
            i += 7;
        }
        else if (path.compare(i, 5, "$HOME") == 0 && (i + 5 >= path.size() || !name_byte(path[i + 5])))
        {
            out += home;
            i += 5;
        }
        else
        {
            out += path[i++];
        }
    }

    // Only a leading "~" or "~/" is expanded; "~user" stays as typed, and
    // wallpaper_path_character_problem refuses it.
    if (out == "~")
        return home;
    if (out.size() >= 2 && out[0] == '~' && out[1] == '/')
        return home + out.substr(1);
    return out;
}

bool resolve_wallpaper_path(const std::string& path, std::string *resolved, std::string *reason)
{
    if (path.empty())
    {
        set_text(reason, refusal_empty);
        return false;
    }
    std::string expanded = expand_home(path);
    if (expanded.empty())
    {
        set_text(reason, refusal_unresolved);
        return false;
    }
    fs::path full(expanded);
    // A relative path is taken from the current working folder; the error_code form turns a
    // failure into a refusal rather than an exception.
    if (!full.has_root_directory())
    {
        std::error_code ec;
        full = fs::absolute(full, ec);
        if (ec || full.empty())
        {
            set_text(reason, refusal_unresolved);
            return false;
        }
    }
    const std::string absolute = full.string();
    // Written before the disk checks, so a caller still gets the absolute path when the file is
    // missing or unreadable.
    set_text(resolved, absolute);

    struct stat st{};
    // stat follows links, so a link to a readable file or folder is accepted.
    if (::stat(absolute.c_str(), &st) != 0)
    {
        set_text(reason, refusal_missing);
        return false;
    }
    if (S_ISREG(st.st_mode))
    {
        // access tests the process's real user and group ids.
        if (::access(absolute.c_str(), R_OK) == 0)
            return true;
        set_text(reason, refusal_unreadable_file);
        return false;
    }
    if (S_ISDIR(st.st_mode))
    {
        // A folder must be listable (read) and enterable (execute) for its pictures to be opened.
        if (::access(absolute.c_str(), R_OK | X_OK) == 0)
            return true;
        set_text(reason, refusal_unreadable_folder);
        return false;
    }
    // Devices, pipes and sockets end here.
    set_text(reason, refusal_not_regular);
    return false;
}

bool wallpaper_path_character_problem(const std::string& path, std::string *message)
{
    // A lone "~" passes, since expand_home handles it.
    if (path.size() >= 2 && path[0] == '~' && path[1] != '/')
    {
        set_text(message, refusal_user_home);
        return false;
    }

    std::size_t start = 0;
    // A leading home variable is skipped so its "$" and braces are not reported; start points at
    // the "/". "$HOME/a b" reports only the space, while a "$" later in the path is refused.
    if (path.compare(0, 8, "${HOME}/") == 0)
        start = 7;
    else if (path.compare(0, 6, "$HOME/") == 0)
        start = 5;

    std::string seen;
    std::string list;
    for (std::size_t i = start; i < path.size(); ++i)
    {
        const char c = path[i];
        const std::string name = refused_byte_name(c);
        // Each refused byte is listed once, in order of first appearance: "a b c" names the space
        // once.
        if (name.empty() || seen.find(c) != std::string::npos)
            continue;
        seen += c;
        if (!list.empty())
            list += ", ";
        list += name;
    }
    if (list.empty())
        return true;
    set_text(message, "that path contains " + list +
        ", which the wallpaper reader cannot handle. Use an absolute path without spaces or "
        "shell characters.");
    return false;
}

bool check_wallpaper_path(const std::string& committed, const std::string& candidate,
    std::string *resolved, std::string *reason)
{
    if (resolved)
        resolved->clear();
    // An empty candidate is accepted and leaves `resolved` empty; wallpaper_path_or_default later
    // maps an empty path to the default folder.
    if (candidate.empty())
        return true;
    // The committed path is taken again without any checks, even if the file is gone by now.
    if (candidate == committed)
    {
        set_text(resolved, committed);
        return true;
    }

    std::string problem;
    if (!wallpaper_path_character_problem(candidate, &problem))
    {
        set_text(reason, problem);
        return false;
    }
    std::string full;
    // Checked a second time because expansion can bring in bad bytes: a home of "/home/a b" passes
    // the first check and fails this one.
    if (!resolve_wallpaper_path(candidate, &full, &problem) ||
        !wallpaper_path_character_problem(full, &problem))
    {
        set_text(reason, problem);
        return false;
    }
    set_text(resolved, full);
    return true;
}

WallpaperPathPlan plan_wallpaper_path(const std::string& committed, const std::string& typed,
    bool dirty)
{
    WallpaperPathPlan plan;
    plan.path = committed;
    // A path that is not dirty keeps the committed one unchecked.
    if (!dirty)
        return plan;

    std::string resolved;
    std::string reason;
    if (check_wallpaper_path(committed, typed, &resolved, &reason))
    {
        plan.path = resolved;
    }
    else
    {
        // An invalid plan still carries the committed path in plan.path.
        plan.invalid = true;
        plan.reason = reason;
    }
    return plan;
}

void adopt_wallpaper_plan(WallpaperPathState& state, const WallpaperPathPlan& plan)
{
    // An invalid plan changes nothing, so the state stays dirty.
    if (plan.invalid)
        return;
    state.committed = plan.path;
    state.dirty = false;
}

bool commit_wallpaper_choice(WallpaperPathState& state, const std::string& typed,
    const std::function<bool(const std::string&)>& save, const std::function<void()>& after_save,
    std::string *reason)
{
    std::string resolved;
    if (!check_wallpaper_path(state.committed, typed, &resolved, reason))
        return false;
    // Saving comes before the state changes: a failed save leaves committed and dirty as they
    // were. An empty save callback skips saving and still commits.
    if (save && !save(resolved))
    {
        set_text(reason, refusal_not_saved);
        return false;
    }
    state.committed = resolved;
    state.dirty = false;
    // Called only once the new path is committed and clean.
    if (after_save)
        after_save();
    return true;
}

std::string wallpaper_error_message(const std::string& reason, const std::string& override_text)
{
    if (!override_text.empty())
        return override_text;
    return "We couldn't use that picture: " + reason;
}

std::string default_backgrounds_dir()
{
    return std::string("/usr/local/share/zd-shell") + "/backgrounds";
}

std::string wallpaper_path_or_default(const std::string& path)
{
    return path.empty() ? default_backgrounds_dir() : path;
}

bool wallpaper_path_usable(const std::string& path, std::string *reason)
{
    // Only the disk checks; unlike check_wallpaper_path, no character check is made.
    return resolve_wallpaper_path(path, nullptr, reason);
}

bool previewable_picture_file(const std::string& path)
{
    if (path.empty())
        return false;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // Tested for a negative size before the unsigned cast, so such a value cannot wrap to a huge
    // one.
    return st.st_size >= 0 && static_cast<std::uintmax_t>(st.st_size) <= preview_file_size_limit;
}
} // namespace zd_shell
