// File checks of CSS sheets: pure rules, no display needed.
#include "shell/runtime/css_loader.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/forked_child.hpp"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class CssCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = zd_test::temp_pattern("zd-css-check");
        // mkdtemp rewrites the template in place, so tmpl holds the real folder name afterwards; a
        // null return stops the test before dir is ever used.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        // mkdtemp creates the folder as 0700; opening it to 0755 lets the forked child, after
        // switching to uid 65534, still reach locked.css, so its refusal comes from the file's own
        // mode and not from the folder.
        fs::permissions(dir, fs::perms(0755));
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string file(const std::string& name, std::size_t size)
    {
        const std::string path = dir + "/" + name;
        // The temporary stream is flushed and closed at the end of this statement, so the file
        // holds exactly size bytes when the path is returned.
        std::ofstream(path) << std::string(size, 'a');
        return path;
    }

    std::string dir;
};

TEST_F(CssCheck, AppliesTheLimitsInOrder)
{
    // exact sits on the size limit and over is one byte past it: 2097152 passes and 2097153 fails
    // with its byte count in the message, so the limit is inclusive.
    const std::string exact = file("exact.css", 2097152);
    const std::string over = file("over.css", 2097153);
    const std::string empty = file("empty.css", 0);
    const std::string small = file("small.css", 10);
    fs::create_symlink(small, dir + "/link.css");
    // The link target is never created, so the check follows the link and reports the path as
    // missing.
    fs::create_symlink(dir + "/gone.css", dir + "/dangling.css");

    struct Case {
        std::string path;
        bool allow_empty;
        bool ok;
        std::string error;
    };
    // The errors show the order of the checks: empty path, existence, regular file, empty content,
    // then size. allow_empty only lets the empty path pass; small.css with the flag set is still
    // accepted.
    const Case cases[] = {
        {"", true, true, ""},
        {"", false, false, "empty css path"},
        {dir + "/missing.css", false, false, "css path does not exist: " + dir + "/missing.css"},
        {dir + "/dangling.css", false, false, "css path does not exist: " + dir + "/dangling.css"},
        {dir, false, false, "css path is not a regular file: " + dir},
        {empty, false, false, "css file is empty: " + empty},
        {exact, false, true, ""},
        {over, false, false, "css file too large (2097153 bytes): " + over},
        {dir + "/link.css", false, true, ""},
        {small, true, true, ""},
    };
    for (const auto& c : cases) {
        const auto result = zd_shell::check_css_file(c.path, c.allow_empty);
        EXPECT_EQ(result.ok, c.ok) << c.path;
        EXPECT_EQ(result.error, c.error) << c.path;
    }
}

TEST_F(CssCheck, UnreadableFileIsRefusedForAnUnprivilegedUser)
{
    const std::string path = file("locked.css", 10);
    fs::permissions(path, fs::perms::none);

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    zd_test::ForkedChild child([&] {
        close(pipe_fds[0]);
        // When root, groups are dropped before gid and gid before uid, because after setuid the
        // process could no longer change them; exit code 2 marks a failed drop.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            return 2;
        const auto result = zd_shell::check_css_file(path, false);
        // The child has its own memory, so its error text reaches the parent through the pipe; it
        // exits 0 only if the write worked and the check refused.
        ssize_t n = write(pipe_fds[1], result.error.data(), result.error.size());
        return n >= 0 && !result.ok ? 0 : 1;
    });
    // The parent closes its write end so that read returns 0 once the child has closed its end;
    // otherwise the loop below would never see end of file.
    close(pipe_fds[1]);
    std::string error;
    char buf[512];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0)
        error.append(buf, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(error, "css file not readable: " + path);
}

}  // namespace
