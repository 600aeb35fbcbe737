// End to end against the real doas: a test user in group "wheel", a doas.conf
// rule for our stand-in helper, and the conversation run as that user.

#include "shell/runtime/admin_runner.hpp"
#include "shell/runtime/tests/trusted_dir.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/forked_child.hpp"
#include "tests/support/lacking.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using zd_shell::AdminResult;

const std::string kUser = "zd-admin-e2e";
const std::string kPassword = "Right-Pass-42";
const std::string kDoasConf = "/etc/doas.conf";
// First line of the doas.conf we write, so a run that died half-way is
// recognised and its rule is not kept as the machine's own.
const std::string kConfMarker = "# zd-admin-e2e test rule";

// A word of doas.conf, quoted as its parser reads it: the helpers' folder may
// hold spaces.
std::string conf_word(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

bool sh(const std::string &cmd)
{
    return std::system(cmd.c_str()) == 0;
}

// Account tools fail while another process holds the password file lock
// (other test binaries create their users too): try again a few times.
bool sh_retry(const std::string &cmd)
{
    for (int i = 0; i < 20; ++i) {
        if (sh(cmd))
            return true;
        usleep(250 * 1000);
    }
    return false;
}

// Set up once for the binary; everything is put back afterwards.
class DoasMachine : public testing::Environment
{
  public:
    void SetUp() override
    {
        if (geteuid() != 0) {
            skip_reason = "needs root to set up a test user";
            return;
        }
        if (!fs::exists("/usr/bin/doas")) {
            skip_reason = zd_test::lacking("doas");
            return;
        }
        // Other build trees may run this binary at the same time: the doas
        // program is their lock (a lock file would be left behind).
        lock_fd_ = open("/usr/bin/doas", O_RDONLY | O_CLOEXEC);
        if (lock_fd_ < 0 || flock(lock_fd_, LOCK_EX) != 0) {
            skip_reason = "cannot take the test lock";
            return;
        }
        created_wheel_ = !sh("getent group wheel >/dev/null");
        if (created_wheel_ && !sh_retry("getent group wheel >/dev/null || groupadd wheel")) {
            skip_reason = "groupadd wheel failed";
            return;
        }
        if (sh("getent passwd " + kUser + " >/dev/null"))  // left by a run that died
            sh_retry("userdel " + kUser + " >/dev/null 2>&1");
        if (!sh_retry("useradd -M -G wheel " + kUser)
            || !sh_retry("echo '" + kUser + ":" + kPassword + "' | chpasswd")) {
            skip_reason = "could not create the test user";
            return;
        }
        // The helpers the runner accepts live where only root may change them;
        // /tmp holds a link to one and a copy of it, which it must refuse.
        dir = zd_test::make_trusted_temp_dir("zd-admin-e2e");
        std::string tmpl = zd_test::temp_pattern("zd-admin-e2e");
        if (dir.empty() || !mkdtemp(tmpl.data())) {
            skip_reason = "no folder that only root may change";
            return;
        }
        open_dir = tmpl;
        chmod(open_dir.c_str(), 0755);
        helper = dir + "/helper";
        unlisted = dir + "/unlisted-helper";
        open_helper = open_dir + "/helper";
        open_link = open_dir + "/link";
        for (const auto &p : {helper, unlisted, open_helper}) {
            fs::copy_file(fs::path(std::getenv("ZD_ADMIN_FIXTURES")) / "e2e-helper", p);
            chmod(p.c_str(), 0755);
        }
        fs::create_symlink(helper, open_link);
        fs::create_directory_symlink(".", dir + "/via");
        if (fs::exists(kDoasConf)) {
            std::ifstream in(kDoasConf);
            std::ostringstream s;
            s << in.rdbuf();
            saved_conf_ = s.str();
            had_conf_ = saved_conf_.rfind(kConfMarker, 0) != 0;
        }
        // doas itself would run the helpers in /tmp: only the runner keeps them out.
        std::ofstream(kDoasConf, std::ios::trunc)
            << kConfMarker << "\npermit :wheel cmd " << conf_word(helper)
            << "\npermit :wheel cmd " << conf_word(open_helper)
            << "\npermit :wheel cmd " << conf_word(open_link) << "\n";
        chmod(kDoasConf.c_str(), 0400);
        ready = true;
    }

    void TearDown() override
    {
        if (had_conf_) {
            std::ofstream(kDoasConf, std::ios::trunc) << saved_conf_;
            chmod(kDoasConf.c_str(), 0400);
        } else if (ready) {
            fs::remove(kDoasConf);
        }
        if (sh("getent passwd " + kUser + " >/dev/null"))
            sh_retry("userdel " + kUser + " >/dev/null 2>&1");
        if (created_wheel_)
            sh_retry("groupdel wheel >/dev/null 2>&1");
        for (const auto &d : {dir, open_dir}) {
            std::error_code ec;
            if (!d.empty())
                fs::remove_all(d, ec);
        }
        if (lock_fd_ >= 0)
            close(lock_fd_);
    }

    bool ready = false;
    std::string skip_reason;
    std::string dir, helper, unlisted;
    std::string open_dir, open_helper, open_link;

  private:
    int lock_fd_ = -1;
    bool created_wheel_ = false;
    bool had_conf_ = false;
    std::string saved_conf_;
};

DoasMachine *machine = nullptr;
const bool registered = [] {
    machine = new DoasMachine;
    testing::AddGlobalTestEnvironment(machine);
    return true;
}();

struct DoasRun
{
    AdminResult result;
    std::string password_after;
    std::chrono::milliseconds took{};
};

// Runs one action in a child that has dropped to `user` (with its groups) and
// sends the result back through a pipe.
DoasRun run_as(const std::string &user, const std::string &helper_env,
           const std::vector<std::string> &args, const std::string &password,
           int silence_limit_ms = 60000)
{
    DoasRun run;
    int fds[2];
    if (pipe(fds) != 0)
        return run;
    auto start = std::chrono::steady_clock::now();
    zd_test::ForkedChild child([&] {
        close(fds[0]);
        struct passwd *pw = getpwnam(user.c_str());
        if (!pw || initgroups(user.c_str(), pw->pw_gid) != 0 || setgid(pw->pw_gid) != 0
            || setuid(pw->pw_uid) != 0)
            return 2;
        setenv("ZD_SHELL_ADMIN", helper_env.c_str(), 1);
        zd_shell::AdminRunConfig config;
        config.silence_limit_ms = silence_limit_ms;
        std::string pw_copy = password;
        AdminResult r = zd_shell::run_admin_action(config, args, pw_copy);
        std::string msg = std::string(r.ok ? "1" : "0") + (r.retry ? "1" : "0") + '\0' + r.message
                          + '\0' + pw_copy + '\0' + r.output;
        ssize_t n = write(fds[1], msg.data(), msg.size());
        return n == static_cast<ssize_t>(msg.size()) ? 0 : 3;
    });
    close(fds[1]);
    std::string data;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        data.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    const int status = child.wait();
    run.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_EQ(status, 0) << "child status";
    std::vector<std::string> parts;
    size_t at = 2;
    for (int i = 0; i < 3; ++i) {
        size_t end = data.find('\0', at + 1);
        parts.push_back(data.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
        at = end;
        if (end == std::string::npos)
            break;
    }
    if (data.size() >= 2 && parts.size() == 3) {
        run.result.ok = data[0] == '1';
        run.result.retry = data[1] == '1';
        run.result.message = parts[0];
        run.password_after = parts[1];
        run.result.output = parts[2];
    }
    return run;
}

class DoasEndToEnd : public testing::Test
{
  protected:
    void SetUp() override
    {
        if (!machine->ready)
            GTEST_SKIP() << machine->skip_reason;
    }
};

TEST_F(DoasEndToEnd, RightPasswordRunsTheHelperAsRoot)
{
    DoasRun r = run_as(kUser, machine->helper, {"check"}, kPassword);
    EXPECT_TRUE(r.result.ok) << r.result.message << "\n" << r.result.output;
    EXPECT_FALSE(r.result.retry);
    EXPECT_EQ(r.result.message, "Done.");
    EXPECT_NE(r.result.output.find("helper check as uid 0"), std::string::npos) << r.result.output;
    EXPECT_EQ(r.result.output.find(kPassword), std::string::npos);
    EXPECT_EQ(r.result.output.find("password:"), std::string::npos);
    EXPECT_TRUE(r.password_after.empty());
}

TEST_F(DoasEndToEnd, WrongPasswordAsksAgain)
{
    DoasRun r = run_as(kUser, machine->helper, {"login-theme", "default"}, "not-the-password");
    EXPECT_FALSE(r.result.ok);
    EXPECT_TRUE(r.result.retry);
    EXPECT_EQ(r.result.message, "That password didn't work. Try again.");
    EXPECT_EQ(r.result.output.find("helper"), std::string::npos) << r.result.output;
    EXPECT_TRUE(r.password_after.empty());
}

TEST_F(DoasEndToEnd, HelperWithoutARuleIsRefused)
{
    DoasRun r = run_as(kUser, machine->unlisted, {"check"}, kPassword);
    EXPECT_FALSE(r.result.ok);
    EXPECT_FALSE(r.result.retry);
    EXPECT_EQ(r.result.message,
              "This computer isn't set up to allow that yet (doas.conf). See /usr/local/share/zd-shell/admin/.");
    EXPECT_NE(r.result.output.find("not permitted"), std::string::npos) << r.result.output;
}

TEST_F(DoasEndToEnd, HelperIsRunByItsResolvedPath)
{
    // doas.conf names the resolved path only: the unresolved one would be refused.
    DoasRun r = run_as(kUser, machine->dir + "/via/helper", {"check"}, kPassword);
    EXPECT_TRUE(r.result.ok) << r.result.message << "\n" << r.result.output;
    EXPECT_NE(r.result.output.find("helper check as uid 0"), std::string::npos) << r.result.output;
}

TEST_F(DoasEndToEnd, HelperOthersCouldSwapIsNotRun)
{
    // doas would run both; the runner falls back to the default helper,
    // which has no rule.
    for (const auto &path : {machine->open_link, machine->open_helper}) {
        DoasRun r = run_as(kUser, path, {"check"}, kPassword);
        EXPECT_FALSE(r.result.ok) << path;
        EXPECT_EQ(r.result.message,
                  "This computer isn't set up to allow that yet (doas.conf). See /usr/local/share/zd-shell/admin/.")
            << path;
        EXPECT_EQ(r.result.output.find("helper check"), std::string::npos) << r.result.output;
        EXPECT_TRUE(r.password_after.empty());
    }
}

TEST_F(DoasEndToEnd, SilentRootHelperIsAbandonedWithoutBlocking)
{
    // We may not signal a helper running as root: hanging up the terminal or
    // killing doas must end it, and the run returns without waiting for the
    // helper's own end after 20 s.
    DoasRun r = run_as(kUser, machine->helper, {"login-theme", "silent"}, kPassword, 1500);
    EXPECT_FALSE(r.result.ok);
    EXPECT_FALSE(r.result.retry);
    EXPECT_EQ(r.result.message, "The change didn't go through.");
    EXPECT_LT(r.took, std::chrono::seconds(20));
}

TEST_F(DoasEndToEnd, UserOutsideWheelStartsNothing)
{
    DoasRun r = run_as("nobody", machine->helper, {"check"}, kPassword);
    EXPECT_FALSE(r.result.ok);
    EXPECT_EQ(r.result.message,
              "Only an administrator can change this. Ask someone in the wheel group.");
    EXPECT_TRUE(r.result.output.empty());
    EXPECT_TRUE(r.password_after.empty());
}

}  // namespace
