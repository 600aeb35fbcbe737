/*
 * Unit tests for the admin runner at four levels. The pure rules come first: the allow list, the
 * prompt checks, wiping a secret and wheel membership. AdminConversation is then fed chunk by
 * chunk, with mark_password_sent splitting each sequence into before and after the answer. Helper
 * override checks run against real files and folders that root owns. Last, run_admin_action runs
 * against a fake doas from the fixtures folder. WipeWatch checks after every run that the caller's
 * password buffer was zeroed in place, ScopedEnv controls ZD_SHELL_ADMIN, and TalkativeFeed drips
 * lines to the fake helper through a FIFO from its own thread.
 */
#include "shell/runtime/admin_runner.hpp"
#include "shell/runtime/tests/trusted_dir.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/temp_folder.hpp"

#include "tests/support/event_deadline.hpp"
#include "tests/support/quoting.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using zd_shell::AdminConversation;
using zd_shell::AdminResult;
using zd_shell::AdminRunConfig;
using Step = AdminConversation::Step;

// The expected AdminResult messages are compared verbatim, so any change to the runner's wording
// must be made here too.
const std::string kWrongPassword = "That password didn't work. Try again.";
const std::string kFailed = "The change didn't go through.";

// Remembers where a secret's bytes live, to check later that they were
// zeroed in place and not merely dropped.
class WipeWatch
{
  public:
    // Captures the string object together with its buffer address and length at this moment, so
    // the watch must be made before wipe_secret runs and the string must outlive it.
    explicit WipeWatch(const std::string &secret)
        : secret_(secret), bytes_(secret.data()), size_(secret.size())
    {
    }
    // Three conditions must all hold: the string is empty, it still uses the same buffer, and the
    // original length of bytes at that address are all zero. For "" the length is 0, so only the
    // first two conditions count.
    void check(const std::string &what) const
    {
        EXPECT_TRUE(secret_.empty()) << what;
        // Still the same buffer, so the bytes below are the secret's own.
        ASSERT_EQ(secret_.data(), bytes_) << what;
        // For "hunter2" this compares seven bytes against seven NULs.
        EXPECT_EQ(std::string(bytes_, size_), std::string(size_, '\0')) << what;
    }

  private:
    // A reference, not a copy, so check sees the string's state after the wipe.
    const std::string &secret_;
    const char *bytes_;
    size_t size_;
};

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv
{
  public:
    // Records whether the variable existed and copies its text into old_. The copy is needed
    // because setenv may invalidate the pointer that getenv returned.
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        const char *old = std::getenv(name);
        if (old)
            old_ = old;
        had_ = old != nullptr;
        set(value);
    }
    // Restores the previous state: unset if the variable was absent before, otherwise the saved
    // text.
    ~ScopedEnv() { set(had_ ? old_.c_str() : nullptr); }
    // nullptr unsets the variable; any other value, "" included, sets it. The helper path test
    // relies on this to tell an empty override apart from an absent one.
    void set(const char *value)
    {
        if (value)
            setenv(name_, value, 1);
        else
            unsetenv(name_);
    }

  private:
    // Not copied, so the name must outlive the object; every caller here passes a string literal.
    const char *name_;
    std::string old_;
    bool had_ = false;
};

// Joins ZD_ADMIN_FIXTURES with the name, or falls back to "." (the current directory) when that
// variable is unset.
std::string fixture(const std::string &name)
{
    const char *dir = std::getenv("ZD_ADMIN_FIXTURES");
    return std::string(dir ? dir : ".") + "/" + name;
}

// The cases pin is_allowed_admin_action: only these exact arities are allowed. A theme id of 48
// characters passes and 49 fails, and empty, uppercase, underscore, space, slash and
// leading-hyphen ids are refused.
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
        // Each argument is shown in brackets, so a failing empty argument prints as "[]" and an
        // empty vector prints as nothing.
        std::string shown;
        for (const auto &a : c.args)
            shown += "[" + a + "]";
        EXPECT_EQ(zd_shell::is_allowed_admin_action(c.args), c.allowed) << shown;
    }
}

