// A private headless PulseAudio server for the tests: two null sinks, one null
// source and an anonymous socket in a temporary folder. Clients reach it with
// PULSE_SERVER set to `server_address()`. The server ends with the thread
// that made this object, however the test ends.
#pragma once

#include "tests/support/end_with_parent.hpp"
#include "tests/support/socket_folder.hpp"
#include "tests/support/event_deadline.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zd_audio::test {

class PulseServer {
public:
    // Its folder's name and the longest path below it: "runtime/pulse/native"
    // (the server's own socket, were it made) and its pid file.
    static constexpr const char *folder_prefix = "zd-audio-pulse";
    static constexpr std::size_t folder_room = 24;

    PulseServer()
    {
        if (!folder_.made())
            return;
        dir_ = folder_.path();
        std::error_code error;
        std::filesystem::create_directories(dir_ / "runtime", error);
        std::filesystem::create_directories(dir_ / "home", error);
        std::ofstream(dir_ / "server.pa") << "load-module module-null-sink sink_name=zd_sink_a\n"
                                             "load-module module-null-sink sink_name=zd_sink_b\n"
                                             "load-module module-null-source source_name=zd_mic\n"
                                             "load-module module-native-protocol-unix auth-anonymous=1 socket="
                                          << socket_path() << "\n";
        start();
    }

    ~PulseServer()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    std::string server_address() const { return "unix:" + socket_path(); }
    std::string home() const { return (dir_ / "home").string(); }
    std::string runtime_dir() const { return (dir_ / "runtime").string(); }

private:
    std::string socket_path() const { return (dir_ / "native").string(); }

    void start()
    {
        std::vector<std::string> env_text{"HOME=" + home(), "XDG_RUNTIME_DIR=" + runtime_dir()};
        for (char** entry = environ; *entry; ++entry) {
            const std::string text(*entry);
            if (text.rfind("HOME=", 0) != 0 && text.rfind("XDG_RUNTIME_DIR=", 0) != 0
                && text.rfind("PULSE_", 0) != 0)
                env_text.push_back(text);
        }
        std::vector<char*> envp;
        for (std::string& text : env_text)
            envp.push_back(text.data());
        envp.push_back(nullptr);
        std::vector<std::string> args{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                      "--log-target=stderr", "--log-level=error", "-F",
                                      (dir_ / "server.pa").string()};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0)
            return;
        if (pid_ == 0) {
            if (!zd_test::end_with_parent(parent))
                ::_exit(127);
            // The server's environment, its PATH searched for the program.
            environ = envp.data();
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        for (int i = 0; i < zd_test::event_deadline / std::chrono::milliseconds(50) && !ready_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ready_ = std::filesystem::exists(socket_path());
        }
    }

    // Plain: a client splits the server's address at white space, and the
    // server's module arguments end at one.
    zd_test::SocketFolder folder_{folder_prefix, folder_room, true};
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace zd_audio::test
