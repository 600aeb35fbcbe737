/*
 * Turns the arguments after the program name into a CommandLine and runs start-up in a fixed
 * order: export the -c/-s paths into the environment, answer --which-user, change identity through
 * run_as_home_user, set up translation and stop GTK and glibmm from resetting the locale, then
 * print help or run a window-less action, or else check the session bus, the desktop and the
 * toolkit settings before passing the requested page to run_app. Parsing only stores values;
 * settings_main acts on them. The first step that refuses returns its status as the process exit
 * status.
 */
#include "settings/command_line.hpp"

#include "settings/desktop_check.hpp"
#include "settings/run_as_home_user.hpp"
#include "settings/text_format.hpp"
#include "settings/windowless_actions.hpp"
#include "shell/runtime/i18n.hpp"

#include <glibmm/init.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <iostream>

namespace zd_settings
{
namespace
{
// Overwrites any inherited value; an option not given leaves the environment as it was.
void export_paths(const CommandLine& command)
{
    if (command.config_file)
        ::setenv("ZANDRE_CONFIG_FILE", command.config_file->c_str(), 1);
    if (command.shell_config_file)
        ::setenv("ZD_SHELL_CONFIG_FILE", command.shell_config_file->c_str(), 1);
}

// All on stderr: the summary line first, then each note indented, in the order the check holds
// them.
void report_desktop_failure(const DesktopCheck& check)
{
    std::cerr << tr_compose("zd-settings: %1", desktop_check_summary(check)) << "\n";
    for (const auto& note : check.notes)
        std::cerr << tr_compose("  note: %1", note) << "\n";
}
} // namespace

const char *help_text()
{
    return "zd-settings — Settings for your Zandre desktop\n"
           "  -c, --config FILE         zandre.ini path\n"
           "  -s, --shell-config FILE   zd-shell.ini path\n"
           "  -p, --plugin NAME         open a section by name\n"
           "      --list-themes         list installed themes\n"
           "      --apply-theme ID      switch theme now (no window)\n"
           "      --apply-lock          apply Screen Saver & Lock Screen settings now\n"
           "      --which-user          print the account it would run as, and do nothing\n"
           "      --page ID             open a settings page (theme, lock, display, sound...)\n"
           "\n"
           "Plain language: open this from the panel while logged in.\n"
           "It will not touch your monitors unless you ask.\n";
}

// Worked example: {"-c", "a.ini", "--apply-theme", "pack-3", "-s", "b.ini"} gives config_file
// a.ini, action apply_theme and theme_id pack-3, but no shell_config_file, because the parse stops
// at --apply-theme.
CommandLine parse_command_line(const std::vector<std::string>& args)
{
    CommandLine command;
    const std::size_t count = args.size();
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::string& arg = args[i];
        // An option given last with no value is dropped, so a trailing -c leaves config_file
        // unset.
        const bool has_value = i + 1 < count;
        if (arg == "-c" || arg == "--config")
        {
            if (has_value)
                command.config_file = args[++i];
        } else if (arg == "-s" || arg == "--shell-config")
        {
            if (has_value)
                command.shell_config_file = args[++i];
        } else if (arg == "-p" || arg == "--plugin" || arg == "--page")
        {
            if (has_value)
                command.requested_page = args[++i];
        } else if (arg == "-h" || arg == "--help")
        {
            command.action = CommandAction::help;
            return command;
        } else if (arg == "--list-themes")
        {
            command.action = CommandAction::list_themes;
            return command;
        } else if (arg == "--apply-theme")
        {
            command.action = CommandAction::apply_theme;
            if (has_value)
                command.theme_id = args[i + 1];
            return command;
        } else if (arg == "--which-user")
        {
            // This does not end the parse, but a later option that does end it still returns with
            // which_user set. settings_main checks which_user first, so "--which-user --help" only
            // reports the user, while "--help --which-user" prints help.
            command.which_user = true;
        } else if (arg == "--apply-lock")
        {
            command.action = CommandAction::apply_lock;
            return command;
        }
    }

    return command;
}

int settings_main(int argc, char **argv,
    const std::function<int(const std::string& requested_page)>& run_app,
    const IdentityCalls& identity)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    const CommandLine command = parse_command_line(args);
    export_paths(command);
    if (command.which_user)
        return which_user_action();
    // Before anything reads or writes a file: the paths are known by now.
    if (const int refused = run_as_home_user(identity); refused != 0)
        return refused;

    init_i18n();
    // GTK and glibmm would otherwise take every category from the environment
    // again when they start, numbers too; init_i18n has set them already.
    gtk_disable_setlocale();
    Glib::set_init_to_users_preferred_locale(false);

    // Every enum value has a case, so only open_window goes on to the desktop checks; help always
    // exits 0.
    switch (command.action)
    {
      case CommandAction::help:
        std::cout << tr(help_text()) << std::flush;
        return 0;
      case CommandAction::list_themes:
        return list_themes_action();
      case CommandAction::apply_theme:
        return apply_theme_action(command.theme_id);
      case CommandAction::apply_lock:
        return apply_lock_action();
      case CommandAction::open_window:
        break;
    }

    // Exit status 2 means the desktop check failed and 1 means a toolkit settings problem;
    // otherwise the status is run_app's.
    const DesktopCheck check = drop_stale_session_bus();
    if (!desktop_check_passes(check))
    {
        report_desktop_failure(check);
        return 2;
    }

    if (const std::string problem = toolkit_settings_problem(); !problem.empty())
    {
        std::cerr << tr_compose("zd-settings: %1", problem) << "\n";
        return 1;
    }

    return run_app(command.requested_page);
}
} // namespace zd_settings