// The cases expect "password" in any letter case followed later by a final colon, with trailing
// space allowed. Text where the colon comes first, a question mark ends the line, or a later line
// lacks the colon is not a prompt.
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

// Only the last line counts: the text after the last \n or \r must be exactly the doas prompt
// naming this user, with the colon last or followed by one space. A trailing newline, extra text,
// an empty or spaced host, or another user all fail.
TEST(AdminRules, DoasPromptIsTheLastLineInDoasFormForThisUser)
{
    // At 40 characters, long_user exceeds the 32 that the prompt may show. The cases expect a
    // prompt with the first 32 characters to match this user, and a prompt with all 40 not to.
    const std::string long_user(40, 'u');
    struct Case
    {
        std::string text, user;
        bool prompt;
    } cases[] = {
        {"doas (ann@box) password: ", "ann", true},
        {"doas (ann@box) password:", "ann", true},
        {"\rdoas (ann@box.example.org) password: ", "ann", true},
        {"\ndoas (ann@box) password: ", "ann", true},
        {"Warning: your password will expire in 3 days\ndoas (ann@box) password: ", "ann", true},
        {"Last login failed\r\n\rdoas (ann@box) password: ", "ann", true},
        {"doas (" + long_user.substr(0, 32) + "@box) password: ", long_user, true},
        {"doas (" + long_user + "@box) password: ", long_user, false},
        {"doas (ann@" + std::string(33, 'h') + ") password: ", "ann", false},
        {"Password:", "ann", false},
        {"Enter new password:", "ann", false},
        {"Starting\nPassword: ", "ann", false},
        {"doas (bob@box) password: ", "ann", false},
        {"doas (ann@box) password: ", "an", false},
        {"doas (ann@box) password: ", "", false},
        {"doas (ann@) password: ", "ann", false},
        {"doas (ann@b x) password: ", "ann", false},
        {"xdoas (ann@box) password: ", "ann", false},
        {"doas (ann@box) password: x", "ann", false},
        {"doas (ann@box) password: \n", "ann", false},
        {"doas (ann@box) pass", "ann", false},
        {"Installing password-store: 1.7.4", "ann", false},
        {"   ", "ann", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zd_shell::is_doas_prompt(c.text, c.user), c.prompt) << c.user << ": " << c.text;
}

// Each case feeds chunks to a fresh conversation and expects one Step per chunk. The cases show
// that a prompt split across reads is recognised on its second chunk. A prompt glued to the end of
// a 300-character line with no line break is not. After the answer, only a prompt that directly
// follows the answer's line break is a second_prompt.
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
        {"notice before the prompt", {"Warning: your password will expire in 3 days\n", "\rdoas (a@b) password: "},
         {}, {Step::keep_reading, Step::send_password}},
        {"notice and prompt in one read", {"Warning: expires soon\r\n\rdoas (a@b) password: "}, {},
         {Step::send_password}},
        {"helper asks for a new password", {"Enter new password:"}, {}, {Step::keep_reading}},
        {"another user's prompt", {"doas (root@b) password: "}, {}, {Step::keep_reading}},
        {"prompt after a long line", {std::string(300, 'x'), "\ndoas (a@b) password: "}, {},
         {Step::keep_reading, Step::send_password}},
        {"prompt form at the end of a long line", {std::string(300, 'x') + "doas (a@b) password: "}, {},
         {Step::keep_reading}},
        {"retry prompt", {"doas (a@b) password: "}, {"\n", "doas (a@b) password: "},
         {Step::send_password, Step::keep_reading, Step::second_prompt}},
        {"helper says password", {"doas (a@b) password: "}, {"\n", "Installing password-store: 1.7.4", "\n"},
         {Step::send_password, Step::keep_reading, Step::keep_reading, Step::keep_reading}},
        {"prompt after helper lines", {"doas (a@b) password: "}, {"\nworking\n", "doas (a@b) password: "},
         {Step::send_password, Step::keep_reading, Step::keep_reading}},
        {"helper line read up to its colon", {"doas (a@b) password: "},
         {"\nInstalling password-store:", " 1.7.4\n"},
         {Step::send_password, Step::keep_reading, Step::keep_reading}},
        {"retry split over reads", {"doas (a@b) password: "}, {"\ndoas (a@b) pass", "word: "},
         {Step::send_password, Step::keep_reading, Step::second_prompt}},
    };
    for (const auto &c : cases) {
        // The user is "a" so that the cases' "doas (a@b) password: " prompts match it.
        AdminConversation conv("a");
        std::vector<Step> got;
        for (const auto &chunk : c.before)
            got.push_back(conv.feed(chunk));
        // Cases with no chunks after the answer model a run where the answer was never marked as
        // sent.
        if (!c.after.empty())
            conv.mark_password_sent();
        for (const auto &chunk : c.after)
            got.push_back(conv.feed(chunk));
        EXPECT_EQ(got, c.want) << c.name;
    }
}

