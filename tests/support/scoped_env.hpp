// Environment variables in tests: a scoped change, and a check that fails a
// test which leaves HOME or XDG_CONFIG_HOME other than it found them.
//
// The check registers itself in every test program that includes this
// header: later tests must not run with an earlier test's home folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zd_test {

// Sets (or unsets, with nullopt) a variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        apply(value);
    }
    ~ScopedEnv() { apply(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void apply(const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

    std::string name_;
    std::optional<std::string> old_;
};

class HomeRestoredCheck : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { before_ = snapshot(); }

    // Runs while the test is still current, so a failure counts against it.
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        const auto after = snapshot();
        for (std::size_t i = 0; i < after.size(); ++i)
            EXPECT_EQ(after[i].second, before_[i].second)
                << after[i].first << " was changed by the test and not put back";
    }

private:
    static std::vector<std::pair<std::string, std::string>> snapshot()
    {
        std::vector<std::pair<std::string, std::string>> values;
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            values.emplace_back(name, value ? "\"" + std::string(value) + "\"" : "(unset)");
        }
        return values;
    }

    std::vector<std::pair<std::string, std::string>> before_;
};

// Appends the check once the run has begun, after GoogleTest's own printers:
// end events go to listeners in reverse order, so the check's failure is
// recorded before the test's result is written out.
class HomeRestoredEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::testing::UnitTest::GetInstance()->listeners().Append(new HomeRestoredCheck);
    }
};

inline const bool home_restored_check_registered =
    (::testing::AddGlobalTestEnvironment(new HomeRestoredEnvironment), true);

}  // namespace zd_test
