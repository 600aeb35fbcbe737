/*
 * Starts a child process from an argument list through g_subprocess_newv and returns a handle that
 * owns its one reference, or an empty handle with error set.
 */
#include "settings/display/subprocess_handle.hpp"

namespace zd_shell
{
SubprocessHandle SubprocessHandle::spawn(const std::vector<std::string>& argv,
    GSubprocessFlags flags, std::string& error)
{
    if (argv.empty())
    {
        error = "empty command";
        return {};
    }
    std::vector<const char *> words;
    words.reserve(argv.size() + 1);
    for (const auto& word : argv)
        words.push_back(word.c_str());
    // g_subprocess_newv needs a NULL-terminated array; the pointers stay valid only while argv's
    // strings are unchanged.
    words.push_back(nullptr);

    GError *failure = nullptr;
    GSubprocess *process = g_subprocess_newv(words.data(), flags, &failure);
    if (!process)
    {
        error = failure && failure->message ? failure->message : "cannot start " + argv.front();
        g_clear_error(&failure);
        return {};
    }
    return SubprocessHandle(process);
}
} // namespace zd_shell