// The cases expect notices before the prompt to be kept and the prompt itself dropped. They also
// expect \r\n to become \n and a lone \r to vanish. For example, "\rdoas (a@b) password: "
// followed by "\r\nDone\r\n" leaves "\nDone\n".
TEST(AdminConversation, OutputKeepsNoticesButNotThePrompt)
{
    struct Case
    {
        std::vector<std::string> before;
        std::string after, output;
    } cases[] = {
        {{"doas (a@b) password: "}, "\nDone\n", "\nDone\n"},
        {{"\rdoas (a@b) password: "}, "\r\nDone\r\n", "\nDone\n"},
        {{"Warning: your password will expire in 3 days\r\n", "\rdoas (a@b) password: "}, "\nDone\n",
         "Warning: your password will expire in 3 days\n\nDone\n"},
        {{"notice one\nnotice two\ndoas (a@b) pass", "word: "}, "", "notice one\nnotice two\n"},
    };
    for (const auto &c : cases) {
        AdminConversation conv("a");
        for (const auto &chunk : c.before)
            conv.feed(chunk);
        conv.mark_password_sent();
        conv.feed(c.after);
        EXPECT_EQ(conv.output(), c.output) << c.before[0];
    }
}

// A failure line counts only when it comes from doas itself: the same words after "repo: " or
// "chmod: " set neither flag. The authentication text matches in either letter case.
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
        AdminConversation conv("a");
        conv.feed("doas (a@b) password: ");
        conv.mark_password_sent();
        conv.feed(c.after_answer);
        EXPECT_EQ(conv.authentication_failed(), c.auth_failed) << c.after_answer;
        EXPECT_EQ(conv.not_permitted(), c.not_permitted) << c.after_answer;
    }
}

