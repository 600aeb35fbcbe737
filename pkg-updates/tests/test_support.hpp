// Temporary folders, files and paths shared by the checker's tests.
#pragma once

#include "tests/support/temp_folder.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace zd_pkg::test {

// A private folder under /tmp, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = zd_test::temp_pattern("zd-pkg-test");
        if (::mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void write_file(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The clock of the cases that fix it.
inline constexpr std::int64_t kNow = 1700000000;

inline void set_mtime(const std::string& path, std::int64_t when)
{
    const timeval times[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

// This component's tests folder.
inline std::string tests_dir()
{
    const char* dir = std::getenv("ZD_PKG_TESTS");
    return dir ? dir : "pkg-updates/tests";
}

inline std::string fixture(const std::string& name)
{
    return tests_dir() + "/fixtures/" + name;
}

inline std::string fixture_text(const std::string& name)
{
    return read_file(fixture(name));
}

// The "--list" rows of plan-all-kinds.txt, before any advisory row.
inline const std::string kAllKindsRows = "install\tlibnew\t\t1.0\tFreeBSD\n"
                                         "upgrade\tcurl\t8.5.0\t8.6.0\tFreeBSD\n"
                                         "downgrade\tmesa-libs\t24.0\t23.3\tFreeBSD\theld: downgrade\n"
                                         "reinstall\tbar\t2.3\t\tFreeBSD\n"
                                         "remove\toldlib\t0.9\t\t\theld: removal\n"
                                         "remove\tgone\t1.1\t\t\theld: removal\n"
                                         "upgrade\tzsh\t5.9\t5.9_1\tExtra\n";

// Sets an environment variable for one scope (unsets it for std::nullopt),
// then puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// An unprivileged user for cases root would get through.
inline constexpr uid_t kNobody = 65534;

} // namespace zd_pkg::test
