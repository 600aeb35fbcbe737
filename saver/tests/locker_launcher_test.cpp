/*
 * Checks how locker_program chooses between a given path and the bare name "zd-locker", and what
 * start_locker_process reports when a child ends. TempDir gives each test a fresh folder of small
 * shell scripts with chosen mode bits. run_locker spins the default GLib main context until the
 * end callback fires, so child exits are seen without a display.
 */
#include "saver/locker_launcher.hpp"
#include "tests/support/temp_folder.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace zd_saver
{
namespace
{
namespace fs = std::filesystem;

struct TempDir
{
    TempDir()
    {
        std::string tmpl = zd_test::temp_pattern("zd-saver-locker");
        // mkdtemp fills in the template in place and returns null on failure, which leaves the
        // path empty.
        path = ::mkdtemp(tmpl.data()) ? tmpl : "";
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }

    fs::path script(const std::string& name, const std::string& body, mode_t mode)
    {
        const fs::path file = path / name;
        // The temporary stream is flushed and closed at the end of this statement, before chmod
        // and before any run.
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        ::chmod(file.c_str(), mode);
        return file;
    }

    fs::path path;
};

TEST(LockerProgram, InstalledWhenExecutableElseSearched)
{
    TempDir dir;
    const fs::path installed = dir.script("zd-locker", "exit 0", 0755);
    const fs::path plain = dir.script("not-executable", "exit 0", 0644);
    // Only an executable file at the given path is kept. A non-executable, missing or empty path
    // falls back to the bare name.
    EXPECT_EQ(locker_program(installed.string()), installed.string());
    EXPECT_EQ(locker_program(plain.string()), "zd-locker");
    EXPECT_EQ(locker_program((dir.path / "missing").string()), "zd-locker");
    EXPECT_EQ(locker_program(""), "zd-locker");

    // A relative path would depend on the folder the saver was started in.
    const fs::path before = fs::current_path();
    // Inside the folder, a relative name would find the executable script, yet it still falls
    // back. EXPECT rather than ASSERT lets the old folder be restored afterwards.
    fs::current_path(dir.path);
    EXPECT_EQ(locker_program("zd-locker"), "zd-locker");
    EXPECT_EQ(locker_program("./zd-locker"), "zd-locker");
    fs::current_path(before);
}

// The outcome reported for a real child, or nothing when none was started.
std::optional<bool> run_locker(const std::string& program, std::string& error)
{
    std::optional<bool> outcome;
    bool ended = false;
    if (!start_locker_process(program,
            [&](bool success) {
                outcome = success;
                ended = true;
            },
            error))
        return std::nullopt;
    GMainContext *context = g_main_context_default();
    while (!ended)
        g_main_context_iteration(context, TRUE);
    return outcome;
}

TEST(StartLockerProcess, ReportsHowTheLockerEnded)
{
    TempDir dir;
    std::string error;
    EXPECT_EQ(run_locker(dir.script("ok", "exit 0", 0755).string(), error), true);
    EXPECT_EQ(run_locker(dir.script("fails", "exit 1", 0755).string(), error), false);
    // A shell killed by a signal counts as a failure, just like a nonzero exit.
    EXPECT_EQ(run_locker(dir.script("killed", "kill -9 $$", 0755).string(), error), false);

    EXPECT_EQ(run_locker((dir.path / "missing").string(), error), std::nullopt);
    EXPECT_FALSE(error.empty());
}
} // namespace
} // namespace zd_saver
