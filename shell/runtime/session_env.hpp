#pragma once

// Session environment discovery and repair for shell programs started with an
// incomplete environment (by a login manager, a service or a launcher).

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zd_shell {

using EnvMap = std::map<std::string, std::string>;

// Owner and permission bits of a file, as far as discovery needs them.
struct FileOwnerMode
{
    unsigned uid = 0;
    unsigned mode = 0;  // permission bits only (07777)
};

// Every operating-system access of the discovery, replaceable so that callers
// can work on a prepared tree. Any member may be empty.
struct SessionEnvHooks
{
    std::function<const char *(const char *name)> get_env;
    std::function<int(const char *name, const char *value, int overwrite)> set_env;
    std::function<bool(const std::string &path)> is_directory;
    std::function<bool(const std::string &path)> is_socket;
    std::function<bool(const std::string &path)> exists;
    std::function<std::vector<std::string>(const std::string &path)> list_directory;
    std::function<unsigned()> get_uid;
    std::function<std::string()> user_name;
    // Owner and mode of a path (links followed), nullopt when it cannot be
    // read. Scanned runtime folders, /tmp bus sockets and X11 sockets are
    // trusted only with this; when the member is empty they are taken
    // without the check.
    std::function<std::optional<FileOwnerMode>(const std::string &path)> owner_mode;
};

SessionEnvHooks default_session_env_hooks();

// A user's entry in the password database; empty fields when there is none.
struct PasswdEntry
{
    std::string name, home;
    // The primary group.
    unsigned group = 0;
};
PasswdEntry passwd_entry(unsigned uid);

struct SessionEnvItem
{
    std::string name;
    std::string value;
    std::string tag;
    bool override_existing = false;
    bool applied = false;
};

struct SessionEnvPlan
{
    std::vector<SessionEnvItem> items;
    std::vector<std::string> warnings;
    bool ok = false;

    // Appends an unapplied item; an empty value adds nothing.
    void add_item(const std::string &name, const std::string &value,
                  const std::string &tag, bool override_existing);
};

const std::vector<std::string> &managed_session_vars();
const std::vector<std::string> &critical_session_vars();

EnvMap snapshot_session_env(const SessionEnvHooks &hooks);
SessionEnvPlan plan_session_env(const EnvMap &snapshot, const SessionEnvHooks &hooks);
void apply_session_env(SessionEnvPlan &plan, const SessionEnvHooks &hooks, bool force);
SessionEnvPlan session_env_preflight(bool apply, const SessionEnvHooks *hooks);
EnvMap child_session_env(const SessionEnvHooks *hooks);
EnvMap add_toolkit_env_hints(const EnvMap &env);
bool env_map_has(const EnvMap &env, const std::string &name);
std::string merge_safe_path(const std::string &current);
std::string pick_wayland_socket(const std::vector<std::string> &entries);
std::string pick_x11_display(const std::vector<std::string> &entries);
std::string dbus_unix_address(const std::string &socket_path);

}  // namespace zd_shell
