/*
 * Routes the library's three system touches through the process-wide SystemHooks object. Each call
 * uses the hook's member when it is set, and otherwise the built-in behaviour:
 * default_run_command, access, or a whole-file ifstream read. set_system_hooks replaces the whole
 * object, so any member left empty goes back to the built-in.
 */
#include "shell/audio/system_hooks.hpp"

#include "shell/audio/command_runner.hpp"

#include <fstream>
#include <iterator>
#include <unistd.h>
#include <utility>

namespace zd_audio {

SystemHooks& system_hooks()
{
    // Built on first use, so every caller shares one object and never sees it unbuilt.
    static SystemHooks hooks;
    return hooks;
}

void set_system_hooks(SystemHooks hooks)
{
    system_hooks() = std::move(hooks);
}

bool run_command(const std::vector<std::string>& argv, std::string& output, int& exit_status)
{
    const SystemHooks& hooks = system_hooks();
    if (hooks.run_command)
        return hooks.run_command(argv, output, exit_status);
    return default_run_command(argv, output, exit_status);
}

bool path_exists(const std::string& path)
{
    const SystemHooks& hooks = system_hooks();
    if (hooks.path_exists)
        return hooks.path_exists(path);
    // F_OK checks only that the path exists, not whether it can be read or run.
    return ::access(path.c_str(), F_OK) == 0;
}

std::string read_file(const std::string& path)
{
    const SystemHooks& hooks = system_hooks();
    if (hooks.read_file)
        return hooks.read_file(path);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace zd_audio
