// In-process cost of parsing and reporting a large plan: generated plans of
// 2,000, 20,000 and 200,000 entries with one advisory per ten packages. Prints
// the first run of each size (fresh memory, as in the real program, which
// runs once) and the best of seven, without process start-up.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "pkg-updates/update_check.hpp"
#include "pkg-updates/update_report.hpp"
#include "pkg-updates/update_summary.hpp"

namespace {

// The pkg upgrade plan text and the audit list, fed to the parsers as they are.
struct Input {
    std::string plan;
    std::string audit;
};

// Same shape as bench-parse.sh: upgrades (some held), installs, reinstalls, removals.
Input generate(int n)
{
    Input in;
    // Upgrades take 70%, installs run to 85%, reinstalls to 95% and removals fill the rest: for n
    // = 2000 that is 1400, 300, 200 and 100.
    const int upgrades = n * 7 / 10;
    in.plan = "The following " + std::to_string(n) + " package(s) will be affected (of 0 checked):\n\n";
    in.plan += "Installed packages to be UPGRADED:\n";
    int i = 0;
    for (; i < upgrades; ++i) {
        // Every 50th upgrade gets a drm kmod name instead of a py311 one.
        const std::string name = i % 50 == 0 ? "drm-" + std::to_string(i) + "-kmod" : "py311-package-" + std::to_string(i);
        in.plan += "\t" + name + ": 1." + std::to_string(i) + ".0 -> 1." + std::to_string(i) + ".1 [FreeBSD]\n";
    }
    in.plan += "\nNew packages to be INSTALLED:\n";
    for (; i < n * 85 / 100; ++i)
        in.plan += "\tlibnew-" + std::to_string(i) + ": 2." + std::to_string(i) + " [FreeBSD]\n";
    in.plan += "\nInstalled packages to be REINSTALLED:\n";
    for (; i < n * 95 / 100; ++i)
        in.plan += "\tre-" + std::to_string(i) + "-3." + std::to_string(i) +
                   " [FreeBSD] (direct dependency changed: py311-package-" + std::to_string(i) + ")\n";
    in.plan += "\nInstalled packages to be REMOVED:\n";
    for (; i < n; ++i)
        in.plan += "\told-" + std::to_string(i) + "-0." + std::to_string(i) + "\n";
    in.plan += "\nNumber of packages to be upgraded: " + std::to_string(upgrades) + "\n\n1234 MiB to be downloaded.\n";
    // n / 10 advisories naming every third package with its old version. For n = 2000 the highest
    // is 597, so all of them fall in the upgrade range.
    for (int j = 0; j < n / 10; ++j)
        in.audit += "py311-package-" + std::to_string(j * 3) + "-1." + std::to_string(j * 3) + ".0\n";
    return in;
}

// Times parsing, audit matching, summarising and formatting together; the output size is returned
// so the work has a visible result.
double run_once(const Input& in, std::size_t& output_bytes)
{
    const auto start = std::chrono::steady_clock::now();
    zd_pkg::CheckResult result;
    // Assigns the parsed plan into the UpdatePlan base of the check result, leaving its other
    // fields to be set below.
    static_cast<zd_pkg::UpdatePlan&>(result) = zd_pkg::parse_upgrade_plan(in.plan, 0);
    result.vulnerable = zd_pkg::parse_audit(in.audit);
    result.audit_ok = true;
    result.catalog_mtime = 1700000000;
    // The catalog time equals now, so the catalog is zero days old against a 3-day staleness
    // limit.
    const zd_pkg::UpdateSummary summary = zd_pkg::summarise_updates(result, 1700000000, 3);
    std::string out = zd_pkg::format_report(result, summary);
    zd_pkg::append_list_rows(result, out);
    output_bytes = out.size();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main()
{
    for (int n : {2000, 20000, 200000}) {
        const Input in = generate(n);
        std::size_t bytes = 0;
        const double first = run_once(in, bytes);
        double best = first;
        // The first run counts toward the best too, so seven runs are timed in all.
        for (int run = 1; run < 7; ++run)
            best = std::min(best, run_once(in, bytes));
        std::printf("%7d entries, %6d advisories, %9zu bytes in, %9zu bytes out: first %8.3f ms, best %8.3f ms\n",
                    n, n / 10, in.plan.size() + in.audit.size(), bytes, first, best);
    }
    return 0;
}
