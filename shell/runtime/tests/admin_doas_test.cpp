// End to end against the real doas: a test user in group "wheel", doas.conf
// rules for our stand-in helper, and the conversation run as that user. Each
// run has a mount namespace of its own whose /etc and /tmp are kept in
// memory: the account, its group, the rules and the helpers exist there
// alone, and are gone with the run however it ends.

#include "shell/runtime/admin_runner.hpp"
#include "tests/support/exec_args.hpp"
#include "tests/support/forked_child.hpp"
#include "tests/support/lacking.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using zd_shell::AdminResult;

const std::string kUser = "zd-admin-e2e";
// The helpers the runner accepts live where only root may change them; /tmp
// holds a link to one and a copy of it, which it must refuse.
const std::string kHelperDir = "/etc/zd-admin-e2e";
const std::string kHelper = kHelperDir + "/helper";
const std::string kUnlisted = kHelperDir + "/unlisted-helper";
const std::string kOpenDir = "/tmp/zd-admin-e2e";
const std::string kOpenHelper = kOpenDir + "/helper";
const std::string kOpenLink = kOpenDir + "/link";

// A word of doas.conf, quoted as its parser reads it.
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

// `count` letters, digits, dots and slashes from the system's random source.
std::string random_word(size_t count)
{
    static const char alphabet[] =
        "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::ifstream random("/dev/urandom", std::ios::binary);
    std::string out;
    for (char byte = 0; out.size() < count && random.get(byte);)
        out += alphabet[static_cast<unsigned char>(byte) % 64];
    return out.size() == count ? out : std::string();
}

std::vector<std::string> file_lines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool write_lines(const std::string &path, const std::vector<std::string> &lines)
{
    std::ofstream out(path, std::ios::trunc);
    for (const auto &line : lines)
        out << line << '\n';
    out.close();
    return static_cast<bool>(out);
}

std::string entry_name(const std::string &line)
{
    return line.substr(0, line.find(':'));
}

// The lines of an account file without the entry `name` (left by an earlier
// run on this machine, say).
std::vector<std::string> without(std::vector<std::string> lines, const std::string &name)
{
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](const std::string &l) { return entry_name(l) == name; }),
                lines.end());
    return lines;
}

// Puts the test account among the members (the last field) of "wheel" in
// the lines of a group or gshadow file; false when these have no "wheel".
bool join_wheel(std::vector<std::string> &lines)
{
    bool found = false;
    for (auto &line : lines) {
        if (entry_name(line) != "wheel")
            continue;
        found = true;
        const std::string members = line.substr(line.rfind(':') + 1);
        std::istringstream list(members);
        bool listed = false;
        for (std::string m; std::getline(list, m, ',');)
            listed = listed || m == kUser;
        if (!listed)
            line += (members.empty() ? "" : ",") + kUser;
    }
    return found;
}

// The id from 47100 up that no account and no group has.
unsigned free_id(const std::vector<std::string> &passwd, const std::vector<std::string> &group)
{
    auto taken = [](const std::vector<std::string> &lines, unsigned id) {
        for (const auto &l : lines) {
            std::istringstream fields(l);
            std::string field;
            for (int i = 0; i < 3 && std::getline(fields, field, ':'); ++i) {
            }
            if (field == std::to_string(id))
                return true;
        }
        return false;
    };
    unsigned id = 47100;
    while (taken(passwd, id) || taken(group, id))
        ++id;
    return id;
}

