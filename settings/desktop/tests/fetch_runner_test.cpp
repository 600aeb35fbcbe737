// The address check, curl's argument vectors and the child-process and
// download steps of the fetch runner, with runners and small programs of our
// own in place of the network.
#include "settings/desktop/fetch_runner.hpp"
#include "settings/desktop/tests/https_test_server.hpp"
#include "settings/desktop/tests/wallpaper_test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace zd_shell;

using wallpaper_test::read_file;
using wallpaper_test::write_file;

// Each row pairs an address with what is_safe_https_url must answer, and the row's address is
// streamed into the failure message so a failing row names itself.
TEST(SafeHttpsUrl, TableOfAddresses)
{
    struct Case
    {
        const char *address;
        bool safe;
    };
    // The scheme is matched without regard to case. Refused are: plain http, an empty host, user
    // info, and a bracketed host that is not a closed, non-empty literal followed by a port or
    // path (a zone id, a missing or empty bracket, or text after it). So are an underscore in the
    // host, brackets in the path or query, and any space, tab, DEL, quote, backslash, brace or
    // shell character. An empty port passes, and a letter in the port is refused while an
    // over-long run of digits is not; UTF-8 bytes, ?, & and # pass.
    const Case cases[] = {
        {"https://example.org/a.jpg", true},
        {"HTTPS://Example.ORG/a.jpg", true},
        {"http://example.org/a.jpg", false},
        {"https://", false},
        {"https:///a.jpg", false},
        {"https://example.org", true},
        {"https://example.org/a b.jpg", false},
        {"https://example.org/a`id`.jpg", false},
        {"https://example.org/a|b", false},
        {"https://example.org/list?limit=60&page=2#top", true},
        {"https://user@example.org/a.jpg", false},
        {"https://user:pw@example.org/a.jpg", false},
        {"https://[::1]:8443/a.jpg", true},
        {"https://[fe80::1%25eth0]/a.jpg", false},
        {"https://[::1/a.jpg", false},
        {"https://[]/a.jpg", false},
        {"https://[::1]x/a.jpg", false},
        {"https://example.org:/a.jpg", true},
        {"https://example.org:84a3/a.jpg", false},
        {"https://127.0.0.1:99999999/a.jpg", true},
        {"https://example.org/a[1].jpg", false},
        {"https://example.org/?q=]", false},
        {"https://exa_mple.org/", false},
        {"https://example.org/caf\xc3\xa9.jpg", true},
        {"https://example.org/a\x7f.jpg", false},
        {"https://example.org/a\tb", false},
        {"https://example.org/$HOME", false},
        {"https://example.org/a;rm", false},
        {"https://example.org/a'b", false},
        {"https://example.org/a\"b", false},
        {"https://example.org/a<b>", false},
        {"https://example.org/a\\b", false},
        {"https://example.org/{a}", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_safe_https_url(c.address), c.safe) << c.address;
    // The explicit length 23 keeps the embedded NUL and the b after it in the std::string; built
    // from the bare literal, the text would end at a and the NUL would never reach the check.
    EXPECT_FALSE(is_safe_https_url(std::string("https://example.org/a\0b", 23)));
}

TEST(CurlArguments, FixedVectorsStartingWithQ)
{
    zd_test::TempDir dir;
    const std::string curl = dir / "curl";
    write_file(curl, "#!/bin/sh\nexit 0\n");
    ::chmod(curl.c_str(), 0755);
    // Candidates are tried in the order given: the first does not exist, so the second must come
    // back from find_curl and as the first word of each vector.
    set_curl_candidates({dir / "missing", curl});

    EXPECT_EQ(find_curl(), curl);
    // The fetch vector puts -q first so no curl config file is read, fails on HTTP errors, follows
    // redirects, turns off URL globbing, caps the run at 15 seconds, allows only https for the
    // first request and for redirects, and sends its own user agent.
    EXPECT_EQ(curl_fetch_argv("https://h/x"), (std::vector<std::string>{curl, "-q", "-s", "-L", "-f",
        "--globoff", "--max-time", "15", "--proto", "=https", "--proto-redir", "=https", "-A",
        "zd-settings", "https://h/x"}));
    // The download vector has a 60 second cap and a file size cap, writes to the part path given
    // with -o instead of standard output, and carries no -A option.
    EXPECT_EQ(curl_download_argv("https://h/x", "/c/p.part.aaaaaa"), (std::vector<std::string>{curl,
        "-q", "-s", "-L", "-f", "--globoff", "--max-time", "60", "--max-filesize", "67108864",
        "--proto", "=https", "--proto-redir", "=https", "-o", "/c/p.part.aaaaaa", "https://h/x"}));
    // The empty list replaces the one pointing into this test's temporary folder before that
    // folder is removed.
    set_curl_candidates({});
}

TEST(CurlArguments, NoExecutableCurlStartsNothing)
{
    zd_test::TempDir dir;
    const std::string marker = dir / "ran";
    const std::string not_executable = dir / "curl";
    // If anything ever ran this script, it would create the marker file checked at the end.
    write_file(not_executable, "#!/bin/sh\ntouch " + marker + "\n");
    ::chmod(not_executable.c_str(), 0644);
    // A folder named as a candidate must not count as a program, although folders carry execute
    // bits.
    fs::create_directory(dir / "curl-dir");
    set_curl_candidates({not_executable, dir / "curl-dir", dir / "missing"});

    // With no usable candidate, find_curl gives the empty string and both vector builders give
    // empty vectors.
    EXPECT_EQ(find_curl(), "");
    EXPECT_TRUE(curl_fetch_argv("https://h/x").empty());
    EXPECT_TRUE(curl_download_argv("https://h/x", "/p").empty());
    std::string body = "old";
    // The stale body is cleared even though nothing starts; port 1 would fail anyway, so it is the
    // marker, not the result, that shows nothing ran.
    EXPECT_FALSE(fetch_text("https://127.0.0.1:1/x", body));
    EXPECT_EQ(body, "");
    EXPECT_FALSE(download_to_file("https://127.0.0.1:1/x", dir / "pic.jpg"));
    EXPECT_FALSE(fs::exists(marker));
    // No part file may stay behind when curl cannot be started.
    EXPECT_EQ(zd_test::part_files_in(dir.path()), 0);
    set_curl_candidates({});
}

TEST(SpawnCaptureStdout, OutputExitCodesAndTheLimit)
{
    std::string out = "stale";
    // Only standard output is captured; the text written to standard error is not part of out.
    EXPECT_TRUE(spawn_capture_stdout({"/bin/sh", "-c", "printf 'hello'; printf 'err' >&2"}, out));
    EXPECT_EQ(out, "hello");

    out = "stale";
    // A nonzero exit fails and clears out, dropping what the child printed before it exited.
    EXPECT_FALSE(spawn_capture_stdout({"/bin/sh", "-c", "printf partial; exit 3"}, out));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(spawn_capture_stdout({"/bin/sh", "-c", "kill -9 $$"}, out));
    // A name without a slash does not start a program here, unlike the /usr/bin/env calls below,
    // which let env search PATH; an empty vector and a missing program fail as well.
    EXPECT_FALSE(spawn_capture_stdout({"sh", "-c", "true"}, out));
    EXPECT_FALSE(spawn_capture_stdout({}, out));
    EXPECT_FALSE(spawn_capture_stdout({"/nonexistent/program"}, out));

    // Exactly the limit passes; one byte more fails, also while the child
    // would go on writing for ever.
    const std::string limit = std::to_string(fetch_size_limit);
    // head writes exactly limit bytes of zeros and exits 0; ASSERT stops the test here if that
    // fails, since the checks below rely on it.
    ASSERT_TRUE(spawn_capture_stdout({"/usr/bin/env", "head", "-c", limit, "/dev/zero"}, out));
    EXPECT_EQ(out.size(), fetch_size_limit);
    // With fetch_size_limit + 1 bytes the capture fails, and out is cleared rather than holding
    // the first limit bytes.
    EXPECT_FALSE(spawn_capture_stdout({"/usr/bin/env", "head", "-c",
        std::to_string(fetch_size_limit + 1), "/dev/zero"}, out));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(spawn_capture_stdout({"/usr/bin/env", "cat", "/dev/zero"}, out));
}

TEST(SpawnAndWait, ExitCodesSignalsAndTheWatch)
{
    // started begins true so that the first call is seen to reset it.
    bool started = true;
    // The result is the exit code, or -1 when the program did not start or was ended by a signal;
    // started tells these two kinds of -1 apart.
    EXPECT_EQ(spawn_and_wait({"sh", "-c", "exit 0"}, started), -1);
    EXPECT_FALSE(started);
    EXPECT_EQ(spawn_and_wait({"/bin/sh", "-c", "exit 7"}, started), 7);
    EXPECT_TRUE(started);
    EXPECT_EQ(spawn_and_wait({"/bin/sh", "-c", "kill -9 $$"}, started), -1);
    EXPECT_TRUE(started);
    EXPECT_EQ(spawn_and_wait({"/nonexistent/program"}, started), -1);
    EXPECT_FALSE(started);

    // Standard streams are /dev/null: a child reading its input ends at once.
    EXPECT_EQ(spawn_and_wait({"/bin/sh", "-c", "read line; test -z \"$line\""}, started), 0);

    int asked = 0;
    const auto begun = std::chrono::steady_clock::now();
    // The callback is asked while the child runs: it answers true twice and false on the third
    // call, at which point the child is stopped and the result is -1.
    EXPECT_EQ(spawn_and_wait({"/bin/sh", "-c", "sleep 30"}, started,
        [&asked] { return ++asked < 3; }), -1);
    // Finishing well before 30 seconds shows the child was ended on the watch's answer, not waited
    // for.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(30));  // not sleep's
}

TEST(FetchText, RunnerResultsAndLimit)
{
    std::string seen;
    // The runner stands in for curl: it records the address it is given and answers with a fixed
    // body.
    set_fetch_runner([&seen](const std::string& address, std::string& body) {
        seen = address;
        body = "{}";
        return true;
    });
    std::string body;
    EXPECT_TRUE(fetch_text("https://example.org/list", body));
    EXPECT_EQ(body, "{}");
    EXPECT_EQ(seen, "https://example.org/list");

    seen.clear();
    // An http address is refused before the runner is called, so seen stays empty, and the body is
    // still cleared.
    EXPECT_FALSE(fetch_text("http://example.org/list", body));
    EXPECT_EQ(seen, "");
    EXPECT_EQ(body, "");

    // A failing runner's partial body is not passed on; fetch_text clears it.
    set_fetch_runner([](const std::string&, std::string& body) {
        body = "partial";
        return false;
    });
    EXPECT_FALSE(fetch_text("https://example.org/list", body));
    EXPECT_EQ(body, "");

    // A runner that succeeds but returns fetch_size_limit + 1 bytes still fails, and the body is
    // emptied.
    set_fetch_runner([](const std::string&, std::string& body) {
        body.assign(fetch_size_limit + 1, 'x');
        return true;
    });
    EXPECT_FALSE(fetch_text("https://example.org/list", body));
    EXPECT_EQ(body, "");
    // An empty runner replaces the lambdas; the first one captured the local seen by reference.
    set_fetch_runner({});
}

TEST(PartFile, NewPrivateFileBesideTheDestination)
{
    zd_test::TempDir dir;
    std::string part = "stale";
    // make_part_file opens a new file next to the destination, returns its descriptor and writes
    // its name to part.
    const int fd = make_part_file(dir / "wallpaper_x.jpg", part);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // rfind with position 0 can only match at the start, so this checks that part begins with the
    // destination plus .part.; the next line requires exactly six characters after that prefix.
    EXPECT_EQ(part.rfind(dir / "wallpaper_x.jpg.part.", 0), 0u);
    EXPECT_EQ(part.size(), (dir / "wallpaper_x.jpg.part.").size() + 6);
    struct stat st{};
    ASSERT_EQ(::stat(part.c_str(), &st), 0);
    // Only the owner may read and write the new file, and it starts empty.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);

    // In a folder that does not exist, the call returns -1 and clears the stale name.
    EXPECT_EQ(make_part_file(dir / "missing-folder/x.jpg", part), -1);
    EXPECT_EQ(part, "");
}

TEST(DownloadToFile, ReplacesOnlyWithAWholePicture)
{
    zd_test::TempDir dir;
    const std::string destination = dir / "wallpaper_a.jpg";
    write_file(destination, "old picture");
    // writing(content) makes a runner that writes content to the part file and reports success.
    auto writing = [](std::string content) {
        return [content](const std::string&, const std::string& part) {
            write_file(part, content);
            return true;
        };
    };

    struct Case
    {
        const char *name;
        std::string address;
        DownloadRunner runner;
        bool ok;
    };
    // The whole-picture case comes last, because every earlier case expects the old content to
    // survive, which holds only until a download succeeds. A runner that fails after writing, an
    // empty result, a part path turned into a non-empty folder and an http address all keep the
    // old file.
    const Case cases[] = {
        {"runner fails", "https://h/a.jpg",
            [](const std::string&, const std::string& part) { write_file(part, "half"); return false; },
            false},
        {"empty file", "https://h/a.jpg", writing(""), false},
        {"part file replaced by a folder", "https://h/a.jpg",
            [](const std::string&, const std::string& part) {
                fs::remove(part);
                fs::create_directory(part);
                fs::create_directory(part + "/x");
                return true;
            }, false},
        {"address refused", "http://h/a.jpg", writing("new picture"), false},
        {"whole picture", "https://h/a.jpg", writing("new picture"), true},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(download_to_file(c.address, destination, c.runner), c.ok) << c.name;
        EXPECT_EQ(read_file(destination), c.ok ? "new picture" : "old picture") << c.name;
        int leftovers = 0;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            leftovers += entry.path().filename().string().find(".part.") != std::string::npos;
        // A part folder with content cannot be removed by unlink: only that
        // case may leave one behind.
        if (std::string(c.name) != "part file replaced by a folder")
        {
            EXPECT_EQ(leftovers, 0) << c.name;
        }
        // Part entries, including the folder case's leftover, are removed between cases so each
        // case starts from the same folder.
        for (const auto& entry : fs::directory_iterator(dir.path()))
        {
            if (entry.path().filename().string().find(".part.") != std::string::npos)
                fs::remove_all(entry.path());
        }
    }
    // An empty destination is refused.
    EXPECT_FALSE(download_to_file("https://h/a.jpg", "", writing("x")));

    // Root downloads through no folder of another user's: nothing is made.
    if (::geteuid() == 0)
    {
        const fs::path theirs = fs::path(dir.path()) / "theirs";
        fs::create_directory(theirs);
        // Giving the folder to uid and gid 65534 makes it another user's; the ASSERT stops the
        // test if that cannot be done.
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(download_to_file("https://h/a.jpg", (theirs / "pic.jpg").string(),
            writing("x")));
        EXPECT_TRUE(fs::is_empty(theirs));
    }
}

TEST(DownloadToFile, PictureOverTheCapIsRemoved)
{
    zd_test::TempDir dir;
    const std::string destination = dir / "wallpaper_big.jpg";
    // sized(n) makes a runner that sets the part file's length to n bytes with resize_file,
    // writing no content.
    auto sized = [](std::uint64_t size) {
        return [size](const std::string&, const std::string& part) {
            fs::resize_file(part, size);
            return true;
        };
    };
    // One byte over download_size_limit fails, and neither the destination nor a part file
    // remains.
    EXPECT_FALSE(download_to_file("https://h/big.jpg", destination, sized(download_size_limit + 1)));
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_EQ(zd_test::part_files_in(dir.path()), 0);
    // Exactly the limit is accepted and moved into place.
    EXPECT_TRUE(download_to_file("https://h/big.jpg", destination, sized(download_size_limit)));
    EXPECT_EQ(fs::file_size(destination), download_size_limit);
}

TEST(FdAboveStdio, MovesOnlyTheStandardNumbers)
{
    // A negative descriptor comes back unchanged, and one already above 2 is returned as it is.
    EXPECT_EQ(fd_above_stdio(-1), -1);
    const int high = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GT(high, 2);
    EXPECT_EQ(fd_above_stdio(high), high);
    ::close(high);

    // A close-on-exec copy of stdin at 3 or above lets the test put descriptor 0 back at the end.
    const int saved = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(saved, 3);
    // Moving 0 gives a new number above 2; afterwards 0 is closed, so F_GETFD fails on it, and the
    // new descriptor has FD_CLOEXEC set.
    const int moved = fd_above_stdio(0);
    EXPECT_GT(moved, 2);
    EXPECT_EQ(::fcntl(0, F_GETFD), -1);
    EXPECT_TRUE(::fcntl(moved, F_GETFD) & FD_CLOEXEC);
    ::close(moved);
    ::dup2(saved, 0);
    ::close(saved);
}
