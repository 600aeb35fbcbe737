#pragma once

// Checks of a wallpaper path before it is saved: home shorthands expanded,
// an existing readable file or folder, no character the wallpaper reader
// cannot handle. Refusals come with a lower-case reason for a sentence. Also
// the Desktop page's record of the committed path, the home folder look-up
// and the default wallpaper folder. Main thread only, but for home_dir.

#include <cstdint>
#include <functional>
#include <string>

namespace zd_shell
{
struct WallpaperPathState
{
    // The path last saved or loaded.
    std::string committed;
    // The typed path differs from it and waits to be saved.
    bool dirty = false;
};

struct WallpaperPathPlan
{
    std::string path;
    bool invalid = false;
    std::string reason;
};

// Largest local file that is shown as a card preview.
inline constexpr std::uintmax_t preview_file_size_limit = 128ull * 1024 * 1024;

// HOME when set and not empty, else the password database's home folder of
// the real user, else empty.
std::string home_dir();
// The path without trailing "/" (a lone "/" stays).
std::string without_trailing_slashes(std::string path);
// "~", "~/", "$HOME" and "${HOME}" replaced by the home folder.
std::string expand_home(const std::string& path);

// The expanded absolute path in `resolved` (once it is known) and whether it
// names a readable regular file or a readable, searchable folder.
bool resolve_wallpaper_path(const std::string& path, std::string *resolved,
    std::string *reason);
// True when the path holds no character the wallpaper reader refuses;
// otherwise `message` names them.
bool wallpaper_path_character_problem(const std::string& path, std::string *message);
// True for an empty candidate, the committed path itself, or a usable path
// (then in `resolved`); otherwise false with the reason.
bool check_wallpaper_path(const std::string& committed, const std::string& candidate,
    std::string *resolved, std::string *reason);
WallpaperPathPlan plan_wallpaper_path(const std::string& committed, const std::string& typed,
    bool dirty);
void adopt_wallpaper_plan(WallpaperPathState& state, const WallpaperPathPlan& plan);
// Checks `typed`, saves the accepted path through `save` and only then makes
// it the committed one. Either callback may be empty.
bool commit_wallpaper_choice(WallpaperPathState& state, const std::string& typed,
    const std::function<bool(const std::string&)>& save, const std::function<void()>& after_save,
    std::string *reason);
// `override_text` when not empty, else "We couldn't use that picture: " + reason.
std::string wallpaper_error_message(const std::string& reason, const std::string& override_text);

std::string default_backgrounds_dir();
std::string wallpaper_path_or_default(const std::string& path);
bool wallpaper_path_usable(const std::string& path, std::string *reason);

// Whether a card may show a preview of the file: a regular file (links
// followed) of at most preview_file_size_limit bytes. Devices, pipes and
// sockets are refused without being opened.
bool previewable_picture_file(const std::string& path);
} // namespace zd_shell
