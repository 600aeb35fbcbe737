// A minimal shell program on the application base, for end-to-end tests.
// Reports what it sees on standard output, one line per event. Ended with
// SIGTERM, it exits with status 0, or in the sanitizer build with
// probe_leaked when it lost memory (the report is on standard error).

#include "shell/runtime/zandre_shell_app.hpp"
#include "shell/runtime/zd_option.hpp"
#include "tests/support/leak_report.hpp"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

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

// Checks for lost memory where the program stands, then ends it.
gboolean end_on_request(gpointer)
{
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
    g_unix_signal_add(SIGTERM, end_on_request, nullptr);
    zd_shell::ZandreShellApp::instance = std::make_unique<ProbeApp>();
    zd_shell::ZandreShellApp::get()->init_app();
    return zd_shell::ZandreShellApp::get()->run(argc, argv);
}
