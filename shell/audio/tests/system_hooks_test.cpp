/*
 * Checks the process-wide system hooks. All three start empty, so the built-in command runner,
 * path check and file reader apply. Installed hooks replace the built-ins outright, and a
 * ScopedSystemHooks puts the earlier hooks back when its scope ends. Also checks that read_file
 * returns a file's bytes exactly.
 */
#include "shell/audio/system_hooks.hpp"

#include "shell/audio/tests/scoped_system_hooks.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zd_audio {
namespace {

namespace fs = std::filesystem;

// Relies on no test leaving hooks installed. It runs a real /bin/sh through the built-in runner
// and reads its output and exit status.
TEST(SystemHooks, EmptyAtStartSoBuiltInsApply)
{
    EXPECT_FALSE(system_hooks().run_command);
    EXPECT_FALSE(system_hooks().path_exists);
    EXPECT_FALSE(system_hooks().read_file);

    std::string output;
    int status = 0;
    EXPECT_TRUE(run_command({"/bin/sh", "-c", "printf real"}, output, status));
    EXPECT_EQ(output, "real");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(path_exists("/"));
    EXPECT_FALSE(path_exists("/nonexistent/zd-audio"));
}

TEST(SystemHooks, InstalledHooksReplaceTheBuiltIns)
{
    std::vector<std::string> seen;
    test::ScopedSystemHooks hooks({
        [&](const std::vector<std::string>& argv, std::string& output, int& status) {
            seen = argv;
            output = "prepared";
            status = 4;
            return true;
        },
        [](const std::string& path) { return path == "/dev/dsp9"; },
        [](const std::string& path) { return "content of " + path; },
    });

    std::string output;
    int status = 0;
    EXPECT_TRUE(run_command({"sysctl", "-n", "hw.snd.default_unit"}, output, status));
    EXPECT_EQ(seen, (std::vector<std::string>{"sysctl", "-n", "hw.snd.default_unit"}));
    EXPECT_EQ(output, "prepared");
    EXPECT_EQ(status, 4);
    EXPECT_TRUE(path_exists("/dev/dsp9"));
    // The hook answers false for "/", which shows it replaces the built-in check rather than
    // adding to it.
    EXPECT_FALSE(path_exists("/"));
    EXPECT_EQ(read_file("/dev/sndstat"), "content of /dev/sndstat");
}

TEST(SystemHooks, ScopedHooksAreRemovedAgain)
{
    {
        // Only path_exists is set; the empty command runner and file reader are left empty.
        test::ScopedSystemHooks hooks({{}, [](const std::string&) { return false; }, {}});
        EXPECT_FALSE(path_exists("/"));
    }
    EXPECT_TRUE(path_exists("/"));
}

TEST(ReadFile, WholeFileUnchangedOrEmptyWhenMissing)
{
    // Adding the pid to the folder name keeps concurrent test processes from sharing one folder.
    const fs::path dir = fs::temp_directory_path() / ("zd-audio-read-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The length is given because the embedded NUL would end a plain C string: 10 + 1 + 7 + 16 =
    // 34 bytes.
    const std::string content("line one\r\n\0binary\nno final newline", 34);
    {
        std::ofstream out(dir / "file", std::ios::binary);
        out << content;
    }
    // CR, NUL and the missing final newline all survive, while a missing file reads as an empty
    // string.
    EXPECT_EQ(read_file((dir / "file").string()), content);
    EXPECT_EQ(read_file((dir / "missing").string()), "");
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace zd_audio