// Adds the test account (password hash `hash`, a shell that refuses logins,
// in "wheel") to the account files of this namespace's /etc; "wheel" is
// made there when the machine has none.
bool add_test_account(const std::string &hash)
{
    std::vector<std::string> passwd = without(file_lines("/etc/passwd"), kUser);
    std::vector<std::string> group = without(file_lines("/etc/group"), kUser);
    const unsigned id = free_id(passwd, group);
    const std::string ids = std::to_string(id);
    passwd.push_back(kUser + ":x:" + ids + ":" + ids + "::/nonexistent:/usr/sbin/nologin");
    const bool had_wheel = join_wheel(group);
    group.push_back(kUser + ":x:" + ids + ":");
    if (!had_wheel)
        group.push_back("wheel:x:" + std::to_string(free_id(passwd, group)) + ":" + kUser);
    std::vector<std::string> shadow = without(file_lines("/etc/shadow"), kUser);
    shadow.push_back(kUser + ":" + hash + ":" + std::to_string(std::time(nullptr) / 86400)
                     + ":0:99999:7:::");
    bool ok = write_lines("/etc/passwd", passwd) && write_lines("/etc/group", group)
              && write_lines("/etc/shadow", shadow);
    if (ok && fs::exists("/etc/gshadow")) {
        std::vector<std::string> gshadow = without(file_lines("/etc/gshadow"), kUser);
        const bool listed = join_wheel(gshadow);
        gshadow.push_back(kUser + ":!::");
        if (!listed)
            gshadow.push_back("wheel:!::" + kUser);
        ok = write_lines("/etc/gshadow", gshadow);
    }
    return ok;
}

