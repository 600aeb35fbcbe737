// LeakSanitizer's check of a forked test child, which ends with _exit and so
// is never checked at its exit.
//
// fork() copies only the forking thread: what the parent's other threads
// held on their stacks and in their thread-specific data (glibc clears it in
// the child) is unreachable in the child from the start. Those losses are
// the fork's, not the step's: the check notes what is lost before the step
// and reports only what the step added.
#pragma once

#include "tests/support/leak_report.hpp"

#ifdef ZD_TEST_LEAK_CHECKED
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#endif

namespace zd_test {

// Made in the child right after fork(), before the step; the leak check at
// its end.
class ChildLeakCheck
{
  public:
    ChildLeakCheck()
    {
#ifdef ZD_TEST_LEAK_CHECKED
        lost_before_ = leak_report::stacks(leak_report::run().report);
#endif
    }

    // True when the step lost memory, which the report on standard error
    // then shows.
    bool step_lost_memory()
    {
#ifdef ZD_TEST_LEAK_CHECKED
        // A child that changed its user is not dumpable; the check makes it
        // so while its tracer stops it.
        const leak_report::Check check = leak_report::run();
        if (!check.captured)
            return check.leaks;
        std::string added;
        for (const auto& [leak, objects] : leak_report::stacks(check.report)) {
            const auto before = lost_before_.find(leak);
            const long more = objects - (before == lost_before_.end() ? 0 : before->second);
            if (more > 0) {
                added += (leak.rfind("Direct", 0) == 0 ? "Direct" : "Indirect");
                added += " leak of " + std::to_string(more) + " more object(s) allocated from:" +
                    leak.substr(leak.find('\n')) + "\n\n";
            }
        }
        if (added.empty())
            return false;
        std::fprintf(stderr,
            "==%d==ERROR: LeakSanitizer: detected memory leaks in a step run in a child "
            "process\n\n%s",
            static_cast<int>(::getpid()), added.c_str());
        std::fflush(stderr);
        return true;
#else
        return false;
#endif
    }

  private:
#ifdef ZD_TEST_LEAK_CHECKED
    std::map<std::string, long> lost_before_;
#endif
};

} // namespace zd_test
