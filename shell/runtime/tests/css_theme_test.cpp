// CSS loaders and the theme validators on a real headless display.
#include "shell/runtime/css_loader.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/shared_display.hpp"
#include "shell/runtime/theme_validators.hpp"
#include "tests/support/headless_display.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

using zd_test::count_of;

class CssFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = zd_test::temp_pattern("zd-css");
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        // Debug output would add lines to the exact stderr comparisons below; the last test sets
        // ZD_SHELL_DEBUG itself.
        unsetenv("ZD_SHELL_DEBUG");
        unsetenv("ZD_SETTINGS_DEBUG");
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string write(const std::string& name, const std::string& text)
    {
        const std::string path = dir + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    std::string dir;
};

TEST_F(CssFiles, PathLoaderKeepsAPartlyValidSheet)
{
    const std::string path =
        write("partial.css", "label { color: red; }\nbutton { colour: blue; }\nbox { margin: 2px; }\n");
    zd_test::StderrCapture capture;
    auto provider = zd_shell::load_css_from_path(path);
    const std::string err = capture.text();
    ASSERT_TRUE(provider);
    EXPECT_EQ(count_of(err, "zd-shell: CSS parse warning in " + path + ": "), 1) << err;
    EXPECT_NE(err.find("zd-shell: loaded " + path +
                       " with 1 parse warning(s); applying partial styles\n"),
              std::string::npos)
        << err;
    EXPECT_NE(provider->to_string().find("margin"), std::string::npos);
}

TEST_F(CssFiles, PathLoaderRefusesWhatFailsTheCheck)
{
    zd_test::StderrCapture capture;
    // Refusals reuse the check's error text after "skip CSS —", one line per call, in call order.
    EXPECT_FALSE(zd_shell::load_css_from_path(""));
    EXPECT_FALSE(zd_shell::load_css_from_path(dir + "/none.css"));
    const std::string err = capture.text();
    EXPECT_EQ(err, "zd-shell: skip CSS — empty css path\n"
                   "zd-shell: skip CSS — css path does not exist: " + dir + "/none.css\n");
}

TEST_F(CssFiles, StringLoaderReportsWarningsOnlyWhenThereAreSome)
{
    // The sentinel shows that a clean parse leaves the error string alone.
    std::string error = "untouched";
    zd_test::StderrCapture capture;
    EXPECT_TRUE(zd_shell::load_css_from_string_safe("label { color: red; }", &error));
    EXPECT_EQ(error, "untouched");
    // An empty value gives a warning while an empty rule gives none, so this call sets error to
    // one warning. The next call passes no error pointer, so error keeps this text, yet stderr
    // still gets both calls' warning lines.
    EXPECT_TRUE(zd_shell::load_css_from_string_safe("label { color: ; } box { }", &error));
    EXPECT_TRUE(zd_shell::load_css_from_string_safe("label { nonsense: 1; }"));
    const std::string err = capture.text();
    EXPECT_EQ(error, "css string had 1 parse warning(s)");
    EXPECT_EQ(count_of(err, "zd-shell: CSS string parse warning: "), 2) << err;
}

TEST_F(CssFiles, ThemeValidatorsDecideAndLog)
{
    const std::string good = write("good.css", "label { color: red; }");
    const std::string broken = write("broken.css", "label { colour: red; }");
    const std::string big = write("big.css", std::string(2097153, ' '));

    struct Case {
        std::string id;
        std::string css;
        bool ok;
        std::string reasons;  // joined with '|'
        std::string stderr_has;
    };
    // "default" with no path passes, but the id is matched case-sensitively: "Default" counts as a
    // non-default theme and needs a path. A sheet with warnings is still accepted, while an
    // oversize file is refused even for the default theme, by the theme-css gate.
    const Case cases[] = {
        {"default", "", true, "", ""},
        {"", "", false, "theme id empty",
         "zd-shell:gate[theme-apply]: REFUSE apply — BLOCKED | theme id empty"},
        {"Default", "", false, "non-default theme has empty css path: Default",
         "REFUSE apply — BLOCKED | non-default theme has empty css path: Default"},
        {"retro", good, true, "", ""},
        {"retro", broken, true, "", "applying partial styles"},
        {"default", big, false, "css file too large (2097153 bytes): " + big,
         "zd-shell:gate[theme-css]: REFUSE apply"},
    };
    for (const auto& c : cases) {
        zd_test::StderrCapture capture;
        const GateResult result = zd_shell::validate_theme_apply(c.id, c.css);
        const std::string err = capture.text();
        std::string reasons;
        // Reasons are joined with '|' and no leading separator, so two reasons "a" and "b" give
        // "a|b" and none gives "".
        for (const auto& r : result.reasons)
            reasons += (reasons.empty() ? "" : "|") + r;
        EXPECT_EQ(result.ok, c.ok) << c.id << " " << c.css;
        EXPECT_EQ(reasons, c.reasons) << c.id << " " << c.css;
        if (!c.stderr_has.empty()) {
            EXPECT_NE(err.find(c.stderr_has), std::string::npos) << err;
        }
        // An accepted case must not have written any refusal line at all.
        if (c.ok) {
            EXPECT_EQ(err.find("REFUSE"), std::string::npos) << err;
        }
    }
}

TEST_F(CssFiles, RefusalInsideApplyWritesBothDecisionsInnerFirst)
{
    zd_test::StderrCapture capture;
    // A missing file under a non-default theme fails in the theme-css gate inside the apply check,
    // so both gates log a refusal.
    zd_shell::validate_theme_apply("retro", dir + "/missing.css");
    const std::string err = capture.text();
    const auto inner = err.find("zd-shell:gate[theme-css]: REFUSE apply — ");
    const auto outer = err.find("zd-shell:gate[theme-apply]: REFUSE apply — ");
    ASSERT_NE(inner, std::string::npos) << err;
    ASSERT_NE(outer, std::string::npos) << err;
    // Comparing offsets in the captured text proves that the inner refusal is written before the
    // outer one.
    EXPECT_LT(inner, outer);
}

TEST_F(CssFiles, EmptyThemePathPassesWithoutADecisionLine)
{
    setenv("ZD_SHELL_DEBUG", "1", 1);
    zd_test::StderrCapture capture;
    EXPECT_TRUE(zd_shell::validate_theme_css("").ok);
    const std::string err = capture.text();
    // Unset again straight after the call, so that nothing after it runs with debug output.
    unsetenv("ZD_SHELL_DEBUG");
    EXPECT_NE(err.find("empty path → default theme (ok)"), std::string::npos) << err;
    // Only the debug line is expected; an empty path yields no accept or refuse decision line.
    EXPECT_EQ(err.find("apply —"), std::string::npos) << err;
}

}  // namespace
