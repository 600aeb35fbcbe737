#include "shell/runtime/admin_runner.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using zd_shell::AdminConversation;
using zd_shell::AdminResult;
using zd_shell::AdminRunConfig;
using Step = AdminConversation::Step;

const std::string kWrongPassword = "That password didn't work. Try again.";
const std::string kFailed = "The change didn't go through.";

std::string fixture(const std::string &name)
{
    const char *dir = std::getenv("ZD_ADMIN_FIXTURES");
    return std::string(dir ? dir : ".") + "/" + name;
}

TEST(AdminRules, AllowList)
{
    struct Case
    {
        std::vector<std::string> args;
        bool allowed;
    } cases[] = {
        {{"check"}, true},
        {{"pkg-refresh"}, true},
        {{"pkg-upgrade"}, true},
        {{"login-theme", "default"}, true},
        {{"login-theme", "a"}, true},
        {{"login-theme", "9-lives"}, true},
        {{"login-theme", std::string(48, 'a')}, true},
        {{"login-theme", std::string(49, 'a')}, false},
        {{"login-theme", ""}, false},
        {{"login-theme", "-dark"}, false},
        {{"login-theme", "Dark"}, false},
        {{"login-theme", "dark_blue"}, false},
        {{"login-theme", "dark blue"}, false},
        {{"login-theme", "../x"}, false},
        {{"login-theme"}, false},
        {{"login-theme", "dark", "extra"}, false},
        {{"check", "now"}, false},
        {{"pkg-upgrade", "-y"}, false},
        {{"rm"}, false},
        {{}, false},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const auto &a : c.args)
            shown += "[" + a + "]";
        EXPECT_EQ(zd_shell::is_allowed_admin_action(c.args), c.allowed) << shown;
    }
}

