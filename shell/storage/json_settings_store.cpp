#include "shell/storage/json_settings_store.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

const char *const json_config_no_home_error =
    "Cannot find where to keep config.json: HOME is not set and this user has no home folder.";

namespace
{
// Home folder of the effective user from the password database.
std::string password_db_home()
{
    long size_hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    while (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (!found || !found->pw_dir)
        return {};
    return found->pw_dir;
}

std::string env_nonempty(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value ? value : "";
}
} // namespace

std::string json_config_path()
{
    if (auto override_path = env_nonempty("ZD_SHELL_JSON_CONFIG"); !override_path.empty())
        return override_path;

    std::string base = env_nonempty("XDG_CONFIG_HOME");
    if (base.empty())
    {
        // A set but empty HOME still counts, as for the INI files.
        if (const char *home = std::getenv("HOME"))
            base = std::string(home) + "/.config";
        else if (auto home_db = password_db_home(); !home_db.empty())
            base = home_db + "/.config";
        else
            return {};
    }
    return base + "/zd-shell/config.json";
}

std::string last_good_path(const std::string& path)
{
    std::string primary = path.empty() ? json_config_path() : path;
    if (primary.empty())
        return {};
    return primary + ".last-good";
}

std::string quarantine_dir(const std::string& path)
{
    std::string primary = path.empty() ? json_config_path() : path;
    if (primary.empty())
        return {};
    return (fs::path(primary).parent_path() / "quarantine").string();
}
