/*
 * Fetches text and files over HTTPS by spawning curl with a fixed argument list. Each address
 * first passes a byte-and-authority check. fetch_text captures standard output up to a size limit
 * into a string. download_to_file writes to a randomly named part file beside the destination and
 * renames it over the destination only when the result is a non-empty regular file within the
 * limit. Process-wide settings, guarded by one mutex, hold the runner used by fetch_text and an
 * optional list of curl paths, and both can be replaced through setters. Children get /dev/null
 * for their other standard streams and are always waited for.
 */
#include "settings/desktop/fetch_runner.hpp"

#include "shell/storage/path_walk.hpp"
#include "shell/storage/text.hpp"
#include "shell/storage/unique_fd.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

extern char **environ;

namespace zd_shell
{
namespace
{

// The process-wide settings of this file. Never destroyed: detached workers
// may still fetch while the process ends.
struct FetchSettings
{
    std::mutex mutex;
    // Empty candidates mean the default paths are used; set_fetch_runner with an empty function
    // restores curl_fetch.
    FetchRunner runner = curl_fetch;
    std::vector<std::string> curl_candidates;
};

FetchSettings& fetch_settings()
{
    static FetchSettings *settings = new FetchSettings;
    return *settings;
}

const std::vector<std::string>& default_curl_candidates()
{
    static const std::vector<std::string> *paths =
        new std::vector<std::string>{"/usr/local/bin/curl", "/usr/bin/curl"};
    return *paths;
}

bool spawnable(const std::vector<std::string>& argv)
{
    // posix_spawn does not search PATH, so the program must be named by an absolute path.
    return !argv.empty() && !argv.front().empty() && argv.front().front() == '/';
}

// The pointers borrow argv's strings and are valid only while argv lives; the trailing null ends
// the list for exec.
std::vector<char *> exec_words(const std::vector<std::string>& argv)
{
    std::vector<char *> words;
    words.reserve(argv.size() + 1);
    for (const auto& word : argv)
        words.push_back(const_cast<char *>(word.c_str()));
    words.push_back(nullptr);
    return words;
}

// Waits for the child, repeating waits interrupted by a signal; false when
// waiting fails.
bool wait_child(pid_t pid, int& status)
{
    for (;;)
    {
        if (::waitpid(pid, &status, 0) == pid)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool lower_prefix_is(const std::string& text, const char *prefix)
{
    std::size_t i = 0;
    for (; prefix[i]; ++i)
    {
        if (i >= text.size())
            return false;
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// Refuses control bytes, space, DEL, quotes, shell characters and braces. Bytes from 0x80 up pass.
bool refused_url_byte(unsigned char c)
{
    if (c <= 0x20 || c == 0x7f)
        return true;
    switch (c)
    {
      case '"': case '$': case '\'': case ';': case '<': case '>': case '\\': case '`':
      case '{': case '|': case '}':
        return true;
      default:
        return false;
    }
}

bool ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool ascii_hex(char c)
{
    return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool ascii_alnum(char c)
{
    return ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A bracketed host needs at least one hex digit, colon or dot inside, for example "[::1]". Any
// other host may hold only letters, digits, '-' and '.', so "a_b" fails.
bool valid_host(const std::string& host)
{
    if (host.empty())
        return false;
    if (host.front() == '[')
    {
        if (host.size() <= 2 || host.back() != ']')
            return false;
        for (std::size_t i = 1; i + 1 < host.size(); ++i)
        {
            if (!ascii_hex(host[i]) && host[i] != ':' && host[i] != '.')
                return false;
        }
        return true;
    }
    for (char c : host)
    {
        if (!ascii_alnum(c) && c != '-' && c != '.')
            return false;
    }
    return true;
}

// Size of the file at `path`, or -1 when it cannot be read.
long long file_size(const std::string& path)
{
    struct stat st{};
    // lstat measures a symlink itself rather than its target.
    if (::lstat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<long long>(st.st_size);
}
} // namespace

std::string find_curl()
{
    std::vector<std::string> candidates;
    {
        FetchSettings& settings = fetch_settings();
        std::lock_guard lock(settings.mutex);
        candidates = settings.curl_candidates;
    }
    if (candidates.empty())
        candidates = default_curl_candidates();

    for (const auto& path : candidates)
    {
        struct stat st{};
        // The first candidate that is a regular file executable by this process wins; stat follows
        // symlinks here.
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

void set_curl_candidates(std::vector<std::string> candidates)
{
    FetchSettings& settings = fetch_settings();
    std::lock_guard lock(settings.mutex);
    settings.curl_candidates = std::move(candidates);
}

std::vector<std::string> curl_fetch_argv(const std::string& address)
{
    const std::string curl = find_curl();
    if (curl.empty())
        return {};
    // "-q" must come first: it keeps curl from reading the user's curlrc.
    return {curl, "-q", "-s", "-L", "-f", "--globoff", "--max-time",
        std::to_string(fetch_time_limit_seconds), "--proto", "=https", "--proto-redir", "=https",
        "-A", fetch_user_agent, address};
}

std::vector<std::string> curl_download_argv(const std::string& address,
    const std::string& part_path)
{
    const std::string curl = find_curl();
    if (curl.empty())
        return {};
    // -o writes the body to the part path. --max-filesize and --max-time bound the transfer, and
    // only https is allowed, on redirects too.
    return {curl, "-q", "-s", "-L", "-f", "--globoff", "--max-time",
        std::to_string(download_time_limit_seconds), "--max-filesize",
        std::to_string(download_size_limit), "--proto", "=https", "--proto-redir", "=https", "-o",
        part_path, address};
}

bool is_safe_https_url(const std::string& address)
{
    if (address.size() <= 8 || !lower_prefix_is(address, "https://"))
        return false;
    for (char c : address)
    {
        if (refused_url_byte(static_cast<unsigned char>(c)))
            return false;
    }

    const std::size_t authority_end = address.find_first_of("/?#", 8);
    const std::string authority = address.substr(8, authority_end == std::string::npos ?
        std::string::npos : authority_end - 8);
    const std::string rest = authority_end == std::string::npos ? std::string() :
        address.substr(authority_end);
    if (authority.empty())
        return false;

    std::string host;
    std::string port;
    if (authority.front() == '[')
    {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos)
            return false;
        host = authority.substr(0, close + 1);
        const std::string after = authority.substr(close + 1);
        if (!after.empty())
        {
            if (after.front() != ':')
                return false;
            port = after.substr(1);
        }
    }
    else
    {
        // The last colon splits off the port, so an unbracketed IPv6 address like "::1" leaves the
        // host ":", which valid_host refuses.
        const std::size_t colon = authority.rfind(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos)
            port = authority.substr(colon + 1);
    }

    for (char c : port)
    {
        if (!ascii_digit(c))
            return false;
    }
    if (!valid_host(host))
        return false;
    // Brackets past the authority are refused outright.
    return rest.find_first_of("[]") == std::string::npos;
}

// A pipe end sitting at 0-2 would be overwritten when the child's standard streams are set, so it
// is moved to 3 or above with close-on-exec and the original is closed. A failed move gives -1.
int fd_above_stdio(int fd)
{
    if (fd < 0)
        return -1;
    if (fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved < 0 ? -1 : moved;
}

bool spawn_capture_stdout(const std::vector<std::string>& argv, std::string& output)
{
    output.clear();
    if (!spawnable(argv))
        return false;

    int ends[2];
    // O_CLOEXEC keeps other spawned children from inheriting the pipe, which would hold it open
    // and delay end-of-file.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    int read_end = fd_above_stdio(ends[0]);
    int write_end = fd_above_stdio(ends[1]);
    if (read_end < 0 || write_end < 0)
    {
        if (read_end >= 0)
            ::close(read_end);
        if (write_end >= 0)
            ::close(write_end);
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, write_end, 1);
    posix_spawn_file_actions_addclose(&actions, read_end);
    posix_spawn_file_actions_addclose(&actions, write_end);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    std::vector<char *> words = exec_words(argv);
    pid_t pid = -1;
    const int spawn_error = ::posix_spawn(&pid, words[0], &actions, nullptr, words.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(write_end);
    if (spawn_error != 0)
    {
        ::close(read_end);
        return false;
    }

    bool over_limit = false;
    std::vector<char> chunk(fetch_read_chunk);
    for (;;)
    {
        const ssize_t got = ::read(read_end, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means end-of-file and a negative value other than EINTR means an error; both end
        // the loop. Reading stops at fetch_size_limit, and the read end is closed before the wait.
        if (got <= 0)
            break;
        if (output.size() + static_cast<std::size_t>(got) > fetch_size_limit)
        {
            over_limit = true;
            break;
        }
        output.append(chunk.data(), static_cast<std::size_t>(got));
    }
    ::close(read_end);

    int status = 0;
    const bool waited = wait_child(pid, status);
    // Going over the limit, a failed wait, death by signal or a non-zero exit all give false with
    // an empty output.
    if (over_limit || !waited || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        output.clear();
        return false;
    }
    return true;
}

// Returns the child's exit code or -1. `started` tells whether a child was created at all.
int spawn_and_wait(const std::vector<std::string>& argv, bool& started,
    const std::function<bool()>& keep_going)
{
    started = false;
    if (!spawnable(argv))
        return -1;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> words = exec_words(argv);
    pid_t pid = -1;
    const int spawn_error = ::posix_spawn(&pid, words[0], &actions, nullptr, words.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawn_error != 0)
        return -1;
    started = true;

    int status = 0;
    // With keep_going, the child is polled every 50 ms so the check can stop it; without it, the
    // wait blocks.
    if (keep_going)
    {
        for (;;)
        {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid)
                break;
            if (done < 0 && errno != EINTR)
                return -1;
            if (done == 0 && !keep_going())
            {
                // Still our unreaped child: the pid cannot name another process.
                ::kill(pid, SIGKILL);
                wait_child(pid, status);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    else if (!wait_child(pid, status))
    {
        return -1;
    }

    if (!WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool curl_fetch(const std::string& address, std::string& body)
{
    const std::vector<std::string> argv = curl_fetch_argv(address);
    if (argv.empty())
    {
        body.clear();
        return false;
    }
    return spawn_capture_stdout(argv, body);
}

bool curl_download(const std::string& address, const std::string& part_path)
{
    const std::vector<std::string> argv = curl_download_argv(address, part_path);
    if (argv.empty())
        return false;
    // curl only enforces --max-filesize when the server sends a length: stop
    // it as soon as the part file outgrows the limit.
    auto within_limit = [&part_path] {
        // A part file that does not exist yet reads as -1, which counts as within the limit.
        return file_size(part_path) <= static_cast<long long>(download_size_limit);
    };
    bool started = false;
    const int code = spawn_and_wait(argv, started, within_limit);
    return started && code == 0;
}

bool fetch_text(const std::string& address, std::string& body)
{
    body.clear();
    if (!is_safe_https_url(address))
        return false;

    // The runner is copied under the lock and called without it, so a slow fetch does not hold up
    // the setters or other fetches.
    FetchRunner runner;
    {
        FetchSettings& settings = fetch_settings();
        std::lock_guard lock(settings.mutex);
        runner = settings.runner;
    }
    if (!runner)
        return false;
    // The size limit is applied again here, so replacement runners are held to it too.
    if (!runner(address, body) || body.size() > fetch_size_limit)
    {
        body.clear();
        return false;
    }
    return true;
}

void set_fetch_runner(FetchRunner runner)
{
    FetchSettings& settings = fetch_settings();
    std::lock_guard lock(settings.mutex);
    settings.runner = runner ? std::move(runner) : FetchRunner(curl_fetch);
}

int make_part_file(const std::string& destination, std::string& part_path)
{
    part_path.clear();
    // In the folder as the writer walks it: root only through its own.
    const std::filesystem::path at(destination);
    std::string folder_path;
    const UniqueFd folder = open_write_folder(at.has_parent_path() ?
        at.parent_path().string() : ".", std::nullopt, nullptr, nullptr, &folder_path);
    for (int attempt = 0; folder.get() >= 0 && attempt < 5; ++attempt)
    {
        const std::string name = at.filename().string() + ".part." + random_name_part(6);
        const int fd = ::openat(folder.get(), name.c_str(),
            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd >= 0)
            part_path = (std::filesystem::path(folder_path) / name).string();
        return fd;
    }
    return -1;
}

bool rename_part_file(const std::string& part_path, const std::string& destination)
{
    const std::filesystem::path at(destination);
    const std::filesystem::path part(part_path);
    const UniqueFd folder = open_write_folder(at.has_parent_path() ?
        at.parent_path().string() : ".", std::nullopt, nullptr);
    // Both names are resolved in the same folder descriptor, so the finished file replaces the
    // destination in one rename.
    return folder.get() >= 0 && ::renameat(folder.get(), part.filename().c_str(), folder.get(),
        at.filename().c_str()) == 0;
}

bool download_to_file(const std::string& address, const std::string& destination,
    const DownloadRunner& runner)
{
    if (!is_safe_https_url(address) || destination.empty() || !runner)
        return false;
    std::string part;
    const int fd = make_part_file(destination, part);
    if (fd < 0)
        return false;
    ::close(fd);

    if (!runner(address, part))
    {
        ::unlink(part.c_str());
        return false;
    }

    struct stat st{};
    // lstat refuses a symlink in place of the part file, and an empty or oversized file also
    // fails.
    const bool whole = ::lstat(part.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<std::uint64_t>(st.st_size) <= download_size_limit;
    if (!whole || !rename_part_file(part, destination))
    {
        ::unlink(part.c_str());
        return false;
    }
    return true;
}

bool download_to_file(const std::string& address, const std::string& destination)
{
    // The curl runner, which kills the child when the part file outgrows download_size_limit.
    return download_to_file(address, destination, curl_download);
}
} // namespace zd_shell