TEST(AdminRules, PasswordPromptRule)
{
    struct Case
    {
        std::string text;
        bool prompt;
    } cases[] = {
        {"doas (ann@box) password: ", true},
        {"Password:", true},
        {"PASSWORD for ann: ", true},
        {"password please, then a colon:", true},
        {"password", false},
        {"Password? ", false},
        {": password", false},
        {"old password: x\nnew password", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zd_shell::is_password_prompt(c.text), c.prompt) << c.text;
}

TEST(AdminRules, DoasPromptIsTheOnlyUnterminatedLine)
{
    struct Case
    {
        std::string text;
        bool prompt;
    } cases[] = {
        {"doas (ann@box) password: ", true},
        {"\ndoas (ann@box) password: ", true},
        {"Password:", true},
        {"Installing password-store: 1.7.4", false},
        {"Starting\nPassword: ", false},
        {"doas (ann@box) password: \n", false},
        {"doas (ann@box) pass", false},
        {"   ", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zd_shell::is_doas_prompt(c.text), c.prompt) << c.text;
}

TEST(AdminConversation, StepsOverChunkSequences)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> before;  // chunks before the answer
        std::vector<std::string> after;   // chunks after it
        std::vector<Step> want;
    } cases[] = {
        {"split prompt", {"doas (a@b) pass", "word: "}, {}, {Step::keep_reading, Step::send_password}},
        {"helper talks first", {"Starting\n", "Password: "}, {}, {Step::keep_reading, Step::keep_reading}},
        {"retry prompt", {"doas (a@b) password: "}, {"\n", "doas (a@b) password: "},
         {Step::send_password, Step::keep_reading, Step::second_prompt}},
        {"helper says password", {"Password: "}, {"\n", "Installing password-store: 1.7.4", "\n"},
         {Step::send_password, Step::keep_reading, Step::keep_reading, Step::keep_reading}},
        {"prompt after helper lines", {"Password: "}, {"\nworking\n", "Password: "},
         {Step::send_password, Step::keep_reading, Step::keep_reading}},
        {"helper line read up to its colon", {"doas (a@b) password: "},
         {"\nInstalling password-store:", " 1.7.4\n"},
         {Step::send_password, Step::keep_reading, Step::keep_reading}},
        {"retry split over reads", {"doas (a@b) password: "}, {"\ndoas (a@b) pass", "word: "},
         {Step::send_password, Step::keep_reading, Step::second_prompt}},
    };
    for (const auto &c : cases) {
        AdminConversation conv;
        std::vector<Step> got;
        for (const auto &chunk : c.before)
            got.push_back(conv.feed(chunk));
        if (!c.after.empty())
            conv.mark_password_sent();
        for (const auto &chunk : c.after)
            got.push_back(conv.feed(chunk));
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(AdminConversation, FailureTextsCountOnlyFromDoas)
{
    struct Case
    {
        std::string after_answer;
        bool auth_failed, not_permitted;
    } cases[] = {
        {"\ndoas: Authentication failed\n", true, false},
        {"\r\ndoas: authentication failed\r\n", true, false},
        {"\nfetching\nrepo: authentication failed\n", false, false},
        {"doas: Operation not permitted\n", false, true},
        {"\nworking\nchmod: Operation not permitted\n", false, false},
    };
    for (const auto &c : cases) {
        AdminConversation conv;
        conv.feed("doas (a@b) password: ");
        conv.mark_password_sent();
        conv.feed(c.after_answer);
        EXPECT_EQ(conv.authentication_failed(), c.auth_failed) << c.after_answer;
        EXPECT_EQ(conv.not_permitted(), c.not_permitted) << c.after_answer;
    }
}

TEST(AdminConversation, OutputKeepsTheLast64KiBWithoutCarriageReturns)
{
    AdminConversation conv;
    conv.feed("doas (a@b) password: ");
    conv.mark_password_sent();
    EXPECT_EQ(conv.output(), "");
    conv.feed("\r\nfirst\r\n");
    for (int i = 0; i < 200; ++i)
        conv.feed(std::string(1000, 'x'));
    conv.feed("end\r\n");
    std::string out = conv.output();
    EXPECT_LE(out.size(), AdminConversation::max_output);
    EXPECT_GT(out.size(), AdminConversation::max_output - 10);
    EXPECT_EQ(out.substr(out.size() - 4), "end\n");
    EXPECT_EQ(out.find('\r'), std::string::npos);
    EXPECT_EQ(out.find("first"), std::string::npos);
}

TEST(AdminRules, WipeSecretEmptiesTheString)
{
    std::string s = "correct horse battery staple";
    zd_shell::wipe_secret(s);
    EXPECT_TRUE(s.empty());
}

TEST(AdminGroups, NamesEndWithTheEffectiveGroup)
{
    auto names = zd_shell::process_group_names();
    ASSERT_FALSE(names.empty());
    if (getegid() == 0) {
        EXPECT_EQ(names.back(), "root");
    }
    EXPECT_TRUE(zd_shell::in_wheel_group({"staff", "wheel"}));
    EXPECT_FALSE(zd_shell::in_wheel_group({"Wheel", "wheels", "operator"}));
    EXPECT_FALSE(zd_shell::in_wheel_group({}));
}

class AdminHelperPath : public testing::Test
{
  protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/zd-admin-helper-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    }
    void TearDown() override
    {
        unsetenv("ZD_SHELL_ADMIN");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string make_file(const std::string &name, mode_t mode)
    {
        std::string p = dir_ + "/" + name;
        std::ofstream(p) << "#!/bin/sh\n";
        chmod(p.c_str(), mode);
        return p;
    }
    std::string dir_;
};

TEST_F(AdminHelperPath, OverrideMustBeARootOwnedFileOnlyRootMayChange)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to own the test files";
    std::string good = make_file("good", 0755);
    std::string foreign = make_file("foreign", 0755);
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    struct Case
    {
        std::string path, why;
    } cases[] = {
        {good, ""},
        {"relative/helper", "not an absolute path"},
        {dir_, "not a regular file"},
        {make_file("group-writable", 0775), "writable by group or others"},
        {make_file("world-writable", 0757), "writable by group or others"},
        {foreign, "not owned by root"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zd_shell::check_admin_helper_override(c.path), c.why) << c.path;
    EXPECT_EQ(zd_shell::check_admin_helper_override(dir_ + "/missing").rfind("cannot be read: ", 0), 0u);

    setenv("ZD_SHELL_ADMIN", good.c_str(), 1);
    EXPECT_EQ(zd_shell::admin_helper_path(), good);

    setenv("ZD_SHELL_ADMIN", "", 1);
    EXPECT_EQ(zd_shell::admin_helper_path(), "/usr/local/libexec/zd-shell-admin");

    setenv("ZD_SHELL_ADMIN", foreign.c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(zd_shell::admin_helper_path(), "/usr/local/libexec/zd-shell-admin");
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ignoring ZD_SHELL_ADMIN=" + foreign + " (not owned by root)"),
              std::string::npos)
        << log;
}

// Runs against a stand-in for doas that plays one conversation per scenario.
class AdminRunFake : public testing::Test
{
  protected:
    void SetUp() override
    {
        unsetenv("ZD_SHELL_ADMIN");
        config_.doas_programs = {"/nonexistent/doas", fixture("fake-doas")};
        config_.is_admin = [] { return true; };
        config_.silence_limit_ms = 1500;
        config_.grace_waits = 10;
    }

    AdminResult run(const std::string &scenario, std::string password = "s3cret pass")
    {
        AdminResult r = zd_shell::run_admin_action(config_, {"login-theme", scenario}, password);
        EXPECT_TRUE(password.empty()) << scenario;
        return r;
    }

    AdminRunConfig config_;
};

TEST_F(AdminRunFake, AnswersThePromptOnceWithTheWholePassword)
{
    std::string password = "s3cret pass";
    AdminResult r = zd_shell::run_admin_action(config_, {"check"}, password);
    EXPECT_TRUE(password.empty());
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.retry);
    EXPECT_EQ(r.message, "Done.");
    EXPECT_NE(r.output.find("pw:[s3cret pass]"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("password:"), std::string::npos) << "prompt must not stay in output";
    EXPECT_NE(r.output.find("args:/usr/local/libexec/zd-shell-admin check"), std::string::npos)
        << r.output;
    // The child's whole environment is the fixed search path and LANG=C.
    EXPECT_NE(r.output.find("\nLANG=C\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\nPATH=/sbin:/bin:/usr/sbin:/usr/bin:/usr/local/sbin:/usr/local/bin\n"),
              std::string::npos);
    EXPECT_EQ(r.output.find("HOME="), std::string::npos);
}

TEST_F(AdminRunFake, Outcomes)
{
    struct Case
    {
        std::string scenario;
        bool ok, retry;
        std::string message, output_has;
    } cases[] = {
        {"split-prompt", true, false, "Done.", "got:s3cret pass"},
        {"no-prompt", true, false, "Done.", "hello from the helper"},
        {"auth-failed-zero", false, true, kWrongPassword, "Authentication failed"},
        {"second-prompt", false, true, kWrongPassword, ""},
        {"helper-says-password", true, false, "Done.", "Installing password-store: 1.7.4\nInstalled."},
        {"helper-line-split-at-colon", true, false, "Done.", "Extracting password-store: done"},
        {"helper-prompts", true, false, "Done.", "nothing typed"},
        {"refused", false, false,
         "This computer isn't set up to allow that yet (doas.conf). See /usr/local/share/zd-shell/admin/.",
         "doas: Operation not permitted"},
        {"helper-not-permitted", false, false, kFailed, "chmod: /x"},
        {"fails", false, false, kFailed, "it broke"},
    };
    for (const auto &c : cases) {
        AdminResult r = run(c.scenario);
        EXPECT_EQ(r.ok, c.ok) << c.scenario << "\n" << r.output;
        EXPECT_EQ(r.retry, c.retry) << c.scenario;
        EXPECT_EQ(r.message, c.message) << c.scenario;
        EXPECT_NE(r.output.find(c.output_has), std::string::npos) << c.scenario << "\n" << r.output;
        EXPECT_EQ(r.output.find('\r'), std::string::npos) << c.scenario;
    }
}

TEST_F(AdminRunFake, OnlyConsecutiveSilenceEndsTheRun)
{
    // The helper runs 4 s and pauses 0.4 s between lines: the pauses add up
    // to far more than the limit, but no single one reaches it.
    config_.silence_limit_ms = 1000;
    AdminResult r = run("talkative");
    EXPECT_TRUE(r.ok) << r.output;
    EXPECT_NE(r.output.find("step 9"), std::string::npos);

    using clock = std::chrono::steady_clock;
    auto start = clock::now();
    r = run("silent");
    auto took = clock::now() - start;
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, kFailed);
    EXPECT_LT(took, std::chrono::seconds(5));  // not the helper's 30 s
}

TEST_F(AdminRunFake, HelperIgnoringHangupIsKilledWithinTheGrace)
{
    config_.silence_limit_ms = 500;
    config_.grace_waits = 5;
    auto start = std::chrono::steady_clock::now();
    AdminResult r = run("stubborn");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, kFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
}

TEST_F(AdminRunFake, OutputIsBounded)
{
    AdminResult r = run("flood");
    EXPECT_TRUE(r.ok);
    EXPECT_LE(r.output.size(), AdminConversation::max_output);
    EXPECT_EQ(r.output.substr(r.output.size() - 10), "LAST LINE\n");
}

TEST_F(AdminRunFake, MissingDoasFailsPlainly)
{
    config_.doas_programs = {"/nonexistent/a", "/nonexistent/b"};
    AdminResult r = run("no-prompt");
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.retry);
    EXPECT_EQ(r.message, kFailed);
}

