// Real curl against the local HTTPS test server: reply bodies and their
// limit, the user agent, redirects, and downloads with and without a length.
#include "settings/desktop/fetch_runner.hpp"
#include "settings/desktop/tests/https_test_server.hpp"
#include "tests/support/event_deadline.hpp"
#include "tests/support/scoped_env.hpp"

#include <json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace zd_shell;

namespace
{
// Every test here runs the real curl program against the fixture's HTTPS server, so a missing curl
// stops each test at once with that message.
class CurlFetch : public zd_test::WithHttpsServer<>
{
  protected:
    void SetUp() override
    {
        WithHttpsServer::SetUp();
        ASSERT_FALSE(find_curl().empty()) << "curl is not installed";
    }
};

TEST_F(CurlFetch, BodyUpToTheLimit)
{
    struct Case
    {
        std::string path;
        bool ok;
        std::size_t size;
    };
    // Traces the inclusive limit: a body of exactly fetch_size_limit bytes passes and one byte
    // more fails, as do an endless reply, error statuses and a reply cut short.
    const Case cases[] = {
        {"/bytes/5", true, 5},
        {"/bytes/" + std::to_string(fetch_size_limit), true, fetch_size_limit},
        {"/bytes/" + std::to_string(fetch_size_limit + 1), false, 0},
        {"/endless", false, 0},
        {"/status/404", false, 0},
        {"/status/500", false, 0},
        {"/cut/100", false, 0},
    };
    for (const auto& c : cases)
    {
        // The "stale" start shows that a failed fetch empties the body, which is why every failing
        // case expects size 0.
        std::string body = "stale";
        EXPECT_EQ(fetch_text(server_->url(c.path), body), c.ok) << c.path;
        EXPECT_EQ(body.size(), c.size) << c.path;
    }
}

TEST_F(CurlFetch, RedirectsStayOnHttps)
{
    std::string body;
    EXPECT_TRUE(fetch_text(server_->url("/redirect-https/3"), body));
    EXPECT_EQ(body, "bbb");
    // A chain that passes through plain http fails and leaves the body empty, not holding the
    // earlier "bbb".
    EXPECT_FALSE(fetch_text(server_->url("/redirect-http/3"), body));
    EXPECT_EQ(body, "");
}

TEST_F(CurlFetch, UserCurlrcCannotChangeTheRequest)
{
    zd_test::TempDir home;
    std::ofstream(home / ".curlrc") << "user-agent = \"from-curlrc\"\n"
                                       "header = \"X-From-Curlrc: yes\"\n"
                                       "insecure\n";
    fs::create_directories(home / ".config");
    fs::copy_file(home / ".curlrc", home / ".config/.curlrc");
    // HOME, XDG_CONFIG_HOME and CURL_HOME all point at the temp home, so each place curl looks for
    // a curlrc holds the hostile lines.
    zd_test::ScopedEnv home_env("HOME", home.path());
    zd_test::ScopedEnv xdg_env("XDG_CONFIG_HOME", home / ".config");
    zd_test::ScopedEnv curl_home("CURL_HOME", home.path());

    std::string body;
    ASSERT_TRUE(fetch_text(server_->url("/echo-headers"), body));
    zd::json_t headers;
    ASSERT_FALSE(zd::json_t::parse_string(body, headers));
    ASSERT_TRUE(headers.has_member("user-agent"));
    // The agent must stay "zd-settings" and the extra header must not reach the server.
    EXPECT_EQ(static_cast<std::string>(headers["user-agent"]), "zd-settings");
    EXPECT_FALSE(headers.has_member("x-from-curlrc"));

    // "insecure" in the curlrc must not let an unknown certificate pass.
    zd_test::TempDir other;
    std::ofstream(other / "empty.pem") << "";
    // An empty CA bundle trusts no authority, so this fetch succeeds only if the curlrc's
    // "insecure" took effect.
    zd_test::ScopedEnv ca("CURL_CA_BUNDLE", other / "empty.pem");
    EXPECT_FALSE(fetch_text(server_->url("/bytes/3"), body));
}

TEST_F(CurlFetch, DownloadReplacesTheDestination)
{
    zd_test::TempDir dir;
    const std::string destination = dir / "thumb_a.jpg";
    // These 3 bytes must survive every failed download below.
    std::ofstream(destination) << "old";
    EXPECT_FALSE(download_to_file(server_->url("/status/404"), destination));
    EXPECT_EQ(fs::file_size(destination), 3u);
    // An empty body counts as failure too.
    EXPECT_FALSE(download_to_file(server_->url("/bytes/0"), destination));
    EXPECT_EQ(fs::file_size(destination), 3u);
    // Cut off after part of the picture arrived: curl fails with a part
    // file that is not empty.
    EXPECT_FALSE(download_to_file(server_->url("/cut/100"), destination));
    EXPECT_EQ(fs::file_size(destination), 3u);
    EXPECT_FALSE(download_to_file(server_->url("/redirect-http/10"), destination));
    EXPECT_TRUE(download_to_file(server_->url("/redirect-https/10"), destination));
    EXPECT_EQ(fs::file_size(destination), 10u);
    // The finished file is readable and writable by its owner only.
    EXPECT_EQ(fs::status(destination).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write);
    // Neither failures nor the success leave a part file behind.
    EXPECT_EQ(zd_test::part_files_in(dir.path()), 0);
}

TEST_F(CurlFetch, DownloadCapHoldsWithAndWithoutALength)
{
    zd_test::TempDir dir;
    const std::string destination = dir / "wallpaper_big.jpg";
    // With a length curl refuses at once; without one the growing part file
    // is watched.
    const std::string over = std::to_string(download_size_limit + 1);
    // One reply declares a length one byte over download_size_limit; the endless one gives no
    // length and is stopped as it grows.
    for (const std::string& path : {"/bytes/" + over, std::string("/endless")})
    {
        const auto begun = std::chrono::steady_clock::now();
        EXPECT_FALSE(download_to_file(server_->url(path), destination)) << path;
        // Ends at all: the endless answer is cut at the cap.
        EXPECT_LT(std::chrono::steady_clock::now() - begun, zd_test::event_deadline) << path;
        // A refused download leaves neither the destination nor a part file.
        EXPECT_FALSE(fs::exists(destination)) << path;
        EXPECT_EQ(zd_test::part_files_in(dir.path()), 0) << path;
    }
    const std::string exact = std::to_string(download_size_limit);
    // Exactly download_size_limit bytes are accepted, so the cap is inclusive.
    EXPECT_TRUE(download_to_file(server_->url("/stream/" + exact), destination));
    EXPECT_EQ(fs::file_size(destination), download_size_limit);
}
} // namespace
