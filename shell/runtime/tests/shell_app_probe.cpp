// A minimal shell program on the application base, for end-to-end tests.
// Reports what it sees on standard output, one line per event. Ended with
// SIGTERM, it exits with status 0, or in the sanitizer build with
// probe_leaked when it lost memory (the report is on standard error).
// SIGTERM from any process but its parent is named on standard error.

#include "shell/runtime/zandre_shell_app.hpp"
#include "shell/runtime/zd_option.hpp"
#include "tests/support/leak_report.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

class ProbeApp : public zd_shell::ZandreShellApp
{
public:
    ProbeApp()
    {
        if (const char *dir = std::getenv("ZD_PROBE_DATA_DIR"))
            data_dir = dir;
        if (const char *file = std::getenv("ZD_PROBE_DEFAULTS"))
            defaults_file = file;
    }

    std::string get_application_id() override { return "org.zd.ShellAppProbe"; }
    Gio::Application::Flags get_application_flags() override
    {
        return Gio::Application::Flags::NON_UNIQUE;
    }

    void handle_activate() override
    {
        const bool first = !activated;
        ZandreShellApp::handle_activate();
        if (first)
            std::cout << "activated shell_manager=" << (shell_manager ? "bound" : "none")
                      << " outputs=" << outputs.size() << " css=" << css_providers.size()
                      << std::endl;
    }

    void handle_new_output(zd_shell::ShellOutput *output) override
    {
        std::cout << "output-added " << output->monitor->get_connector()
                  << " zwf=" << (output->zwf_output ? "bound" : "none") << std::endl;
    }

    void on_config_reloaded() override
    {
        std::string marker = "(none)";
        try {
            marker = zd_shell::ZdOption<std::string>("probe/marker").value();
        } catch (const std::exception&) {
        }
        std::cout << "config-reloaded marker=" << marker << std::endl;
    }
};

constexpr int probe_leaked = 23;

// Who sent SIGTERM, from the handler to the main loop.
volatile sig_atomic_t term_sender = 0;
int term_pipe[2] = {-1, -1};

void note_term(int, siginfo_t *info, void *)
{
    term_sender = info ? info->si_pid : 0;
    const char byte = 't';
    [[maybe_unused]] const ssize_t n = ::write(term_pipe[1], &byte, 1);
}

// The sender's command line, where it still runs and /proc shows it.
std::string command_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char& c : text)
        if (c == '\0')
            c = ' ';
    return text.empty() ? "command unknown" : text;
}

// Checks for lost memory where the program stands, then ends it.
gboolean end_on_request(gint, GIOCondition, gpointer)
{
    const pid_t sender = term_sender;
    if (sender != ::getppid())
        std::cerr << "shell-app-probe: SIGTERM from pid " << sender << " ("
                  << command_of(sender) << "), not from the test" << std::endl;
    bool lost = false;
#ifdef ZD_TEST_LEAK_CHECKED
    lost = __lsan_do_recoverable_leak_check() != 0;
#endif
    std::fflush(nullptr);
    ::_exit(lost ? probe_leaked : 0);
}

}  // namespace

int main(int argc, char **argv)
{
    if (!g_unix_open_pipe(term_pipe, FD_CLOEXEC, nullptr))
        return 1;
    struct sigaction action {};
    action.sa_sigaction = note_term;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    g_unix_fd_add(term_pipe[0], G_IO_IN, end_on_request, nullptr);
    zd_shell::ZandreShellApp::instance = std::make_unique<ProbeApp>();
    zd_shell::ZandreShellApp::get()->init_app();
    return zd_shell::ZandreShellApp::get()->run(argc, argv);
}
