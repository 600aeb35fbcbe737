// Linked into test programs only: they find the installed themes in the
// folder named by ZD_SHELL_TEST_SHARE_DIR (meson's test environment gives an
// empty one), so what this machine has installed stays out of their results.
// The variable is read at every call, so a test may change it.

#include "settings/appearance/tests/installed_share_dir_for_tests.hpp"

#include "settings/appearance/css_theme_entry.hpp"

#include <cstdlib>

namespace zd_test
{

std::string share_dir_from_test_environment()
{
    const char *dir = std::getenv("ZD_SHELL_TEST_SHARE_DIR");
    return dir ? dir : "";
}

} // namespace zd_test

namespace
{

[[maybe_unused]] const bool source_set = [] {
    zd_shell::set_installed_share_dir_source(&zd_test::share_dir_from_test_environment);
    return true;
}();

} // namespace