// The output starts empty right after the prompt. The test then feeds about 200 KB, far more than
// max_output, so the kept tail must lie within 10 bytes of the cap, end in "end\n", and have lost
// the early "first".
TEST(AdminConversation, OutputKeepsTheLast64KiBWithoutCarriageReturns)
{
    AdminConversation conv("a");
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

// The loop variable is a fresh std::string per value, so the short and the long secret each test
// wiping whether the bytes sit inline or on the heap. The empty one checks that wipe_secret copes
// with length zero.
TEST(AdminRules, WipeSecretZeroesEveryByteThenEmpties)
{
    for (std::string secret : {"hunter2", "correct horse battery staple, and then some", ""}) {
        WipeWatch watch(secret);
        zd_shell::wipe_secret(secret);
        watch.check(secret);
    }
}

// The last name is the effective group; the test can only pin it when running as gid 0.
// in_wheel_group is expected to need an exact, case-sensitive "wheel".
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

// The path admin_helper_path must fall back to whenever the override is refused, empty or unset.
const std::string kDefaultHelper = "/usr/local/libexec/zd-shell-admin";

// Needs root so that files can be chowned. trusted_ is a folder chain only root may change. open_
// is a mkdtemp folder inside the system temp folder, which the cases expect others to be able to
// write.
class AdminHelperPath : public testing::Test
{
  protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to own the test files";
        trusted_ = zd_test::make_trusted_temp_dir("zd-admin-helper");
        ASSERT_FALSE(trusted_.empty()) << "no folder that only root may change";
        std::string tmpl = zd_test::temp_pattern("zd-admin-helper");
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        open_ = tmpl;
        // With open_ at 0755, a helper inside it is refused because of open_'s parent folder, and
        // the expected message names that parent.
        ASSERT_EQ(chmod(open_.c_str(), 0755), 0);
    }
    // Either path may be empty when SetUp stopped early; errors while removing are ignored.
    void TearDown() override
    {
        std::error_code ec;
        for (const auto &dir : {trusted_, open_})
            if (!dir.empty())
                std::filesystem::remove_all(dir, ec);
    }
    // chmod after creation sets the exact mode regardless of the umask, which could otherwise
    // strip the group or world write bits the cases need.
    static std::string make_file(const std::string &dir, const std::string &name, mode_t mode)
    {
        std::string p = dir + "/" + name;
        std::ofstream(p) << "#!/bin/sh\n";
        EXPECT_EQ(chmod(p.c_str(), mode), 0);
        return p;
    }
    // mkdir uses 0700 and chmod then sets the wanted mode, so modes like 0775 and 01777 survive
    // the umask.
    static std::string make_dir(const std::string &dir, const std::string &name, mode_t mode)
    {
        std::string p = dir + "/" + name;
        EXPECT_EQ(mkdir(p.c_str(), 0700), 0);
        EXPECT_EQ(chmod(p.c_str(), mode), 0);
        return p;
    }
    // Makes a symbolic link to target; the target need not exist.
    static std::string make_link(const std::string &dir, const std::string &name,
                                 const std::string &target)
    {
        std::string p = dir + "/" + name;
        EXPECT_EQ(symlink(target.c_str(), p.c_str()), 0);
        return p;
    }
    std::string trusted_, open_;
};

// Each case is checked twice. check_admin_helper_override must give the expected reason and
// resolved path. Then admin_helper_path, with the same value in the environment, must either
// return the resolved path silently or log one line with the reason and return the default.
TEST_F(AdminHelperPath, OverrideIsResolvedAndOnlyRootMayChangeItsWay)
{
    std::string good = make_file(trusted_, "good", 0755);
    std::string foreign = make_file(trusted_, "foreign", 0755);
    // Changing the owner to a non-root id makes "foreign" fail only on ownership, since its mode
    // matches "good".
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    std::string group_dir = make_dir(trusted_, "group", 0775);
    std::string sticky_dir = make_dir(trusted_, "sticky", 01777);
    std::string nobody_dir = make_dir(trusted_, "nobody", 0755);
    ASSERT_EQ(chown(nobody_dir.c_str(), 65534, 65534), 0);
    // The parent of open_, which the refusal of a helper in open_ is expected to name.
    std::string tmp = std::filesystem::path(open_).parent_path();
    struct Case
    {
        std::string path, why, resolved;
    } cases[] = {
        {good, "", good},
        {trusted_ + "/./good", "", good},
        {make_link(trusted_, "via", ".") + "/good", "", good},
        // A folder link in a folder others can write is resolved: doas runs
        // the target, which stays put whatever happens to the link.
        {make_link(open_, "via", trusted_) + "/good", "", good},
        {"relative/helper", "not an absolute path", ""},
        {trusted_, "not a regular file", ""},
        {make_file(trusted_, "group-writable", 0775), "writable by group or others", ""},
        {make_file(trusted_, "world-writable", 0757), "writable by group or others", ""},
        {foreign, "not owned by root", ""},
        {make_link(trusted_, "link", good), "a symbolic link", ""},
        {make_link(open_, "link", good), "a symbolic link", ""},
        {make_file(open_, "helper", 0755), "folder " + tmp + " writable by group or others", ""},
        {make_file(group_dir, "helper", 0755), "folder " + group_dir + " writable by group or others", ""},
        {make_file(sticky_dir, "helper", 0755), "folder " + sticky_dir + " writable by group or others", ""},
        {make_file(nobody_dir, "helper", 0755), "folder " + nobody_dir + " not owned by root", ""},
        {make_link(trusted_, "via-sticky", sticky_dir) + "/helper",
         "folder " + sticky_dir + " writable by group or others", ""},
    };
    for (const auto &c : cases) {
        std::string resolved;
        EXPECT_EQ(zd_shell::check_admin_helper_override(c.path, &resolved), c.why) << c.path;
        EXPECT_EQ(resolved, c.resolved) << c.path;

        // Scoped to one iteration, so each case starts from the same environment and the variable
        // is restored afterwards.
        ScopedEnv env("ZD_SHELL_ADMIN", c.path.c_str());
        zd_test::StderrCapture capture;
        std::string chosen = zd_shell::admin_helper_path();
        std::string log = capture.text();
        if (c.why.empty()) {
            EXPECT_EQ(chosen, c.resolved) << c.path;
            EXPECT_EQ(log, "") << c.path;
        } else {
            EXPECT_EQ(chosen, kDefaultHelper) << c.path;
            EXPECT_EQ(log, "zd-shell: ignoring ZD_SHELL_ADMIN=" + c.path + " (" + c.why + "); using "
                               + kDefaultHelper + "\n");
        }
    }
    // For a missing file the reason begins with "cannot be read: " followed by text from the
    // system; rfind at position 0 tests only that prefix.
    EXPECT_EQ(zd_shell::check_admin_helper_override(trusted_ + "/missing").rfind("cannot be read: ", 0), 0u);

    // An empty value and an unset variable must both give the default.
    ScopedEnv env("ZD_SHELL_ADMIN", "");
    EXPECT_EQ(zd_shell::admin_helper_path(), kDefaultHelper);
    env.set(nullptr);
    EXPECT_EQ(zd_shell::admin_helper_path(), kDefaultHelper);
}

