/*
 * Finds how the last run of the privileged upgrade helper went by replaying the marker lines of
 * its log in order. read_upgrade_log reads at most the last 64 KiB and drops the partial first
 * line. It then puts a start marker in front and passes the text to parse_upgrade_log, together
 * with whether the file changed within the last 30 minutes. Each start marker resets the state, so
 * only the last run in the text counts.
 */
#include "pkg-updates/upgrade_log.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pkg-updates/env_setting.hpp"
#include "pkg-updates/plan_parser.hpp"

namespace zd_pkg {
namespace {

constexpr std::string_view kStarted = "== zd-shell pkg-upgrade started";
constexpr std::string_view kHeld = "== zd-shell pkg-upgrade held";
constexpr std::string_view kFinished = "== zd-shell pkg-upgrade finished rc=";
constexpr off_t kTailBytes = 65536;
constexpr std::int64_t kRecentSeconds = 1800;

// The leading integer as atoi reads it; 0 without digits.
int read_exit_code(std::string_view text)
{
    // Leading whitespace is skipped as atoi does, then one '+' is allowed; a '-' is left for
    // from_chars.
    std::size_t pos = text.find_first_not_of(" \t\n\v\f\r");
    if (pos == std::string_view::npos)
        return 0;
    if (text[pos] == '+')
        ++pos;
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), value);
    // Out-of-range values saturate, so "99999999999999999999" gives INT_MAX. Values that fit in
    // long long but not in int are clamped by the return below, so "5000000000" also gives
    // INT_MAX.
    if (ec == std::errc::result_out_of_range)
        return text[pos] == '-' ? INT_MIN : INT_MAX;
    // No digits, as in "rc=x", give 0.
    if (ec != std::errc())
        return 0;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

bool read_from(int fd, off_t offset, std::string& text)
{
    if (::lseek(fd, offset, SEEK_SET) < 0)
        return false;
    char buffer[16384];
    for (;;) {
        // A read interrupted by a signal is retried; the loop ends only at end of file or on
        // another error.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0)
            return true;
        else if (errno != EINTR)
            return false;
    }
}

} // namespace

std::string upgrade_log_path()
{
    return env_or("ZD_SHELL_PKG_UPGRADE_LOG", "/var/log/zd-shell-pkg-upgrade.log");
}

UpgradeLogState read_upgrade_log()
{
    const std::string path = upgrade_log_path();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // With no log to open, the state is kUpgradeNone.
    if (fd < 0)
        return {};
    struct stat st;
    std::string text;
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && st.st_size > kTailBytes) {
        ok = read_from(fd, st.st_size - kTailBytes, text);
        // The tail starts mid-line and maybe mid-run.
        const std::size_t nl = text.find('\n');
        // When the tail holds no line feed at all, nothing is erased.
        text.erase(0, nl == std::string::npos ? 0 : nl + 1);
        // The added marker makes the fragment count as a run in progress until a finish marker
        // shows up in it.
        text.insert(0, std::string(kStarted) + " (tail)\n");
    } else if (ok) {
        ok = read_from(fd, 0, text);
    }
    ::close(fd);
    if (!ok)
        return {};
    const bool recent = static_cast<std::int64_t>(std::time(nullptr)) - st.st_mtime < kRecentSeconds;
    return parse_upgrade_log(text, recent);
}

UpgradeLogState parse_upgrade_log(std::string_view text, bool recent)
{
    UpgradeLogState log;
    for_each_line(text, [&](std::string_view raw) {
        const std::string line = trim_line(raw);
        if (line.empty())
            return;
        if (line.starts_with(kStarted)) {
            log.state = kUpgradeRunning;
            // rc stays -1 while a run has no finish marker.
            log.rc = -1;
            log.last_line.clear();
        } else if (line.starts_with(kHeld)) {
            log.state = kUpgradeHeld;
            // A later finish marker replaces rc with the helper's own code but keeps the held
            // state.
            log.rc = 3;
        } else if (line.starts_with(kFinished)) {
            log.rc = read_exit_code(std::string_view(line).substr(kFinished.size()));
            if (log.state != kUpgradeHeld)
                log.state = log.rc == 0 ? kUpgradeSucceeded : kUpgradeFailed;
        } else {
            log.last_line = line;
        }
    });
    if (log.state == kUpgradeRunning && !recent)
        log.state = kUpgradeFailed;
    return log;
}

} // namespace zd_pkg
