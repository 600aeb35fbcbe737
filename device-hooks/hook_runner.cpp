/*
 * Finds hook programs in the hook directories and turns device changes into hook runs with a
 * small, filtered environment. list_hooks reads each directory through one descriptor and keeps
 * regular executable files owned by root or the effective user and not writable by group or
 * others. plan_hook_runs crosses each event with each of its class bits and each hook to build the
 * DEVICE_* and DEVD_EVENT variables. execute_hook_run prints the run and starts it without
 * waiting, with the inherited environment minus any DEVICE_ or DEVD_ entries.
 */
#include "device-hooks/hook_runner.hpp"

#include <glibmm/spawn.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string_view>

extern char** environ;

namespace zd_shell {
namespace {

constexpr const char* system_hook_dir = "/usr/local/etc/ombrix/device-hooks.d";
constexpr const char* user_hook_subdir = "/.config/ombrix/device-hooks.d";
constexpr std::size_t device_name_limit = 64;
constexpr std::size_t event_text_limit = 512;

bool trusted_owner_and_mode(const struct stat& st, uid_t euid)
{
    // Accepts only when neither group nor others may write (mode bits 022) and the owner is root
    // or the effective user. Mode 0755 owned by uid 0 passes; 0775 does not.
    return (st.st_mode & 022) == 0 && (st.st_uid == 0 || st.st_uid == euid);
}

// The directory itself, never a link to one: "link/" and "link/." would make
// the kernel follow the link, so empty and "." parts go first. ".." stays, as
// it cannot be resolved without following links.
std::string normal_dir_path(std::string_view dir)
{
    // Examples: "/a//b/" gives "/a/b", "link/." gives "link", "." gives "." and "/" stays "/".
    // Only an empty input gives an empty result.
    std::string out = dir.starts_with('/') ? "/" : "";
    std::size_t pos = 0;
    while (pos <= dir.size()) {
        std::size_t end = dir.find('/', pos);
        if (end == std::string_view::npos) {
            end = dir.size();
        }
        const std::string_view part = dir.substr(pos, end - pos);
        if (!part.empty() && part != ".") {
            if (!out.empty() && out.back() != '/') {
                out += '/';
            }
            out += part;
        }
        pos = end + 1;
    }
    return out.empty() && !dir.empty() ? "." : out;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Opens the directory without following a link in its last part, and keeps
// it only when it is safe to run hooks from; its entries are then read and
// checked through the same descriptor.
DirHandle open_trusted_dir(const std::string& dir, uid_t euid)
{
    // O_NOFOLLOW refuses a link as the last part and O_DIRECTORY refuses anything but a directory.
    // The checks then run on the opened descriptor, not on the path again.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || !trusted_owner_and_mode(st, euid)) {
        ::close(fd);
        return nullptr;
    }
    DirHandle handle(::fdopendir(fd));
    // fdopendir takes over the descriptor only on success, so it is closed here when that fails.
    if (!handle) {
        ::close(fd);
    }
    return handle;
}

bool is_hook_file(DIR* dir, const char* name, uid_t euid)
{
    struct stat st;
    // Checked relative to the open directory with AT_SYMLINK_NOFOLLOW, so a link entry stats as a
    // link and fails S_ISREG.
    return ::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0 &&
           trusted_owner_and_mode(st, euid);
}

bool is_ignored_name(std::string_view name)
{
    return name.empty() || name.front() == '.' || name.back() == '~';
}

// A read error part-way through ends this directory; what was found stays.
std::vector<std::string> hooks_in_dir(const std::string& given, uid_t euid)
{
    const std::string dir = normal_dir_path(given);
    const DirHandle handle = open_trusted_dir(dir, euid);
    if (!handle) {
        return {};
    }
    const std::string prefix = dir.ends_with('/') ? dir : dir + "/";
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(handle.get())) {
        if (!is_ignored_name(entry->d_name) && is_hook_file(handle.get(), entry->d_name, euid)) {
            found.push_back(prefix + entry->d_name);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string event_text(const DevdEvent& event)
{
    if (event.kind == '!') {
        std::string text = "!system=" + event.system + " subsystem=" + event.subsystem +
                           " type=" + event.type;
        if (!event.cdev.empty()) {
            text += " cdev=" + event.cdev;
        }
        return text;
    }
    return std::string(1, event.kind == 0 ? '?' : event.kind) + event.device;
}

const std::string& event_device_name(const DevdEvent& event)
{
    if (!event.device.empty()) {
        return event.device;
    }
    // Notify events have no device, so cdev is used instead, and failing that the subsystem, which
    // may itself be empty.
    return event.cdev.empty() ? event.subsystem : event.cdev;
}

std::vector<std::string> hook_env(const DevdEvent& event, unsigned class_bit)
{
    return {
        std::string("DEVICE_CLASS=") + device_class_name(class_bit),
        std::string("DEVICE_ACTION=") + device_action_name(event),
        "DEVICE_NAME=" + sanitize_env_value(event_device_name(event), device_name_limit),
        "DEVD_EVENT=" + sanitize_env_value(event_text(event), event_text_limit),
    };
}

std::vector<std::string> child_environment(const std::vector<std::string>& run_env)
{
    std::vector<std::string> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        // Inherited DEVICE_ and DEVD_ variables are dropped, so each hook sees only the values of
        // its own run.
        if (!text.starts_with("DEVICE_") && !text.starts_with("DEVD_")) {
            env.emplace_back(text);
        }
    }
    env.insert(env.end(), run_env.begin(), run_env.end());
    return env;
}

}  // namespace

std::vector<std::string> default_hook_dirs()
{
    std::vector<std::string> dirs{system_hook_dir};
    // Without a password entry only the system directory is listed. A null home gives a path that
    // starts at the user subdirectory.
    if (const passwd* entry = ::getpwuid(::geteuid())) {
        dirs.push_back(std::string(entry->pw_dir != nullptr ? entry->pw_dir : "") +
                       user_hook_subdir);
    }
    return dirs;
}

std::vector<std::string> list_hooks(const std::vector<std::string>& dirs)
{
    const uid_t euid = ::geteuid();
    const std::vector<std::string> chosen = dirs.empty() ? default_hook_dirs() : dirs;
    std::vector<std::string> hooks;
    for (const std::string& dir : chosen) {
        std::vector<std::string> found = hooks_in_dir(dir, euid);
        hooks.insert(hooks.end(), found.begin(), found.end());
    }
    return hooks;
}

std::vector<HookRun> plan_hook_runs(const DeviceChange& change,
                                    const std::vector<std::string>& hooks)
{
    std::vector<HookRun> runs;
    for (const DevdEvent& event : change.events) {
        // Only classes that are in both the event and the change are run, so a subscriber's mask
        // narrows the hooks too.
        const unsigned classes = classify_event(event) & change.classes;
        // Example: classes 9 with two hooks give four runs, audio for both hooks and then
        // removable for both.
        for (unsigned bit = 1; bit <= device_class_all; bit <<= 1) {
            if ((classes & bit) == 0) {
                continue;
            }
            for (const std::string& hook : hooks) {
                // The check runs before each push, so exactly max_hook_runs (64) runs are returned
                // when more were due, and later events are dropped.
                if (runs.size() == max_hook_runs) {
                    return runs;
                }
                runs.push_back(HookRun{hook, hook_env(event, bit)});
            }
        }
    }
    return runs;
}

std::string sanitize_env_value(const std::string& text, std::size_t limit)
{
    static constexpr std::string_view allowed = " +,-./:=_";
    std::string out;
    out.reserve(std::min(text.size(), limit));
    for (const char c : text) {
        if (out.size() >= limit) {
            break;
        }
        const auto byte = static_cast<unsigned char>(c);
        const bool alnum = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9');
        // Example with limit 8: "ums0;rm -rf" becomes "ums0_rm ", cut after eight bytes. Bytes of
        // 128 and above always become '_'.
        out.push_back(alnum || allowed.find(c) != std::string_view::npos ? c : '_');
    }
    return out;
}

void execute_hook_run(const HookRun& run, bool dry_run)
{
    std::string line = (dry_run ? "would run " : "run ") + run.path;
    for (const std::string& entry : run.env) {
        line += ' ' + entry;
    }
    std::cout << line + "\n" << std::flush;
    if (dry_run) {
        return;
    }
    try {
        // The working directory is the root and argv holds only the path. spawn_async does not
        // wait, so the hook's exit status is never seen.
        Glib::spawn_async("/", std::vector<std::string>{run.path}, child_environment(run.env),
                          Glib::SpawnFlags::DEFAULT);
    } catch (const Glib::Error& error) {
        std::cerr << "ombrix-device-hooks: " + run.path + ": " + error.what() + "\n"
                  << std::flush;
    }
}

}  // namespace zd_shell