// Runs against a stand-in for doas that plays one conversation per scenario.
class AdminRunFake : public testing::Test
{
  protected:
    // The first doas entry does not exist, so every case also checks that the runner goes on to
    // the next entry. is_admin is forced true so that the runs reach doas.
    void SetUp() override
    {
        config_.doas_programs = {"/nonexistent/doas", fixture("fake-doas")};
        config_.is_admin = [] { return true; };
        config_.silence_limit_ms = 1500;
        config_.grace_waits = 10;
    }

    // Takes the password by value, so the watch covers this local copy, and passes the scenario
    // name as a login-theme id. Every scenario name is therefore a valid id: lowercase letters and
    // hyphens.
    AdminResult run(const std::string &scenario, std::string password = "s3cret pass")
    {
        WipeWatch watch(password);
        AdminResult r = zd_shell::run_admin_action(config_, {"login-theme", scenario}, password);
        watch.check(scenario);
        return r;
    }

    // Unset for every test, so the default helper path shows in the fake doas's arguments; it is
    // restored when the fixture is destroyed.
    ScopedEnv helper_env_{"ZD_SHELL_ADMIN", nullptr};
    AdminRunConfig config_;
};

TEST_F(AdminRunFake, AnswersThePromptOnceWithTheWholePassword)
{
    std::string password = "s3cret pass";
    WipeWatch watch(password);
    AdminResult r = zd_shell::run_admin_action(config_, {"check"}, password);
    watch.check("check");
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.retry);
    EXPECT_EQ(r.message, "Done.");
    // The fake echoes what it read in brackets, so the space inside "s3cret pass" shows that the
    // whole password arrived as one answer.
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

// "via" links to the folder itself, so dir/via/helper resolves to dir/helper, and the fake doas
// must have been given the resolved form.
TEST_F(AdminRunFake, DoasIsHandedTheResolvedHelper)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to own the helper";
    std::string dir = zd_test::make_trusted_temp_dir("zd-admin-resolved");
    ASSERT_FALSE(dir.empty());
    std::ofstream(dir + "/helper") << "#!/bin/sh\n";
    ASSERT_EQ(chmod((dir + "/helper").c_str(), 0755), 0);
    ASSERT_EQ(symlink(".", (dir + "/via").c_str()), 0);
    helper_env_.set((dir + "/via/helper").c_str());
    std::string password = "s3cret pass";
    AdminResult r = zd_shell::run_admin_action(config_, {"check"}, password);
    EXPECT_TRUE(r.ok);
    EXPECT_NE(r.output.find("args:" + dir + "/helper check\n"), std::string::npos) << r.output;
    std::filesystem::remove_all(dir);
}