TEST_F(AdminRunFake, RefusalsStartNothingAndStillWipe)
{
    char tmpl[] = "/tmp/zd-admin-mark-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string mark = std::string(tmpl) + "/started";
    std::string doas = std::string(tmpl) + "/doas";
    std::ofstream(doas) << "#!/bin/sh\n: >" << mark << "\n";
    ASSERT_EQ(chmod(doas.c_str(), 0755), 0);
    config_.doas_programs = {doas};

    struct Case
    {
        bool admin;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {false, {"check"}, "Only an administrator can change this. Ask someone in the wheel group."},
        {true, {"login-theme", "Bad_Id"}, "That change isn't allowed."},
        {true, {"login-theme"}, "That change isn't allowed."},
    };
    for (const auto &c : cases) {
        config_.is_admin = [&c] { return c.admin; };
        std::string password = "hunter2";
        AdminResult r = zd_shell::run_admin_action(config_, c.args, password);
        EXPECT_TRUE(password.empty());
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.retry);
        EXPECT_EQ(r.message, c.message);
        EXPECT_TRUE(r.output.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(mark));
    // The stand-in itself works: an allowed action does start it.
    config_.is_admin = [] { return true; };
    std::string password = "x";
    zd_shell::run_admin_action(config_, {"check"}, password);
    EXPECT_TRUE(std::filesystem::exists(mark));
    std::filesystem::remove_all(tmpl);
}

}  // namespace
