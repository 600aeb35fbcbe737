#pragma once

// Runs the privileged helper through doas inside a pseudo-terminal and turns
// the outcome into an AdminResult. Blocking: call it from a worker thread.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zd_shell {

struct AdminResult
{
    bool ok = false;
    bool retry = false;
    std::string output;
    std::string message;
};

std::vector<std::string> process_group_names();
bool in_wheel_group(const std::vector<std::string> &groups);
bool is_admin_user();

// ZD_SHELL_ADMIN names a program run as root, so it is honoured only when
// check_admin_helper_override accepts it; otherwise the default is used and
// the reason is logged. The path is resolved once, and the resolved path is
// what doas runs.
std::string admin_helper_path();
// Empty when `path` may serve as the helper, else why not. On success
// `resolved` (when given) receives the path with every link resolved; it and
// every folder above it belong to root and only root may change them.
std::string check_admin_helper_override(const std::string &path, std::string *resolved = nullptr);

bool is_allowed_admin_action(const std::vector<std::string> &args);
bool is_password_prompt(const std::string &text);

// Overwrites every character with zero bytes, then empties the string.
void wipe_secret(std::string &secret);

// What the conversation with doas has seen so far, and what to do next. Kept
// apart from the terminal so the prompt rules can be tested on plain text.
class AdminConversation
{
  public:
    // `user` is the name doas puts in its prompt: ours, from the password
    // database.
    explicit AdminConversation(std::string user) : user_(std::move(user)) {}

    enum class Step
    {
        keep_reading,
        send_password,  // doas asks for the password
        second_prompt,  // doas repeats its prompt after the answer
    };

    static constexpr size_t max_output = 64 * 1024;

    Step feed(std::string_view bytes);
    // The password went out: remember doas's prompt, drop it from the output
    // (what came before it stays) and start the phase of the answer.
    void mark_password_sent();
    bool password_sent() const { return password_sent_; }

    // Collected output (the last max_output bytes), carriage returns removed.
    std::string output() const;
    // doas's own failure texts: only its first line counts, since doas
    // speaks before it hands the terminal to the helper.
    bool authentication_failed() const;
    bool not_permitted() const;

  private:
    std::string first_line() const;

    std::string user_;
    std::string collected_;
    std::string head_;  // first bytes since the start or the answer
    std::string prompt_;  // doas's prompt as answered, trimmed
    bool password_sent_ = false;
};

// The last, unterminated line of the text is doas's own prompt to `user`:
// "doas (USER@HOST) password: ", with both names cut to 32 bytes as doas
// does. Lines before it (notices) do not matter.
bool is_doas_prompt(std::string_view text, std::string_view user);

// Limits and seams of a run; the defaults are the production values.
struct AdminRunConfig
{
    std::vector<std::string> doas_programs = {"/usr/local/bin/doas", "/usr/bin/doas"};
    int poll_ms = 200;
    int silence_limit_ms = 60000;
    int grace_waits = 50;
    int grace_wait_ms = 100;
    // Who counts as an administrator; empty means is_admin_user.
    std::function<bool()> is_admin;
};

// Takes ownership of `password`: it is wiped and empty when this returns.
AdminResult run_admin_action(const std::vector<std::string> &args, std::string &password);
AdminResult run_admin_action(const AdminRunConfig &config, const std::vector<std::string> &args,
                             std::string &password);

}  // namespace zd_shell