// A case with an empty output_has, such as second-prompt, checks no output at all, because
// find("") always succeeds. Every case checks that no \r survives.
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
        {"carriage-return-prompt", true, false, "Done.", "got:s3cret pass"},
        {"notice-before-prompt", true, false, "Done.",
         "Warning: your password will expire in 3 days\n\ngot:s3cret pass\n"},
        {"helper-prompts", true, false, "Done.", "nothing typed"},
        {"helper-asks-new-password", true, false, "Done.", "nothing typed"},
        {"other-users-prompt", true, false, "Done.", "nothing typed"},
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

// Feeds the talkative helper ten lines, one every `pause`, from the moment
// it waits for the first. Its FIFO and the doas that names it to the helper
// live in a folder under TMPDIR.
class TalkativeFeed
{
  public:
    // Members start in declaration order: dir_, path_, made_, then thread_. The thread therefore
    // starts only after made_ and path_, which it reads, are set.
    explicit TalkativeFeed(std::chrono::milliseconds pause)
        : dir_(make_dir()), path_(dir_ + "/feed"),
          made_(!dir_.empty() && ::mkfifo(path_.c_str(), 0600) == 0 && write_doas()),
          thread_([this, pause] { feed(pause); })
    {
    }
    // Joins before removing the folder. The thread ends after ten lines, after a failed write, or
    // when no reader opened the FIFO before the deadline.
    ~TalkativeFeed()
    {
        thread_.join();
        std::error_code ec;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
    }
    bool made() const { return made_; }
    // A doas that runs the stand-in with the FIFO's path in its environment.
    std::string doas() const { return dir_ + "/doas"; }

  private:
    // mkdtemp fills the template in place; on failure the empty result makes made_ false.
    static std::string make_dir()
    {
        std::string tmpl = zd_test::temp_pattern("zd-admin-talk");
        return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    // The wrapper sets ZD_ADMIN_TALK to the FIFO path and execs the fake doas with all its
    // arguments.
    bool write_doas() const
    {
        std::ofstream(doas()) << "#!/bin/sh\nZD_ADMIN_TALK='" << path_ << "' exec '"
                              << fixture("fake-doas") << "' \"$@\"\n";
        return ::chmod(doas().c_str(), 0755) == 0;
    }

    // Opening a FIFO write-only without blocking fails until a reader has it open. The loop
    // therefore polls every 5 ms until the helper opens it, and the first line comes one pause
    // after that.
    void feed(std::chrono::milliseconds pause)
    {
        // A line written after the helper is gone fails with EPIPE instead.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        // Blocks SIGPIPE in this thread only, so the test's own thread keeps its signal mask.
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        const auto deadline = std::chrono::steady_clock::now() + zd_test::event_deadline;
        int fd = -1;
        while (made_ && fd < 0 && std::chrono::steady_clock::now() < deadline) {
            fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (int i = 0; fd >= 0 && i < 10; ++i) {
            std::this_thread::sleep_for(pause);
            const std::string line = "step " + std::to_string(i) + "\n";
            if (::write(fd, line.data(), line.size()) < 0)
                break;
        }
        if (fd >= 0)
            ::close(fd);
    }

    std::string dir_;
    std::string path_;
    bool made_;
    std::thread thread_;
};

// With a 1000 ms limit, ten 150 ms pauses total 1500 ms, yet each gap stays well below the limit,
// so only a reset-on-output timer lets the talkative run finish.
TEST_F(AdminRunFake, OnlyConsecutiveSilenceEndsTheRun)
{
    // The pauses between the helper's lines add up to more than the limit,
    // but no single one comes near it.
    config_.silence_limit_ms = 1000;
    AdminResult r;
    {
        TalkativeFeed feed(std::chrono::milliseconds(150));
        ASSERT_TRUE(feed.made());
        // Swapped back before the feed is destroyed, so later runs in this test use the fixture's
        // programs again.
        config_.doas_programs = {feed.doas()};
        r = run("talkative");
        config_.doas_programs = {"/nonexistent/doas", fixture("fake-doas")};
    }
    EXPECT_TRUE(r.ok) << r.output;
    EXPECT_NE(r.output.find("step 9"), std::string::npos) << r.output;

    using clock = std::chrono::steady_clock;
    auto start = clock::now();
    // The silent scenario must end through the 1000 ms silence limit, far short of 30 s.
    r = run("silent");
    auto took = clock::now() - start;
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, kFailed);
    EXPECT_LT(took, std::chrono::seconds(30));  // not the helper's 30 s
}

TEST_F(AdminRunFake, HelperIgnoringHangupIsKilledWithinTheGrace)
{
    // Shorter limits keep the test quick; finishing under 30 s shows the stubborn helper was ended
    // by the runner rather than by its own timeout.
    config_.silence_limit_ms = 500;
    config_.grace_waits = 5;
    auto start = std::chrono::steady_clock::now();
    AdminResult r = run("stubborn");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, kFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));  // not its 30 s
}

