// Start-up of zd-settings against a bare gtkmm window on one headless
// display: time from start to the first painted frame, and peak memory
// (VmHWM) a second after that frame, each as a median over several rounds.
//
//   startup-bench BARE_WINDOW ZD_SETTINGS FIRST_FRAME_PROBE DEMO_METADATA [ROUNDS]

#include "tests/support/headless_display.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One run's result; -1 in either field means not measured, as when no frame appeared or VmHWM
// could not be read, and main treats a negative first_frame_ms as a failed round.
struct Sample
{
    double first_frame_ms = -1;
    long peak_kib = -1;
};

// Nanoseconds on CLOCK_MONOTONIC, which does not jump with wall-clock changes; for example 3 s and
// 5 ns give 3000000005.
long long monotonic_ns()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Reads VmHWM, the process's peak resident size in KiB, from /proc/PID/status; returns -1 if the
// file cannot be read or has no such line.
long peak_memory_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
    {
        // A prefix test; strtol skips the spaces after the six-character tag and stops at " kB",
        // so "VmHWM:   81234 kB" gives 81234.
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }

    return -1;
}

// 0 doubles as "not yet": a missing, empty or unparsable file yields 0, so run_once keeps polling.
long long read_frame_time(const std::string& path)
{
    std::ifstream in(path);
    long long value = 0;
    return in >> value ? value : 0;
}

Sample run_once(const std::string& program, const std::vector<std::string>& extra_env,
    const std::string& frame_file)
{
    // A stamp left from the previous run would otherwise be read at once as this run's frame.
    fs::remove(frame_file);
    std::vector<std::string> env_strings = extra_env;
    env_strings.push_back("ZD_BENCH_FRAME_FILE=" + frame_file);
    for (char **e = environ; *e; ++e)
        env_strings.emplace_back(*e);
    // envp holds pointers into env_strings, so env_strings must not change after this point.
    std::vector<char *> envp;
    for (auto& s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program_copy = program;
    char *argv[] = {program_copy.data(), nullptr};

    Sample sample;
    // Taken before fork, so fork and exec count toward the start-up time.
    const long long start = monotonic_ns();
    const pid_t pid = fork();
    if (pid == 0)
    {
        // The programs' own diagnostics would only clutter the figures.
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0)
        {
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
        }
        execve(argv[0], argv, envp.data());
        // Reached only if execve fails; _exit skips the atexit handlers and stdio buffers the
        // child inherited from the parent.
        _exit(127);
    }
    if (pid < 0)
        return sample;

    const auto deadline = std::chrono::steady_clock::now() + 20s;
    long long frame = 0;
    // Polls every 1 ms for up to 20 s; a child that exits before writing a stamp ends the wait
    // with an unmeasured sample.
    while (!(frame = read_frame_time(frame_file)) && std::chrono::steady_clock::now() < deadline)
    {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return sample;
        std::this_thread::sleep_for(1ms);
    }

    if (frame)
    {
        // The stamp is subtracted from start, so it has to be in CLOCK_MONOTONIC nanoseconds;
        // start 2000000000 and stamp 2150000000 give 150 ms.
        sample.first_frame_ms = (frame - start) / 1e6;
        std::this_thread::sleep_for(1s);
        sample.peak_kib = peak_memory_kib(pid);
    }
    // Also reached after a timeout; the blocking waitpid reaps the child so none is left behind.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return sample;
}

// Sorts a copy; for an even count it returns the upper middle, so four values give the third
// smallest, and an empty list gives -1.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 5)
    {
        std::cerr << "usage: startup-bench BARE_WINDOW ZD_SETTINGS FIRST_FRAME_PROBE "
                     "DEMO_METADATA [ROUNDS]\n";
        return 2;
    }
    const std::string bare = argv[1], settings = argv[2], probe = argv[3], metadata = argv[4];
    // A non-number or anything below 1 becomes 1 round; without the argument there are 7.
    const int rounds = argc > 5 ? std::max(1, std::atoi(argv[5])) : 7;

    zd_test::HeadlessDisplayOptions options;
    // The bench itself draws nothing; the children reach the display through the environment
    // exported below.
    options.init_gtk = false;
    zd_test::HeadlessDisplay display(options);
    std::string error;
    if (!display.start(&error))
    {
        std::cerr << "startup-bench: no headless display: " << error << "\n";
        return 1;
    }
    display.export_environment();

    char dir_template[] = "/tmp/zd-startup-bench-XXXXXX";
    if (!mkdtemp(dir_template))
        return 1;
    const std::string dir = dir_template;
    // Both programs get the probe preloaded; zd-settings also gets a new, empty config folder and
    // home inside the temp dir.
    const std::vector<std::string> common = {"LD_PRELOAD=" + probe, "NO_AT_BRIDGE=1"};
    std::vector<std::string> settings_env = common;
    settings_env.push_back("ZANDRE_PLUGIN_XML_PATH=" + metadata);
    settings_env.push_back("XDG_CONFIG_HOME=" + dir + "/config");
    settings_env.push_back("HOME=" + dir);

    std::vector<double> bare_ms, settings_ms, bare_kib, settings_kib;
    // A first, unmeasured start of each warms the file cache.
    run_once(bare, common, dir + "/frame");
    run_once(settings, settings_env, dir + "/frame");
    for (int round = 0; round < rounds; ++round)
    {
        const Sample b = run_once(bare, common, dir + "/frame");
        const Sample s = run_once(settings, settings_env, dir + "/frame");
        // A round counts only if both programs showed a frame; the first failure removes the temp
        // dir and exits with 1.
        if (b.first_frame_ms < 0 || s.first_frame_ms < 0)
        {
            std::cerr << "startup-bench: a program showed no frame in round " << round << "\n";
            fs::remove_all(dir);
            return 1;
        }
        bare_ms.push_back(b.first_frame_ms);
        settings_ms.push_back(s.first_frame_ms);
        bare_kib.push_back(b.peak_kib);
        settings_kib.push_back(s.peak_kib);
    }
    fs::remove_all(dir);

    const double bm = median(bare_ms), sm = median(settings_ms);
    const double bk = median(bare_kib), sk = median(settings_kib);
    std::cout << "start to first frame, median of " << rounds << ":\n"
              << "  bare gtkmm window: " << bm << " ms\n"
              << "  zd-settings:       " << sm << " ms\n"
              << "  ratio:             " << sm / bm << " (aim: at most 1.5)\n"
              << "peak memory (VmHWM), median:\n"
              << "  bare gtkmm window: " << bk / 1024 << " MiB\n"
              << "  zd-settings:       " << sk / 1024 << " MiB\n"
              << "  ratio:             " << sk / bk << "\n";
    return 0;
}
