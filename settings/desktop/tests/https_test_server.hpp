// The local HTTPS server of the wallpaper tests (wallpaper_test_server.py):
// a throw-away certificate made with openssl in a private folder, the server
// on a free port of 127.0.0.1, CURL_CA_BUNDLE pointing at the certificate,
// and every service host pointing at the server. Stopped by closing its
// standard input.
#pragma once

#include "settings/desktop/fetch_runner.hpp"
#include "settings/desktop/wallpaper_hosts.hpp"
#include "tests/support/socket_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The process environment, passed as it stands to the spawned server.
extern char **environ;

namespace zd_test
{
// A private temporary folder, removed with its content.
class TempDir
{
  public:
    TempDir()
    {
        // TMPDIR is used only when it is set and not empty; otherwise the folder goes under /tmp.
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/zd-wall-XXXXXX";
        // mkdtemp replaces the XXXXXX in place and creates the folder; if it fails, path_ stays
        // empty and the destructor removes nothing.
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    // For the wallpaper checks, which refuse a path with a space by design:
    // where the temporary folder's path holds one, the folder is named through
    // a short link in /tmp.
    struct Plain
    {
    };
    // The path is whatever the SocketFolder reports, and plain_ keeps that object alive for as
    // long as this TempDir.
    explicit TempDir(Plain) : plain_(std::in_place, "zd-wall", 0, true)
    {
        path_ = plain_->path();
    }
    ~TempDir()
    {
        std::error_code ec;
        // Only a folder made by mkdtemp is removed here; this destructor does not touch a Plain
        // one.
        if (!plain_ && !path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Joins with a single slash and gives a std::string, so the result serves at once as a path
    // string.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::optional<SocketFolder> plain_;
    std::string path_;
};

// Files of the folder whose name holds ".part." (downloads in progress).
inline int part_files_in(const std::string& dir)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        count += entry.path().filename().string().find(".part.") != std::string::npos;
    return count;
}

class HttpsTestServer
{
  public:
    HttpsTestServer()
    {
        const std::string cert = dir_ / "cert.pem";
        const std::string key = dir_ / "key.pem";
        bool started = false;
        const int made = zd_shell::spawn_and_wait({"/usr/bin/env", "openssl", "req", "-x509",
            "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "1",
            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key,
            "-out", cert}, started);
        // Any nonzero result, including -1 when openssl could not start, leaves port_ empty, so
        // ok() is false and error_ says why.
        if (made != 0)
        {
            error_ = "openssl could not make a certificate";
            return;
        }
        ca_file_ = cert;
        start(cert, key);
        // The environment and the hosts change only once the server has reported a port; the
        // destructor undoes them under the same condition.
        if (!port_.empty())
        {
            // The earlier value, or its absence as nullopt, is kept so the destructor can restore
            // it.
            old_ca_ = std::getenv("CURL_CA_BUNDLE") ? std::optional<std::string>(
                std::getenv("CURL_CA_BUNDLE")) : std::nullopt;
            ::setenv("CURL_CA_BUNDLE", cert.c_str(), 1);
            old_hosts_ = zd_shell::wallpaper_hosts();
            zd_shell::WallpaperHosts hosts;
            hosts.bing = hosts.picsum = hosts.github_api = hosts.github_raw = hosts.wallhaven = host();
            zd_shell::set_wallpaper_hosts(hosts);
        }
    }

    ~HttpsTestServer()
    {
        if (!port_.empty())
        {
            zd_shell::set_wallpaper_hosts(old_hosts_);
            if (old_ca_)
                ::setenv("CURL_CA_BUNDLE", old_ca_->c_str(), 1);
            else
                ::unsetenv("CURL_CA_BUNDLE");
        }
        stop();
    }

    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    bool ok() const { return !port_.empty(); }
    const std::string& error() const { return error_; }
    std::string host() const { return "127.0.0.1:" + port_; }
    std::string url(const std::string& path) const { return "https://" + host() + path; }
    const std::string& ca_file() const { return ca_file_; }

    // A reply of the server's own bookkeeping (/requests, /peak).
    std::string get(const std::string& path) const
    {
        std::string body;
        zd_shell::curl_fetch(url(path), body);
        return body;
    }

  private:
    void start(const std::string& cert, const std::string& key)
    {
        const char *python = std::getenv("ZD_WALLPAPER_PYTHON");
        const char *tests = std::getenv("ZD_WALLPAPER_TESTS");
        // Both variables must be set and non-empty; they name the Python interpreter and the
        // folder that holds the server script and its fixtures.
        if (!python || !*python || !tests || !*tests)
        {
            error_ = "ZD_WALLPAPER_PYTHON or ZD_WALLPAPER_TESTS is not set";
            return;
        }
        int in[2];
        int out[2];
        // Both pipes are close-on-exec, so the child keeps only the ends that dup2 places on its
        // descriptors 0 and 1, which do not carry the flag.
        if (::pipe2(in, O_CLOEXEC) != 0)
            return;
        if (::pipe2(out, O_CLOEXEC) != 0)
        {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The server reads its standard input from this pipe; closing the write end in stop()
        // tells it to exit.
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> args{python, std::string(tests) + "/wallpaper_test_server.py", cert,
            key, std::string(tests) + "/fixtures"};
        std::vector<char *> words;
        for (auto& arg : args)
            words.push_back(arg.data());
        words.push_back(nullptr);
        // posix_spawn does no PATH search, so the Python path is used exactly as given.
        const int failed = ::posix_spawn(&pid_, words[0], &actions, nullptr, words.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // The write end is kept even when the spawn failed, so stop() closes it in every case.
        stdin_ = in[1];
        if (failed != 0)
        {
            pid_ = -1;
            ::close(out[0]);
            error_ = "cannot start the test server";
            return;
        }
        std::string line;
        char c;
        // Reads one byte at a time up to the first newline or end of file, blocking until the
        // server writes that line.
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        // Only a non-empty run of digits is taken: 8443 becomes the port, while an empty line or
        // text such as port 8443 is an error; the running process is still reaped by stop().
        if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos)
            error_ = "the test server did not report its port";
        else
            port_ = line;
    }

    void stop()
    {
        // Closing stdin gives the server end of file, its signal to exit.
        if (stdin_ >= 0)
            ::close(stdin_);
        stdin_ = -1;
        if (pid_ <= 0)
            return;
        int status = 0;
        // Up to 100 polls 20 ms apart, about two seconds, come before the forced kill.
        for (int i = 0; i < 100; ++i)
        {
            if (::waitpid(pid_, &status, WNOHANG) == pid_)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Still our unreaped child.
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }

    TempDir dir_;
    std::string error_;
    std::string ca_file_;
    std::string port_;
    // pid_ is -1 while no server process exists; stdin_ likewise uses -1 for no descriptor.
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::optional<std::string> old_ca_;
    zd_shell::WallpaperHosts old_hosts_;
};

// Gives a test suite one server, started before its first test and stopped
// after its last.
template <typename Base = ::testing::Test>
class WithHttpsServer : public Base
{
  protected:
    static void SetUpTestSuite()
    {
        server_ = new HttpsTestServer;
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        // If the server failed to start, every test of the suite fails with its error text before
        // the base's own SetUp runs.
        ASSERT_TRUE(server_->ok()) << server_->error();
        Base::SetUp();
    }

    // Each instantiation of the template has one pointer. SetUpTestSuite creates the server, and
    // TearDownTestSuite deletes it, which restores the environment and hosts.
    static inline HttpsTestServer *server_ = nullptr;
};
} // namespace zd_test
