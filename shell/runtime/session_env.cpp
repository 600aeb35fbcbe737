/*
 * Discovers and repairs a process's session environment. snapshot_session_env reads the managed
 * variables through the hooks into a map. plan_session_env runs Planner over that map: it proposes
 * values in a fixed order (user, home, runtime dir, Wayland, D-Bus, PATH, XDG dirs, session hints,
 * X11, Java, PulseAudio) and collects warnings. apply_session_env then writes the items through
 * set_env. session_env_preflight chains these steps, using the default hooks when none are given,
 * and child_session_env adds toolkit hints and returns the resulting map. Every operating-system
 * access goes through SessionEnvHooks, so an empty hook makes its check fail or its step be
 * skipped.
 */
#include "shell/runtime/session_env.hpp"

#include "shell/runtime/dbus_address.hpp"
#include "shell/storage/settings_paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <system_error>

namespace zd_shell {

namespace {

// Returns an empty string both for an unset variable and for a missing get_env hook, so callers
// treat empty and unset alike.
std::string env_value(const SessionEnvHooks &hooks, const char *name)
{
    if (!hooks.get_env)
        return {};
    const char *v = hooks.get_env(name);
    return v ? std::string(v) : std::string();
}

// ::stat follows symbolic links; any failure, not only a missing path, gives nullopt.
std::optional<struct stat> stat_path(const std::string &path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return st;
}

// The number of an X11 socket name: "X" and decimal digits only.
std::optional<unsigned long> x11_display_number(const std::string &entry)
{
    if (entry.size() < 2 || entry[0] != 'X')
        return std::nullopt;
    // The digit check rejects signs and spaces, which from_chars would otherwise reject or stop
    // at; "X" alone is already refused by the size check.
    if (!std::all_of(entry.begin() + 1, entry.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned long n = 0;
    // from_chars can still fail on all-digit input that overflows unsigned long, giving
    // result_out_of_range and so nullopt; "X12" gives 12 and "X0" gives 0.
    auto [end, ec] = std::from_chars(entry.data() + 1, entry.data() + entry.size(), n);
    if (ec != std::errc() || end != entry.data() + entry.size())
        return std::nullopt;
    return n;
}

// Builds the plan step by step over a working copy of the environment, so
// that every step sees what the earlier ones proposed.
class Planner
{
  public:
    // env_ is a private copy that propose updates, while hooks_ is only referenced, so the hooks
    // must outlive the Planner; plan_session_env builds and runs it in one expression.
    Planner(const EnvMap &snapshot, const SessionEnvHooks &hooks) : env_(snapshot), hooks_(hooks)
    {
    }

    // The order matters: plan_home uses user_ from plan_user, the runtime-dir candidates use HOME,
    // the Wayland, D-Bus and Pulse steps need XDG_RUNTIME_DIR, and the session and Java steps read
    // displays found earlier. run moves plan_ out, so it is called once.
    SessionEnvPlan run()
    {
        plan_user();
        plan_home();
        plan_runtime_dir();
        plan_wayland();
        plan_dbus();
        plan_path();
        plan_xdg_dirs();
        plan_wayland_session();
        plan_x11();
        plan_java();
        plan_pulse();
        plan_.ok = decide_ok();
        return std::move(plan_);
    }

  private:
    std::string get(const std::string &name) const
    {
        auto it = env_.find(name);
        return it == env_.end() ? std::string() : it->second;
    }

    bool empty(const std::string &name) const { return get(name).empty(); }

    // Empty values are dropped here as well as in add_item, so a failed discovery neither adds an
    // item nor makes a variable look set to later steps.
    void propose(const std::string &name, const std::string &value, const std::string &tag,
                 bool override_existing = true)
    {
        if (value.empty())
            return;
        plan_.add_item(name, value, tag, override_existing);
        env_[name] = value;
    }

    // A missing hook counts as false, so with no filesystem hooks every candidate is rejected and
    // the steps fall through to their warnings.
    bool is_dir(const std::string &p) const { return hooks_.is_directory && hooks_.is_directory(p); }
    bool is_sock(const std::string &p) const { return hooks_.is_socket && hooks_.is_socket(p); }
    bool exists(const std::string &p) const { return hooks_.exists && hooks_.exists(p); }
    // Accepts either hook, so a present path still counts when only one of is_socket or exists is
    // supplied.
    bool present(const std::string &p) const { return is_sock(p) || exists(p); }

    // Without get_uid this is 0, so the owner checks below then compare against root.
    unsigned uid() const { return hooks_.get_uid ? hooks_.get_uid() : 0; }

    // A scanned runtime folder could belong to someone else: take it only
    // when it is the user's own and private.
    bool trusted_runtime_dir(const std::string &path)
    {
        if (!hooks_.owner_mode)
            return true;
        auto om = hooks_.owner_mode(path);
        // Both owner and the full permission bits must match: 0700 passes, while 0750 fails, and
        // so does 01700 because the sticky bit is inside the 07777 mask. An unreadable path
        // (nullopt) is skipped with a warning.
        if (om && om->uid == uid() && (om->mode & 07777) == 0700)
            return true;
        plan_.warnings.push_back("skipped runtime dir " + path + ": not owned by uid "
                                 + std::to_string(uid()) + " with mode 0700");
        return false;
    }

    // Anyone can create /tmp/dbus-*; a foreign bus would see the session.
    bool trusted_tmp_socket(const std::string &path)
    {
        if (!hooks_.owner_mode)
            return true;
        auto om = hooks_.owner_mode(path);
        // Unlike the runtime-dir check, only the owner is compared here, not the mode.
        if (om && om->uid == uid())
            return true;
        plan_.warnings.push_back("skipped session bus " + path + ": not owned by uid "
                                 + std::to_string(uid()));
        return false;
    }

    // /tmp/.X11-unix is world-writable too. An X server run by root owns
    // its socket, one run by the user (Xwayland) the user does.
    bool trusted_x11_socket(const std::string &path)
    {
        if (!hooks_.owner_mode)
            return true;
        auto om = hooks_.owner_mode(path);
        // Root also counts as an owner, because of the X server case described above.
        if (om && (om->uid == uid() || om->uid == 0))
            return true;
        plan_.warnings.push_back("skipped X11 socket " + path + ": not owned by uid "
                                 + std::to_string(uid()) + " or root");
        return false;
    }

    void plan_user()
    {
        std::string discovered;
        // Asks user_name only when USER is empty; if it returns an empty string, propose adds
        // nothing and user_ stays empty.
        if (empty("USER") && hooks_.user_name) {
            discovered = hooks_.user_name();
            propose("USER", discovered, "discovered:username");
        }
        // After a successful propose, get("USER") already equals discovered; the ternary covers
        // the case where USER was and stays empty.
        user_ = empty("USER") ? discovered : get("USER");
        if (empty("LOGNAME") && !user_.empty())
            propose("LOGNAME", user_, "default:same-as-user");
    }

    void plan_home()
    {
        if (!empty("HOME"))
            return;
        // The password database is consulted first; the /home/<user> guess is used only when it
        // has no home for the uid.
        std::string home = passwd_entry(uid()).home;
        if (!home.empty()) {
            propose("HOME", home, "discovered:passwd");
            return;
        }
        // With no home and no user name, the step returns without a warning.
        if (user_.empty())
            return;
        std::string guess = "/home/" + user_;
        if (is_dir(guess))
            propose("HOME", guess, "discovered:home-dir");
        else
            plan_.warnings.push_back("HOME unset and could not be discovered");
    }

    void plan_runtime_dir()
    {
        std::string current = get("XDG_RUNTIME_DIR");
        // An existing value is kept only if it is a directory, and it is not owner-checked; a set
        // value that is not a directory is replaced, since propose overrides by default.
        if (!current.empty() && is_dir(current))
            return;
        // For user "ann" with uid 1000 the candidates are tried in this order: /var/run/xdg/ann,
        // /run/user/ann, /run/user/1000, /var/run/user/1000, $HOME/.xdg. The first one that is a
        // directory and passes the ownership check wins.
        std::vector<std::string> candidates;
        if (!user_.empty()) {
            candidates.push_back("/var/run/xdg/" + user_);
            candidates.push_back("/run/user/" + user_);
        }
        if (hooks_.get_uid) {
            std::string id = std::to_string(hooks_.get_uid());
            candidates.push_back("/run/user/" + id);
            candidates.push_back("/var/run/user/" + id);
        }
        std::string home = get("HOME");
        if (!home.empty())
            candidates.push_back(home + "/.xdg");
        for (const auto &c : candidates) {
            if (is_dir(c) && trusted_runtime_dir(c)) {
                propose("XDG_RUNTIME_DIR", c, "discovered:runtime-dir");
                return;
            }
        }
        plan_.warnings.push_back("XDG_RUNTIME_DIR missing; no usable runtime dir found");
    }

    void plan_wayland()
    {
        std::string runtime = get("XDG_RUNTIME_DIR");
        if (!empty("WAYLAND_DISPLAY") || runtime.empty())
            return;
        std::vector<std::string> entries;
        if (hooks_.list_directory)
            entries = hooks_.list_directory(runtime);
        std::string name = pick_wayland_socket(entries);
        // The chosen name must also resolve inside the runtime dir, so a listed entry that
        // vanished is not proposed.
        if (!name.empty() && present(runtime + "/" + name))
            propose("WAYLAND_DISPLAY", name, "discovered:wayland-socket");
        if (empty("WAYLAND_DISPLAY"))
            plan_.warnings.push_back("WAYLAND_DISPLAY missing; no wayland-* socket in runtime dir");
    }

    void plan_dbus()
    {
        if (!empty("DBUS_SESSION_BUS_ADDRESS"))
            return;
        std::string runtime = get("XDG_RUNTIME_DIR");
        if (!runtime.empty()) {
            // The two runtime-dir sockets are taken without an owner check; only the /tmp fallback
            // below is checked.
            for (const auto &c : {runtime + "/bus", runtime + "/dbus-1/bus"}) {
                if (present(c)) {
                    propose("DBUS_SESSION_BUS_ADDRESS", dbus_unix_address(c),
                            "discovered:dbus-socket");
                    return;
                }
            }
        }
        if (hooks_.list_directory) {
            // The /tmp entries are tried in the order list_directory returns them, and the first
            // present, user-owned dbus-* entry wins.
            for (const auto &entry : hooks_.list_directory("/tmp")) {
                if (entry.rfind("dbus-", 0) != 0)
                    continue;
                std::string c = "/tmp/" + entry;
                if (present(c) && trusted_tmp_socket(c)) {
                    propose("DBUS_SESSION_BUS_ADDRESS", dbus_unix_address(c),
                            "discovered:dbus-socket");
                    return;
                }
            }
        }
        plan_.warnings.push_back("DBUS_SESSION_BUS_ADDRESS missing; no session bus socket found");
    }

    void plan_path()
    {
        std::string current = get("PATH");
        std::string merged = merge_safe_path(current);
        // An unchanged PATH (already exactly the safe list with nothing extra) gives no item.
        if (merged == current)
            return;
        // A merged PATH is marked as not overriding, yet apply_session_env exempts PATH from that
        // check, so it is still written; for example "/opt/bin" becomes
        // "/sbin:/bin:/usr/sbin:/usr/bin:/usr/local/sbin:/usr/local/bin:/opt/bin".
        if (current.empty())
            propose("PATH", merged, "default:safe-path", true);
        else
            propose("PATH", merged, "merged:safe-path", false);
    }

    void plan_xdg_dirs()
    {
        std::string home = get("HOME");
        if (home.empty())
            return;
        static const struct
        {
            const char *name, *suffix, *tag;
        } dirs[] = {
            {"XDG_CONFIG_HOME", "/.config", "default:xdg-config"},
            {"XDG_DATA_HOME", "/.local/share", "default:xdg-data"},
            {"XDG_CACHE_HOME", "/.cache", "default:xdg-cache"},
            {"XDG_STATE_HOME", "/.local/state", "default:xdg-state"},
        };
        // Each directory is filled only when empty; for example, HOME=/home/ann gives
        // XDG_CONFIG_HOME=/home/ann/.config.
        for (const auto &d : dirs)
            if (empty(d.name))
                propose(d.name, home + d.suffix, d.tag);
    }

    void plan_wayland_session()
    {
        // WAYLAND_DISPLAY may come from the environment or from plan_wayland, so a discovered
        // socket also sets these hints.
        if (empty("WAYLAND_DISPLAY"))
            return;
        if (empty("XDG_SESSION_TYPE"))
            propose("XDG_SESSION_TYPE", "wayland", "default:wayland-session");
        if (empty("GDK_BACKEND"))
            propose("GDK_BACKEND", "wayland", "default:gdk-wayland");
    }

    void plan_x11()
    {
        if (!empty("DISPLAY"))
            return;
        const std::string dir = "/tmp/.X11-unix";
        std::set<std::string> checked;
        // The checked set makes a second check of the same path return false without another owner
        // check or warning, so an X0 rejected during the scan is not accepted by the fallback
        // below.
        auto usable = [&](const std::string &name) {
            std::string path = dir + "/" + name;
            return checked.insert(path).second && trusted_x11_socket(path);
        };
        std::vector<std::string> trusted;
        if (is_dir(dir) && hooks_.list_directory)
            for (const auto &e : hooks_.list_directory(dir))
                if (x11_display_number(e) && usable(e))
                    trusted.push_back(e);
        // The smallest display number wins: entries X1, X10 and X2 give ":1".
        std::string display = pick_x11_display(trusted);
        // The fallback covers the case where the directory cannot be listed or yields no trusted
        // X-numbered entry; it probes only X0, then X1.
        if (display.empty()) {
            if (present(dir + "/X0") && usable("X0"))
                display = ":0";
            else if (present(dir + "/X1") && usable("X1"))
                display = ":1";
        }
        // An empty display leaves DISPLAY unset, because propose ignores empty values.
        propose("DISPLAY", display, "discovered:x11-socket");
    }

    void plan_java()
    {
        // Either display, original or discovered by the earlier steps, is enough to propose the
        // value.
        if ((!empty("DISPLAY") || !empty("WAYLAND_DISPLAY")) && empty("_JAVA_AWT_WM_NONREPARENTING"))
            propose("_JAVA_AWT_WM_NONREPARENTING", "1", "default:java-awt-xwayland");
    }

    void plan_pulse()
    {
        std::string runtime = get("XDG_RUNTIME_DIR");
        if (runtime.empty())
            return;
        std::string pulse = runtime + "/pulse";
        // The pulse directory and its native socket are checked independently;
        // /run/user/1000/pulse/native gives PULSE_SERVER=unix:/run/user/1000/pulse/native.
        if (is_dir(pulse) && empty("PULSE_RUNTIME_PATH"))
            propose("PULSE_RUNTIME_PATH", pulse, "discovered:pulse-runtime");
        if (present(pulse + "/native") && empty("PULSE_SERVER"))
            propose("PULSE_SERVER", "unix:" + pulse + "/native", "discovered:pulse-server");
    }

    bool decide_ok() const
    {
        // An absolute WAYLAND_DISPLAY is the socket path itself and needs no
        // runtime folder to be reached.
        std::string display = get("WAYLAND_DISPLAY");
        bool runtime_ok = !empty("XDG_RUNTIME_DIR") || (!display.empty() && display[0] == '/');
        // DISPLAY alone never makes the plan ok; HOME and WAYLAND_DISPLAY are both required,
        // whether original or proposed.
        return !empty("HOME") && !display.empty() && runtime_ok;
    }

    // A working copy that holds the snapshot plus every proposed value.
    EnvMap env_;
    const SessionEnvHooks &hooks_;
    SessionEnvPlan plan_;
    // Set by plan_user and read by plan_home and plan_runtime_dir; it stays empty when no user
    // name is known.
    std::string user_;
};

}  // namespace

void SessionEnvPlan::add_item(const std::string &name, const std::string &value,
                              const std::string &tag, bool override_existing)
{
    if (value.empty())
        return;
    // Duplicate names are not merged; each call appends a separate item.
    items.push_back(SessionEnvItem{name, value, tag, override_existing, false});
}

PasswdEntry passwd_entry(unsigned uid)
{
    const AccountEntry entry = account_entry(static_cast<uid_t>(uid));
    return {entry.name, entry.home, static_cast<unsigned>(entry.group)};
}

const std::vector<std::string> &managed_session_vars()
{
    // Only these names are read by snapshot_session_env, so Planner sees any other variable as
    // unset; each name Planner proposes is on this list.
    static const std::vector<std::string> vars = {
        "HOME", "USER", "LOGNAME", "XDG_RUNTIME_DIR", "WAYLAND_DISPLAY",
        "DBUS_SESSION_BUS_ADDRESS", "PATH", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
        "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_SESSION_TYPE", "DISPLAY", "GDK_BACKEND",
        "_JAVA_AWT_WM_NONREPARENTING", "PULSE_RUNTIME_PATH", "PULSE_SERVER",
    };
    return vars;
}

const std::vector<std::string> &critical_session_vars()
{
    // These are the same three variables that decide_ok requires.
    static const std::vector<std::string> vars = {"HOME", "XDG_RUNTIME_DIR", "WAYLAND_DISPLAY"};
    return vars;
}

SessionEnvHooks default_session_env_hooks()
{
    SessionEnvHooks h;
    h.get_env = [](const char *name) -> const char * { return ::getenv(name); };
    // setenv returns 0 on success and -1 with errno set, which apply_session_env turns into a
    // warning.
    h.set_env = [](const char *name, const char *value, int overwrite) {
        return ::setenv(name, value, overwrite);
    };
    h.is_directory = [](const std::string &p) {
        auto st = stat_path(p);
        return st && S_ISDIR(st->st_mode);
    };
    h.is_socket = [](const std::string &p) {
        auto st = stat_path(p);
        return st && S_ISSOCK(st->st_mode);
    };
    h.exists = [](const std::string &p) { return stat_path(p).has_value(); };
    h.list_directory = [](const std::string &p) {
        std::vector<std::string> names;
        std::error_code ec;
        // The error_code overloads do not throw, so an unreadable or missing directory gives an
        // empty or partial list; the entry order is whatever the filesystem yields.
        std::filesystem::directory_iterator it(p, ec), end;
        for (; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        return names;
    };
    h.get_uid = [] { return static_cast<unsigned>(::getuid()); };
    // Falls back from USER to LOGNAME to the password database name for the real uid.
    h.user_name = [] {
        for (const char *var : {"USER", "LOGNAME"}) {
            const char *v = ::getenv(var);
            if (v && *v)
                return std::string(v);
        }
        return passwd_entry(static_cast<unsigned>(::getuid())).name;
    };
    h.owner_mode = [](const std::string &p) -> std::optional<FileOwnerMode> {
        auto st = stat_path(p);
        if (!st)
            return std::nullopt;
        // The mode is masked to the permission bits, matching the 07777 comparisons in Planner.
        return FileOwnerMode{static_cast<unsigned>(st->st_uid),
                             static_cast<unsigned>(st->st_mode & 07777)};
    };
    return h;
}

EnvMap snapshot_session_env(const SessionEnvHooks &hooks)
{
    EnvMap env;
    if (!hooks.get_env)
        return env;
    for (const auto &name : managed_session_vars()) {
        std::string v = env_value(hooks, name.c_str());
        // Variables that are set but empty are left out, so they count as unset everywhere later.
        if (!v.empty())
            env[name] = v;
    }
    return env;
}

SessionEnvPlan plan_session_env(const EnvMap &snapshot, const SessionEnvHooks &hooks)
{
    return Planner(snapshot, hooks).run();
}

void apply_session_env(SessionEnvPlan &plan, const SessionEnvHooks &hooks, bool force)
{
    if (!hooks.set_env)
        return;
    for (auto &item : plan.items) {
        if (item.value.empty())
            continue;
        // The live environment is read here, not the snapshot, so changes made after planning are
        // respected.
        std::string current = env_value(hooks, item.name.c_str());
        // An identical value is skipped unless force is set, and applied stays false for it.
        if (current == item.value && !force)
            continue;
        // An existing non-empty value survives a non-overriding item unless force is set; PATH is
        // always written.
        if (!current.empty() && !force && item.name != "PATH" && !item.override_existing)
            continue;
        // errno is cleared so the message reflects this call; set_env always overwrites because
        // the decision to write was made above.
        errno = 0;
        if (hooks.set_env(item.name.c_str(), item.value.c_str(), 1) == 0) {
            item.applied = true;
        } else {
            int err = errno;
            plan.warnings.push_back("setenv failed for " + item.name + ": "
                                    + std::generic_category().message(err));
        }
    }
}

SessionEnvPlan session_env_preflight(bool apply, const SessionEnvHooks *hooks)
{
    // defaults lives to the end of the function, which is why hooks may point at it.
    SessionEnvHooks defaults;
    if (!hooks) {
        defaults = default_session_env_hooks();
        hooks = &defaults;
    }
    SessionEnvPlan plan = plan_session_env(snapshot_session_env(*hooks), *hooks);
    // In planning mode the environment is not touched and nothing is logged.
    if (!apply)
        return plan;
    apply_session_env(plan, *hooks, false);
    for (const auto &item : plan.items)
        if (item.applied)
            std::cerr << "zd-shell: session-env set " + item.name + "=" + item.value + " ("
                             + item.tag + ")\n";
    for (const auto &w : plan.warnings)
        std::cerr << "zd-shell: session-env warning: " + w + "\n";
    return plan;
}

EnvMap add_toolkit_env_hints(const EnvMap &env)
{
    EnvMap hints;
    // Empty values count as absent, as in env_map_has.
    bool wayland = env_map_has(env, "WAYLAND_DISPLAY");
    bool x11 = env_map_has(env, "DISPLAY");
    if (!wayland && !x11)
        return hints;
    // This key is always included when a display exists, even if env already has it; GDK_BACKEND
    // is added only when missing, as "wayland" when both displays exist and "x11" for DISPLAY
    // alone.
    hints["_JAVA_AWT_WM_NONREPARENTING"] = "1";
    bool gdk = env_map_has(env, "GDK_BACKEND");
    if (wayland && !gdk)
        hints["GDK_BACKEND"] = "wayland";
    if (x11 && !wayland && !gdk)
        hints["GDK_BACKEND"] = "x11";
    return hints;
}

EnvMap child_session_env(const SessionEnvHooks *hooks)
{
    SessionEnvHooks defaults;
    if (!hooks) {
        defaults = default_session_env_hooks();
        hooks = &defaults;
    }
    // Applies the plan first, so the second snapshot reads the repaired live environment.
    session_env_preflight(true, hooks);
    EnvMap env = snapshot_session_env(*hooks);
    EnvMap hints = add_toolkit_env_hints(env);
    for (const auto &[name, value] : hints) {
        // The process environment gets a hint only when the name is absent, with overwrite 0,
        // while the returned map always takes the hint's value.
        if (!env_map_has(env, name) && hooks->set_env)
            hooks->set_env(name.c_str(), value.c_str(), 0);
        env[name] = value;
    }
    return env;
}

bool env_map_has(const EnvMap &env, const std::string &name)
{
    auto it = env.find(name);
    return it != env.end() && !it->second.empty();
}

std::string merge_safe_path(const std::string &current)
{
    // The safe directories always come first, in this fixed order; the current entries follow in
    // their own order, minus empties and duplicates.
    std::vector<std::string> dirs = {"/sbin", "/bin", "/usr/sbin", "/usr/bin", "/usr/local/sbin",
                                     "/usr/local/bin"};
    size_t start = 0;
    // Using <= lets the loop read the last piece, including an empty one after a trailing colon.
    // An empty current runs once and yields only the six safe directories, and "/a::/usr/bin:/a"
    // gives the six followed by "/a".
    while (start <= current.size()) {
        size_t colon = current.find(':', start);
        if (colon == std::string::npos)
            colon = current.size();
        std::string piece = current.substr(start, colon - start);
        if (!piece.empty() && std::find(dirs.begin(), dirs.end(), piece) == dirs.end())
            dirs.push_back(piece);
        start = colon + 1;
    }
    std::string joined;
    for (const auto &d : dirs) {
        if (!joined.empty())
            joined += ':';
        joined += d;
    }
    return joined;
}

std::string pick_wayland_socket(const std::vector<std::string> &entries)
{
    std::set<std::string> candidates;
    for (const auto &e : entries)
        if (e.rfind("wayland-", 0) == 0 && e.find(".lock") == std::string::npos)
            candidates.insert(e);
    // wayland-1 is preferred over wayland-0; otherwise the set gives the lexicographically
    // smallest name, so "wayland-10" beats "wayland-2".
    if (candidates.count("wayland-1"))
        return "wayland-1";
    if (candidates.count("wayland-0"))
        return "wayland-0";
    return candidates.empty() ? std::string() : *candidates.begin();
}

std::string pick_x11_display(const std::vector<std::string> &entries)
{
    std::optional<unsigned long> smallest;
    for (const auto &e : entries) {
        auto n = x11_display_number(e);
        // Entries that are not X-numbered socket names are ignored; with none left the result is
        // empty.
        if (n && (!smallest || *n < *smallest))
            smallest = n;
    }
    if (!smallest)
        return {};
    return ":" + std::to_string(*smallest);
}

std::string dbus_unix_address(const std::string &socket_path)
{
    // An empty path gives an empty address, which propose then ignores.
    return socket_path.empty() ? std::string() : "unix:path=" + dbus_address_escape(socket_path);
}

}  // namespace zd_shell
