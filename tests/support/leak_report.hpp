// LeakSanitizer's check run on demand in the sanitizer build, with its report
// set aside for the caller to read rather than printed.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ZD_TEST_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define ZD_TEST_LEAK_CHECKED 1
#endif
#endif

#ifdef ZD_TEST_LEAK_CHECKED
#include "tests/support/stderr_capture.hpp"

#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zd_test::leak_report {

// Where a check's report goes while it runs, and the standard error it
// would have gone to.
inline int report_fd = -1;
inline int saved_stderr = -1;

inline void copy_report(int to)
{
    char buf[4096];
    ::lseek(report_fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(report_fd, buf, sizeof buf)) > 0;) {
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buf + done, static_cast<std::size_t>(n - done));
            if (w <= 0)
                return;
            done += w;
        }
    }
}

// LeakSanitizer ends the process on a fatal error of its own (its tracer
// crashed): what it said then goes where it would have gone.
inline void on_death()
{
    if (report_fd >= 0 && saved_stderr >= 0)
        copy_report(saved_stderr);
}

inline int open_report_file()
{
    return anonymous_file("zd-leak-report");
}

struct Check
{
    bool leaks = false;
    // False when the report could not be set aside and went to standard
    // error as it stands.
    bool captured = false;
    std::string report;
};

// A full check, which does not end the process. Main thread only.
inline Check run()
{
    Check result;
    std::fflush(nullptr);
    report_fd = open_report_file();
    saved_stderr = ::dup(2);
    result.captured = report_fd >= 0 && saved_stderr >= 0 && ::dup2(report_fd, 2) >= 0;
    if (result.captured) {
        __sanitizer_set_death_callback(on_death);
        result.leaks = __lsan_do_recoverable_leak_check() != 0;
        ::dup2(saved_stderr, 2);
        char buf[4096];
        ::lseek(report_fd, 0, SEEK_SET);
        for (ssize_t n; (n = ::read(report_fd, buf, sizeof buf)) > 0;)
            result.report.append(buf, static_cast<std::size_t>(n));
    }
    if (report_fd >= 0)
        ::close(report_fd);
    if (saved_stderr >= 0)
        ::close(saved_stderr);
    report_fd = saved_stderr = -1;
    if (!result.captured)
        result.leaks = __lsan_do_recoverable_leak_check() != 0;
    return result;
}

// A report's leaks: each leak's kind ("Direct" or "Indirect") and allocation
// stack, one line each, with the number of objects lost there.
inline std::map<std::string, long> stacks(const std::string& report)
{
    std::map<std::string, long> leaks;
    std::istringstream in(report);
    std::string line;
    std::string key;
    long objects = 0;
    auto close_leak = [&] {
        if (!key.empty())
            leaks[key] += objects;
        key.clear();
    };
    while (std::getline(in, line)) {
        const bool direct = line.rfind("Direct leak of ", 0) == 0;
        if (direct || line.rfind("Indirect leak of ", 0) == 0) {
            close_leak();
            const auto in_pos = line.find(" in ");
            objects = in_pos == std::string::npos ? 1 : std::atol(line.c_str() + in_pos + 4);
            key = direct ? "Direct" : "Indirect";
        } else if (!key.empty() && line.rfind("    #", 0) == 0) {
            key += "\n" + line;
        } else {
            close_leak();
        }
    }
    close_leak();
    return leaks;
}

struct LeakedObject
{
    void *address = nullptr;
    std::size_t size = 0;
};

// The objects a report lists under "Objects leaked above:", which it does
// with LeakSanitizer's report_objects option.
inline std::vector<LeakedObject> objects(const std::string& report)
{
    std::vector<LeakedObject> found;
    std::istringstream in(report);
    std::string line;
    bool listing = false;
    while (std::getline(in, line)) {
        if (line == "Objects leaked above:") {
            listing = true;
            continue;
        }
        if (!listing || line.rfind("0x", 0) != 0) {
            listing = false;
            continue;
        }
        char *end = nullptr;
        const auto address = std::strtoull(line.c_str(), &end, 16);
        const auto open = line.find(" (");
        if (open == std::string::npos)
            continue;
        found.push_back({reinterpret_cast<void *>(static_cast<std::uintptr_t>(address)),
            static_cast<std::size_t>(std::strtoull(line.c_str() + open + 2, nullptr, 10))});
    }
    return found;
}

} // namespace zd_test::leak_report
#endif