bool write_all(int fd, const std::string &text)
{
    return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Runs a program with `input` on its standard input and waits for it; true
// when it exits with 0. Its standard output goes to `output` when given.
bool run_program(std::vector<std::string> args, const std::string &input = "",
                 std::string *output = nullptr)
{
    int in[2], out[2];
    if (pipe(in) != 0)
        return false;
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    if (output)
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    for (const int fd : {in[0], in[1], out[0], out[1]})
        posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char *> argv = zd_test::exec_array(args);
    pid_t pid = -1;
    const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    const bool written = started && write_all(in[1], input);
    close(in[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) {
        if (output)
            output->append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    while (started && waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return started && written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The password's SHA-512 crypt hash with a random salt, as shadow holds it;
// "" when it cannot be made.
std::string password_hash(const std::string &password)
{
    std::string hash;
    if (!run_program({"openssl", "passwd", "-6", "-stdin"}, password + "\n", &hash))
        return {};
    if (!hash.empty() && hash.back() == '\n')
        hash.pop_back();
    return hash.rfind("$6$", 0) == 0 ? hash : std::string();
}

// Gives the calling process a mount namespace of its own whose /etc is a
// private layer over the machine's and, with `private_tmp`, whose /tmp is
// private and empty; "" on success, else what failed. A private /tmp hides
// a checkout in /tmp, private-etc included.
std::string enter_private_etc(bool private_tmp = true)
{
#ifdef __linux__
    std::error_code ec;
    const std::string outside = fs::read_symlink("/proc/self/ns/mnt", ec).string();
    if (ec || unshare(CLONE_NEWNS) != 0
        || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "cannot make a mount namespace";
    if (!run_program({zd_test::env_value("ZD_TESTS_DIR") + "/support/private-etc", "--apart-from",
                      outside}))
        return "cannot put a private layer over /etc";
    // Whatever went wrong above, the account files written next must not be
    // the machine's.
    std::ifstream mounts("/proc/self/mountinfo");
    bool layered = false;
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 5; ++i)
            fields >> field;
        layered = layered || (field == "/etc" && line.find(" - overlay zd-private-etc ") != std::string::npos);
    }
    if (!layered)
        return "/etc is not a private layer";
    if (private_tmp && mount("zd-admin-e2e", "/tmp", "tmpfs", 0, "mode=1777") != 0)
        return "cannot mount a private /tmp";
    return {};
#else
    return "needs mount namespaces for a private /etc";
#endif
}

// The machine of one run, entered by its child: a private /etc holding the
// test account, the doas rules and the helpers, and a private /tmp; "" on
// success, else what failed.
std::string enter_test_machine(const std::string &hash, const std::string &helper_text)
{
    if (helper_text.empty())
        return "no helper to copy";
    if (std::string why = enter_private_etc(); !why.empty())
        return why;
    // Temporary files go to the private /tmp too.
    setenv("TMPDIR", "/tmp", 1);
    std::error_code ec;
    if (!add_test_account(hash))
        return "cannot write the test account";
    fs::create_directory(kHelperDir, ec);
    fs::create_directory(kOpenDir, ec);
    for (const auto &p : {kHelper, kUnlisted, kOpenHelper}) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << helper_text;
        out.close();
        if (!out || chmod(p.c_str(), 0755) != 0)
            return "cannot copy the helper to " + p;
    }
    fs::create_symlink(kHelper, kOpenLink, ec);
    fs::create_directory_symlink(".", kHelperDir + "/via", ec);
    // doas itself would run the helpers in /tmp: only the runner keeps them out.
    std::ofstream conf("/etc/doas.conf", std::ios::trunc);
    for (const auto &p : {kHelper, kOpenHelper, kOpenLink})
        conf << "permit :wheel cmd " << conf_word(p) << "\n";
    conf.close();
    if (!conf || ec || chmod("/etc/doas.conf", 0400) != 0)
        return "cannot write doas.conf and the helpers";
    return {};
}

// The test account's password, made for this run and written nowhere, and
// its hash; made by the first doas case that runs. The stand-in helper's
// bytes, read before a private /tmp may hide the checkout.
struct DoasMachine
{
    std::string password, hash, helper, skip_reason;
    // Why the machine could not be set up where everything it needs is here.
    std::string failure;
};
DoasMachine machine;

// Runs `body` in a child that writes what it reports to the given pipe end;
// the child's exit status and what it wrote.
std::pair<int, std::string> child_report(const std::function<int(int)> &body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {-1, ""};
    zd_test::ForkedChild child([&] {
        close(fds[0]);
        return body(fds[1]);
    });
    close(fds[1]);
    std::string data;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        data.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    return {child.wait(), data};
}

struct DoasRun
{
    AdminResult result;
    std::string password_after;
    std::chrono::milliseconds took{};
};

// Runs one action in a child that enters the test machine, drops to `user`
// (with its groups) and sends the result back through a pipe.
DoasRun run_as(const std::string &user, const std::string &helper_env,
           const std::vector<std::string> &args, const std::string &password,
           int silence_limit_ms = 60000)
{
    DoasRun run;
    auto start = std::chrono::steady_clock::now();
    const auto [status, data] = child_report([&](int out) {
        const std::string why = enter_test_machine(machine.hash, machine.helper);
        if (!why.empty())
            return write_all(out, "E" + why) ? 4 : 3;
        struct passwd *pw = getpwnam(user.c_str());
        if (!pw || initgroups(user.c_str(), pw->pw_gid) != 0 || setgid(pw->pw_gid) != 0
            || setuid(pw->pw_uid) != 0)
            return 2;
        setenv("ZD_SHELL_ADMIN", helper_env.c_str(), 1);
        zd_shell::AdminRunConfig config;
        config.silence_limit_ms = silence_limit_ms;
        std::string pw_copy = password;
        AdminResult r = zd_shell::run_admin_action(config, args, pw_copy);
        return write_all(out, std::string(r.ok ? "1" : "0") + (r.retry ? "1" : "0") + '\0'
                                  + r.message + '\0' + pw_copy + '\0' + r.output)
                   ? 0
                   : 3;
    });
    run.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_EQ(status, 0) << "child status: " << data;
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
    // Only when a doas case runs: a password for the test account, and one
    // try at the machine each run enters.
    static void SetUpTestSuite()
    {
        if (geteuid() != 0) {
            machine.skip_reason = "needs root to set up a test user";
            return;
        }
        for (const char *program : {"/usr/bin/doas", "openssl", "unshare"}) {
            if (!zd_test::installed(program)) {
                machine.skip_reason = zd_test::lacking(program);
                return;
            }
        }
        const fs::path fixture = fs::path(zd_test::env_value("ZD_ADMIN_FIXTURES")) / "e2e-helper";
        std::ifstream helper(fixture, std::ios::binary);
        std::ostringstream helper_text;
        helper_text << helper.rdbuf();
        machine.helper = helper_text.str();
        if (machine.helper.empty()) {
            machine.failure = "cannot read the helper " + fixture.string();
            return;
        }
        machine.password = random_word(24);
        machine.hash = machine.password.empty() ? "" : password_hash(machine.password);
        if (machine.hash.empty()) {
            machine.failure = "cannot hash a password with openssl passwd";
            return;
        }
        const auto [status, why] = child_report([](int out) {
            const std::string problem = enter_test_machine(machine.hash, machine.helper);
            return problem.empty() ? 0 : write_all(out, problem) ? 4 : 3;
        });
        if (status != 0)
            machine.failure = why.empty() ? "cannot set up the test machine" : why;
    }

    void SetUp() override
    {
        if (!machine.skip_reason.empty())
            GTEST_SKIP() << machine.skip_reason;
        if (!machine.failure.empty())
            GTEST_FAIL() << machine.failure;
    }
};

TEST_F(DoasEndToEnd, RightPasswordRunsTheHelperAsRoot)
{
    DoasRun r = run_as(kUser, kHelper, {"check"}, machine.password);
    EXPECT_TRUE(r.result.ok) << r.result.message << "\n" << r.result.output;
    EXPECT_FALSE(r.result.retry);
    EXPECT_EQ(r.result.message, "Done.");
    EXPECT_NE(r.result.output.find("helper check as uid 0"), std::string::npos) << r.result.output;
    EXPECT_EQ(r.result.output.find(machine.password), std::string::npos);
    EXPECT_EQ(r.result.output.find("password:"), std::string::npos);
    EXPECT_TRUE(r.password_after.empty());
}

TEST_F(DoasEndToEnd, WrongPasswordAsksAgain)
{
    DoasRun r = run_as(kUser, kHelper, {"login-theme", "default"}, "not-the-password");
    EXPECT_FALSE(r.result.ok);
    EXPECT_TRUE(r.result.retry);
    EXPECT_EQ(r.result.message, "That password didn't work. Try again.");
    EXPECT_EQ(r.result.output.find("helper"), std::string::npos) << r.result.output;
    EXPECT_TRUE(r.password_after.empty());
}

TEST_F(DoasEndToEnd, HelperWithoutARuleIsRefused)
{
    DoasRun r = run_as(kUser, kUnlisted, {"check"}, machine.password);
    EXPECT_FALSE(r.result.ok);
    EXPECT_FALSE(r.result.retry);
    EXPECT_EQ(r.result.message,
              "This computer isn't set up to allow that yet (doas.conf). See /usr/local/share/zd-shell/admin/.");
    EXPECT_NE(r.result.output.find("not permitted"), std::string::npos) << r.result.output;
}

TEST_F(DoasEndToEnd, HelperIsRunByItsResolvedPath)
{
    // doas.conf names the resolved path only: the unresolved one would be refused.
    DoasRun r = run_as(kUser, kHelperDir + "/via/helper", {"check"}, machine.password);
    EXPECT_TRUE(r.result.ok) << r.result.message << "\n" << r.result.output;
    EXPECT_NE(r.result.output.find("helper check as uid 0"), std::string::npos) << r.result.output;
}

TEST_F(DoasEndToEnd, HelperOthersCouldSwapIsNotRun)
{
    // doas would run both; the runner falls back to the default helper,
    // which has no rule.
    for (const auto &path : {kOpenLink, kOpenHelper}) {
        DoasRun r = run_as(kUser, path, {"check"}, machine.password);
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
    DoasRun r = run_as(kUser, kHelper, {"login-theme", "silent"}, machine.password, 1500);
    EXPECT_FALSE(r.result.ok);
    EXPECT_FALSE(r.result.retry);
    EXPECT_EQ(r.result.message, "The change didn't go through.");
    EXPECT_LT(r.took, std::chrono::seconds(20));
}

TEST_F(DoasEndToEnd, UserOutsideWheelStartsNothing)
{
    DoasRun r = run_as("nobody", kHelper, {"check"}, machine.password);
    EXPECT_FALSE(r.result.ok);
    EXPECT_EQ(r.result.message,
              "Only an administrator can change this. Ask someone in the wheel group.");
    EXPECT_TRUE(r.result.output.empty());
    EXPECT_TRUE(r.password_after.empty());
}

// What earlier runs of an older suite left on a machine (the account with a
// login shell, a "wheel" of its own) is taken over in the run's private /etc
// alone: the run sees one account of ours in the machine's "wheel", and the
// machine's files stay byte for byte.
TEST_F(DoasEndToEnd, LeftoversOfEarlierRunsAreTakenOverPrivately)
{
    const auto [status, report] = child_report([](int out) {
        // Its /tmp stays: the run's machine is entered from it.
        if (!enter_private_etc(false).empty())
            return 4;
        const std::vector<std::pair<std::string, std::string>> left = {
            {"/etc/passwd", kUser + ":x:1002:1002::/home/" + kUser + ":/bin/sh"},
            {"/etc/group", "wheel:x:1001:"},
            {"/etc/group", kUser + ":x:1002:"},
            {"/etc/shadow", kUser + ":$6$old$old:20000:0:99999:7:::"},
            {"/etc/gshadow", "wheel:!::"},
        };
        for (const auto &[path, line] : left)
            std::ofstream(path, std::ios::app) << line << '\n';
        const auto files = [] {
            std::vector<std::vector<std::string>> all;
            for (const char *path : {"/etc/passwd", "/etc/group", "/etc/shadow", "/etc/gshadow"})
                all.push_back(file_lines(path));
            return all;
        };
        const auto before = files();
        const auto [inner, seen] = child_report([](int inner_out) {
            if (!enter_test_machine(machine.hash, machine.helper).empty())
                return 4;
            // The entries of ours and of "wheel", the account's id as ID
            // and a password hash as whose it is.
            const struct passwd *account = getpwnam(kUser.c_str());
            const std::string id = account ? std::to_string(account->pw_uid) : "none";
            std::string lines;
            for (const char *path : {"/etc/passwd", "/etc/group", "/etc/shadow", "/etc/gshadow"}) {
                for (std::string line : file_lines(path)) {
                    const std::string name = entry_name(line);
                    if (name != kUser && name != "wheel")
                        continue;
                    if (std::string(path) == "/etc/shadow")
                        line = line.rfind(kUser + ":" + machine.hash + ":", 0) == 0
                                   ? name + ": this run's password" : name + ": another password";
                    for (size_t at; (at = line.find(":" + id + ":")) != std::string::npos;)
                        line.replace(at + 1, id.size(), "ID");
                    lines += std::string(path) + " " + line + "\n";
                }
            }
            return write_all(inner_out, lines) ? 0 : 3;
        });
        return write_all(out, seen + (files() == before ? "unchanged\n" : "changed\n")) && inner == 0
                   ? 0
                   : 3;
    });
    EXPECT_EQ(status, 0) << report;
    EXPECT_EQ(report, "/etc/passwd zd-admin-e2e:x:ID:ID::/nonexistent:/usr/sbin/nologin\n"
                      "/etc/group wheel:x:1001:zd-admin-e2e\n"
                      "/etc/group zd-admin-e2e:x:ID:\n"
                      "/etc/shadow zd-admin-e2e: this run's password\n"
                      "/etc/gshadow wheel:!::zd-admin-e2e\n"
                      "/etc/gshadow zd-admin-e2e:!::\n"
                      "unchanged\n");
}

}  // namespace
