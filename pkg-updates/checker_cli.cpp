/*
 * Turns the checker's arguments into CheckerOptions and runs one check, either from a plan file
 * with an optional audit file or from the live check. It then writes the summary tooltip or the
 * JSON report, and the list rows if asked.
 */
#include "pkg-updates/checker_cli.hpp"

#include "pkg-updates/update_report.hpp"
#include "pkg-updates/update_summary.hpp"

namespace zd_pkg {

bool parse_checker_arguments(const std::vector<std::string>& args, CheckerOptions& options,
                             std::string& problem)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help") {
            // Returning here ignores every later argument, even unknown ones.
            options.help = true;
            return true;
        } else if (arg == "--list") {
            options.list = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--parse") {
            if (i + 1 >= args.size()) {
                problem = "--parse needs a PLAN file";
                return false;
            }
            options.plan_path = args[++i];
            // The next argument is the audit file unless it starts with '-': in "--parse plan
            // --json", --json stays an option.
            if (i + 1 < args.size() && !args[i + 1].starts_with('-'))
                options.audit_path = args[++i];
        } else {
            problem = "unknown option '" + arg + "'";
            return false;
        }
    }
    return true;
}

int run_checker(const CheckerOptions& options, const std::function<std::int64_t()>& clock,
                const std::function<CheckResult()>& live_check, std::string& out)
{
    // For a live check, the clock is first read after the check finishes.
    const CheckResult result = options.plan_path
                                   ? check_from_files(*options.plan_path, options.audit_path, clock())
                                   : live_check();
    const std::int64_t now = clock();
    const UpdateSummary summary = summarise_updates(result, now, kStaleDays);
    out += options.json ? format_report(result, summary) : summary.tooltip + "\n";
    if (options.list)
        append_list_rows(result, out);
    // The output is written even when the check failed, which gives exit status 1.
    return result.ok ? 0 : 1;
}

} // namespace zd_pkg
