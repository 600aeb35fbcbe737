/*
 * Runs one allowed privileged action by starting doas with the helper inside a pseudo-terminal,
 * answering doas's password prompt and turning what happened into an AdminResult. run_admin_action
 * checks wheel membership and the action list, builds argv and the environment before forking,
 * then converse polls the terminal's master side and feeds each chunk to an AdminConversation,
 * which decides when to send the password and when doas has asked again. Afterwards the master is
 * closed, reap_child waits for the child within a deadline, and the collected text plus the exit
 * status pick the message. Each path that returns from run_admin_action has wiped the password
 * first.
 */
#include "shell/runtime/admin_runner.hpp"

#include "shell/runtime/pty.hpp"
#include "shell/runtime/session_env.hpp"
#include "shell/storage/unique_fd.hpp"

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>
#include <thread>

namespace zd_shell {

namespace {

// Used when ZD_SHELL_ADMIN is unset, empty or rejected by check_admin_helper_override.
constexpr const char *kDefaultHelper = "/usr/local/libexec/zd-shell-admin";

// User-facing messages; run_admin_action picks exactly one of them for each result.
constexpr const char *kMsgNotAdmin =
    "Only an administrator can change this. Ask someone in the wheel group.";
constexpr const char *kMsgNotAllowed = "That change isn't allowed.";
constexpr const char *kMsgNoTerminal = "Couldn't ask for administrator access.";
constexpr const char *kMsgWrongPassword = "That password didn't work. Try again.";
constexpr const char *kMsgDone = "Done.";
// Chosen when doas's first line says "not permitted" and the helper did not exit with status 0.
constexpr const char *kMsgNotSetUp =
    "This computer isn't set up to allow that yet (doas.conf). See /usr/local/share/zd-shell/admin/.";
constexpr const char *kMsgFailed = "The change didn't go through.";

// Only the start of the answer's phase can hold doas's failure text or its
// repeated prompt.
constexpr size_t kHeadBytes = 1024;
// doas cuts the user and host names in its prompt to this many bytes.
constexpr size_t kDoasNameMax = 32;
// Longer than any prompt of doas: "doas (", two names, ") password: ".
constexpr size_t kPromptLineMax = 128;

// An all-blank text gives an empty view; "  doas (a@h) password: " gives "doas (a@h) password:".
std::string_view trim(std::string_view text)
{
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos)
        return {};
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// The last line of the text, not yet ended; empty when it is longer than
// any prompt could be.
std::string_view last_line(std::string_view text)
{
    // Only the last 129 bytes are examined. With no line break among them, the whole text is
    // returned only when it is that short; a 300-byte text without a break gives an empty view. A
    // text ending in a line break also gives an empty view.
    std::string_view tail = text.substr(text.size() - std::min(text.size(), kPromptLineMax + 1));
    size_t cut = tail.find_last_of("\r\n");
    if (cut == std::string_view::npos)
        return tail.size() == text.size() ? tail : std::string_view();
    return tail.substr(cut + 1);
}

// The buffer starts at 1024 bytes and doubles on ERANGE up to 1 MiB; past that, or on any other
// error or an unknown gid, the result is empty.
std::string group_name(gid_t gid)
{
    std::vector<char> buf(1024);
    for (;;) {
        struct group gr {};
        struct group *found = nullptr;
        int rc = getgrgid_r(gid, &gr, buf.data(), buf.size(), &found);
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0 || !found || !found->gr_name)
            return {};
        return found->gr_name;
    }
}


// A single write, retried only on EINTR; a short write counts as failure and the rest is not sent.
bool write_all_once(int fd, const std::string &data)
{
    ssize_t n;
    do {
        n = ::write(fd, data.data(), data.size());
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(data.size());
}

// Writes the password and a line feed in one write, then wipes the line.
bool send_password(int fd, const std::string &password)
{
    std::string line;
    line.reserve(password.size() + 1);  // no reallocation: no stray copy
    line.append(password);
    line.push_back('\n');
    // Password and line feed go out together so doas never reads half an answer.
    bool ok = write_all_once(fd, line);
    wipe_secret(line);
    return ok;
}

// exited_ok means the helper exited with status 0; every other ending, including a failed waitpid,
// is other.
enum class ReapOutcome
{
    exited_ok,
    other,  // ended otherwise, or abandoned
};

// Reaps the child within a deadline. A helper running as root cannot be
// killed by us; if it outlives every wait it is left to a background reaper
// so the caller is never blocked for good.
ReapOutcome reap_child(pid_t pid, const AdminRunConfig &config)
{
    int status = 0;
    // Returns 1 when the child was reaped, 0 while it still runs, -1 when waitpid fails.
    auto try_wait = [&]() -> int {
        pid_t r;
        do {
            r = ::waitpid(pid, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        return r == pid ? 1 : (r == 0 ? 0 : -1);
    };
    auto outcome = [&] {
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ReapOutcome::exited_ok
                                                               : ReapOutcome::other;
    };
    // Up to `rounds` checks with a sleep after each, then one last check; the defaults give 50 ×
    // 100 ms, about 5 s.
    auto wait_rounds = [&](int rounds) -> int {
        for (int i = 0; i < rounds; ++i) {
            int r = try_wait();
            if (r != 0)
                return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(config.grace_wait_ms));
        }
        return try_wait();
    };

    int r = wait_rounds(config.grace_waits);
    if (r == 1)
        return outcome();
    if (r < 0)
        return ReapOutcome::other;
    ::kill(pid, SIGKILL);
    // Second grace period after SIGKILL; a failed waitpid here spawns no reaper thread.
    r = wait_rounds(config.grace_waits);
    if (r == 1)
        return outcome();
    if (r == 0) {
        try {
            std::thread([pid] {
                int st;
                while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        } catch (const std::system_error &) {
            // The child stays a zombie until this process ends.
        }
    }
    return ReapOutcome::other;
}

// second_prompt is set when doas asked again after the answer; converse then sends SIGTERM and
// stops.
struct ConversationEnd
{
    AdminConversation conversation;
    bool second_prompt = false;
};

// Reads until poll fails, read returns 0 or an error, doas repeats its prompt, the password write
// fails, or silence_limit_ms pass with no output. The poll timeout keeps the silence check running
// even when nothing arrives.
ConversationEnd converse(int master, pid_t pid, const std::string &user, std::string &password,
                         const AdminRunConfig &config)
{
    using clock = std::chrono::steady_clock;
    ConversationEnd end{AdminConversation(user)};
    auto &conv = end.conversation;
    auto last_output = clock::now();
    const auto silence_limit = std::chrono::milliseconds(config.silence_limit_ms);
    char buf[512];
    for (;;) {
        struct pollfd p {master, POLLIN, 0};
        // A timeout (n == 0) and EINTR both fall through to the silence check.
        int n = ::poll(&p, 1, config.poll_ms);
        if (n < 0 && errno != EINTR)
            break;
        if (n > 0) {
            ssize_t got = ::read(master, buf, sizeof buf);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            last_output = clock::now();
            auto step = conv.feed(std::string_view(buf, static_cast<size_t>(got)));
            if (step == AdminConversation::Step::second_prompt) {
                end.second_prompt = true;
                ::kill(pid, SIGTERM);
                break;
            }
            // After mark_password_sent, feed never asks for the password again, so it goes out at
            // most once.
            if (step == AdminConversation::Step::send_password) {
                // A failed write is not repeated; the prompt stays in the output.
                if (!send_password(master, password))
                    break;
                conv.mark_password_sent();
            }
        }
        // Only consecutive silence counts: a talkative upgrade runs on.
        if (clock::now() - last_output >= silence_limit)
            break;
    }
    return end;
}

}  // namespace

// The first call only counts the groups; one spare slot absorbs a change between the two calls. A
// failing second call leaves no supplementary groups. The effective gid is added too; duplicates
// may appear and unresolvable gids are skipped.
std::vector<std::string> process_group_names()
{
    std::vector<std::string> names;
    int count = ::getgroups(0, nullptr);
    if (count < 0)
        return names;
    std::vector<gid_t> ids(static_cast<size_t>(count) + 1);
    int got = ::getgroups(static_cast<int>(ids.size()), ids.data());
    ids.resize(got > 0 ? static_cast<size_t>(got) : 0);
    ids.push_back(::getegid());
    for (gid_t id : ids) {
        std::string name = group_name(id);
        if (!name.empty())
            names.push_back(name);
    }
    return names;
}

// Only the exact name "wheel" counts.
bool in_wheel_group(const std::vector<std::string> &groups)
{
    for (const auto &g : groups)
        if (g == "wheel")
            return true;
    return false;
}

bool is_admin_user()
{
    return in_wheel_group(process_group_names());
}

// The given path itself must not be a link, but realpath resolves links in the folders above it.
// Example: /opt/x/helper resolves, then /opt/x, /opt and / are each checked for root ownership and
// no group or other write bit.
std::string check_admin_helper_override(const std::string &path, std::string *resolved)
{
    if (path.empty() || path[0] != '/')
        return "not an absolute path";
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return "cannot be read: " + std::generic_category().message(errno);
    if (S_ISLNK(st.st_mode))
        return "a symbolic link";
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real)
        return "cannot be resolved: " + std::generic_category().message(errno);

    // The resolved path is checked without following links, so nothing on
    // it can be swapped after these checks by anyone but root.
    const std::filesystem::path target(real.get());
    if (::lstat(target.c_str(), &st) != 0)
        return "cannot be read: " + std::generic_category().message(errno);
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    if (st.st_uid != 0)
        return "not owned by root";
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return "writable by group or others";
    for (auto folder = target.parent_path();; folder = folder.parent_path()) {
        if (::lstat(folder.c_str(), &st) != 0)
            return "cannot read folder " + folder.string() + ": "
                   + std::generic_category().message(errno);
        if (!S_ISDIR(st.st_mode))
            return "folder " + folder.string() + " changed while checked";
        if (st.st_uid != 0)
            return "folder " + folder.string() + " not owned by root";
        if (st.st_mode & (S_IWGRP | S_IWOTH))
            return "folder " + folder.string() + " writable by group or others";
        // The parent of "/" is "/" again, so the walk must stop here explicitly.
        if (folder == folder.root_path())
            break;
    }
    if (resolved)
        *resolved = target.string();
    return {};
}

// An empty variable counts as unset; a rejected one is logged to stderr with the reason.
std::string admin_helper_path()
{
    const char *env = ::getenv("ZD_SHELL_ADMIN");
    if (!env || !*env)
        return kDefaultHelper;
    std::string resolved;
    std::string why = check_admin_helper_override(env, &resolved);
    if (why.empty())
        return resolved;
    std::cerr << std::string("zd-shell: ignoring ZD_SHELL_ADMIN=") + env + " (" + why
                     + "); using " + kDefaultHelper + "\n";
    return kDefaultHelper;
}

// The three verbs take no argument; login-theme takes one id of 1 to 48 lowercase letters, digits
// and hyphens, not starting with a hyphen. "dark-2" passes, "-x" and "Dark" do not.
bool is_allowed_admin_action(const std::vector<std::string> &args)
{
    if (args.empty())
        return false;
    const std::string &verb = args[0];
    if (verb == "check" || verb == "pkg-refresh" || verb == "pkg-upgrade")
        return args.size() == 1;
    if (verb != "login-theme" || args.size() != 2)
        return false;
    const std::string &id = args[1];
    if (id.empty() || id.size() > 48)
        return false;
    auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!lower_or_digit(id[0]))
        return false;
    for (char c : id)
        if (!lower_or_digit(c) && c != '-')
            return false;
    return true;
}

// Case-insensitive: the last "password" must be followed somewhere by a colon. "Password for x:"
// matches, "password" alone does not.
bool is_password_prompt(const std::string &text)
{
    std::string lower = text;
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    size_t at = lower.rfind("password");
    return at != std::string::npos && lower.find(':', at) != std::string::npos;
}

// Only the text after the last line break counts. The host part must be 1 to 32 bytes without
// spaces, control bytes or DEL, and only spaces may follow the colon. For user "alice",
// "note\ndoas (alice@box) password: " matches; "doas (alice@box) password: x" does not.
bool is_doas_prompt(std::string_view text, std::string_view user)
{
    if (user.empty())
        return false;
    size_t cut = text.find_last_of("\r\n");
    std::string_view rest = cut == std::string_view::npos ? text : text.substr(cut + 1);
    auto take = [&rest](std::string_view part) {
        if (rest.substr(0, part.size()) != part)
            return false;
        rest.remove_prefix(part.size());
        return true;
    };
    if (!take("doas (") || !take(user.substr(0, kDoasNameMax)) || !take("@"))
        return false;
    size_t host = rest.find(')');
    if (host == 0 || host == std::string_view::npos || host > kDoasNameMax)
        return false;
    for (char c : rest.substr(0, host))
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
            return false;
    rest.remove_prefix(host);
    return take(") password:") && rest.find_first_not_of(' ') == std::string_view::npos;
}

// explicit_bzero is a zeroing the compiler may not drop as a dead store.
void wipe_secret(std::string &secret)
{
    if (!secret.empty())
        ::explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

// head_ keeps the first 1024 bytes since the start or the answer; collected_ keeps the newest 64
// KiB, dropping the oldest bytes first.
AdminConversation::Step AdminConversation::feed(std::string_view bytes)
{
    if (head_.size() < kHeadBytes)
        head_.append(bytes.substr(0, kHeadBytes - head_.size()));
    collected_.append(bytes);
    if (collected_.size() > max_output)
        collected_.erase(0, collected_.size() - max_output);

    if (!password_sent_)
        return is_doas_prompt(last_line(collected_), user_) ? Step::send_password
                                                              : Step::keep_reading;
    // After the answer only doas asking the very same question again, before
    // anything else, is a retry: the helper's first line, read up to a colon,
    // may well mention a password.
    bool repeated = head_.size() < kHeadBytes && trim(head_) == prompt_;
    return repeated ? Step::second_prompt : Step::keep_reading;
}

// `prompt` is a view into collected_, so prompt_ must be copied before the resize cuts those bytes
// off; reversing the two steps would read freed text.
void AdminConversation::mark_password_sent()
{
    password_sent_ = true;
    std::string_view prompt = last_line(collected_);
    prompt_ = std::string(trim(prompt));
    collected_.resize(collected_.size() - prompt.size());
    head_.clear();
}

// Dropping every carriage return turns the terminal's CRLF line ends into plain line feeds.
std::string AdminConversation::output() const
{
    std::string out;
    out.reserve(collected_.size());
    for (char c : collected_)
        if (c != '\r')
            out.push_back(c);
    return out;
}

// Skips leading blanks and stops before the first line feed; a carriage return before it stays,
// which the substring searches below ignore.
std::string AdminConversation::first_line() const
{
    size_t begin = head_.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    size_t end = head_.find('\n', begin);
    return head_.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

bool AdminConversation::authentication_failed() const
{
    std::string line = first_line();
    return line.find("Authentication failed") != std::string::npos
           || line.find("authentication failed") != std::string::npos;
}

bool AdminConversation::not_permitted() const
{
    return first_line().find("not permitted") != std::string::npos;
}

// Runs with the production defaults of AdminRunConfig.
AdminResult run_admin_action(const std::vector<std::string> &args, std::string &password)
{
    return run_admin_action(AdminRunConfig{}, args, password);
}

AdminResult run_admin_action(const AdminRunConfig &config, const std::vector<std::string> &args,
                             std::string &password)
{
    AdminResult result;
    // Both refusals below happen before any process is started, and each wipes the password first.
    bool admin = config.is_admin ? config.is_admin() : is_admin_user();
    if (!admin) {
        result.message = kMsgNotAdmin;
        wipe_secret(password);
        return result;
    }
    if (!is_allowed_admin_action(args)) {
        result.message = kMsgNotAllowed;
        wipe_secret(password);
        return result;
    }

    // Everything the child needs is built before the fork: after it, only
    // async-signal-safe calls are allowed.
    std::vector<std::string> argv_text = {"doas", admin_helper_path()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Fixed arrays because execve takes non-const pointers. LANG=C keeps doas's messages in the
    // English that authentication_failed and not_permitted search for.
    static char env_path[] = "PATH=/sbin:/bin:/usr/sbin:/usr/bin:/usr/local/sbin:/usr/local/bin";
    static char env_lang[] = "LANG=C";
    char *envp[] = {env_path, env_lang, nullptr};
    // Tried in order in the child; a successful execve never returns, and if every one fails the
    // child exits with 127.
    std::vector<const char *> programs;
    for (const auto &p : config.doas_programs)
        programs.push_back(p.c_str());
    // doas names the real user in its prompt.
    const std::string user = passwd_entry(static_cast<unsigned>(::getuid())).name;

    // cfmakeraw turns off echo and canonical line editing in the attributes handed to fork_on_pty.
    struct termios attrs {};
    ::cfmakeraw(&attrs);
    int master_raw = -1;
    pid_t pid = fork_on_pty(&master_raw, &attrs);
    if (pid < 0) {
        result.message = kMsgNoTerminal;
        wipe_secret(password);
        return result;
    }
    if (pid == 0) {
        for (const char *program : programs)
            ::execve(program, argv.data(), envp);
        ::_exit(127);
    }

    // The master is owned from here so every later path closes it.
    UniqueFd master(master_raw);
    ConversationEnd end = converse(master.get(), pid, user, password, config);
    wipe_secret(password);
    // Closing first hangs up the terminal, which ends a helper we may not
    // signal ourselves.
    master.reset();
    ReapOutcome reaped = reap_child(pid, config);

    const AdminConversation &conv = end.conversation;
    result.output = conv.output();
    // A retry wins over the exit status: a repeated prompt or doas's failure text means a wrong
    // password. Only after that does status 0 mean done; otherwise "not permitted" picks the
    // set-up message and anything else the general failure.
    if (end.second_prompt) {
        result.retry = true;
        result.message = kMsgWrongPassword;
    } else if (conv.authentication_failed()) {
        result.retry = true;
        result.message = kMsgWrongPassword;
    } else if (reaped == ReapOutcome::exited_ok) {
        result.ok = true;
        result.message = kMsgDone;
    } else if (conv.not_permitted()) {
        result.message = kMsgNotSetUp;
    } else {
        result.message = kMsgFailed;
    }
    return result;
}

}  // namespace zd_shell
