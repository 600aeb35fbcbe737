/*
 * Gathers one update check by running pkg as a subprocess in a fixed order. The dry-run upgrade
 * plan comes first. A "-vv" listing follows only when the plan failed with nothing but an exit
 * status. Then comes "audit -q", then a remote size query only when an ok plan has entries, and
 * last the newest catalogue time from the database folder. CheckResult extends UpdatePlan, so the
 * plan parser's result is assigned into that base part, and the later steps fill the advisory,
 * size and time fields. check_from_files builds the same result from saved text instead of running
 * pkg.
 */
#include "pkg-updates/update_check.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pkg-updates/env_setting.hpp"
#include "pkg-updates/pkg_runner.hpp"
#include "pkg-updates/repo_diagnosis.hpp"

namespace zd_pkg {
namespace {

// The listing uses its own fixed limit, independent of the caller's timeout.
constexpr int kListingTimeout = 30;

struct RunOutput {
    int code = 0;
    std::string out;
    std::string err;
};

// args is taken by value so the pkg path can be put in front as argv[0] without touching the
// caller's list.
RunOutput run_pkg(const std::string& pkg, std::vector<std::string> args, int timeout_seconds)
{
    args.insert(args.begin(), pkg);
    RunOutput run;
    run.code = run_with_timeout(args, run.out, run.err, timeout_seconds);
    return run;
}

// On a timeout or a failed start this returns before parsing, so the entries stay empty and only
// the error is set.
void run_plan(CheckResult& result, const std::string& pkg, int timeout_seconds)
{
    RunOutput plan = run_pkg(pkg, {"upgrade", "-nU"}, timeout_seconds);
    if (plan.code == kRunStopped) {
        result.error = "pkg took too long to answer";
        return;
    }
    // A failed start with no output is told apart from a pkg failure by the runner's "cannot run"
    // text, which is used as is.
    if (plan.code == kRunFailed && plan.out.empty() && plan.err.starts_with("cannot run")) {
        result.error = plan.err;
        return;
    }
    // stderr is appended after stdout so the parser also sees pkg's error lines, which become the
    // error text. The slice assignment leaves the derived fields untouched.
    static_cast<UpdatePlan&>(result) = parse_upgrade_plan(plan.out + "\n" + plan.err, plan.code);
}

// pkg said only how it exited: look for the repository that broke it.
void diagnose(CheckResult& result, const std::string& pkg)
{
    // A listing that failed and printed nothing leaves the status error as it was.
    RunOutput listing = run_pkg(pkg, {"-vv"}, kListingTimeout);
    if (listing.code != 0 && listing.out.empty())
        return;
    std::string log, ignored;
    // A missing or unreadable refresh log is ignored; the diagnosis then works with an empty log.
    read_input_file(refresh_log_path(), log, ignored);
    std::string diagnosis =
        check_repo_catalogues(parse_pkg_repositories(listing.out), pkg_dbdir(), log);
    if (!diagnosis.empty())
        result.error = std::move(diagnosis);
}

void run_audit(CheckResult& result, const std::string& pkg, int timeout_seconds)
{
    RunOutput audit = run_pkg(pkg, {"audit", "-q"}, timeout_seconds);
    // Exit 1 with listed packages is a normal finding. Exit 1 with none is treated as a failure
    // and reports stderr.
    if (audit.code == 0 || audit.code == 1) {
        result.vulnerable = parse_audit(audit.out);
        result.audit_ok = audit.code == 0 || !result.vulnerable.empty();
        if (!result.audit_ok)
            result.audit_error = trim_line(audit.err);
    } else {
        // For any other status the output is discarded, so partial advisories are never shown.
        result.audit_error = trim_line(audit.err.empty() ? std::string("pkg audit failed") : audit.err);
        result.audit_ok = false;
        result.vulnerable.clear();
    }
    // Any audit error mentioning "vuln" (such as a missing vuln.xml) is replaced by the fixed
    // explanation.
    if (!result.audit_ok && result.audit_error.find("vuln") != std::string::npos)
        result.audit_error = "No security advisory list yet (the daily security check fetches it).";
}

} // namespace

std::string pkg_dbdir()
{
    return env_or("ZD_SHELL_PKG_DBDIR", "/var/db/pkg");
}

CheckResult check_updates(int timeout_seconds)
{
    return check_updates(timeout_seconds, find_pkg());
}

CheckResult check_updates(int timeout_seconds, const std::string& pkg)
{
    CheckResult result;
    run_plan(result, pkg, timeout_seconds);
    // The diagnosis runs only when the parser found nothing better than the exit status. The audit
    // below runs whatever the plan's outcome.
    if (!result.ok && result.error.starts_with("pkg exited with status "))
        diagnose(result, pkg);

    run_audit(result, pkg, timeout_seconds);

    // A failed size query leaves sizes empty, and the rows then show no size.
    if (result.ok && !result.entries.empty()) {
        RunOutput query = run_pkg(pkg, {"rquery", "-U", "%n\t%R\t%sb"}, timeout_seconds);
        if (query.code == 0)
            result.sizes = parse_rquery(query.out);
    }
    // Read on every path, including failures, so the header can still show the catalogue age.
    result.catalog_mtime = newest_catalog_mtime(pkg_dbdir());
    return result;
}

// Reads in 64 KiB chunks until end of file, retrying reads cut short by EINTR. The reserve from
// fstat is only a hint, used for non-empty regular files. On a read error the partial text is
// cleared, so callers never see a truncated file.
bool read_input_file(const std::string& path, std::string& text, std::string& error)
{
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            ::close(fd);
            text.clear();
            return false;
        }
    }
    ::close(fd);
    return true;
}

// catalog_mtime is set to now, so saved input is treated as freshly refreshed.
CheckResult check_from_files(const std::string& plan_path, const std::optional<std::string>& audit_path,
                             std::int64_t now)
{
    CheckResult result;
    result.catalog_mtime = now;
    std::string text, error;
    if (!read_input_file(plan_path, text, error)) {
        result.error = error;
        return result;
    }
    // Exit code 0 is passed because saved text carries no exit status.
    static_cast<UpdatePlan&>(result) = parse_upgrade_plan(text, 0);
    if (!audit_path)
        return result;

    if (!read_input_file(*audit_path, text, error)) {
        // The plan alone would read as good news; an unreadable file must not.
        static_cast<UpdatePlan&>(result) = UpdatePlan{};
        result.error = error;
        result.audit_error = error;
        return result;
    }
    result.vulnerable = parse_audit(text);
    // A readable audit file always counts as a good audit, even when it lists nothing.
    result.audit_ok = true;
    return result;
}

} // namespace zd_pkg
