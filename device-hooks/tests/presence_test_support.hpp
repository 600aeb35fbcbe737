// Presence tests start and end with the real system sources: no presence
// hooks and no replaced platform sources.
#pragma once

#include "device-hooks/platform_sources.hpp"
#include "device-hooks/presence_hooks.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace zd_test {

class PresenceTest : public ::testing::Test {
protected:
    PresenceTest() { restore(); }
    ~PresenceTest() override { restore(); }

    // A recorded machine under device-hooks/tests/fixtures.
    static std::string fixture_dir(const std::string& name)
    {
        const char* dir = std::getenv("ZD_PRESENCE_FIXTURES");
        return std::string(dir ? dir : ".") + "/" + name;
    }

private:
    static void restore()
    {
        zd_shell::reset_presence_hooks();
        zd_shell::platform_sources() = zd_shell::PlatformSources{};
    }
};

}  // namespace zd_test
