#pragma once

// Every network access of the online wallpapers: one `curl` child process per
// request, started by absolute path without a shell, on the calling worker
// thread. Text fetches return the reply body (at most 8 MiB); downloads land
// in a part file beside the destination and are renamed over it. Nothing here
// throws or logs; failures are false (or -1).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zd_shell
{
// (address, body) → true when the body holds the complete reply.
using FetchRunner = std::function<bool(const std::string& address, std::string& body)>;
// (address, part-file path) → true when the part file holds the whole picture.
using DownloadRunner = std::function<bool(const std::string& address, const std::string& part_path)>;

inline constexpr int fetch_time_limit_seconds = 15;
inline constexpr int download_time_limit_seconds = 60;
// Largest picture a download keeps, also when the server sends no length.
inline constexpr std::uint64_t download_size_limit = 67108864;
// Largest reply body of a text fetch (this many bytes still pass).
inline constexpr std::size_t fetch_size_limit = 8388608;
inline constexpr std::size_t fetch_read_chunk = 65536;
inline constexpr const char *fetch_user_agent = "zd-settings";

// The first of "/usr/local/bin/curl" and "/usr/bin/curl" that is an executable
// regular file; empty when neither is. PATH is not searched.
std::string find_curl();
// The same over other candidate paths (tests); an empty list restores the two above.
void set_curl_candidates(std::vector<std::string> candidates);

// Argument vectors of curl; empty without curl. Both start with "-q", so no
// curlrc file of the user can change the request.
std::vector<std::string> curl_fetch_argv(const std::string& address);
std::vector<std::string> curl_download_argv(const std::string& address,
    const std::string& part_path);

// An "https://" address with a plain host (name, IPv4 or bracketed IPv6) and
// an optional numeric port, free of user information, blanks, control bytes,
// shell characters and brackets outside the host.
bool is_safe_https_url(const std::string& address);

// Runs argv (argv[0] an absolute path) with standard input and error on
// /dev/null and standard output captured into `output`; true on exit code 0
// with at most fetch_size_limit bytes. `output` is emptied on failure.
bool spawn_capture_stdout(const std::vector<std::string>& argv, std::string& output);

// Runs argv with all three standard streams on /dev/null; its exit code, or
// -1 when it could not start, could not be waited for or ended by a signal.
// `started` tells whether a child ran. While the child runs, `keep_going`
// (when given) is asked about every 50 ms; false kills the child and gives -1.
int spawn_and_wait(const std::vector<std::string>& argv, bool& started,
    const std::function<bool()>& keep_going = {});

// The body of one HTTPS GET through the process-wide fetch runner (curl
// unless replaced).
bool fetch_text(const std::string& address, std::string& body);
// Replaces the process-wide fetch runner; an empty one puts curl back. Only
// before the first fetch starts.
void set_fetch_runner(FetchRunner runner);

// The curl runners themselves.
bool curl_fetch(const std::string& address, std::string& body);
bool curl_download(const std::string& address, const std::string& part_path);

// Creates destination + ".part." + six letters or digits (mode 0600,
// close-on-exec) in the destination's folder, walked as the writer walks
// it (path_walk.hpp); its descriptor, which the caller closes, or -1.
int make_part_file(const std::string& destination, std::string& part_path);
// Renames the part file over `destination` in that folder, walked again.
bool rename_part_file(const std::string& part_path, const std::string& destination);

// Downloads `address` into `destination` through a part file; the destination
// is replaced only by a non-empty regular file of at most download_size_limit
// bytes. The two-argument form uses curl.
bool download_to_file(const std::string& address, const std::string& destination,
    const DownloadRunner& runner);
bool download_to_file(const std::string& address, const std::string& destination);

// A descriptor moved above the standard streams (0, 1, 2 are duplicated to
// 3 or more with close-on-exec, and closed); -1 on failure or for -1.
int fd_above_stdio(int fd);
} // namespace zd_shell
