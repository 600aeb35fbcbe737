#pragma once

#include "tests/support/event_deadline.hpp"

#include <glibmm/main.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zd_test {

// A private folder under $TMPDIR (see temp_folder.hpp), removed with
// everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Iterates the default main context until `done` holds or `timeout` passes;
// returns whether `done` held.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Runs the default main context for `duration` (to watch that nothing happens).
void run_for(std::chrono::milliseconds duration);

void write_file(const std::string& path, const std::string& text, mode_t mode = 0644);
std::string read_file(const std::string& path);
bool exists(const std::string& path);

// Shell script hook: `body` runs under /bin/sh.
void write_hook(const std::string& path, const std::string& body, mode_t mode = 0755);

// Shell lines that wait until `path` exists, for at most 10 seconds, so that
// a test can hold a hook running for as long as it needs.
std::string wait_for_file_script(const std::string& path);

// A child process whose standard output and error are collected on the main
// loop and whose exit is noticed through a child watch.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& cwd = "/",
                 const std::vector<std::string>& extra_env = {});
    ~ChildProcess();  // terminates and reaps a child that is still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool wait_exit(std::chrono::milliseconds timeout);
    bool exited() const { return exited_; }
    // Exit status, or 128 + signal number when a signal ended it.
    int status() const { return status_; }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    void close_stdout();
    void terminate();

private:
    void signal_unreaped(int signo);
    GPid pid_ = 0;
    bool exited_ = false;
    int status_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
    sigc::connection out_watch_;
    sigc::connection err_watch_;
    sigc::connection child_watch_;

    bool read_into(int& fd, std::string& buffer);
};

std::vector<std::string> lines_of(const std::string& text);

}  // namespace zd_test
