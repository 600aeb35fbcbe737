/*
 * Tests the private-file helpers on a fresh folder made for each test: write_private_file, which
 * replaces a file's contents, and ensure_private_file and make_file_private, which create or
 * narrow a file without touching its contents. The checks cover the exact modes of files and new
 * parent folders, that the umask is left as it was, and that failed writes leave no stray
 * temporaries.
 */
#include "settings/session/private_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace zd_settings;

namespace {

class PrivateFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "zd-private-XXXXXX").string();
        // mkdtemp creates the folder with mode 0700, which later tests rely on as the mode of an
        // existing folder.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    static mode_t mode_of(const fs::path& path)
    {
        struct stat st {};
        // lstat keeps a link from being followed. Masking with 07777 keeps the permission and
        // set-id bits. A failed call returns 0, which never equals an expected mode.
        return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
    static std::string read(const fs::path& path)
    {
        std::ifstream in(path);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // Counting entries is how the tests find leftover temporary files beside the target.
    size_t entries(const fs::path& folder) const
    {
        return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {}));
    }

    fs::path dir;
};

TEST_F(PrivateFileTest, NewFolderIsPrivateFileIs0600)
{
    const fs::path target = dir / "a" / "b" / "lock.ini";
    ASSERT_TRUE(write_private_file(target.string(), "x = 1\n"));
    EXPECT_EQ(read(target), "x = 1\n");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
    // A single entry in b means the write left no temporary file beside lock.ini.
    EXPECT_EQ(entries(dir / "a" / "b"), 1u);
}

TEST_F(PrivateFileTest, ReplacesAnOpenFileWithoutWideningIt)
{
    const fs::path target = dir / "lock.ini";
    std::ofstream(target) << "old";
    fs::permissions(target, fs::perms(0644));
    ASSERT_TRUE(write_private_file(target.string(), "new"));
    EXPECT_EQ(read(target), "new");
    // The existing 0644 file is narrowed to 0600 rather than keeping its wider mode.
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(mode_of(dir), 0700u);  // an existing folder keeps its mode
}

TEST_F(PrivateFileTest, UmaskIsLeftAlone)
{
    const mode_t before = ::umask(022);
    ASSERT_TRUE(write_private_file((dir / "f").string(), "x"));
    // umask returns the previous mask, so getting 022 back shows the call did not leave a
    // different umask in place.
    EXPECT_EQ(::umask(before), 022u);
}

TEST_F(PrivateFileTest, FailuresLeaveNoTemporary)
{
    std::ofstream(dir / "plain") << "file";
    // The parent here is a regular file, so no folder can be made under it.
    EXPECT_FALSE(write_private_file((dir / "plain" / "lock.ini").string(), "x"));
    fs::create_directory(dir / "target-is-folder");
    std::ofstream(dir / "target-is-folder" / "inside") << "x";
    // The target is a non-empty folder, so the final replace step cannot succeed.
    EXPECT_FALSE(write_private_file((dir / "target-is-folder").string(), "x"));
    // Only plain and target-is-folder remain, so neither failure left a temporary behind.
    EXPECT_EQ(entries(dir), 2u);
    EXPECT_FALSE(write_private_file("", "x"));
}

TEST_F(PrivateFileTest, EnsureCreatesMissingAndNarrowsExisting)
{
    const fs::path missing = dir / "new" / "zandre.ini";
    // A missing file is created empty at 0600, together with its missing parent folder.
    ASSERT_TRUE(ensure_private_file(missing.string()));
    EXPECT_EQ(read(missing), "");
    EXPECT_EQ(mode_of(missing), 0600u);

    const fs::path existing = dir / "zd-shell.ini";
    std::ofstream(existing) << "[panel]\n";
    fs::permissions(existing, fs::perms(0664));
    ASSERT_TRUE(ensure_private_file(existing.string()));
    EXPECT_EQ(read(existing), "[panel]\n");
    EXPECT_EQ(mode_of(existing), 0600u);
}

TEST_F(PrivateFileTest, MakePrivateIgnoresMissingPaths)
{
    // The call must neither create the path nor throw when nothing is there.
    make_file_private((dir / "none").string());
    EXPECT_FALSE(fs::exists(dir / "none"));
}

}  // namespace
