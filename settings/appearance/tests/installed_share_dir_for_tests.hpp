#pragma once

// The installed data folder of the test programs that link
// installed_share_dir_for_tests.cpp.

#include <string>

namespace zd_test
{
// ZD_SHELL_TEST_SHARE_DIR, "" when unset: the share folder source those
// programs set before main, for a test that hands in another to put back.
std::string share_dir_from_test_environment();
} // namespace zd_test