// Started from a program that ignores signals (nohup's hang-up, a
// background job's interrupt, a server's broken pipe, one numbered high) and
// blocks some, the helper still starts as a terminal starts its shell: every
// signal at its default, none blocked.
TEST_F(AdminRunFake, HelperStartsWithDefaultSignals)
{
    if (::access("/proc/self/status", R_OK) != 0)
        GTEST_SKIP() << "no /proc/self/status to read the helper's signals from";
    // Ignores five signals and blocks two in this thread for one scope. The destructor restores
    // the saved dispositions and mask, so later tests start from the usual state.
    struct SignalsGuard
    {
        const std::vector<int> ignored{SIGHUP, SIGINT, SIGPIPE, SIGUSR2, SIGRTMAX};
        // Declared after ignored, so ignored is already built when before is sized to match.
        std::vector<struct sigaction> before = std::vector<struct sigaction>(ignored.size());
        sigset_t mask {};
        SignalsGuard()
        {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            for (std::size_t i = 0; i < ignored.size(); ++i)
                ::sigaction(ignored[i], &ignore, &before[i]);
            sigset_t blocked;
            sigemptyset(&blocked);
            for (const int sig : {SIGUSR1, SIGRTMAX - 1})
                sigaddset(&blocked, sig);
            ::pthread_sigmask(SIG_BLOCK, &blocked, &mask);
        }
        ~SignalsGuard()
        {
            for (std::size_t i = 0; i < ignored.size(); ++i)
                ::sigaction(ignored[i], &before[i], nullptr);
            ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
        }
    };
    AdminResult r;
    {
        SignalsGuard guard;
        r = run("signals");
    }
    EXPECT_TRUE(r.ok) << r.output;
    // The fake helper reports its /proc/self/status masks, and sixteen zero hex digits mean no
    // signal blocked or ignored.
    EXPECT_NE(r.output.find("SigBlk:\t0000000000000000\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("SigIgn:\t0000000000000000\n"), std::string::npos) << r.output;
}

// The flood must be cut to max_output while its final ten bytes, "LAST LINE\n", are kept.
TEST_F(AdminRunFake, OutputIsBounded)
{
    AdminResult r = run("flood");
    EXPECT_TRUE(r.ok);
    EXPECT_LE(r.output.size(), AdminConversation::max_output);
    EXPECT_EQ(r.output.substr(r.output.size() - 10), "LAST LINE\n");
}

// When no doas program exists, the result is a plain failure with no retry.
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
    std::string tmpl = zd_test::temp_pattern("zd-admin-mark");
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    std::string mark = tmpl + "/started";
    std::string doas = tmpl + "/doas";
    std::ofstream(doas) << "#!/bin/sh\n: >" << zd_test::shell_word(mark) << "\n";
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
        // Captures c by reference; the lambda is used only during this iteration's call.
        config_.is_admin = [&c] { return c.admin; };
        std::string password = "hunter2";
        WipeWatch watch(password);
        AdminResult r = zd_shell::run_admin_action(config_, c.args, password);
        watch.check(c.message);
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
