// The window's style sheets when no display has been opened.

#include "settings/app_css.hpp"

#include "shell/storage/tests/storage_test_support.hpp"
#include "tests/support/stderr_capture.hpp"

#include <gtest/gtest.h>

using namespace zd_settings;
using storage_test::ScopedEnv;
using storage_test::TempDir;
using storage_test::write_text;

namespace
{

TEST(AppCssWithoutDisplay, NothingIsAddedOrWritten)
{
    TempDir dir;
    // HOME points into the temporary folder and both display variables are unset, so no display is
    // available.
    ScopedEnv home("HOME", dir.path().string());
    ScopedEnv display("WAYLAND_DISPLAY", std::nullopt);
    ScopedEnv x11("DISPLAY", std::nullopt);
    write_text(dir / "default.css", "label { color: red; }\n");
    write_text(dir / ".config/zd-shell.ini", "[panel]\ncss_path = /missing.css\n");

    // Both reload paths must stay silent and add no provider: the one given a real default sheet,
    // and the one reading an INI file that names a missing custom sheet.
    zd_test::StderrCapture capture;
    reload_app_css_from(dir / "default.css");
    reload_app_css();
    EXPECT_EQ(capture.text(), "");
    EXPECT_TRUE(app_css_providers().empty());
}

} // namespace
